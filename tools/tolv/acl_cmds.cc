// The ACL subcommands getacl and setacl, each run as one command group, and
// refresh: the daemon reads its ACL file again and has its resource
// managers refresh their configuration.
#include <functional>
#include <string>
#include <utility>

#include "acl_text.h"
#include "commands.h"

using namespace tolvcli;

namespace tolvcmd {

namespace {

// Runs ACL requests as one command group and gathers the responses into an answer. A command
// resolves --type, runAclGroup opens the group and lets the command's filler add requests, and
// runGroup sends it and dispatches until the completion callback ends the session. The response
// callbacks share one AclRun, a local of runAclGroup that outlives the dispatch; they collect
// results there and record errors in the Ctx. The refresh command needs no group and calls the
// library directly.
struct AclRun {
  Ctx* ctx;
  Json acls = Json::array();
  std::string text;
};

const char* aclTypeName(uint32_t t) {
  switch (t) {
    case LV_ACL_TYPE_CLASS:
      return "class";
    case LV_ACL_TYPE_RESOURCE_INITIAL:
      return "initial";
    case LV_ACL_TYPE_RESOURCE_SHARED:
      return "shared";
    default:
      return "resource";
  }
}

// Handles one response to a get request and frees it on every path. Successful ones add an entry
// to both the JSON list and the text.
void aclCb(lv_sess_hndl_t, lv_acl_rsp_t* r, void* arg) {
  auto* run = static_cast<AclRun*>(arg);
  if (r->lv_error.lv_errnum != 0) {
    // "Not found" is passed over silently, so a missing ACL leaves no entry and does not make the
    // command fail.
    if (r->lv_error.lv_errnum != TOLV_ENOTFOUND) recordError(*run->ctx, r->lv_error);
  } else if (r->lv_acl_data != nullptr || r->lv_acl_type != LV_ACL_TYPE_RESOURCE ||
             !qv_handle_is_null(&r->lv_rsrc_hndl)) {
    // A response without data becomes an empty string here; std::string must not be given a null
    // pointer.
    std::string bytes(
        reinterpret_cast<const char*>(r->lv_acl_data ? r->lv_acl_data : (const unsigned char*)""),
        r->lv_acl_length);
    Json j = {{"type", aclTypeName(r->lv_acl_type)}, {"flags", r->lv_acl_flags}};
    if (r->lv_acl_type == LV_ACL_TYPE_RESOURCE) j["ResourceHandle"] = handleText(r->lv_rsrc_hndl);
    j["acl"] = aclToHex(bytes);
    std::string entries;
    // If the bytes cannot be decoded, the JSON entry lacks "entries" and the text shows the hex
    // form, so the ACL is still visible.
    bool decoded = aclToText(bytes, &entries);
    if (decoded) j["entries"] = entries;
    run->text += std::string(aclTypeName(r->lv_acl_type)) +
                 (r->lv_acl_type == LV_ACL_TYPE_RESOURCE ? " " + handleText(r->lv_rsrc_hndl) : "") +
                 " flags " + std::to_string(r->lv_acl_flags) + ":" +
                 (decoded ? "\n" + entries : " " + aclToHex(bytes) + "\n");
    run->acls.push_back(std::move(j));
  }
  lv_free_response(r);
}

// Records which ACL was set, by type and, for a resource, by handle. It adds nothing to run->text,
// so a successful set has an empty text answer.
void setCb(lv_sess_hndl_t, lv_acl_rsp_t* r, void* arg) {
  auto* run = static_cast<AclRun*>(arg);
  if (r->lv_error.lv_errnum != 0) {
    recordError(*run->ctx, r->lv_error);
  } else {
    Json j = {{"type", aclTypeName(r->lv_acl_type)}};
    if (r->lv_acl_type == LV_ACL_TYPE_RESOURCE) j["ResourceHandle"] = handleText(r->lv_rsrc_hndl);
    run->acls.push_back(std::move(j));
  }
  lv_free_response(r);
}

// Ending the session here is what makes lv_dispatch in runGroup return. It happens after a failed
// group too, whose error is recorded first.
void doneCb(lv_sess_hndl_t s, int code, void* arg) {
  auto* run = static_cast<AclRun*>(arg);
  if (code != 0) addError(*run->ctx, code, "the ACL command group did not complete");
  lv_end_session(s);
}

// Sends a filled group and runs it to its end; the session ends with it.
bool runGroup(Ctx& c, lv_cmdgrp_hndl_t g, AclRun* run) {
  int rc = lv_send_cmd_grp(g, doneCb, run);
  // doneCb has not run in this case, so the session is still open and c.s keeps its value.
  if (rc != 0) {
    callFailed(c, "lv_send_cmd_grp", rc);
    return false;
  }
  rc = lv_dispatch(c.s, 1);
  // LV_ESESSEND is the expected result, not an error. The handle is cleared so that later code
  // does not use or end the session again.
  if (rc == LV_ESESSEND) c.s = nullptr;  // ended by the completion callback
  if (rc != LV_ESESSEND) {
    callFailed(c, "lv_dispatch", rc);
    return false;
  }
  return true;
}

// Returned by a command-group filler that cancelled the group itself and
// recorded why.
constexpr int kGroupAbandoned = -1000;

int parseAclType(const std::string& t) {
  if (t == "class") return LV_ACL_TYPE_CLASS;
  if (t == "initial") return LV_ACL_TYPE_RESOURCE_INITIAL;
  if (t == "shared") return LV_ACL_TYPE_RESOURCE_SHARED;
  if (t == "resource") return LV_ACL_TYPE_RESOURCE;
  // Must differ from the LV_ACL_TYPE_* values and from kAllAclTypes, because callers treat -1 as
  // an unknown name.
  return -1;
}

// The ACL type of --type: a LV_ACL_TYPE_*, kAllAclTypes when none was given,
// -1 (error recorded) for an unknown name.
constexpr int kAllAclTypes = -2;
int aclTypeArg(Ctx& c, const Args& a) {
  int type = a.aclType.empty() ? kAllAclTypes : parseAclType(a.aclType);
  if (type == -1) addError(c, TOLV_EBADARG, "--type is class, initial, shared or resource");
  return type;
}

// Starts a command group, lets fill add to it, then runs it; the ACLs seen
// are the answer.
int runAclGroup(Ctx& c, const std::function<int(lv_cmdgrp_hndl_t, AclRun*)>& fill) {
  AclRun run;
  run.ctx = &c;
  lv_cmdgrp_hndl_t g = nullptr;
  int rc = lv_start_cmd_grp(c.s, 0, &g);
  if (rc != 0) {
    callFailed(c, "lv_start_cmd_grp", rc);
    return finish(c, Json(), "");
  }
  rc = fill(g, &run);
  // Kept apart from other failures because the group is already cancelled; the branch below would
  // cancel it a second time and record another error.
  if (rc == kGroupAbandoned) return finish(c, Json(), "");  // fill cancelled it and recorded why
  if (rc != 0) {
    lv_cancel_cmd_grp(g);
    callFailed(c, "adding to the command group", rc);
    return finish(c, Json(), "");
  }
  // The result can be ignored: failures are already recorded in c, and ACLs received before one
  // are still reported.
  runGroup(c, g, &run);
  return finish(c, Json{{"acls", run.acls}}, run.text);
}

// Adds one set of the ACL to every selected resource.
int setResourceAcls(Ctx& c, const Args& a, lv_cmdgrp_hndl_t g, AclRun* run, const std::string& bytes) {
  lv_enumerate_rsp_t* e = nullptr;
  uint32_t n = 0;
  // Runs on the session itself, not in the group, because the handles must be known before the set
  // requests can be added.
  int rc = lv_enumerate_resources_bp(c.s, &e, &n, a.cls.c_str(), selectArg(a));
  if (rc != 0) {
    lv_cancel_cmd_grp(g);
    callFailed(c, "lv_enumerate_resources_bp", rc);
    return kGroupAbandoned;
  }
  for (uint32_t i = 0; i < n && rc == 0; ++i) {
    // An error in one enumeration response is recorded, but the loop goes on with the handles of
    // that response and the next ones.
    if (e[i].lv_error.lv_errnum != 0) recordError(c, e[i].lv_error);
    for (uint32_t k = 0; k < e[i].lv_rsrc_handle_count && rc == 0; ++k)
      rc = lv_set_acl_handle_ac(g, setCb, run, &e[i].lv_rsrc_handles[k], LV_ACL_TYPE_RESOURCE, a.aclFlags,
                                bytes.data(), static_cast<uint32_t>(bytes.size()));
  }
  // Reached after a failed add as well; the group is left open then, for runAclGroup to cancel
  // when it sees rc.
  lv_free_response(e);
  return rc;
}

}  // namespace

int getAclCmd(Ctx& c, const Args& a) {
  const int type = aclTypeArg(c, a);
  if (type == -1) return finish(c, Json(), "");
  return runAclGroup(c, [&](lv_cmdgrp_hndl_t g, AclRun* run) {
    int rc = 0;
    // With --type shared one request is added here and the resource query below is skipped; with
    // no --type all three are added, then the query. The rc test stops adding after the first
    // failure.
    for (uint32_t t : {LV_ACL_TYPE_CLASS, LV_ACL_TYPE_RESOURCE_INITIAL, LV_ACL_TYPE_RESOURCE_SHARED})
      if ((type == kAllAclTypes || type == static_cast<int>(t)) && rc == 0)
        rc = lv_class_get_acl_ac(g, aclCb, run, a.cls.c_str(), 0, 0, 0, t);
    if ((type == kAllAclTypes || type == LV_ACL_TYPE_RESOURCE) && rc == 0)
      rc = lv_get_acl_select_ac(g, aclCb, run, a.cls.c_str(), selectArg(a));
    return rc;
  });
}

int setAclCmd(Ctx& c, const Args& a) {
  const int type = aclTypeArg(c, a);
  if (type == -1) return finish(c, Json(), "");
  return runAclGroup(c, [&](lv_cmdgrp_hndl_t g, AclRun* run) {
    std::string bytes, why;
    // The group is already open when the text is parsed, so bad text has to cancel it before
    // returning.
    if (!aclFromText(a.aclText, &bytes, &why)) {
      lv_cancel_cmd_grp(g);
      addError(c, TOLV_EBADARG, why);
      return kGroupAbandoned;
    }
    if (type == LV_ACL_TYPE_RESOURCE) return setResourceAcls(c, a, g, run, bytes);
    return lv_class_set_acl_ac(g, setCb, run, a.cls.c_str(), 0, 0, 0, static_cast<uint32_t>(type), a.aclFlags,
                               bytes.data(), static_cast<uint32_t>(bytes.size()));
  });
}

int refreshCmd(Ctx& c, const Args&) {
  const int rc = lv_refresh_managers(c.s);
  if (rc != 0) callFailed(c, "lv_refresh_managers", rc);
  // The JSON answer states the outcome either way, while the text stays empty on failure and
  // leaves the message to the recorded error.
  return finish(c, Json{{"refreshed", rc == 0}}, rc == 0 ? "refreshed\n" : "");
}

}  // namespace tolvcmd
