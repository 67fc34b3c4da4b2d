// The catalogue set 1 and the two packaging routines.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "VESKAgentRMErrors.h"
#include "rmf/RMExceptions.h"

namespace {

// Checks the message table, the errors that pkg_error and pkg_common_error build from it and from
// the framework's table, the trace record written along with an error, and the clock helper. The
// tests render an error through message(), which releases the text it was given but not the error.
// The caller still owns the error and must pass it to cu_rel_error after the text has been read.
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
    // The identifier runs one behind the index because entry 0 is reserved: index 1 carries
    // 2652-000 and index 44 carries 2652-043. The trailing blank makes sure the number ends there.
    std::snprintf(id, sizeof id, "2652-0%02d ", n - 1);
    // Searching backwards from position 0 can match only at the start, which makes this a prefix
    // test.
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

// Every text takes its inserts as %1$..%k$, each once: a caller's k
// arguments all show, none twice.
TEST(Catalogue, EveryTextTakesEachInsertOnce) {
  for (int n = 1; n < VESK_MSG_COUNT; ++n) {
    SCOPED_TRACE(n);
    const std::string text = cu_mesgtbl_VESKAgentRM_set[n];
    std::vector<int> seen;
    // Stops at each percent sign, so even a doubled one used as a literal would fail the check
    // below.
    for (size_t at = text.find('%'); at != std::string::npos; at = text.find('%', at + 1)) {
      // For "%2$s" the scan passes the digit 2 and stops at the dollar sign. The bound is tested
      // before the character, so a text ending in digits is not read past its end.
      size_t end = at + 1;
      while (end < text.size() && std::isdigit(static_cast<unsigned char>(text[end]))) ++end;
      ASSERT_TRUE(end > at + 1 && end < text.size() && text[end] == '$') << "an unnumbered insert: " << text;
      seen.push_back(std::stoi(text.substr(at + 1, end - at - 1)));
    }
    // Inserts may appear in a different order in the text, so they are sorted before being
    // compared with 1, 2, 3. A repeat such as 1, 1 or a gap such as 1, 3 fails at the second
    // position.
    std::sort(seen.begin(), seen.end());
    for (size_t i = 0; i < seen.size(); ++i) EXPECT_EQ(seen[i], static_cast<int>(i) + 1) << text;
  }
}

TEST(Catalogue, PackagingTable) {
  // The errors are created while the table is being built, before the first check runs, and the
  // loop releases them one by one. Message numbers from 1 to VESK_MSG_COUNT - 1 are valid. Outside
  // that range pkg_error still returns an error that keeps the number it was given, but with a
  // fixed text in place of a catalogue entry.
  struct Case {
    const char* name;
    cu_error_t* err;
    int32_t id;
    int32_t msg;
    std::string text;
  } cases[] = {
      {"bad id 0", pkg_error(7, 0, "f", nullptr), 7, 0, "Bad message id for message set VESKAgentRM_set"},
      {"bad id past the end", pkg_error(8, VESK_MSG_COUNT, "f", nullptr), 8, VESK_MSG_COUNT,
       "Bad message id for message set VESKAgentRM_set"},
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
      // the remote text on a line of its own
      {"line break before the remote text", pkg_error(8, 13, "f", nullptr, "ms1", "remote failed"), 8, 13,
       "2652-012 Unable to determine code level of management server ms1\nremote failed"},
      {"no insert, a line break", pkg_error(8, 24, "f", nullptr), 8, 24,
       "2652-023 Unable to determine local hostname of machine.\n"},
      {"no insert, for consoles", pkg_error(8, 32, "f", nullptr), 8, 32,
       "2652-031 ZARN.ManagementServer resources with ManagerType of PELK can only be created internally.\n"},
      {"two inserts in their places", pkg_error(8, 36, "f", nullptr, "node1", "ms1"), 8, 36,
       "2652-035 LocalHostname value of \"node1\" cannot be reached from management server at \"ms1\".\n"},
      // as the product ships it, two full stops and no line break
      {"the text as shipped", pkg_error(8, 42, "f", nullptr), 8, 42,
       "2652-041 A hostname returned from ZARN.RUDIDOZ is not valid. Check that the IP address used to "
       "contact "
       "this node from the Management Server is resolvable to a hostname on the Management Server.."},
      // a name and the two servers it is contested between
      {"three inserts", pkg_error(24, 44, "f", nullptr, "g", "h", "ms-g"), 24, 44,
       "2652-043 The name \"g\" sent by management server \"h\" already holds the key of management server "
       "\"ms-g\"; nothing was granted.\n"},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    // An assertion, because the next lines read through the pointer.
    ASSERT_NE(c.err, nullptr);
    EXPECT_EQ(c.err->cu_error_id, c.id);
    EXPECT_EQ(c.err->cu_msg_num, c.msg);
    EXPECT_EQ(c.err->cu_msg_set, 1);
    EXPECT_STREQ(c.err->cu_msg_cat, "ZARN.VESKAgentRM.cat");
    EXPECT_EQ(c.err->cu_ffdc_id, nullptr);
    // The text is built from the error's contents, so this has to come before the release below.
    EXPECT_EQ(message(c.err), c.text);
    cu_rel_error(c.err);
  }
}

TEST(Catalogue, CommonErrorUsesTheFrameworkEntry) {
  cu_error_t* e = pkg_common_error(65544, "validateResourceHandles", nullptr);
  ASSERT_NE(e, nullptr);
  // The expected values come from the framework's own entry, so the test follows that table and
  // does not repeat its wording.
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
  // The file has to be open before the first error is packaged, or there would be nowhere to look
  // for its record.
  ASSERT_EQ(tm.openFile(file, 1 << 20, 1 << 20), 0);
  pTrace = tm.newComponent("_VKD", traceCategories, numberOfCategories);
  ASSERT_NE(pTrace, nullptr);
  // Returns the whole trace so far, flushing first because a missing record would otherwise prove
  // nothing. Both halves of the test share one file, so each error uses its own function name as a
  // marker.
  auto readAll = [&] {
    tm.flush();
    std::ifstream in(file);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
  };

  // Level 0 turns category 0 off. That silences the record but must not stop the error from being
  // built.
  pTrace->setDetailLevel(0, 0);
  cu_error_t* e = pkg_error(3, 9, "quietFunc", nullptr, "hostA");
  ASSERT_NE(e, nullptr);  // still packaged
  cu_rel_error(e);
  // Read before the level is raised, while the category has been off for everything packaged so
  // far.
  EXPECT_EQ(readAll().find("quietFunc"), std::string::npos);

  pTrace->setDetailLevel(0, 1);
  e = pkg_error(3, 9, "loudFunc", nullptr, "hostA");
  cu_rel_error(e);
  // The same error id and message number now leave a record, so the detail level alone makes the
  // difference.
  EXPECT_NE(readAll().find("loudFunc"), std::string::npos);
  // Closed before the folder is removed, so the trace manager no longer holds a file inside it.
  tm.closeFile();
  std::filesystem::remove_all(dir);
}

TEST(Catalogue, CurrentTimeHasMicrosecondResolution) {
  struct timespec t;
  getCurrentTime(&t);
  EXPECT_GT(t.tv_sec, 0);
  // The nanoseconds must be whole microseconds: 123456000 passes and 123456789 does not.
  EXPECT_EQ(t.tv_nsec % 1000, 0);
  // A full second has to be carried into tv_sec, as a normalized timespec requires.
  EXPECT_LT(t.tv_nsec, 1000000000L);
}
