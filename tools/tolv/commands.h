// Internals shared by the tolv subcommands: the run's context and operands,
// error recording, the answer's printing and the attribute helpers.
#ifndef QV_TOOLS_TOLV_COMMANDS_H
#define QV_TOOLS_TOLV_COMMANDS_H

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "json_values.h"
#include "lv.h"

namespace tolvcmd {

using tolv::json::Json;

// One run: the answer's form, the daemon, the session and the errors seen.
struct Ctx {
  bool json = false;
  std::string host;
  lv_sess_hndl_t s = nullptr;
  Json errors = Json::array();
};

// What the command line gave the subcommand that runs.
struct Args {
  std::string cls, select, action, aclType, aclText;
  std::vector<std::string> rest;  // ATTR, ATTR=VALUE or NAME=VALUE operands
  uint32_t aclFlags = 0;
  bool selectGiven = false;  // -s given, where it is optional
  bool noContact = false;    // undefine --no-contact: options ask the manager not to call out
};

void addError(Ctx& c, int errnum, const std::string& msg);
// A failed call: the thread's pending error.
void callFailed(Ctx& c, const char* call, int rc);
void recordError(Ctx& c, const lv_errnum_t& e);
std::string handleText(const qv_resource_handle_t& h);
// Prints the result (or the errors) and gives the exit code.
int finish(Ctx& c, const Json& result, const std::string& text);
bool openSession(Ctx& c);

// The class's attribute definitions by name, of kinds k1 and k2 only. A class
// attribute and a resource attribute may share a name ("ConfigChanged"), so
// every caller names the kinds it means.
bool classDefs(Ctx& c, const std::string& cls, std::map<std::string, lv_attr_def_t>* defs,
               std::vector<std::string>* names_store, uint32_t k1, uint32_t k2);

Json attrsJson(const lv_attribute_t* a, uint32_t n, Json obj);
// One "\tNAME = VALUE" line per attribute, leaving out the one named skip
// (a list shows the handle above the attributes already).
std::string attrsText(const lv_attribute_t* a, uint32_t n, const char* skip = nullptr);

// The -s string, or null where it is optional and was not given.
const char* selectArg(const Args& a);

// The subcommands, each on the open session c; they give the exit code.
int listCmd(Ctx& c, const Args& a);
int defineCmd(Ctx& c, const Args& a);
int setCmd(Ctx& c, const Args& a);
int undefineCmd(Ctx& c, const Args& a);
int classAttrsCmd(Ctx& c, const Args& a);
int setClassAttrsCmd(Ctx& c, const Args& a);
int classActionCmd(Ctx& c, const Args& a);
int resourceActionCmd(Ctx& c, const Args& a);
int watchCmd(Ctx& c, const Args& a);
int getAclCmd(Ctx& c, const Args& a);
int setAclCmd(Ctx& c, const Args& a);
int refreshCmd(Ctx& c, const Args& a);
int describeCmd(Ctx& c, const Args& a);

}  // namespace tolvcmd

#endif  // QV_TOOLS_TOLV_COMMANDS_H
