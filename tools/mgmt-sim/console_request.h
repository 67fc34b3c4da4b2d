// Decoding of what a node sends to a simulated console: the setACL and
// clearACL requests of the older access-control protocol and the
// setupMMPeerDomain request. All come from the network: each element is
// checked for presence and type before it is read, and a string array may
// be missing or hold null entries.
// Thread-safety: pure functions.
#ifndef MGMT_SIM_CONSOLE_REQUEST_H
#define MGMT_SIM_CONSOLE_REQUEST_H

#include <cstdint>
#include <string>

#include "console_store.h"
#include "qv_types.h"

namespace mgmtsim {

// Elements covered by each request's digest (element 0), from element 1.
constexpr int kSetAclSigned = 4;
constexpr int kClearAclSigned = 3;
constexpr int kPeerDomainSigned = 2;

// Reads a setACL request: 5 elements (BINARY digest, CHAR_PTR partition,
// CHAR_PTR type-model-serial, BINARY node key, CHAR_PTR host name), or 7
// with two CHAR_PTR_ARRAY name lists. Returns true with *out filled (null
// list entries read as empty), or false with *why naming the element.
bool decodeSetAcl(const qv_structured_data_t* sd, GrantRecord* out, std::string* why);

// Reads a clearACL request: 4 elements (digest, partition, type-model-serial,
// host name), or 6 with the two lists. true with the host name in *hostname.
bool decodeClearAcl(const qv_structured_data_t* sd, std::string* hostname, std::string* why);

struct PeerDomainRequest {
  std::string mtms;
  uint64_t node_id = 0;
};
// Reads a setupMMPeerDomain request: 3 elements (digest, CHAR_PTR
// type-model-serial, UINT64 node ID).
bool decodePeerDomainRequest(const qv_structured_data_t* sd, PeerDomainRequest* out, std::string* why);

// True when the digest in element 0 verifies over elements 1..signed with
// key (never with an empty key). REQUIRES: sd passed one of the decoders
// above, whose shape has at least signed + 1 elements.
bool consoleDigestVerifies(const qv_structured_data_t* sd, int signedCount, const std::string& key);

}  // namespace mgmtsim

#endif  // MGMT_SIM_CONSOLE_REQUEST_H
