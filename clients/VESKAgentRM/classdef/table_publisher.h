// The publication of the distributed management-server table, as the
// subsystems that change a row ask for it. table/ implements it; the class
// control point holds the one in use from start-up on.
// Thread-safety: both calls may come from any thread at once (a rebuild keeps
// its state to itself; the later one wins).
#ifndef VESK_TABLE_PUBLISHER_H
#define VESK_TABLE_PUBLISHER_H

class TablePublisher {
 public:
  virtual ~TablePublisher() = default;
  // Rebuilds the table from every resource of the class and publishes it,
  // on the caller's thread. A failure is traced; the table in force stays.
  virtual void publishNow() = 0;
  // Schedules one rebuild after the rebuild delay (20 s; the setting
  // QV_MCP_TABLE_DELAY, in seconds, shortens it for tests).
  virtual void publishLater() = 0;
};

#endif  // VESK_TABLE_PUBLISHER_H
