// The class control point on a real registry under a temporary QV_ROOT:
// loading, node filtering, enumeration with select strings, and the
// registry operations with their result codes.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstring>
#include <filesystem>
#include <memory>
#include <set>
#include <string>

#include "ManagementServer.h"
#include "ManagementServerDefs.h"
#include "VESKAgentRMErrors.h"
#include "lv.h"
#include "qv_values.h"
#include "rmf/RMRegistry.h"
#include "rmf/RMRmcp.h"
#include "thread_budget.h"

using namespace tessel_rmf2v;
using tessel_rmf::RMColumnValue;

namespace {

// A control point that never connects, with a tree under the test's root.
class TestRmcp : public RMRmcp {
 public:
  // Builds the tree on the registry path when the object is made, so QV_ROOT must already point to
  // the test's directory.
  TestRmcp(uint64_t node, const char* cluster)
      : RMRmcp("test", Offline{node, cluster}), tree(VESK_REGISTRY_PATH) {}
  // Members are destroyed after this body and before the base class, so leaving the cleanup to the
  // base destructor would run it when the tree is already gone.
  ~TestRmcp() override { cleanup(); }  // class control points go while the tree lives
  tessel_rmf::RMTree* getTree() override { return &tree; }
  static constexpr const char* VESK_REGISTRY_PATH = "/var/qv/IW/registry/local_tree";
  tessel_rmf::RMTree tree;
};

// Source of one table row. host fills both Name and Hostname, and node becomes the single element
// of NodeIDs.
struct Row {
  const char* host;
  const char* type;
  uint64_t node;
  uint64_t msNode;
  const char* pelkName;
};

// Returns a one-element array that the caller releases with std::free.
qv_array* u64Array(uint64_t v) {
  qv_array* a = qv_array_new(1);
  a->elements[0].val_uint64 = v;
  return a;
}

class RegistryOps : public ::testing::Test {
 protected:
  // QV_ROOT is set here, before open() builds a tree, so the registry lands in a directory of its
  // own for each test.
  void SetUp() override {
    char dir[] = "/tmp/vesk_reg_XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    root = dir;
    setenv("QV_ROOT", dir, 1);
    static const tessel_base::tr_category_description* cats = traceCategories;
    pTrace = tessel_base::TraceManager::instance().newComponent("_VKD", cats, numberOfCategories);
  }
  void TearDown() override {
    // The control point goes first, while the registry directory under root still exists.
    rmcp.reset();
    unsetenv("QV_ROOT");
    std::filesystem::remove_all(root);
  }

  // Opens the class (on a fresh or existing registry) for a node.
  ManagementServerRccp* open(uint64_t node, const char* cluster) {
    // The old control point is destroyed before the new one is built. With the second reset alone,
    // the new tree would be opened while the old one still held the same registry.
    rmcp.reset();
    rmcp.reset(new TestRmcp(node, cluster));
    char cls[] = MS_CLASS_NAME;
    // The result belongs to the control point and goes with it, so pointers to the class or its
    // resources from an earlier open() must not be used after the next one.
    return new ManagementServerRccp(cls, RM_OBJECT_BASIC, rmcp.get());
  }

  // Adds one row with a new handle; returns the handle.
  qv_resource_handle add(ManagementServerRccp* c, const Row& r) {
    // The handle is made by the class but the row is written straight into the table, past the
    // define operation. A test that needs the resource object has to open the class again, which
    // builds the objects from the rows.
    qv_resource_handle h;
    c->makeResourceHandles(0, 1, 1, &h);
    qv_array* nodes = u64Array(r.node);
    RMColumnValue cols[7] = {{"ResourceHandle", QV_RSRC_HANDLE_PTR, {}},
                             {"Name", QV_CHAR_PTR, {}},
                             {"Hostname", QV_CHAR_PTR, {}},
                             {"ManagerType", QV_CHAR_PTR, {}},
                             {"NodeIDs", QV_UINT64_ARRAY, {}},
                             {"MgmtSvrNodeID", QV_UINT64, {}},
                             {"PELKName", QV_CHAR_PTR, {}}};
    cols[0].value.ptr_rsrc_handle = &h;
    cols[1].value.ptr_char = const_cast<char*>(r.host);
    cols[2].value.ptr_char = const_cast<char*>(r.host);
    cols[3].value.ptr_char = const_cast<char*>(r.type);
    cols[4].value.ptr_array = nodes;
    cols[5].value.val_uint64 = r.msNode;
    cols[6].value.ptr_char = const_cast<char*>(r.pelkName);
    c->getResourceTablePtr()->addRow(cols, 7);
    // The array is released right after addRow, and the handle column points to a local variable,
    // so neither may be needed once the call has returned.
    std::free(nodes);
    return h;
  }

  // Runs one select string and returns the handles as text. The set makes the comparison
  // independent of row order. The string is copied because the call takes a writable char*; errId
  // receives 0 when the response holds no error.
  std::set<std::string> select(ManagementServerRccp* c, const char* sel, int32_t* errId = nullptr) {
    RMEnumResourcesResponse r;
    std::string s = sel;
    c->enumerateSelectResources(&r, s.data());
    EXPECT_TRUE(r.isComplete());
    if (errId) *errId = r.getError() ? r.getError()->cu_error_id : 0;
    std::set<std::string> out;
    for (const auto& h : r.handles()) out.insert(rm_handle_text(h));
    return out;
  }

  std::string root;
  std::unique_ptr<TestRmcp> rmcp;
};

// The rows overlap so that one condition alone is not enough: 0 and 1 share the host but not the
// type, 0 and 4 share the PELKName but not the node. VESK covers 0, 2 and 3; PELK covers 1 and 4.
const Row kRows[] = {
    {"h", "VESK", 0xa1, 0x1111, "n"},               // 0
    {"h", "PELK", 0xa1, 0x2222, "other"},           // 1
    {"g", "VESK", 0xa1, 0x3333, ""},                // 2
    {"a'; DROP TABLE x; --", "VESK", 0xa1, 0, ""},  // 3 SQL in a value
    {"q\"uote", "PELK", 0x0, 0x4444, "n"},          // 4 quote in a value, node 0
};

}  // namespace

// The cluster name is compared as a whole: "IW" gives no filter, while "IWX" and the empty name
// both limit the rows to the node. The node is written with 16 hexadecimal digits, so 0xa1 gets 14
// leading zeros.
TEST_F(RegistryOps, ClusterSelectString) {
  EXPECT_EQ(msResourceTableSelect("IW", 0xa1), "");
  EXPECT_EQ(msResourceTableSelect("IWX", 0xa1), "NodeIDs==0x00000000000000a1");
  EXPECT_EQ(msResourceTableSelect("", 0xa1), "NodeIDs==0x00000000000000a1");
}

TEST_F(RegistryOps, RowsSurviveReopenAndOtherNodesStayInvisible) {
  ManagementServerRccp* c = open(0xa1, "IW");
  EXPECT_EQ(c->rcpCount(), 0u);  // empty table: no resource objects
  qv_resource_handle mine = add(c, kRows[0]);
  add(c, kRows[4]);      // node 0
  c = open(0xa1, "IW");  // a restart: every row has its resource object
  // Cluster "IW" applies no node filter, so the row of node 0 counts too.
  EXPECT_EQ(c->rcpCount(), 2u);
  EXPECT_NE(c->findRcpByHandle(&mine), nullptr);

  c = open(0xa1, "PD1");  // in a peer domain: only this node's rows
  EXPECT_EQ(c->rcpCount(), 1u);
  EXPECT_NE(c->findRcpByHandle(&mine), nullptr);
  // The enumeration has to agree with the objects loaded: the foreign row is still in the table
  // but must not show up here.
  RMEnumResourcesResponse e;
  c->enumerateResources(&e);
  ASSERT_EQ(e.handles().size(), 1u);
  EXPECT_EQ(rm_handle_text(e.handles()[0]), rm_handle_text(mine));
}

TEST_F(RegistryOps, SelectStringsSelectExactlyTheirRows) {
  ManagementServerRccp* c = open(0xa1, "IW");
  std::string h[5];
  for (int i = 0; i < 5; ++i) {
    qv_resource_handle x = add(c, kRows[i]);
    h[i] = rm_handle_text(x);
  }
  struct Case {
    const char* sel;
    std::set<std::string> want;
  } cases[] = {
      {"ManagerType==\"VESK\"", {h[0], h[2], h[3]}},
      {"Hostname==\"h\" && ManagerType==\"PELK\"", {h[1]}},
      {"Hostname==\"h\" & ManagerType==\"VESK\"", {h[0]}},
      {"NodeIDs==0x00000000000000a1", {h[0], h[1], h[2], h[3]}},
      {"MgmtSvrNodeID==0x0000000000003333", {h[2]}},
      {"PELKName=='n'", {h[0], h[4]}},
      {"NodeIDs[0] != 0", {h[0], h[1], h[2], h[3]}},
      // values holding quotes, semicolons or SQL select by value only
      {"Hostname==\"a'; DROP TABLE x; --\"", {h[3]}},
      {"Hostname=='q\"uote'", {h[4]}},
      {"Hostname==\"h\\\" OR 1=1 --\"", {}},
      {"Hostname==\"nobody\"", {}},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.sel);
    int32_t err = -1;
    EXPECT_EQ(select(c, k.sel, &err), k.want);
    EXPECT_EQ(err, 0);
  }
  // the table is intact after the hostile values
  EXPECT_EQ(select(c, "ManagerType==\"VESK\" || ManagerType==\"PELK\"").size(), 5u);
  // a select string that does not parse or fit the class is the caller's
  // error: the bad-select error, not a registry failure
  const char* bad[] = {"Hostname==", "ManagerType==\"VESK\"; DELETE", "(", "NoSuchColumn==1"};
  for (const char* b : bad) {
    SCOPED_TRACE(b);
    int32_t err = 0;
    EXPECT_TRUE(select(c, b, &err).empty());
    EXPECT_EQ(err, TOLV_EBADSELECT);
  }
}

TEST_F(RegistryOps, CountsMapsAndWalks) {
  ManagementServerRccp* c = open(0xa1, "IW");
  for (const Row& r : kRows) add(c, r);
  // A second row for host "g" of the same type. It gives the count of 2 and the duplicate key for
  // the map below.
  qv_resource_handle later = add(c, Row{"g", "VESK", 0xa1, 0x5555, ""});

  EXPECT_EQ(c->_getMSCount("h", VESK_TYPE), 1);
  EXPECT_EQ(c->_getMSCount("g", VESK_TYPE), 2);
  EXPECT_EQ(c->_getMSCount("g", PELK_TYPE), 0);
  // A missing host or a type outside the two known ones gives -1, which keeps bad input apart from
  // a true count of 0 as for "g" with PELK_TYPE.
  EXPECT_EQ(c->_getMSCount(nullptr, VESK_TYPE), -1);
  EXPECT_EQ(c->_getMSCount("h", 2), -1);
  EXPECT_EQ(c->_getMSCount("h", -1), -1);
  RcpMap m;
  EXPECT_EQ(c->_getCurrentRCPs(m, "VESK"), 0);
  // Four VESK rows give three keys because the map is keyed by host name and "g" occurs twice.
  EXPECT_EQ(m.size(), 3u);  // h, g (twice: the later row wins), the SQL one
  ASSERT_EQ(m.count("g"), 1u);
  EXPECT_EQ(rm_handle_text(*m["g"]), rm_handle_text(later));
  // The map holds handles from the heap that belong to the caller, who must free each one.
  for (auto& kv : m) std::free(kv.second);

  int acc = 0;
  EXPECT_EQ(c->_forEachResource(nullptr, nullptr, nullptr, acc), -1);
  // Returns 2 for a proper handle and 4 for a null one, so a null handle could show up in the
  // accumulated result.
  auto count = [](ManagementServerRccp*, qv_resource_handle* hh, void* arg) -> int {
    ++*static_cast<int*>(arg);
    return hh != nullptr ? 2 : 4;
  };
  int calls = 0;
  // The return value is the number of resources visited, 6 here. The callback results come back in
  // acc, which ends as 2 and not 12, so they are not added up.
  EXPECT_EQ(c->_forEachResource(count, &calls, nullptr, acc), 6);
  EXPECT_EQ(calls, 6);
  EXPECT_EQ(acc, 2);
  EXPECT_EQ(c->_forEachResource(count, &calls, "Hostname==\"nobody\"", acc), 0);
  EXPECT_EQ(c->_forEachResource(count, &calls, "ManagerType==\"PELK\"", acc), 2);
}

// Host names holding select-string syntax count as the plain text they are.
TEST_F(RegistryOps, CountOfAHostNameWithQuotesAndBackslashes) {
  ManagementServerRccp* c = open(0xa1, "IW");
  for (const Row& r : kRows) add(c, r);
  add(c, Row{"q\"x", "VESK", 0xa1, 0x5601, ""});
  add(c, Row{"back\\", "VESK", 0xa1, 0x5602, ""});
  struct Quoted {
    const char* name;
    int want;
  } quoted[] = {
      {"q\"x", 1},                  // a quote inside: plain quoting breaks the select
      {"back\\", 1},                // a trailing backslash would escape the closing quote
      {"h\" || Hostname==\"g", 0},  // would add a condition and count h and g rows
      {"q\\\"x", 0},                // backslash, quote: not the same text as q"x
  };
  for (const auto& q : quoted) {
    SCOPED_TRACE(q.name);
    EXPECT_EQ(c->_getMSCount(q.name, VESK_TYPE), q.want);
  }
}

TEST_F(RegistryOps, AttributeReadsWritesAndUpdates) {
  ManagementServerRccp* c = open(0xa1, "IW");
  qv_resource_handle h = add(c, kRows[0]);
  // The class is opened again because add() writes only the row; without this the look-up by
  // handle would have no resource object to find.
  c = open(0xa1, "IW");
  auto* rcp = static_cast<ManagementServerRcp*>(c->findRcpByHandle(&h));
  ASSERT_NE(rcp, nullptr);

  {
    PRAValue bad(18);
    EXPECT_EQ(rcp->_getAttributeFromRegistry(bad), 1);
    EXPECT_EQ(bad.rm_value.ptr_char, nullptr);  // nothing to free
  }
  {
    PRAValue host(MS_Hostname);
    ASSERT_EQ(rcp->_getAttributeFromRegistry(host), 0);
    EXPECT_STREQ(host.rm_value.ptr_char, "h");
  }

  // Starts as true, so the later false shows that a refused update clears the flag.
  bool changed = true;
  qv_value_t v;
  v.val_uint64 = 0;
  // MS_NodeIDs and MS_HAState are valid identifiers, yet this routine refuses them with 1. It
  // serves a subset of the attributes, so a caller must check the result.
  EXPECT_EQ(rcp->_updateAttributeInRegistry(MS_NodeIDs, v, changed), 1);
  EXPECT_FALSE(changed);
  EXPECT_EQ(rcp->_updateAttributeInRegistry(MS_HAState, v, changed), 1);

  char name1[] = "c1", name2[] = "c2";
  // The array holds pointers to the two local names, so freeing it releases the array alone.
  qv_array* names = qv_array_new(2);
  names->elements[0].ptr_char = name1;
  names->elements[1].ptr_char = name2;
  v.ptr_array = names;
  EXPECT_EQ(rcp->_updateAttributeInRegistry(MS_ConnectivityNames, v, changed), 0);
  EXPECT_TRUE(changed);  // nothing stored before
  EXPECT_EQ(rcp->_updateAttributeInRegistry(MS_ConnectivityNames, v, changed), 0);
  EXPECT_FALSE(changed);  // same names in the same order: row untouched
  std::free(names);

  // 0x1111 is the value kRows[0] stored, so the call succeeds without a change. The flag, and not
  // the return code, tells whether the row was written.
  v.val_uint64 = 0x1111;
  EXPECT_EQ(rcp->_updateAttributeInRegistry(MS_MgmtSvrNodeID, v, changed), 0);
  EXPECT_FALSE(changed);
  v.val_uint64 = 0x9999;
  EXPECT_EQ(rcp->_updateAttributeInRegistry(MS_MgmtSvrNodeID, v, changed), 0);
  EXPECT_TRUE(changed);
  PRAValue node(MS_MgmtSvrNodeID);
  ASSERT_EQ(rcp->_getAttributeFromRegistry(node), 0);
  EXPECT_EQ(node.rm_value.val_uint64, 0x9999u);

  char lh[] = "node1.example";
  v.ptr_char = lh;
  // add() sets no LocalHostname column, so the first write counts as a change and the repeat does
  // not.
  EXPECT_EQ(rcp->_updateAttributeInRegistry(MS_LocalHostname, v, changed), 0);
  EXPECT_TRUE(changed);
  EXPECT_EQ(rcp->_updateAttributeInRegistry(MS_LocalHostname, v, changed), 0);
  EXPECT_FALSE(changed);

  PCAValue variety(MSC_Variety);
  ASSERT_EQ(c->_getClassAttributeInRegistry(variety), 0);
  EXPECT_EQ(variety.rm_value.val_uint32, 1u);  // the class table's default
  // The class has two persistent attributes, 0 and 1, so 2 is the first identifier out of range,
  // for reading and for writing.
  PCAValue badClass(2);
  EXPECT_EQ(c->_getClassAttributeInRegistry(badClass), 1);
  EXPECT_EQ(c->_setClassAttributeInRegistry(2, v), 1);
}

TEST_F(RegistryOps, ThreadBudgetKeepsOneUnit) {
  ManagementServerRccp* c = open(0xa1, "IW");
  bool got[5];
  for (bool& g : got) g = c->threads().take();
  EXPECT_TRUE(got[0] && got[1] && got[2] && got[3]);
  EXPECT_FALSE(got[4]);
  c->threads().giveBack();
  EXPECT_TRUE(c->threads().take());
}
