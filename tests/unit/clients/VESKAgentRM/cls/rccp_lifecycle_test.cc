// Construction of the class control point: an empty registry starts with no
// resources; a registry that cannot be opened makes the constructor release
// what it acquired and throw.
#include <stdlib.h>

#include <filesystem>
#include <fstream>

#include "ManagementServerDefs.h"
#include "VESKAgentRMErrors.h"
#include "cls_fixture.h"
#include "rmf/RMRegistry.h"

namespace {

using ClsLifecycle = ClsTest;

// The fixture's control point must answer enumeration, election and refresh requests with no
// resource rows present. A second one, built under another temporary QV_ROOT, must fail in its
// constructor while the fixture's objects stay alive for TearDown.
TEST_F(ClsLifecycle, EmptyRegistryLoadsNoResource) {
  EXPECT_EQ(rccp_->rcpCount(), 0u);
  rmf2::RMEnumResourcesResponse r;
  rccp_->enumerateResources(&r);
  ASSERT_TRUE(r.isComplete());
  EXPECT_TRUE(r.handles().empty());
  rmf2::RMSimpleResponse s;
  rccp_->coordinatorElected(&s);
  EXPECT_TRUE(s.isComplete());
  rmf2::RMSimpleResponse refresh;
  rccp_->refreshConfig(&refresh);
  EXPECT_TRUE(refresh.isComplete());
  EXPECT_EQ(refresh.getError(), nullptr);
}

class BlockedTreeRmcp : public rmf2::RMRmcp {
 public:
  BlockedTreeRmcp() : RMRmcp("ZARN.VESKAgentRM", Offline{0xa1, "XY"}), tree_(tessel_rmf::kLocalTreePath) {}
  tessel_rmf::RMTree* getTree() override { return &tree_; }

 private:
  tessel_rmf::RMTree tree_;
};

TEST_F(ClsLifecycle, UnopenableRegistryThrowsAfterRelease) {
  char tmpl[] = "/tmp/cls_blocked_XXXXXX";
  ASSERT_NE(mkdtemp(tmpl), nullptr);
  const std::string root = tmpl;
  std::filesystem::create_directories(root + "/var/qv/IW/registry");
  // A regular file in place of the tree directory blocks the open even for a superuser, whom
  // permission bits would not stop.
  std::ofstream(root + "/var/qv/IW/registry/local_tree") << "not a directory";
  setenv("QV_ROOT", root.c_str(), 1);
  {
    // The inner scope destroys rmcp while QV_ROOT still names the blocked root and before that
    // directory is removed.
    BlockedTreeRmcp rmcp;
    char cls[] = MS_CLASS_NAME;
    EXPECT_ANY_THROW(new ManagementServerRccp(cls, rmf2::RM_OBJECT_BASIC, &rmcp));
  }
  setenv("QV_ROOT", root_.c_str(), 1);
  std::error_code ec;
  std::filesystem::remove_all(root, ec);
}

}  // namespace
