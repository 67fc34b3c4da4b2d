// When tolvd answers a client that said how long it waits: a tenth of the
// wait before the client gives up, at most a second; never when it did not
// say.
#include <gtest/gtest.h>

#include <chrono>

#include "server.h"

namespace {

using std::chrono::milliseconds;
using Clock = std::chrono::steady_clock;

TEST(AnswerLimit, ATenthBeforeTheClientAtMostASecond) {
  const Clock::time_point t0 = Clock::now();
  struct Case {
    uint32_t wait_ms;
    int64_t answer_ms;  // after t0
  } cases[] = {
      {.wait_ms = 120000, .answer_ms = 119000},  // the hop is bounded
      {.wait_ms = 10000, .answer_ms = 9000},     // exactly the bound
      {.wait_ms = 3000, .answer_ms = 2700},      // a tenth
      {.wait_ms = 5, .answer_ms = 5},            // too short to keep a hop
      {.wait_ms = 1, .answer_ms = 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.wait_ms);
    EXPECT_EQ(tolvd::answerLimit(c.wait_ms, t0) - t0, milliseconds(c.answer_ms));
  }
  EXPECT_EQ(tolvd::answerLimit(0, t0), Clock::time_point::max());  // not said
}

}  // namespace
