// The answers mgmt-sim gives: the structured data of getSupportedProtocols
// and of RequestNodeManagement, with the shape faults of the configuration
// applied. Console-level answers are signed with the shared key after the
// shape is set, so a shape fault never hides behind a bad digest.
// Thread-safety: pure functions.
#ifndef MGMT_SIM_ANSWERS_H
#define MGMT_SIM_ANSWERS_H

#include <cstdint>
#include <string>
#include <vector>

#include "config.h"
#include "qv_values.h"

namespace mgmtsim {

// (QV_UINT64 fault.version, QV_UINT64 mask), or the faulty forms.
std::vector<qv::SdPtr> protocolAnswer(const SimConfig& cfg, const ActionFault& fault);

// (QV_BINARY_PTR digest, QV_UINT64 node ID, QV_BINARY_PTR server key) and,
// when the mask has REQNODEMGMT2, the pairs (9, primary names) and
// (1000, connectivity names); at console levels the digest covers elements 1
// and 2 under the shared key, else it is empty. Returns false with *why when
// the digest cannot be made.
bool nodeAnswer(const SimConfig& cfg, const ActionFault& fault, uint32_t version,
                const std::string& server_key, std::vector<qv::SdPtr>* out, std::string* why);

// The setACL answer: (QV_BINARY_PTR server key, QV_BINARY_PTR digest of
// element 0 under the shared key) and, when the mask has SETACL2, the pairs
// (9, primary names) and (1000, connectivity names). false with *why when
// the digest cannot be made.
bool setAclAnswer(const SimConfig& cfg, const ActionFault& fault, const std::string& server_key,
                  std::vector<qv::SdPtr>* out, std::string* why);

// The setupMMPeerDomain answer: one QV_INT32 result (shape faults applied).
std::vector<qv::SdPtr> peerDomainAnswer(int32_t result, const ActionFault& fault);

}  // namespace mgmtsim

#endif  // MGMT_SIM_ANSWERS_H
