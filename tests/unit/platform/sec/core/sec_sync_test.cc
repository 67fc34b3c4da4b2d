// What the trusted-host list costs on disk and whom it serves after its
// file changed: a change of any number of names is one sync, a look-up
// none, and a list removed and made again under a running process is the
// one that process reads and writes.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "sec.h"

namespace fs = std::filesystem;

namespace {

// The default file system of SQLite with every sync counted (registered as
// the default, so the library's connections use it).
int gSyncs = 0;
sqlite3_vfs gCounting;
sqlite3_vfs* gBase = nullptr;

// The base's method tables met so far (the database and its log use
// different ones), each with its counting copy.
struct Wrapped {
  const sqlite3_io_methods* base = nullptr;
  sqlite3_io_methods counting{};
};
Wrapped gWrapped[8];

// A sync of a file of the counting system: counted, then the base's sync
// from the table the file was opened with.
int countedSync(sqlite3_file* f, int flags) {
  ++gSyncs;
  for (const auto& w : gWrapped)
    if (f->pMethods == &w.counting) return w.base->xSync(f, flags);
  return SQLITE_IOERR;
}

int countingOpen(sqlite3_vfs*, sqlite3_filename name, sqlite3_file* f, int flags, int* out) {
  int rc = gBase->xOpen(gBase, name, f, flags, out);
  if (rc != SQLITE_OK || f->pMethods == nullptr) return rc;
  for (auto& w : gWrapped) {
    if (w.base == nullptr) {
      w.base = f->pMethods;
      w.counting = *f->pMethods;
      w.counting.xSync = countedSync;
    }
    if (w.base == f->pMethods) {
      f->pMethods = &w.counting;
      return rc;
    }
  }
  return rc;
}

class SecSync : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    gBase = sqlite3_vfs_find(nullptr);
    gCounting = *gBase;
    gCounting.zName = "qv-counting";
    gCounting.xOpen = countingOpen;
    ASSERT_EQ(sqlite3_vfs_register(&gCounting, 1), SQLITE_OK);
  }
  void SetUp() override {
    char tmpl[] = "/tmp/qv-sec-sync-XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    root = tmpl;
    ::setenv("QV_ROOT", root.c_str(), 1);
  }
  void TearDown() override {
    ::unsetenv("QV_ROOT");
    fs::remove_all(root);
  }
  std::string root;
};

int storeAll(std::initializer_list<const char*> names, const std::string& v) {
  sec_buffer_desc k{static_cast<int32_t>(v.size()), const_cast<char*>(v.data())};
  std::vector<const char*> list(names);
  return sec_store_host_tokens(list.data(), list.size(), &k);
}

std::string tokenOf(const char* name, int* rc) {
  sec_buffer_desc got{0, nullptr};
  *rc = sec_get_host_token(name, &got);
  std::string v = got.value != nullptr ? std::string(static_cast<char*>(got.value), got.length) : "";
  sec_release_buffer(&got);
  return v;
}

TEST_F(SecSync, AChangeIsOneSyncAndALookUpNone) {
  int rc = 0;
  // the first change also makes the list (its schema and log)
  ASSERT_EQ(storeAll({"ms0"}, "key-zero"), SEC_S_OK);
  struct Step {
    const char* what;
    int (*run)();
    int syncs;
  } steps[] = {
      {.what = "three names stored",
       .run =
           [] {
             return storeAll({"ms1", "ms1.example", "10.0.0.1"}, "key-one");
           },
       .syncs = 1},
      {.what = "the same names again",
       .run =
           [] {
             return storeAll({"ms1", "10.0.0.1"}, "key-one");
           },
       .syncs = 0},
      {.what = "a look-up",
       .run =
           [] {
             int r = 0;
             return tokenOf("ms1.example", &r) == "key-one" ? r : SEC_E_IO;
           },
       .syncs = 0},
      {.what = "a name removed", .run = [] { return sec_delete_host_token("ms1.example"); }, .syncs = 1},
      {.what = "another key for a name", .run = [] { return storeAll({"ms1"}, "key-two"); }, .syncs = 1},
  };
  for (const auto& s : steps) {
    SCOPED_TRACE(s.what);
    gSyncs = 0;
    EXPECT_EQ(s.run(), SEC_S_OK);
    EXPECT_EQ(gSyncs, s.syncs);
  }
  EXPECT_EQ(tokenOf("ms1", &rc), "key-two");
  EXPECT_EQ(tokenOf("ms1.example", &rc), "");
  EXPECT_EQ(rc, SEC_E_NOTFOUND);
}

TEST_F(SecSync, AListMadeAgainIsTheOneServed) {
  int rc = 0;
  ASSERT_EQ(storeAll({"ms1"}, "key-one"), SEC_S_OK);
  EXPECT_EQ(tokenOf("ms1", &rc), "key-one");
  // the list's folder removed under this process (its connection is open)
  fs::remove_all(root + "/var/qv/IW/sec");
  EXPECT_EQ(tokenOf("ms1", &rc), "");
  EXPECT_EQ(rc, SEC_E_NOTFOUND);
  ASSERT_EQ(storeAll({"ms2"}, "key-two"), SEC_S_OK);
  EXPECT_TRUE(fs::exists(root + "/var/qv/IW/sec/thl.db"));
  EXPECT_EQ(tokenOf("ms2", &rc), "key-two");
}

}  // namespace
