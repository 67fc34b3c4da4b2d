// Decoding of what a node sends to a management server: the argument of
// getSupportedProtocols and the node management request. Both come from the
// network: every element is checked for presence and type before it is read.
// Thread-safety: pure functions.
#ifndef MGMT_SIM_REQUEST_H
#define MGMT_SIM_REQUEST_H

#include <cstdint>
#include <string>
#include <vector>

#include "qv_types.h"

namespace mgmtsim {

// Attribute IDs of the pairs in a node management request.
enum : uint32_t {
  kAttrPartition = 7,
  kAttrNodeId = 20,
  kAttrClientLevel = 34,
  kAttrConnectivity2 = 44,
  kAttrSfid = 45,
  kAttrConnectivity = 1000,
  kAttrPrimaryNames = 1001,
};
// Attribute IDs of the pairs in the answer.
enum : uint32_t { kAnswerPrimaryNames = 9, kAnswerConnectivityNames = 1000 };

// Index of the first element covered by the request's digest, and the count.
constexpr int kSignedFirst = 2;
constexpr int kSignedCount = 4;

// The node's self-description. Null strings and string arrays read as empty.
struct NodeRequest {
  uint32_t version = 0;
  std::string digest;  // bytes of element 1
  std::string hostname;
  uint64_t node_id = 0;
  std::string mtms;
  std::string public_key;  // bytes
  bool has_partition = false;
  std::string partition;
  uint64_t sysinfo_node_id = 0;
  std::string client_level;
  std::vector<std::string> primary_names;
  std::vector<std::string> connectivity_names;
  std::vector<std::string> connectivity_names_44;
  std::string sfid;
};

// True for the versions a node computes: 0, 1 (cluster server levels) and
// 512, 513, 514 (console levels).
bool knownVersion(uint32_t version);
// Console levels carry a digest made with the shared key.
inline bool consoleLevel(uint32_t version) { return version >= 512; }

// Reads a node management request: 18 elements (20 with the partition
// pair); element types (UINT32, BINARY, CHAR_PTR, UINT64, CHAR_PTR, BINARY),
// then (UINT32 id, value) pairs, each of the IDs above once with its type,
// all but the partition required; a known version; a non-empty public key.
// Returns true with *out filled, or false with *why saying what is wrong.
bool decodeNodeRequest(const qv_structured_data_t* sd, NodeRequest* out, std::string* why);

// Checks the request's digest (element 1) over elements 2 to 5 with key.
// REQUIRES: sd passed decodeNodeRequest. Returns true when it verifies.
bool verifyNodeRequest(const qv_structured_data_t* sd, const std::string& key);

// Reads the getSupportedProtocols argument: two QV_UINT64 elements, the
// first 1. Returns true with the node's mask, or false with *why.
bool decodeProtocolQuery(const qv_structured_data_t* sd, uint64_t* node_mask, std::string* why);

}  // namespace mgmtsim

#endif  // MGMT_SIM_REQUEST_H
