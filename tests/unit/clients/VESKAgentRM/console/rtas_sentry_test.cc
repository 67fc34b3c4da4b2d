// RTASSentry: slot names, and the slot walk over the stand-in firmware
// folder under QV_ROOT.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <list>
#include <string>

#include "RTASSentry.h"
#include "trace_capture.h"

namespace {

// Runs RTASSentry against a throwaway folder tree in place of real firmware. SetUp makes a
// temporary root, points QV_ROOT at it and works out the slot folder's path without creating it. A
// test calls firmware() to create that folder, then slot() to fill it, before it queries the
// sentry. QV_ROOT belongs to the whole process, so TearDown unsets it after removing the tree.
class RtasSentryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp writes the chosen name over the X characters, so this has to be a writable array.
    char tmpl[] = "/tmp/rtas_test_XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    root_ = tmpl;
    setenv("QV_ROOT", root_.c_str(), 1);
    slots_ = root_ + "/proc/device-tree/rtas/console-slots";
  }
  void TearDown() override {
    // With an error code the removal does not throw, so QV_ROOT is still unset when it fails.
    std::error_code ec;
    std::filesystem::remove_all(root_, ec);
    unsetenv("QV_ROOT");
  }
  void firmware() { std::filesystem::create_directories(slots_); }
  // Needs firmware() first: the stream creates a file but no folders, and a failed open goes
  // unreported here.
  void slot(const std::string& name, const std::string& text) {
    std::ofstream(slots_ + "/" + name, std::ios::binary) << text;
  }
  std::string root_, slots_;
};

TEST_F(RtasSentryTest, SlotNamesAreH0ToHFThenEmpty) {
  RTASSentry s;
  const char* want[] = {"H0", "H1", "H2", "H3", "H4", "H5", "H6", "H7",
                        "H8", "H9", "HA", "HB", "HC", "HD", "HE", "HF"};
  for (int i = 0; i < 16; ++i) EXPECT_STREQ(s.slotNames()[i], want[i]) << i;
  EXPECT_EQ(s.slotNames()[16][0], '\0');
}

TEST_F(RtasSentryTest, WalkCollectsUsedSlotsInOrder) {
  firmware();
  slot("H3", "OxelIPAddr=10.0.0.3");
  // Written before H0, so the expected order can only come from the walk.
  slot("H0", "OxelIPAddr=10.0.0.1");
  slot("H5", "");                                            // not in use
  // The count of 25 is 19 characters of text, the NUL, "junk" and the literal's own terminator.
  slot("HF", std::string("OxelIPAddr=10.0.0.9\0junk", 25));  // text ends at its NUL
  std::filesystem::create_directories(slots_ + "/H2");       // unreadable slot
  TraceCapture tc;
  RTASSentry s;
  // The entry already present shows that QueryRTAS appends and does not clear the list.
  std::list<std::string> got = {"kept"};
  EXPECT_EQ(s.QueryRTAS(got), 0);
  const std::list<std::string> want = {"kept", "OxelIPAddr=10.0.0.1", "OxelIPAddr=10.0.0.3",
                                       "OxelIPAddr=10.0.0.9"};
  EXPECT_EQ(got, want);
  EXPECT_EQ(tc.count("Unxexpected value 2 returned from RTAS read, trying next OXEL slot"), 1);
  EXPECT_EQ(tc.count("Read slot H0 contents"), 1);
  EXPECT_EQ(tc.count("Read slot H5 contents"), 0);
}

TEST_F(RtasSentryTest, NoFirmwareAnswersOneWithNothingAppended) {
  struct Case {
    const char* what;
    bool root;
  };
  for (const Case& c : {Case{"QV_ROOT without the slot folder", true}, Case{"QV_ROOT unset", false}}) {
    SCOPED_TRACE(c.what);
    // Nothing sets the variable again inside the loop, so this case has to come last.
    if (!c.root) unsetenv("QV_ROOT");
    TraceCapture tc;
    RTASSentry s;
    std::list<std::string> got;
    EXPECT_EQ(s.QueryRTAS(got), 1);
    EXPECT_TRUE(got.empty());
    EXPECT_EQ(tc.count("RTAS not supported on this machine, returning -1"), 1);
  }
}

TEST_F(RtasSentryTest, LongSlotIsCutTo2047AndBadNamesAreRefused) {
  firmware();
  slot("H1", std::string(5000, 'a'));
  RTASSentry s;
  char buf[2048] = {0};
  ASSERT_EQ(s.readRTASInfo("H1", buf), 0);
  EXPECT_EQ(std::string(buf).size(), 2047u);
  // This really creates a file one level above the slot folder, so the refusal below is not just a
  // missing file, which would answer 0.
  slot("../x", "secret");
  char buf2[2048] = {0};
  EXPECT_EQ(s.readRTASInfo("../x", buf2), 1);  // only slot names reach a path
  EXPECT_EQ(s.readRTASInfo("H7", buf2), 0);    // no file: not in use
  EXPECT_EQ(buf2[0], '\0');
}

// What is no slot text is skipped without being read, and the walk goes on
// to the next slot: a FIFO would block the polling step in its read.
TEST_F(RtasSentryTest, NonRegularAndOversizedSlotFilesAreSkipped) {
  firmware();
  struct Case {
    const char* what;
    const char* name;
    std::function<void(const std::string&)> make;
  } cases[] = {
      {.what = "a FIFO",
       .name = "H0",
       .make = [](const std::string& p) { ASSERT_EQ(mkfifo(p.c_str(), 0600), 0); }},
      {.what = "a folder",
       .name = "H1",
       .make = [](const std::string& p) { std::filesystem::create_directory(p); }},
      {.what = "over 1 MiB",
       .name = "H2",
       .make = [](const std::string& p) { std::ofstream(p) << std::string((1 << 20) + 1, 'a'); }},
      {.what = "a symbolic link",
       .name = "H3",
       .make =
           [this](const std::string& p) {
             // The link points at a regular, readable slot, so the refusal is due to the link
             // itself. H9 also stays behind for the final walk.
             slot("H9", "OxelIPAddr=10.0.0.9");
             std::filesystem::create_symlink(slots_ + "/H9", p);
           }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    c.make(slots_ + "/" + c.name);
    TraceCapture trace;
    RTASSentry s;
    char buf[2048];
    EXPECT_EQ(s.readRTASInfo(c.name, buf), 2);
    EXPECT_EQ(trace.count(std::string("slot ") + c.name + " is not a regular file"), 1)
        << "read, not skipped";
  }
  // H0 to H3 still hold the odd entries, so the walk has to pass four refusals before it reaches
  // H4 and then H9.
  slot("H4", "OxelIPAddr=10.0.0.4");
  RTASSentry s;
  std::list<std::string> got;
  EXPECT_EQ(s.QueryRTAS(got), 0);
  EXPECT_EQ(got, (std::list<std::string>{"OxelIPAddr=10.0.0.4", "OxelIPAddr=10.0.0.9"}));
}

}  // namespace
