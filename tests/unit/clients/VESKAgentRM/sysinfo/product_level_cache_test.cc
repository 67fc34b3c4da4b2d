// ProductLevelCache against a stand-in rpm on PATH that answers the level
// written in a fake package-database file and counts its runs: the query runs
// once while nothing changes, and again after each change that can change
// the answer.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>

#include "ProductLevelCache.h"
#include "SystemInfo.h"

namespace fs = std::filesystem;

namespace {

class LevelCache : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/qv-level-cache-test-XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    base = tmpl;
    fs::create_directories(base + "/root");
    fs::create_directories(base + "/bin");
    fs::create_directories(base + "/bin2");
    const char* p = std::getenv("PATH");
    oldPath = p ? p : "/usr/bin:/bin";
    ::setenv("PATH", (base + "/bin:" + oldPath).c_str(), 1);
    ::setenv("QV_ROOT", (base + "/root").c_str(), 1);
    db = base + "/db";
    rpm(base + "/bin/rpm", "");
    put(db, "1.0-1");
  }
  void TearDown() override {
    ::setenv("PATH", oldPath.c_str(), 1);
    ::unsetenv("QV_ROOT");
    fs::remove_all(base);
  }
  static void put(const std::string& path, const std::string& text) { std::ofstream(path) << text; }
  // A stand-in rpm: counts its run, then prints "<package>-<db text><tag>".
  void rpm(const std::string& path, const std::string& tag) {
    put(path, "#!/bin/sh\necho run >> '" + base + "/runs'\nn=$(cat '" + db +
                  "' 2>/dev/null || echo none)\necho \"$2-${n}" + tag + "\"\n");
    ::chmod(path.c_str(), 0755);
  }
  int runs() const {
    std::ifstream in(base + "/runs");
    int n = 0;
    for (std::string line; std::getline(in, line);) ++n;
    return n;
  }
  // Moves the file's modification time well away from any earlier stamp.
  static void touchLater(const std::string& path) {
    struct stat st {};
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    struct timespec t[2] = {st.st_atim, st.st_mtim};
    t[1].tv_sec += 10;
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), t, 0), 0);
  }
  std::string base, oldPath, db;
};

TEST_F(LevelCache, AsksOnceWhileNothingChanges) {
  SystemInfo si;
  ASSERT_EQ(si.machineType(), SystemInfo::REDHAT);
  ProductLevelCache cache(si, &SystemInfo::getVESK_ClientVersion, {db});
  for (int i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    std::string v = "kept";
    EXPECT_EQ(cache.level(v), 0);
    EXPECT_EQ(v, "1.0-1");
  }
  EXPECT_EQ(runs(), 1);
}

TEST_F(LevelCache, EachChangeOfProgramOrDatabaseAsksAgain) {
  SystemInfo si;
  ProductLevelCache cache(si, &SystemInfo::getVESK_ClientVersion, {db});
  std::string v;
  ASSERT_EQ(cache.level(v), 0);
  ASSERT_EQ(v, "1.0-1");
  struct Case {
    const char* what;
    std::function<void()> change;
    const char* level;
  } cases[] = {
      // same size, same inode: only the times tell
      {"database rewritten in place", [&] { put(db, "2.0-1"), touchLater(db); }, "2.0-1"},
      {"database removed", [&] { fs::remove(db); }, "none"},
      {"database made again", [&] { put(db, "3.0-1"); }, "3.0-1"},
      // same size, same inode
      {"rpm rewritten in place", [&] { rpm(base + "/bin/rpm", "x"), touchLater(base + "/bin/rpm"); },
       "3.0-1x"},
      {"another rpm first on PATH",
       [&] {
         rpm(base + "/bin2/rpm", "y");
         ::setenv("PATH", (base + "/bin2:" + base + "/bin:" + oldPath).c_str(), 1);
       },
       "3.0-1y"},
  };
  int expectRuns = runs();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    c.change();
    ++expectRuns;
    for (int i = 0; i < 2; ++i) {  // the new answer, then the same from memory
      v.clear();
      EXPECT_EQ(cache.level(v), 0);
      EXPECT_EQ(v, c.level);
    }
    EXPECT_EQ(runs(), expectRuns);
  }
}

TEST_F(LevelCache, AFailingQueryIsAnsweredAsItWas) {
  put(base + "/bin/rpm",
      "#!/bin/sh\necho run >> '" + base + "/runs'\necho \"package $2 is not installed\"\nexit 1\n");
  SystemInfo si;
  ProductLevelCache cache(si, &SystemInfo::getVESK_ClientVersion, {db});
  for (int i = 0; i < 2; ++i) {
    SCOPED_TRACE(i);
    std::string v = "kept";
    EXPECT_EQ(cache.level(v), 1);
    EXPECT_EQ(v, "kept") << "a failed query leaves the value";
  }
  EXPECT_EQ(runs(), 1);
  // a query without a level, then one with a level: each answered as it came
  put(base + "/bin/rpm", "#!/bin/sh\necho nothing\n");
  touchLater(base + "/bin/rpm");
  std::string v = "kept";
  EXPECT_EQ(cache.level(v), 0);
  EXPECT_EQ(v, "kept");
  EXPECT_EQ(cache.level(v), 0);
  EXPECT_EQ(v, "kept") << "no level from memory either";
}

}  // namespace
