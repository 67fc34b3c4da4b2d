// The program's control point: class look-up, control-point build failure,
// and asynchronous errors by level. None of these reach tolvd.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "VESKAgentRMErrors.h"
#include "VESKAgentRMRmcp.h"

namespace {

// Copies the text before releasing it, since m must not be used after cu_rel_errmsg. An unset text
// gives an empty string.
std::string message(const cu_error_t* e) {
  char* m = nullptr;
  cu_get_errmsg(e, &m);
  std::string s = m ? m : "";
  cu_rel_errmsg(m);
  return s;
}

class Rmcp : public ::testing::Test {
 protected:
  void SetUp() override {
    char dir[] = "/tmp/vesk_rmcp_XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    root = dir;
    // Set before a test builds its control point, so that the registry path resolves under the
    // temporary directory.
    setenv("QV_ROOT", dir, 1);
  }
  void TearDown() override {
    unsetenv("QV_ROOT");
    std::filesystem::remove_all(root);
  }
  std::string root;
};

}  // namespace

TEST_F(Rmcp, ClassesOtherThanManagementServerAreRefused) {
  char name[] = "ZARN.VESKAgentRM";
  VESKAgentRMRmcp rmcp(name, 1);
  // The names differ from the accepted one in case, by an extra letter, by being cut short and by
  // being empty, so the match must be exact over the full length.
  const char* names[] = {"zarn.managementserver", "ZARN.ManagementServerX", "ZARN.Management", ""};
  for (const char* n : names) {
    SCOPED_TRACE(n);
    // createRCCP takes a writable char*, hence the copy. It also supplies the name expected in the
    // message.
    std::string cls = n;
    cu_error_t* err = nullptr;
    EXPECT_EQ(rmcp.createRCCP(cls.data(), &err), nullptr);
    ASSERT_NE(err, nullptr);
    EXPECT_EQ(err->cu_error_id, 65543);
    EXPECT_EQ(err->cu_msg_num, 4);
    EXPECT_EQ(message(err), "2652-003 Class name " + cls + " is not recognized by this resource manager.\n");
    cu_rel_error(err);
  }
}

TEST_F(Rmcp, UnopenableRegistryGivesInitializationError) {
  // a file where the tree's directory should be
  std::string dir = root + "/var/qv/IW/registry";
  ASSERT_EQ(system(("mkdir -p " + dir).c_str()), 0);
  // The temporary stream is closed at the end of this statement, so the file is in place before
  // the class is created.
  std::ofstream(dir + "/local_tree") << "x";
  char name[] = "ZARN.VESKAgentRM";
  VESKAgentRMRmcp rmcp(name, 1);
  char cls[] = "ZARN.ManagementServer";
  cu_error_t* err = nullptr;
  // The class name is the accepted one, so the null result comes from the registry. The caller
  // gets 98305 instead of 65543 and owns the error.
  EXPECT_EQ(rmcp.createRCCP(cls, &err), nullptr);
  ASSERT_NE(err, nullptr);
  EXPECT_EQ(err->cu_error_id, 98305);
  EXPECT_EQ(message(err), "2652-004 Could not initialize control point for class ZARN.ManagementServer.\n");
  cu_rel_error(err);
}

// The warning and the information run in the test process itself, which must survive them.
// EXPECT_EXIT runs the severe error in a child process, so its exit with code 1 does not end the
// test run; the empty pattern accepts whatever the child prints.
TEST_F(Rmcp, OnlySevereAsyncErrorsEndTheProcess) {
  char name[] = "ZARN.VESKAgentRM";
  VESKAgentRMRmcp rmcp(name, 1);
  rmcp.asyncError(tessel_rmf2v::RM_ASYNC_ERROR_WARNING, 98314, nullptr);
  rmcp.asyncError(tessel_rmf2v::RM_ASYNC_INFORMATION, 1, nullptr);
  EXPECT_EXIT(rmcp.asyncError(tessel_rmf2v::RM_ASYNC_ERROR_SEVERE, 5, nullptr), ::testing::ExitedWithCode(1),
              "");
}
