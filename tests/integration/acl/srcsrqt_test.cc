// srcsrqt and refreshtolv: the refresh reaches the local tolvd; requests it
// does not serve are refused before anything is sent.
#include "srcsrqt.h"

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <string>

#include "refreshtolv.h"
#include "tolvd_process.h"

namespace {

// Builds subsystem requests as raw byte records and checks the code srcsrqt returns for each,
// against one running tolvd. refreshtolv is called at three stages: before the daemon starts (-1),
// while it runs with an ACL file (0), and after that file is removed (-1). The cases in between
// change one thing at a time from the accepted refresh, so each refusal has a single cause.
std::string record(int16_t object, int16_t action, const char* name = "") {
  src_subreq_t r;
  memset(&r, 0, sizeof r);
  r.object = object;
  r.action = action;
  strncpy(r.objname, name, sizeof r.objname - 1);
  std::string out(SRC_SUBREQ_LEN, '\0');
  memcpy(&out[0], &r.object, 2);
  memcpy(&out[2], &r.action, 2);
  memcpy(&out[8], r.objname, SRC_SUBSYS_LEN);
  return out;
}

TEST(Srcsrqt, RefreshReachesTolvd) {
  TolvdProcess tolvd;
  std::ofstream(tolvd.root() + "/var/qv/cfg/qvtolv.acls") << "DEFAULT\n";
  EXPECT_EQ(refreshtolv(), -1);  // not started yet
  ASSERT_TRUE(tolvd.start("{}"));
  EXPECT_EQ(refreshtolv(), 0);

  struct Case {
    const char* what;
    const char* host;
    const char* name;
    std::string req;
    int rc;
  };
  std::string refresh = record(SRC_OBJ_SUBSYSTEM, SRC_ACT_REFRESH);
  std::string unterminated = refresh;
  // Fills the whole name field, from byte 8 on, so that no zero byte ends it. record cannot build
  // such a name, as it copies at most one byte less than the field holds.
  memset(&unterminated[8], 'x', SRC_SUBSYS_LEN);
  const Case cases[] = {
      {"the refresh", "", "qvtolv", refresh, SRC_OK},
      {"another host", "far.example", "qvtolv", refresh, SRC_ENOHOST},
      {"another subsystem", "", "other", refresh, SRC_ENOSUBSYS},
      {"another action", "", "qvtolv", record(SRC_OBJ_SUBSYSTEM, 1), SRC_ENOREQ},
      {"another object", "", "qvtolv", record(3, SRC_ACT_REFRESH), SRC_ENOREQ},
      {"short record", "", "qvtolv", refresh.substr(0, 37), SRC_EARG},
      {"name without its zero byte", "", "qvtolv", unterminated, SRC_EARG},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    char reply[SRC_REPLY_LEN] = {};
    // Goes in as the buffer's size and comes back as the reply's length, so each case sets it
    // again.
    int16_t replen = SRC_REPLY_LEN;
    int continued = SRC_NOCONTINUE;
    EXPECT_EQ(srcsrqt(c.host, c.name, 0, static_cast<int16_t>(c.req.size()), c.req.data(), &replen, reply, 0,
                      &continued),
              c.rc);
    EXPECT_EQ(continued, SRC_END);
    EXPECT_GT(replen, 0);
    EXPECT_LE(replen, SRC_REPLY_LEN);
  }
  // The daemon cannot read its ACL file: the refresh is not done.
  std::remove((tolvd.root() + "/var/qv/cfg/qvtolv.acls").c_str());
  EXPECT_EQ(refreshtolv(), -1);
}

}  // namespace
