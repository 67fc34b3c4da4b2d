// Protocol discovery and node-ID queries against a server tolvd whose
// profile answers with fixed replies.
#include <string>

#include "ms_session.h"
#include "ms_tolv.h"
#include "qv_reg_fixture.h"

namespace {

using MS = ManagementServerRccp;

class RegProtocol : public RegTest {};

TEST_F(RegProtocol, MaskFromTheActionOrFromTheDefinedActions) {
  struct Case {
    const char* what;
    std::string classes;  // the server's profile classes
    int rc;
    uint64_t mask;
  };
  ServerAnswers current;
  current.mask = 24;
  ServerAnswers v2 = current;
  v2.version = 2;  // an exchange version this node does not speak
  ServerAnswers single = current;
  single.oneElement = true;  // no mask element
  ServerAnswers older = current;
  older.getSupportedProtocols = false;  // only RequestNodeManagement
  ServerAnswers oldest = older;
  oldest.requestNodeManagement = false;  // neither action
  ServerAnswers perResource = current;
  perResource.protocolsPerResource = true;  // no class action of that name
  const Case cases[] = {
      {"the server reports its mask", authClassJson(current), 0, 24},
      {"exchange version 2 is refused", authClassJson(v2), 512, 0},
      {"an answer of one element is refused", authClassJson(single), 512, 0},
      {"RequestNodeManagement only: set ACL and request", authClassJson(older), 0, 5},
      {"neither action: set ACL only", authClassJson(oldest), 0, 1},
      {"a resource action of that name: as if none", authClassJson(perResource), 0, 5},
      // the query of the action definitions answers "class not defined"
      {"no ZARN.NodeAuthenticate class", "", 512, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    startServer(c.classes);
    uint64_t mask = 77;
    cu_error_t* err = nullptr;
    EXPECT_EQ(ms_internal::querySupportedProtocols("127.0.0.2", mask, &err), c.rc);
    EXPECT_EQ(mask, c.mask);
    EXPECT_EQ(err, nullptr);  // only a session failure fills the error
    cu_rel_error(err);
  }
}

TEST_F(RegProtocol, NoSessionGives128AndTheSessionError) {
  startServer("");
  uint64_t mask = 77;
  cu_error_t* err = nullptr;
  EXPECT_EQ(ms_internal::querySupportedProtocols("127.0.0.4", mask, &err), 128);
  EXPECT_EQ(mask, 0u);
  EXPECT_EQ(regErr(err), (RegErr{3, 9}));
  cu_rel_error(err);
  EXPECT_EQ(ms_internal::querySupportedProtocols("127.0.0.4", mask, nullptr), 128);  // the error is optional
}

TEST_F(RegProtocol, NodeIdOfTheHostPublicResource) {
  auto hostPublic = [](const std::string& resources) {
    return std::string(
               "\"ZARN.HostPublic\": {\"persistent\": {\"Name\": \"QV_CHAR_PTR\", \"NodeIDs\": "
               "\"QV_UINT64_ARRAY\"}, \"resources\": [") +
           resources + "]}";
  };
  struct Case {
    const char* what;
    std::string classes;
    int rc;
    uint64_t id;
  };
  const Case cases[] = {
      {"one resource, one ID", hostPublic("{\"Name\": \"ms\", \"NodeIDs\": [195]}"), 0, 195},
      {"two IDs", hostPublic("{\"Name\": \"ms\", \"NodeIDs\": [195, 196]}"), 10, 0},
      {"two resources",
       hostPublic("{\"Name\": \"a\", \"NodeIDs\": [1]}, {\"Name\": \"b\", \"NodeIDs\": [2]}"), 3, 0},
      // the select string "NodeIDs[0] != 0" matches nothing
      {"only a zero ID", hostPublic("{\"Name\": \"ms\", \"NodeIDs\": [0]}"), 5, 0},
      {"no resource", hostPublic(""), 5, 0},
      {"class not defined: another error", "", 7, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    startServer(c.classes);
    uint64_t id = 0;
    cu_error_t* err = nullptr;
    EXPECT_EQ(ms_internal::getMSNodeID("127.0.0.2", id, &err), c.rc);
    EXPECT_EQ(id, c.id);
    EXPECT_EQ(err, nullptr);
    cu_rel_error(err);
  }
  uint64_t id = 0;
  cu_error_t* err = nullptr;
  EXPECT_EQ(ms_internal::getMSNodeID("127.0.0.4", id, &err), 99);
  EXPECT_EQ(regErr(err), (RegErr{3, 9}));
  cu_rel_error(err);
  // the session form on a session that the caller has already ended
  lv_sess_hndl_t s = nullptr;
  ms_internal::setUNAUTHmode();
  ASSERT_EQ(ms_internal::startTOLVsession("127.0.0.2", &s, LV_SESSION_OPTS_LOCAL_SCOPE), 0);
  ms_internal::clearUNAUTHmode();
  ms_internal::stopTOLVsession(s);
  err = nullptr;
  EXPECT_EQ(ms_internal::getMSNodeID(s, id, &err), 1);
  EXPECT_NE(regErr(err).id, 0);  // the library's error of the failed query
  cu_rel_error(err);
}

}  // namespace
