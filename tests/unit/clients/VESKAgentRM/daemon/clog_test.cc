// The audit log: records reach the component's file with their inserts; a
// null environment drops them; bad component names are refused.
#include "clog.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

TEST(AuditLog, RecordsNullEnvironmentAndNames) {
  char dir[] = "/tmp/vesk_clog_XXXXXX";
  ASSERT_NE(mkdtemp(dir), nullptr);
  setenv("QV_ROOT", dir, 1);
  EXPECT_EQ(
      clog_rec(nullptr, "f.cc", 1, "1", 4, 24, "2652-023 Unable to determine local hostname of machine.\n"),
      0);

  const char* bad[] = {"", "..", "a/b", "x y", nullptr};
  for (const char* b : bad) {
    SCOPED_TRACE(b ? b : "<null>");
    clog_env_t* e = reinterpret_cast<clog_env_t*>(1);
    EXPECT_NE(clog_init(&e, b, "vesk.client", "ZARN.VESKAgentRM.cat", 1), 0);
    EXPECT_EQ(e, nullptr);
  }

  clog_env_t* env = nullptr;
  ASSERT_EQ(clog_init(&env, "_VKD", "vesk.client", "ZARN.VESKAgentRM.cat", 1), 0);
  EXPECT_EQ(
      clog_rec(
          env, "f.cc", 10, "1", 4, 26,
          "2652-025 Error during define of ZARN.ManagementServer resource for management server at %1$s. "
          "See trace file for details.\n",
          "ms1\nforged line"),
      0);
  clog_fini(env);
  std::ifstream in(std::string(dir) + "/var/log/_VKD.audit");
  std::stringstream ss;
  ss << in.rdbuf();
  std::string text = ss.str();
  EXPECT_NE(text.find("type=4 cat=ZARN.VESKAgentRM.cat set=1 msg=26"), std::string::npos);
  EXPECT_NE(text.find("management server at ms1 forged line."), std::string::npos);
  // one record, one line: an insert cannot start a record of its own
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 1);
  unsetenv("QV_ROOT");
  std::filesystem::remove_all(dir);
}
