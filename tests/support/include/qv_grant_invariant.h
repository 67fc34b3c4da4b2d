// The ownership invariant of a node's management-server access, checked
// over the whole node state: every ACL file entry of the server stanzas,
// every Tolv ACL entry of "ZARN.LPCommands" and every trusted-host key is
// held by a remaining row (its grant record, or for a row without one its
// host and primary names), and every row holds its grants (its names and
// node ID in both ACL places, its key names in the trusted-host list, its
// listener names last added). Links vesk_agent (the rows' decoder and the
// registry).
// Thread-safety: reads files, the registry and tolvd; one caller at a time.
#ifndef QV_GRANT_INVARIANT_H
#define QV_GRANT_INVARIANT_H

#include <string>
#include <vector>

#include "qv_test_support.h"

namespace qvtest {

// What breaks the invariant on node's QV_ROOT, one line each (empty: it
// holds). Lines starting "row" are grants a row lacks; "orphan" are entries
// no row holds.
std::vector<std::string> grantOwnershipViolations(const Tolvd& node);

// The same as one text for a failure message: "" when it holds, else the
// lines and the state they were found in.
std::string grantOwnershipReport(const Tolvd& node);

// Empties the grant record of every row of the registry under root, as
// rows written before rows carried one. REQUIRES: the daemon is stopped.
void forgetGrantRecords(const std::string& root);

}  // namespace qvtest

#endif  // QV_GRANT_INVARIANT_H
