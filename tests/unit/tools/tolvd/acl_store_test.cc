// tolvd's ACL store under disk faults (through the failing Env): a store
// that cannot be written, synced or moved into place is reported with the
// system's reason and leaves the earlier store whole; a store that cannot
// be read fails the load instead of passing for "nothing stored".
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

TEST_F(AclStoreTest, FailedWritesKeepTheEarlierStore) {
  std::string why;
  tolvd::State first;
  qv::WriterLock hold_first(first.mutex);
  oneClass(first, 1);
  ASSERT_TRUE(tolvd::saveAcls(first, &why)) << why;
  const std::string before = slurp(tolvd::aclStorePath());
  ASSERT_NE(before.find("ZARN.Test"), std::string::npos);
  for (Op op : {Op::Open, Op::Write, Op::Fsync, Op::Rename}) {
    SCOPED_TRACE(static_cast<int>(op));
    tolvd::State next;
    qv::WriterLock hold_next(next.mutex);
    oneClass(next, 2);
    qv_os::FaultEnv fault;
    qv_os::ScopedEnv use(&fault);
    fault.failOn(op, ENOSPC, "tolvd-acls.json");
    why.clear();
    EXPECT_FALSE(tolvd::saveAcls(next, &why));
    EXPECT_NE(why.find(std::strerror(ENOSPC)), std::string::npos) << why;
    EXPECT_EQ(fault.fired(), 1);
    EXPECT_EQ(slurp(tolvd::aclStorePath()), before);
  }
  // Read back: the first store's flags.
  tolvd::State loaded;
  qv::WriterLock hold_loaded(loaded.mutex);
  oneClass(loaded, 0);
  ASSERT_TRUE(tolvd::loadAcls(&loaded, &why)) << why;
  EXPECT_EQ(loaded.find("ZARN.Test")->class_acl.flags, 1u);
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
