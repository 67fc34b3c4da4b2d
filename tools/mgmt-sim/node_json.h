// The JSON form of one node record, shared by the nodes.json file of older
// roots and the rows of the node store (each row holds one record's JSON).
// Thread-safety: pure functions.
#ifndef MGMT_SIM_NODE_JSON_H
#define MGMT_SIM_NODE_JSON_H

#include <string>

#include "node_store.h"

namespace mgmtsim {

// One line of JSON: {"node_id": "0x...", "hostname": ..., ...}. Names that
// are not UTF-8 have their bad bytes replaced, not refused.
std::string nodeRecordText(const NodeRecord& rec);

// Parses what nodeRecordText made. Returns false for text that is not such
// a record (a field missing or of the wrong type, a bad node ID or key).
bool parseNodeRecordText(const std::string& text, NodeRecord* out);

}  // namespace mgmtsim

#endif  // MGMT_SIM_NODE_JSON_H
