// The trim after a burst: once per burst, only after the quiet time, never
// while work goes on or when nothing was done.
#include "idle_trim.h"

#include <gtest/gtest.h>

#include <vector>

#include "pool.h"

namespace {

using std::chrono::milliseconds;
using tolvd::IdleTrim;

TEST(IdleTrim, OncePerBurstAfterTheQuietTime) {
  struct Turn {
    int at_ms;      // time of the turn
    uint64_t runs;  // tasks run so far
    bool trims;
  };
  struct Row {
    const char* why;
    std::vector<Turn> turns;
  };
  const Row rows[] = {
      {.why = "nothing done: never",
       .turns = {{.at_ms = 0, .runs = 0, .trims = false}, {.at_ms = 5000, .runs = 0, .trims = false}}},
      {.why = "a burst, then quiet: once, after the quiet time, and not again",
       .turns = {{.at_ms = 0, .runs = 3, .trims = false},
                 {.at_ms = 999, .runs = 3, .trims = false},
                 {.at_ms = 1000, .runs = 3, .trims = true},
                 {.at_ms = 3000, .runs = 3, .trims = false}}},
      {.why = "work that goes on: the quiet time starts again at each task",
       .turns = {{.at_ms = 0, .runs = 1, .trims = false},
                 {.at_ms = 800, .runs = 2, .trims = false},
                 {.at_ms = 1600, .runs = 3, .trims = false},
                 {.at_ms = 2500, .runs = 3, .trims = false},
                 {.at_ms = 2600, .runs = 3, .trims = true}}},
      {.why = "a second burst: a second trim",
       .turns = {{.at_ms = 0, .runs = 1, .trims = false},
                 {.at_ms = 1000, .runs = 1, .trims = true},
                 {.at_ms = 1500, .runs = 4, .trims = false},
                 {.at_ms = 2400, .runs = 4, .trims = false},
                 {.at_ms = 2500, .runs = 4, .trims = true}}},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.why);
    int trims = 0;
    IdleTrim trim([&trims] { ++trims; }, milliseconds(1000));
    const auto t0 = IdleTrim::Clock::now();
    int expected = 0;
    for (const Turn& t : r.turns) {
      SCOPED_TRACE(t.at_ms);
      EXPECT_EQ(trim.turn(t.runs, t0 + milliseconds(t.at_ms)), t.trims);
      expected += t.trims ? 1 : 0;
      EXPECT_EQ(trims, expected);
    }
  }
}

// The count the trim watches: every task a pool ran, on any of its threads.
TEST(IdleTrim, PoolCountsTheTasksItRan) {
  tolvd::WorkerPool pool(2);
  EXPECT_EQ(pool.tasksRun(), 0u);
  for (int i = 0; i < 5; ++i) pool.post([] {});
  pool.stop();  // runs what was posted, then ends
  EXPECT_EQ(pool.tasksRun(), 5u);
}

}  // namespace
