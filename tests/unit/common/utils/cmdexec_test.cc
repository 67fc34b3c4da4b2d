// CmdExec: capture buffers (growth, terminator, out of memory) and Execute.
#include "CmdExec.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <string>

namespace {

TEST(CmdExecCapture, BufferGrowth) {
  // Each case feeds chunks of the given sizes to standard output and checks
  // the capacity after each one.
  struct Case {
    const char* what;
    std::vector<unsigned> chunks;
    std::vector<unsigned> capacities;
  } cases[] = {
      {"first buffer is 256", {10}, {256}},
      {"chunk of exactly the remaining capacity still leaves room for the NUL",
       {200, 55, 1},
       {256, 256, 512}},
      {"a big first chunk gets twice its length", {300}, {600}},
      {"a first chunk of 256 needs 257 bytes", {256, 1}, {512, 512}},
      {"doubling", {255, 1}, {256, 512}},
      {"a chunk beyond twice the old capacity: old capacity plus twice the chunk", {10, 600}, {256, 1456}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    CmdExec e;
    std::string expect;
    for (size_t i = 0; i < c.chunks.size(); ++i) {
      std::string chunk(c.chunks[i], static_cast<char>('a' + i));
      e.outputCapture(chunk.data(), static_cast<int>(chunk.size()), nullptr, 0);
      expect += chunk;
      EXPECT_EQ(e.stdoutCapacity(), c.capacities[i]);
      EXPECT_GT(e.stdoutCapacity(), e.stdoutLength());
    }
    EXPECT_EQ(std::string(e.stdoutText()), expect);
    EXPECT_EQ(e.stdoutLength(), expect.size());
    EXPECT_EQ(e.stderrText(), nullptr);
  }
}

TEST(CmdExecCapture, ThreeHundredBytesInChunksOfOneHundred) {
  CmdExec e;
  std::string all;
  for (int i = 0; i < 3; ++i) {
    std::string chunk(100, static_cast<char>('x' + i));
    // The third chunk needs 301 bytes with its terminator, more than a first buffer of 256, so
    // earlier text has to survive a growth.
    e.outputCapture(nullptr, 0, chunk.data(), 100);
    all += chunk;
  }
  EXPECT_EQ(std::string(e.stderrText()), all);
  e.freeStderr();
  EXPECT_EQ(e.stderrText(), nullptr);
  EXPECT_EQ(e.stderrCapacity(), 0u);
}

TEST(CmdExecExecute, HandsBackCopies) {
  struct Case {
    const char* cmd;
    int status;
    const char* out;  // null: the pointer stays untouched
    const char* err;
  } cases[] = {
      {"printf 'line1\\nline2\\n'", 0, "line1\nline2\n", nullptr},
      {"echo bad >&2; exit 2", 2, nullptr, "bad\n"},
      {"head -c 300 /dev/zero | tr '\\0' q", 0, nullptr, nullptr},  // checked below
      {"printf 'a\\0b'", 0, "a", nullptr},                          // only up to the first NUL
      {"true", 0, nullptr, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.cmd);
    CmdExec e;
    char* out = nullptr;
    char* err = nullptr;
    std::string cmd = c.cmd;
    EXPECT_EQ(e.Execute(cmd.data(), nullptr, 1, &out, &err), c.status);
    // This row has a null out in the table although output is expected, so it must be handled
    // before the branch that demands an untouched pointer.
    if (std::string(c.cmd).find("head") == 0) {
      ASSERT_NE(out, nullptr);
      EXPECT_EQ(std::string(out), std::string(300, 'q'));
    } else if (c.out) {
      ASSERT_NE(out, nullptr);
      EXPECT_STREQ(out, c.out);
    } else {
      EXPECT_EQ(out, nullptr);
    }
    if (c.err) {
      ASSERT_NE(err, nullptr);
      EXPECT_STREQ(err, c.err);
    } else {
      EXPECT_EQ(err, nullptr);
    }
    std::free(out);
    std::free(err);
    EXPECT_EQ(e.stdoutText(), nullptr) << "buffers are freed for the next command";
  }
}

TEST(CmdExecExecute, NoPlaceForStandardError) {
  CmdExec e;
  char* out = nullptr;
  char cmd[] = "echo out; echo err >&2";
  EXPECT_EQ(e.Execute(cmd, nullptr, 1, &out, nullptr), 0);
  ASSERT_NE(out, nullptr);
  EXPECT_STREQ(out, "out\n");
  std::free(out);
}

TEST(CmdExecExecute, RunnerFailureHandsBackNothing) {
  struct FailingCapture : CmdExec {
    void outputCapture(char*, int, char*, int) override { throw tessel_base::CNoMemory(); }
  } e;
  char* out = reinterpret_cast<char*>(0x1);  // must stay as the caller set it
  char cmd[] = "echo something; exit 4";
  // the output could not be kept: never reported as a success
  EXPECT_EQ(e.Execute(cmd, nullptr, 1, &out, nullptr), CmdExec::kCommandNotRun);
  EXPECT_EQ(out, reinterpret_cast<char*>(0x1));

  // a runner that cannot start the command (no command line) is no success
  CmdExec none;
  EXPECT_EQ(none.Execute(nullptr, nullptr, 1, nullptr, nullptr), CmdExec::kCommandNotRun);

  CmdExec timed;
  timed.setDeadline(std::chrono::milliseconds(100));
  char hang[] = "exec sleep 60";
  EXPECT_NE(timed.Execute(hang, nullptr, 1, nullptr, nullptr), 0) << "a killed command is not a success";
  EXPECT_TRUE(timed.timedOut());
  // the next run of the same runner says only what happened to itself
  char quick[] = "exit 3";
  EXPECT_EQ(timed.Execute(quick, nullptr, 1, nullptr, nullptr), 3);
  EXPECT_FALSE(timed.timedOut());
}

// A shell that ends at once but leaves a background child holding its output
// open: the deadline ends the run, the run is not a success, the output read
// before it is kept, and nothing the child writes after it is waited for.
TEST(CmdExecExecute, DeadlineWithABackgroundChildReportsTheTimeoutAndKeepsOutput) {
  CmdExec e;
  e.setDeadline(std::chrono::milliseconds(2000));
  char* out = nullptr;
  char* err = nullptr;
  char cmd[] = "(sleep 8; echo late) & echo hi; echo warn >&2";
  EXPECT_NE(e.Execute(cmd, nullptr, 1, &out, &err), 0);
  ASSERT_NE(out, nullptr);
  EXPECT_STREQ(out, "hi\n");  // "late" would mean the runner waited on the child's pipe
  ASSERT_NE(err, nullptr);
  EXPECT_STREQ(err, "warn\n");
  std::free(out);
  std::free(err);
  EXPECT_EQ(e.stdoutText(), nullptr) << "buffers are freed for the next command";
}

}  // namespace
