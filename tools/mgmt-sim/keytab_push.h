// mgmt-sim push-keytab: a keytab encrypted for a node's public key (the one
// the node sent in its node management request) and handed to the node with
// the class action "AcceptKRB5Key" of "ZARN.ManagementServer".
// Thread-safety: pure functions, plus one session per call.
#ifndef MGMT_SIM_KEYTAB_PUSH_H
#define MGMT_SIM_KEYTAB_PUSH_H

#include <string>
#include <vector>

#include "node_store.h"

namespace mgmtsim {

// The security service's RSA message of plain for a public key
// (SubjectPublicKeyInfo DER): 0x01, the 4-byte big-endian length, then one
// block per k-2 bytes that decrypts to 0x00, the payload, 0xFF. Empty with
// *why when the key is not an RSA key.
std::string encryptForNode(const std::string& spkiDer, const std::string& plain, std::string* why);

// The accepted node that `node` names: its node ID ("0x..."), host name, or
// one of its primary or connectivity names. Null when none does.
const NodeRecord* findNode(const std::vector<NodeRecord>& nodes, const std::string& node);

// Sends the message to the node's tolvd at `address` (port QV_PORT) as
// "AcceptKRB5Key". 0 when the node accepted it; otherwise non-zero with
// *why (the node's error message, or the session failure).
int sendKeytab(const std::string& address, const std::string& message, std::string* why);

}  // namespace mgmtsim

#endif  // MGMT_SIM_KEYTAB_PUSH_H
