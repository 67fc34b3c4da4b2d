// The distributed management-server table's publisher, which the process
// entry builds for the class control point at start-up.
#ifndef VESK_MS_TABLE_H
#define VESK_MS_TABLE_H

#include <memory>

#include "table_publisher.h"

class ManagementServerRccp;

namespace ms_table {

// A publisher that rebuilds the table from rccp's resources, with a
// scheduler of its own for the delayed rebuilds. REQUIRES: rccp outlives it.
// Destroying it waits for a rebuild that runs and drops the pending ones.
std::unique_ptr<TablePublisher> makePublisher(ManagementServerRccp& rccp);

}  // namespace ms_table

#endif  // VESK_MS_TABLE_H
