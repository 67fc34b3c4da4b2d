// The text and JSON forms of the accepted nodes printed by mgmt-sim --show.
// Thread-safety: pure functions.
#ifndef MGMT_SIM_SHOW_H
#define MGMT_SIM_SHOW_H

#include <string>
#include <vector>

#include "node_store.h"

namespace mgmtsim {

// One block per node; control characters and backslashes of names received
// from nodes are shown escaped (\xNN, \\), so a name cannot rewrite the
// terminal or fake a line. The public key is shown by its length and SHA-256
// fingerprint. "no nodes accepted" when the list is empty.
std::string renderNodesText(const std::vector<NodeRecord>& nodes);

// {"nodes": [{"node_id": "0x...", "hostname": ..., ..., "public_key": hex}]}
// with every field of the record, one line, ending in a newline.
std::string renderNodesJson(const std::vector<NodeRecord>& nodes);

}  // namespace mgmtsim

#endif  // MGMT_SIM_SHOW_H
