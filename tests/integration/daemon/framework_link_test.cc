// The framework against a real tolvd, with a class of the test's own: each
// request is answered exactly once, also when the class forgets to complete,
// completes twice or throws.
#include <gtest/gtest.h>

#include <chrono>
#include <stdexcept>
#include <string>
#include <thread>

#include "qv_test_support.h"
#include "rmf/RMExceptions.h"
#include "rmf/RMRccp.h"
#include "rmf/RMRmcp.h"

using namespace tessel_rmf2v;

namespace {

// The position in this table is the actionId that invokeClassAction switches on: Forget is 0,
// Twice 1, Throw 2. Reorder both together.
const RMActionDefs kActions[] = {
    {"Forget", nullptr, nullptr, 0, {2, 0, 0, 0, 0, 0, 0, 0}},
    {"Twice", nullptr, nullptr, 0, {2, 0, 0, 0, 0, 0, 0, 0}},
    {"Throw", nullptr, nullptr, 0, {2, 0, 0, 0, 0, 0, 0, 0}},
};
const RMPersAttrDefs kAttrs[] = {{"ResourceHandle", QV_RSRC_HANDLE_PTR, nullptr, nullptr, 0, 0x32, {2}}};

class TestClass : public RMRccp {
 public:
  TestClass(RMRmcp* rmcp) : RMRccp("Test.Framework", RM_OBJECT_BASIC, rmcp) {
    // The literal counts 1 and 3 are the lengths of kAttrs and kActions, so a row added to either
    // table needs its count raised here.
    setClassDefinition(kAttrs, 1, nullptr, 0, nullptr, 0, nullptr, 0, kActions, 3, nullptr, 0);
  }
  void invokeClassAction(RMActionResponse* response, int actionId, qv_structured_data*) override {
    switch (actionId) {
      case 0:
        return;  // forgets its completion
      case 1:
        response->done();
        response->done();  // misuse: refused, the first answer stands
        return;
      case 2:
        // The code carried by the exception is what the client must see as errnum, not a general
        // failure code.
        throw tessel_base::CException("bad value", tessel_rmf::RM_EINVALIDVALUE);
      default:
        response->done();
    }
  }
};

class Rm : public RMRmcp {
 public:
  Rm() : RMRmcp("Test.RM", 1, nullptr, 0, 1) {}
  // Runs a second time when the test has already called cleanup() itself.
  ~Rm() override { cleanup(); }
};

// Gives 0 when the reply is no object or has no errors, so 0 means that no error was reported.
int firstErrnum(const qvtest::Tolvd::TolvResult& r) {
  if (!r.json.is_object() || !r.json.contains("errors") || r.json["errors"].empty()) return 0;
  return r.json["errors"][0].value("errnum", 0);
}

}  // namespace

TEST(FrameworkLink, EveryRequestIsAnsweredOnce) {
  qvtest::Tolvd::Options o;
  o.profile_json = "{\"node_id\": \"0x00000000000000c3\", \"cluster\": \"IW\", \"classes\": {}}";
  qvtest::Tolvd t(o);
  // Set before rm is built, so that its connection goes to this tolvd; rm is also destroyed before
  // the variable is restored and t goes away.
  qvtest::ScopedEnv root("QV_ROOT", t.root());
  Rm rm;
  new TestClass(&rm);
  EXPECT_EQ(rm.getNodeId(), 0xc3u);
  EXPECT_STREQ(rm.getClusterName(), "IW");
  ASSERT_EQ(rm.start(nullptr), 0);
  // A repeated start must also return 0.
  ASSERT_EQ(rm.start(nullptr), 0);

  qvtest::Tolvd::TolvResult r;
  // The last answer stays in r, so the assertion after a timeout prints what tolv said.
  qvtest::waitUntil(
      [&] {
        r = t.tolv({"list", "Test.Framework", "ResourceHandle"});
        return r.exit_code == 0;
      },
      std::chrono::seconds(30), std::chrono::milliseconds(100));
  ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
  EXPECT_TRUE(r.json.is_array());

  struct Case {
    const char* action;
    // A flag, not the exit code: 1 means that tolv must exit with 0.
    int exit_zero;
    int errnum;
  } cases[] = {
      {"Forget", 0, tessel_rmf::RM_EINTERNAL},  // answered by the framework
      {"Twice", 1, 0},
      {"Throw", 0, tessel_rmf::RM_EINVALIDVALUE},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.action);
    r = t.tolv({"action", "Test.Framework", c.action});
    EXPECT_EQ(r.exit_code == 0, c.exit_zero == 1) << r.out << r.err;
    EXPECT_EQ(firstErrnum(r), c.errnum) << r.out;
  }
  // still serving after all of them
  EXPECT_EQ(t.tolv({"list", "Test.Framework", "ResourceHandle"}).exit_code, 0);
  // Called while tolvd still runs, so the failing list below shows that the class is gone, not the
  // server.
  rm.cleanup();
  // the class is gone with its manager
  EXPECT_NE(t.tolv({"list", "Test.Framework"}).exit_code, 0);
}
