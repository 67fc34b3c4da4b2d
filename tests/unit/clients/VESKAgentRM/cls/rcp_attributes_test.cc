// Attribute reads and writes of one resource: every error of the write
// rules, repeated and out-of-range identifiers, and the stored result.
#include <cstring>

#include "ManagementServerDefs.h"
#include "cls_fixture.h"
#include "ms_internal.h"

namespace {

// The value borrows the pointer: the text must outlive it, and nothing may free or write through
// it. The literals used here meet both conditions.
qv_value_t str(const char* s) {
  qv_value_t v;
  v.ptr_char = const_cast<char*>(s);
  return v;
}
// Clears all 64 bits before setting the low-width member, so no part of the value is left
// indeterminate.
qv_value_t u32(uint32_t x) {
  qv_value_t v;
  v.val_uint64 = 0;
  v.val_uint32 = x;
  return v;
}

// Reads one string attribute through the resource's read operation.
std::string readString(ManagementServerRcp* rcp, int id) {
  rmf2::RMAttributeValueResponse r;
  rcp->getAttributeValues(&r, &id, 1);
  if (r.values().size() != 1 || r.values()[0].value.type() != QV_CHAR_PTR) return "<none>";
  const char* s = r.values()[0].value.value().ptr_char;
  return s ? s : "<null>";
}

using ClsRcpAttributes = ClsTest;

// Of the identifiers 3, 18, 3, -1, 4, the values come back as 3, 3, 4 and the errors cover 18 and
// -1. Values and errors are separate lists, so a bad identifier leaves no gap among the values.
TEST_F(ClsRcpAttributes, ReadAnswersValuesInRequestOrderAndRangeErrors) {
  ManagementServerRcp* rcp = addResource("ms1.example", "VESK");
  int ids[] = {3, 18, 3, -1, 4};
  rmf2::RMAttributeValueResponse r;
  rcp->getAttributeValues(&r, ids, 5);
  ASSERT_TRUE(r.isComplete());
  ASSERT_EQ(r.values().size(), 3u);  // a repeated identifier is answered again
  EXPECT_EQ(r.values()[0].id, 3);
  EXPECT_STREQ(r.values()[0].value.value().ptr_char, "ms1.example");
  EXPECT_EQ(r.values()[1].id, 3);
  EXPECT_STREQ(r.values()[2].value.value().ptr_char, "VESK");
  ASSERT_EQ(r.errors().size(), 2u);
  for (const auto& e : r.errors()) {
    SCOPED_TRACE(e.id);
    EXPECT_EQ(errIds(e.error.get()), (ErrIds{98304, 1, ""}));
  }
}

struct SetCase {
  const char* what;
  int id;
  qv_data_type_t type;
  qv_value_t value;
  int32_t err;  // 0: accepted
  // Compared only when not 0, so the framework errors and the accepted writes are judged by their
  // identifier alone.
  int32_t msg;
  const char* insert;  // expected first insert, or null
};

TEST_F(ClsRcpAttributes, WriteRulesGiveTheirErrors) {
  ManagementServerRcp* rcp = addResource("ms1.example", "VESK");
  // The cases run in order on one resource, so an accepted write stays in force for those after
  // it. HAState has a wrong type in one case and the right type with the value 2 in the next,
  // which shows that type and range give different errors.
  const SetCase cases[] = {
      {"out of range", 18, QV_CHAR_PTR, str("x"), 65542, 0, nullptr},
      {"negative", -3, QV_CHAR_PTR, str("x"), 65542, 0, nullptr},
      {"read-only Name", MS_Name, QV_CHAR_PTR, str("x"), 65541, 0, nullptr},
      {"read-only ResourceHandle", MS_ResourceHandle, QV_RSRC_HANDLE_PTR, str(nullptr), 65541, 0, nullptr},
      {"read-only ClusterTM", MS_ClusterTM, QV_CHAR_PTR, str("x"), 65541, 0, nullptr},
      {"Hostname", MS_Hostname, QV_CHAR_PTR, str("other"), 4, 23, "Hostname"},
      {"ManagerType", MS_ManagerType, QV_CHAR_PTR, str("PELK"), 4, 23, "ManagerType"},
      {"HAState wrong type", MS_HAState, QV_CHAR_PTR, str("1"), 65556, 0, nullptr},
      {"HAState too big", MS_HAState, QV_UINT32, u32(2), 98304, 39, nullptr},
      {"PELKName accepted", MS_PELKName, QV_CHAR_PTR, str("hmc-a"), 0, 0, nullptr},
      {"LocalHostname unchanged", MS_LocalHostname, QV_CHAR_PTR, str("node1"), 0, 0, nullptr},
      {"LocalHostname level unknown", MS_LocalHostname, QV_CHAR_PTR, str("node2"), 4, 28, "ms1.example"},
  };
  for (const SetCase& c : cases) {
    SCOPED_TRACE(c.what);
    rm_attribute_value v;
    v.rm_attribute_id = c.id;
    v.rm_data_type = c.type;
    v.rm_value = c.value;
    rmf2::RMAttributeIdResponse r;
    rcp->setAttributeValues(&r, &v, 1);
    ASSERT_TRUE(r.isComplete());
    // An accepted write is answered too, with an error whose identifier reads as 0; that is what
    // an err of 0 in the table is compared with.
    ASSERT_EQ(r.results().size(), 1u);
    EXPECT_EQ(r.results()[0].id, c.id);
    ErrIds got = errIds(r.results()[0].error.get());
    EXPECT_EQ(got.id, c.err);
    if (c.msg != 0) {
      EXPECT_EQ(got.msg, c.msg);  // framework texts: identifier only
    }
    if (c.insert != nullptr) {
      EXPECT_EQ(got.insert, c.insert);
    }
  }
  EXPECT_EQ(readString(rcp, MS_PELKName), "hmc-a");
  EXPECT_EQ(readString(rcp, MS_LocalHostname), "node1");  // the refused change left it
}

// The results are not in request order: the refusal of the second pair comes first, then the
// success of the first pair. A caller cannot match results to its input by index.
TEST_F(ClsRcpAttributes, RepeatedIdentifierAnsweredOnceWith2652_002) {
  ManagementServerRcp* rcp = addResource("ms1.example", "VESK");
  rm_attribute_value v[2];
  v[0] = {MS_HAState, QV_UINT32, u32(1)};
  v[1] = {MS_HAState, QV_UINT32, u32(0)};
  rmf2::RMAttributeIdResponse r;
  rcp->setAttributeValues(&r, v, 2);
  ASSERT_EQ(r.results().size(), 2u);
  // the error of the repeat comes at once; the write result after the loop
  EXPECT_EQ(errIds(r.results()[0].error.get()), (ErrIds{98308, 3, ""}));
  // Comparing ErrIds leaves the insert text out: the line before passes with an empty insert
  // although the real one is "HAState". The text therefore needs its own check.
  EXPECT_EQ(errIds(r.results()[0].error.get()).insert, "HAState");
  EXPECT_EQ(r.results()[1].error.get(), nullptr);
  int id = MS_HAState;
  rmf2::RMAttributeValueResponse q;
  rcp->getAttributeValues(&q, &id, 1);
  ASSERT_EQ(q.values().size(), 1u);
  EXPECT_EQ(q.values()[0].value.value().val_uint32, 1u);  // the first value is the one stored
}

TEST_F(ClsRcpAttributes, LocalHostnameFollowsTheServerLevel) {
  struct LevelCase {
    const char* what;
    const char* type;
    uint64_t protocols;
    int queryRc;
    ErrIds want;
  };
  // Static, so that the lambda below can use these two without a capture; the loop changes them
  // before each write.
  static uint64_t protocols = 0;
  static int queryRc = 0;
  ms_internal::ProtocolQuery saved = ms_internal::getSupportedProtocols;
  ms_internal::getSupportedProtocols = [](const char*, uint64_t& p, lv_sess_hndl_t* s) {
    *s = nullptr;
    p = protocols;
    return queryRc;
  };
  // The console case has protocol 4 and a query that succeeds, yet it gets 23, so the resource
  // type decides before the level does. An empty protocol set gives the same 28 as a failed query,
  // while the masks 1 and 2 have errors of their own.
  const LevelCase cases[] = {
      {"console resource", "PELK", 4, 0, {4, 23, ""}},   {"query failed", "VESK", 4, 1, {4, 28, ""}},
      {"empty protocol set", "VESK", 0, 0, {4, 28, ""}}, {"SETACL only", "VESK", 1, 0, {4, 29, ""}},
      {"unsupported level", "VESK", 2, 0, {4, 27, ""}},
  };
  int n = 0;
  for (const LevelCase& c : cases) {
    SCOPED_TRACE(c.what);
    protocols = c.protocols;
    queryRc = c.queryRc;
    // Each case defines its own resource, ms0.example to ms4.example, so no case meets the state
    // of an earlier one.
    std::string host = "ms" + std::to_string(n++) + ".example";
    ManagementServerRcp* rcp = addResource(host.c_str(), c.type);
    rm_attribute_value v = {MS_LocalHostname, QV_CHAR_PTR, str("node-new")};
    rmf2::RMAttributeIdResponse r;
    rcp->setAttributeValues(&r, &v, 1);
    ASSERT_EQ(r.results().size(), 1u);
    EXPECT_EQ(errIds(r.results()[0].error.get()), c.want);
    // Whatever the reason for the refusal, the name from before the write must still be there.
    EXPECT_EQ(readString(rcp, MS_LocalHostname), "node1");
  }
  // The query pointer outlives this test, so the real function is put back for the tests that
  // follow.
  ms_internal::getSupportedProtocols = saved;
}

}  // namespace
