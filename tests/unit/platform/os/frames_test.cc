// Frame files: the reader takes the last whole frame (a cut or damaged tail
// is where a write stopped), a write is one sync of the file once it exists,
// a cut tail or a long file is replaced atomically, and a failed write
// leaves the frame before it.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <sstream>

#include "qv_frames.h"
#include "qv_os_fault.h"
#include "qv_test_support.h"

namespace {

using qv_os::Op;

std::string slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

void put(const std::string& path, const std::string& text) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

std::string sumHex(std::string_view s) {
  char buf[17];
  std::snprintf(buf, sizeof buf, "%016llx", static_cast<unsigned long long>(qv_os::fnv1a64(s)));
  return buf;
}

TEST(Frames, TheReaderStopsAtTheFirstFrameThatIsNotWhole) {
  const std::string a = qv_os::frameOf("QVTF", "first"), b = qv_os::frameOf("QVTF", "second");
  std::string badSum = b;
  badSum[badSum.size() - 1] ^= 1;
  struct Case {
    const char* name;
    std::string file;
    size_t frames;
  } cases[] = {
      {.name = "two whole", .file = a + b, .frames = 2},
      {.name = "last cut short", .file = a + b.substr(0, b.size() - 1), .frames = 1},
      {.name = "last header cut", .file = a + b.substr(0, 8), .frames = 1},
      {.name = "bad checksum", .file = a + badSum + b, .frames = 1},
      {.name = "other tag", .file = a + qv_os::frameOf("QVXX", "x"), .frames = 1},
      {.name = "length not digits", .file = a + "QVTF 1x 0000000000000000\nx", .frames = 1},
      {.name = "checksum short", .file = a + "QVTF 1 000000000000000\nx", .frames = 1},
      // a length past the end with the checksum of the bytes that are there
      {.name = "length past the end", .file = a + "QVTF 99 " + sumHex("xyz") + "\nxyz", .frames = 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const qv_os::FrameScan s = qv_os::scanFrames(c.file, "QVTF");
    ASSERT_EQ(s.bodies.size(), c.frames);
    EXPECT_EQ(s.bodies[0], "first");
    if (c.frames == 2) EXPECT_EQ(s.bodies[1], "second");
    EXPECT_EQ(s.wholeBytes, c.frames == 2 ? c.file.size() : a.size());
  }
}

class FrameFileTest : public ::testing::Test {
 protected:
  std::string path() const { return root_.path() + "/store"; }
  std::string load(qv_os::FrameFile& f) {
    std::string last;
    EXPECT_EQ(f.load(1 << 20, &last), 0);
    return last;
  }
  qvtest::TempRoot root_;
};

TEST_F(FrameFileTest, AWriteIsOneSyncOfTheFileOnceItExists) {
  qv_os::FrameFile f(path(), "QVTF", 0600, 1 << 20, 16);
  qv_os::FaultEnv count;
  qv_os::ScopedEnv use(&count);
  ASSERT_EQ(f.write("one"), 0);
  EXPECT_EQ(count.calls(Op::Fsync, "store"), 1);
  EXPECT_EQ(count.calls(Op::SyncDir), 1) << "a new file's name is synced";
  ASSERT_EQ(f.write("two"), 0);
  EXPECT_EQ(count.calls(Op::Fsync, "store"), 2);
  EXPECT_EQ(count.calls(Op::SyncDir), 1);
  EXPECT_EQ(count.calls(Op::Rename), 0);
  qv_os::FrameFile reader(path(), "QVTF", 0600, 1 << 20, 16);
  EXPECT_EQ(load(reader), "two");
}

TEST_F(FrameFileTest, ACutTailIsReplacedBeforeTheNextFrame) {
  put(path(), qv_os::frameOf("QVTF", "old") + "QVTF 9 00");
  qv_os::FrameFile f(path(), "QVTF", 0600, 1 << 20, 16);
  EXPECT_EQ(load(f), "old");
  ASSERT_EQ(f.write("new"), 0);
  EXPECT_EQ(slurp(path()), qv_os::frameOf("QVTF", "new"));
  // an earlier format (text without frames) is read as one body and replaced
  put(path(), "{\"plain\":1}");
  EXPECT_EQ(load(f), "{\"plain\":1}");
  ASSERT_EQ(f.write("framed"), 0);
  EXPECT_EQ(load(f), "framed");
  // a tail cut behind the writer's back (another process, a restore)
  put(path(), slurp(path()) + "QVTF 9");
  ASSERT_EQ(f.write("after"), 0);
  EXPECT_EQ(load(f), "after");
}

TEST_F(FrameFileTest, ALongFileIsCompactedIntoOneFrame) {
  qv_os::FrameFile f(path(), "QVTF", 0600, 4096, 4);
  const std::string body(100, 'x');
  for (int i = 0; i < 100; ++i) ASSERT_EQ(f.write(body + std::to_string(i)), 0);
  EXPECT_LE(slurp(path()).size(), 4096u);
  EXPECT_EQ(load(f), body + "99");
  // the floor grows with the frame: never fewer than `growth` frames per file
  qv_os::FrameFile big(path(), "QVTF", 0600, 64, 4);
  ASSERT_EQ(big.write(body), 0);
  ASSERT_EQ(big.write(body), 0);
  EXPECT_EQ(qv_os::scanFrames(slurp(path()), "QVTF").bodies.size(), 2u);
}

TEST_F(FrameFileTest, AFailedWriteLeavesTheFrameBeforeIt) {
  for (Op op : {Op::Open, Op::Write, Op::Fsync, Op::Close}) {
    SCOPED_TRACE(static_cast<int>(op));
    qv_os::FrameFile f(path(), "QVTF", 0600, 1 << 20, 16);
    std::remove(path().c_str());
    ASSERT_EQ(f.write("kept"), 0);
    {
      qv_os::FaultEnv fault;
      qv_os::ScopedEnv use(&fault);
      fault.failOn(op, ENOSPC, "store");
      EXPECT_EQ(f.write("lost"), ENOSPC);
      EXPECT_EQ(fault.fired(), 1);
    }
    qv_os::FrameFile reader(path(), "QVTF", 0600, 1 << 20, 16);
    EXPECT_EQ(load(reader), "kept");
    ASSERT_EQ(f.write("after"), 0);
    EXPECT_EQ(load(reader), "after");
  }
}

}  // namespace
