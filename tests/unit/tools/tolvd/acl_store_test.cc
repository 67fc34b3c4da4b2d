// tolvd's ACL store: a write is one sync of the file; under disk faults
// (through the failing Env) a store that cannot be written or synced is
// reported with the system's reason and leaves the earlier store; a cut or
// damaged last frame reads as the store before it; a long file is
// compacted; a store that cannot be read fails the load instead of passing
// for "nothing stored".
#include "acl_store.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

#include "qv_os_fault.h"
#include "qv_test_support.h"
#include "state.h"

namespace {

using qv_os::Op;

std::string slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

void oneClass(tolvd::State& st, uint32_t flags) REQUIRES(st.mutex) {
  auto c = std::make_unique<tolvd::ClassInfo>();
  c->name = "ZARN.Test";
  c->class_acl.data = {1, 2, 3};
  c->class_acl.flags = flags;
  c->class_acl.present = true;
  st.classes[c->name] = std::move(c);
}

class AclStoreTest : public ::testing::Test {
 protected:
  void SetUp() override { setenv("QV_ROOT", root_.path().c_str(), 1); }
  void TearDown() override { unsetenv("QV_ROOT"); }
  qvtest::TempRoot root_;
};

uint32_t loadedFlags() {
  std::string why;
  tolvd::State loaded;
  qv::WriterLock hold(loaded.mutex);
  oneClass(loaded, 0);
  EXPECT_TRUE(tolvd::loadAcls(&loaded, &why)) << why;
  return loaded.find("ZARN.Test")->class_acl.flags;
}

void save(uint32_t flags, size_t dataBytes = 3) {
  std::string why;
  tolvd::State st;
  qv::WriterLock hold(st.mutex);
  oneClass(st, flags);
  st.find("ZARN.Test")->class_acl.data.resize(dataBytes, 'a');
  ASSERT_TRUE(tolvd::saveAcls(st, &why)) << why;
}

TEST_F(AclStoreTest, FailedWritesKeepTheEarlierStore) {
  std::string why;
  save(1);
  ASSERT_NE(slurp(tolvd::aclStorePath()).find("ZARN.Test"), std::string::npos);
  for (Op op : {Op::Open, Op::Write, Op::Fsync}) {
    SCOPED_TRACE(static_cast<int>(op));
    tolvd::State next;
    qv::WriterLock hold_next(next.mutex);
    oneClass(next, 2);
    {
      qv_os::FaultEnv fault;
      qv_os::ScopedEnv use(&fault);
      fault.failOn(op, ENOSPC, "tolvd-acls.json");
      why.clear();
      EXPECT_FALSE(tolvd::saveAcls(next, &why));
      EXPECT_NE(why.find(std::strerror(ENOSPC)), std::string::npos) << why;
      EXPECT_EQ(fault.fired(), 1);
    }
    EXPECT_EQ(loadedFlags(), 1u);
  }
}

TEST_F(AclStoreTest, AWriteIsOneSyncOfTheStore) {
  save(1);
  qv_os::FaultEnv count;
  qv_os::ScopedEnv use(&count);
  save(2);
  EXPECT_EQ(count.calls(Op::Fsync, "tolvd-acls.json"), 1);
  EXPECT_EQ(count.calls(Op::SyncDir) + count.calls(Op::Rename), 0);
}

// What a kill or a power loss during the last write leaves: the store
// before it, and the next write is read back whole after it.
TEST_F(AclStoreTest, ACutOrDamagedLastFrameReadsAsTheOneBefore) {
  struct Case {
    const char* name;
    void (*spoil)(std::string&);
  } cases[] = {
      {.name = "cut short", .spoil = [](std::string& f) { f.resize(f.size() - 2); }},
      {.name = "bad checksum", .spoil = [](std::string& f) { f[f.size() - 3] ^= 0x20; }},
      {.name = "header only", .spoil = [](std::string& f) { f.resize(f.rfind("QVAF") + 9); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::remove(tolvd::aclStorePath().c_str());
    save(1);
    save(2);
    std::string file = slurp(tolvd::aclStorePath());
    c.spoil(file);
    std::ofstream(tolvd::aclStorePath(), std::ios::binary | std::ios::trunc) << file;
    EXPECT_EQ(loadedFlags(), 1u);
    save(3);
    EXPECT_EQ(loadedFlags(), 3u);
  }
}

TEST_F(AclStoreTest, ALongStoreIsCompacted) {
  // 40 writes of a 64 KiB store (32 KiB of ACL in hex): past the 1 MiB
  // floor twice
  for (uint32_t i = 1; i <= 40; ++i) save(i, 32 << 10);
  const size_t size = slurp(tolvd::aclStorePath()).size();
  EXPECT_LE(size, 1u << 20);
  EXPECT_GT(size, 128u << 10) << "appended between compactions";
  EXPECT_EQ(loadedFlags(), 40u);
}

TEST_F(AclStoreTest, UnreadableStoreFailsTheLoad) {
  std::string why;
  tolvd::State st;
  qv::WriterLock hold_st(st.mutex);
  oneClass(st, 1);
  ASSERT_TRUE(tolvd::saveAcls(st, &why)) << why;
  qv_os::FaultEnv fault;
  qv_os::ScopedEnv use(&fault);
  fault.failOn(Op::Read, EIO, "tolvd-acls.json");
  tolvd::State loaded;
  qv::WriterLock hold_loaded(loaded.mutex);
  oneClass(loaded, 0);
  EXPECT_FALSE(tolvd::loadAcls(&loaded, &why));
  EXPECT_NE(why.find(std::strerror(EIO)), std::string::npos) << why;
  // Nothing stored at all is no error.
  fault.clear();
  std::remove(tolvd::aclStorePath().c_str());
  EXPECT_TRUE(tolvd::loadAcls(&loaded, &why)) << why;
}

}  // namespace
