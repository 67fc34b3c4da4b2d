// The catalogue set 1 and the two packaging routines.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "VESKAgentRMErrors.h"
#include "rmf/RMExceptions.h"

namespace {

std::string message(cu_error_t* e) {
  char* m = nullptr;
  cu_get_errmsg(e, &m);
  std::string s = m ? m : "";
  cu_rel_errmsg(m);
  return s;
}

}  // namespace

TEST(Catalogue, NumbersCarryTheirMessageIdentifiers) {
  EXPECT_STREQ(cu_mesgtbl_VESKAgentRM_set[0], "Reserved: DO NOT USE!");
  for (int n = 1; n < VESK_MSG_COUNT; ++n) {
    SCOPED_TRACE(n);
    char id[16];
    std::snprintf(id, sizeof id, "2652-0%02d ", n - 1);
    EXPECT_EQ(std::string(cu_mesgtbl_VESKAgentRM_set[n]).rfind(id, 0), 0u);
  }
  // a few texts in full, quotes and newlines included
  EXPECT_STREQ(cu_mesgtbl_VESKAgentRM_set[2],
               "2652-001 Attribute \"%1$s\" cannot be specified when defining a new resource.\n");
  EXPECT_STREQ(cu_mesgtbl_VESKAgentRM_set[11],
               "2652-010 Error in invoking action on management server %1$s\n%2$s");
  EXPECT_STREQ(
      cu_mesgtbl_VESKAgentRM_set[35],
      "2652-034 Unable to determine local hostname of machine to use for management server \"%1$s\".\n"
      "Please be sure that the management server machine is reachable from this machine.\n");
  EXPECT_STREQ(cu_mesgtbl_VESKAgentRM_set[43],
               "2652-042 prepdomnode returned an error with return code \"%1$d\".");
}

// Every default text of set 1, in full: message identifier, inserts,
// quotes, line breaks and final punctuation as the product ships them.
TEST(Catalogue, EveryTextInFull) {
  const char* const want[] = {
      "Reserved: DO NOT USE!",
      "2652-000 Attribute identifier is invalid.\n",
      "2652-001 Attribute \"%1$s\" cannot be specified when defining a new resource.\n",
      "2652-002 Attribute %1$s appears in request more than once.\n",
      "2652-003 Class name %1$s is not recognized by this resource manager.\n",
      "2652-004 Could not initialize control point for class %1$s.\n",
      "2652-005 Attribute \"%1$s\" must be specified when defining a new resource.\n",
      "2652-006 \"%1$s\" is not a valid value for attribute \"%2$s\".\n",
      "2652-007 Pre-existing ManagementServer resource found.\n",
      "2652-008 Unable to establish session with TOLV system at host \"%1$s\".\n",
      "2652-009 Unable to determine number of pre-existing ZARN.ManagementServer resources.\n",
      "2652-010 Error in invoking action on management server %1$s\n%2$s",
      "2652-011 Node setup already in progress - cannot perform action at this time. Try again later.\n",
      "2652-012 Unable to determine code level of management server %1$s\n%2$s",
      "2652-013 Error retrieving public key of local host.\n",
      "2652-014 Invalid or missing parameters for action %1$s\n",
      "2652-015 Unable to convert ManagementServerRcp handle to pointer\n",
      "2652-016 Error reading registry.\n",
      "2652-017 Error exchanging public keys with %1$s\n%2$s",
      "2652-018 Error refreshing node information with %1$s\n%2$s",
      "2652-019 Error updating TOLV acl file\n",
      "2652-020 Unable to verify message from management server %1$s\n",
      "2652-021 Unable to remove corresponding ManagedNode resource on %1$s\n",
      "2652-022 Attribute \"%1$s\" cannot be changed.\n",
      "2652-023 Unable to determine local hostname of machine.\n",
      "2652-024 Invalid or missing RTAS data.\n",
      "2652-025 Error during define of ZARN.ManagementServer resource for management server at %1$s. See "
      "trace file for details.\n",
      "2652-026 Code level of VESK management server at %1$s not supported.\n",
      "2652-027 Unable to determine VESK code level of management server at %1$s.\n",
      "2652-028 Setting of attribute %1$s not supported with management server at %2$s. Check code level of "
      "management server.\n",
      "2652-029 Internal error in resource manager.\n",
      "2652-030 Duplicate hostname value %1$s in RTAS information.\n",
      "2652-031 ZARN.ManagementServer resources with ManagerType of PELK can only be created internally.\n",
      "2652-032 Bad data passed at index %1$d to action %2$s.\n",
      "2652-033 Action %1$s is only supported with a ManagerType of %2$s.\n",
      "2652-034 Unable to determine local hostname of machine to use for management server \"%1$s\".\nPlease "
      "be sure that the management server machine is reachable from this machine.\n",
      "2652-035 LocalHostname value of \"%1$s\" cannot be reached from management server at \"%2$s\".\n",
      "2652-036 Short and long hostname mismatch with management server at \"%1$s\".\n",
      "2652-037 Some other error occurred - see trace file for details.\n",
      // HAState is unsigned: %1$u shows 4294967295 as it is, where %1$d showed -1.
      "2652-038 \"%1$u\" is not a valid value for attribute \"%2$s\".\n",
      "2652-039 Internal error - call to updatekeytab returned a NULL pError pointer.",
      "2652-040 Unable to compute connectivity name to reach target \"%1$s\".",
      "2652-041 A hostname returned from ZARN.RUDIDOZ is not valid. Check that the IP address used to "
      "contact this node from the Management Server is resolvable to a hostname on the Management Server..",
      "2652-042 prepdomnode returned an error with return code \"%1$d\".",
      "2652-043 Unable to establish session with TOLV system at host \"%1$s\": refused: the server is busy. "
      "Try again later.\n%2$s\n",
      "2652-044 Unable to establish session with TOLV system at host \"%1$s\": no route.\n%2$s\n",
      "2652-045 Management server \"%1$s\" did not answer in time.\n%2$s\n",
      "2652-046 A define of management server \"%1$s\" is already in progress. Try again later.\n",
  };
  static_assert(sizeof want / sizeof want[0] == VESK_MSG_COUNT);
  for (int n = 0; n < VESK_MSG_COUNT; ++n) {
    SCOPED_TRACE(n);
    ASSERT_NE(cu_mesgtbl_VESKAgentRM_set[n], nullptr);
    EXPECT_EQ(std::string(cu_mesgtbl_VESKAgentRM_set[n]), want[n]);
  }
}

TEST(Catalogue, PackagingTable) {
  struct Case {
    const char* name;
    cu_error_t* err;
    int32_t id;
    int32_t msg;
    std::string text;
  } cases[] = {
      {"bad id 0", pkg_error(7, 0, "f", nullptr), 7, 0, "Bad message id for message set VESKAgentRM_set"},
      {"bad id 48", pkg_error(8, 48, "f", nullptr), 8, 48, "Bad message id for message set VESKAgentRM_set"},
      {"one insert", pkg_error(65543, 4, "f", nullptr, "Foo"), 65543, 4,
       "2652-003 Class name Foo is not recognized by this resource manager.\n"},
      // the remote error text is carried verbatim, its own newline included
      {"second insert verbatim", pkg_error(8, 11, "f", nullptr, "ms1", "remote failed\n"), 8, 11,
       "2652-010 Error in invoking action on management server ms1\nremote failed\n"},
      {"integer insert", pkg_error(98304, 39, "f", nullptr, 7, "HAState"), 98304, 39,
       "2652-038 \"7\" is not a valid value for attribute \"HAState\".\n"},
      // HAState is unsigned: its largest value is shown as it was sent
      {"unsigned insert", pkg_error(98304, 39, "f", nullptr, 4294967295u, "HAState"), 98304, 39,
       "2652-038 \"4294967295\" is not a valid value for attribute \"HAState\".\n"},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_NE(c.err, nullptr);
    EXPECT_EQ(c.err->cu_error_id, c.id);
    EXPECT_EQ(c.err->cu_msg_num, c.msg);
    EXPECT_EQ(c.err->cu_msg_set, 1);
    EXPECT_STREQ(c.err->cu_msg_cat, "ZARN.VESKAgentRM.cat");
    EXPECT_EQ(c.err->cu_ffdc_id, nullptr);
    EXPECT_EQ(message(c.err), c.text);
    cu_rel_error(c.err);
  }
}

TEST(Catalogue, CommonErrorUsesTheFrameworkEntry) {
  cu_error_t* e = pkg_common_error(65544, "validateResourceHandles", nullptr);
  ASSERT_NE(e, nullptr);
  const tessel_rmf::rm_common_error* m = tessel_rmf::rm_get_common_error(65544);
  EXPECT_EQ(e->cu_error_id, 65544);
  EXPECT_STREQ(e->cu_msg_cat, m->catalog);
  EXPECT_EQ(e->cu_msg_num, m->number);
  EXPECT_EQ(message(e), m->default_text);
  cu_rel_error(e);
}

TEST(Catalogue, ErrorRecordOnlyWhenTheErrorsCategoryIsOn) {
  char dir[] = "/tmp/vesk_cat_XXXXXX";
  ASSERT_NE(mkdtemp(dir), nullptr);
  auto& tm = tessel_base::TraceManager::instance();
  std::string file = std::string(dir) + "/trace";
  ASSERT_EQ(tm.openFile(file, 1 << 20, 1 << 20), 0);
  pTrace = tm.newComponent("_VKD", traceCategories, numberOfCategories);
  ASSERT_NE(pTrace, nullptr);
  auto readAll = [&] {
    tm.flush();
    std::ifstream in(file);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
  };

  pTrace->setDetailLevel(0, 0);
  cu_error_t* e = pkg_error(3, 9, "quietFunc", nullptr, "hostA");
  ASSERT_NE(e, nullptr);  // still packaged
  cu_rel_error(e);
  EXPECT_EQ(readAll().find("quietFunc"), std::string::npos);

  pTrace->setDetailLevel(0, 1);
  e = pkg_error(3, 9, "loudFunc", nullptr, "hostA");
  cu_rel_error(e);
  EXPECT_NE(readAll().find("loudFunc"), std::string::npos);
  tm.closeFile();
  std::filesystem::remove_all(dir);
}

TEST(Catalogue, CurrentTimeHasMicrosecondResolution) {
  struct timespec t;
  getCurrentTime(&t);
  EXPECT_GT(t.tv_sec, 0);
  EXPECT_EQ(t.tv_nsec % 1000, 0);
  EXPECT_LT(t.tv_nsec, 1000000000L);
}
