// The bytes a client signs with its host's node key to answer tolvd's
// challenge. They bind the fresh nonce, the node ID of the tolvd that asked,
// the endpoint the client reached (as the client sees it; tolvd checks it
// against the endpoint the connection arrived at), the user and every host
// name the client claims, so that a proof is good for one session of one
// daemon, reached directly, and for those claims only: a host that relays
// another daemon's challenge to its own visitor gets a proof of the wrong
// endpoint.
// Thread-safety: a pure function.
#ifndef QV_TOLV_HOST_PROOF_H
#define QV_TOLV_HOST_PROOF_H

#include <cstdint>
#include <string>
#include <vector>

namespace tolv::wire {

constexpr size_t kNonceLen = 32;

// "QV-HOST-PROOF-2", NUL, the nonce, the node ID (8 bytes big-endian), then
// the endpoint reached ("127.0.0.2:657", see endpoint.h), the user and each
// name, each followed by a NUL byte.
inline std::string hostProofData(const std::string& nonce, uint64_t node_id, const std::string& endpoint,
                                 const std::string& user, const std::vector<std::string>& names) {
  std::string d("QV-HOST-PROOF-2", 15);
  d.push_back('\0');
  d += nonce;
  for (int i = 7; i >= 0; --i) d.push_back(static_cast<char>((node_id >> (8 * i)) & 0xff));
  d += endpoint;
  d.push_back('\0');
  d += user;
  d.push_back('\0');
  for (const auto& n : names) {
    d += n;
    d.push_back('\0');
  }
  return d;
}

}  // namespace tolv::wire

#endif  // QV_TOLV_HOST_PROOF_H
