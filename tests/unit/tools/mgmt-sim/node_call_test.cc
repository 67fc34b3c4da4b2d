// mgmt-sim call's argument checks: every bad request is refused with a
// reason before a session is started.
#include "node_call.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using mgmtsim::CallRequest;

CallRequest good() {
  CallRequest r;
  r.root = "/tmp/server";
  r.node = "127.0.0.1:6570";
  r.op = "set";
  r.cls = "ZARN.LPCommands";
  r.values = {{"Name", "cmd2"}};
  return r;
}

TEST(NodeCall, RequestsAreCheckedBeforeAnythingIsSent) {
  struct Case {
    const char* why;
    void (*change)(CallRequest*);
    bool ok;
    const char* reason;
  } cases[] = {
      {"a complete set", [](CallRequest*) {}, true, ""},
      {"a numeric IPv6 source address", [](CallRequest* r) { r->from = "::1"; }, true, ""},
      {"a SyncData pair of a string attribute",
       [](CallRequest* r) {
         r->op = "syncdata";
         r->cls.clear();
         r->values = {{"ClusterTM", "tm"}};
       },
       true, ""},
      // bad: the server's key would not be found
      {"no root", [](CallRequest* r) { r->root.clear(); }, false, "root"},
      // bad: nothing to connect to
      {"no node", [](CallRequest* r) { r->node.clear(); }, false, "no node"},
      // bad: an operation the call does not know
      {"unknown op", [](CallRequest* r) { r->op = "undefine"; }, false, "unknown operation"},
      // bad: a class operation without its class
      {"no class", [](CallRequest* r) { r->cls.clear(); }, false, "needs a class"},
      // bad: a set that changes nothing
      {"set without values", [](CallRequest* r) { r->values.clear(); }, false, "NAME=VALUE"},
      // bad: a define without attributes
      {"define without values",
       [](CallRequest* r) {
         r->op = "define";
         r->values.clear();
       },
       false, "NAME=VALUE"},
      // bad: the node refuses an empty SyncData list
      {"syncdata without pairs",
       [](CallRequest* r) {
         r->op = "syncdata";
         r->values.clear();
       },
       false, "NAME=VALUE"},
      // bad: a SyncData attribute whose type the call cannot send
      {"syncdata of MgmtSvrNodeID",
       [](CallRequest* r) {
         r->op = "syncdata";
         r->values = {{"MgmtSvrNodeID", "1"}};
       },
       false, "not MgmtSvrNodeID"},
      // bad: more pairs than the node's list holds
      {"15 SyncData pairs",
       [](CallRequest* r) {
         r->op = "syncdata";
         r->values.assign(15, {"ClusterTM", "tm"});
       },
       false, "at most 14"},
      // bad: a host name as source address (the socket binds numbers only)
      {"a named source", [](CallRequest* r) { r->from = "ms1"; }, false, "numeric"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    CallRequest r = good();
    c.change(&r);
    std::string why;
    EXPECT_EQ(mgmtsim::checkCall(r, &why), c.ok) << why;
    if (!c.ok) {
      EXPECT_NE(why.find(c.reason), std::string::npos) << why;
    }
  }
  // Fourteen pairs are the most the list holds with its version.
  CallRequest r = good();
  r.op = "syncdata";
  r.values.assign(14, {"ClusterTM", "tm"});
  std::string why;
  EXPECT_TRUE(mgmtsim::checkCall(r, &why)) << why;
}

TEST(NodeCall, AssignmentsSplitAtTheFirstEqualsSign) {
  CallRequest r;
  std::string why;
  ASSERT_TRUE(mgmtsim::parseAssignments({"Name=a=b", "Empty="}, &r, &why)) << why;
  ASSERT_EQ(r.values.size(), 2u);
  EXPECT_EQ(r.values[0], std::make_pair(std::string("Name"), std::string("a=b")));
  EXPECT_EQ(r.values[1], std::make_pair(std::string("Empty"), std::string()));
  for (const char* bad : {"NoValue", "=value"}) {
    SCOPED_TRACE(bad);  // no '=', or no name
    CallRequest b;
    EXPECT_FALSE(mgmtsim::parseAssignments({bad}, &b, &why));
  }
}

}  // namespace
