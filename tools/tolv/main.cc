// tolv: command-line client of any tolvd. Lists, queries, defines, changes
// and undefines resources, runs actions, reads and writes ACLs and watches
// attribute changes. With --json every answer is one JSON document (watch:
// one document per line); errors carry the error number and message and
// make the exit code non-zero.
#include <unistd.h>

#include <CLI/CLI.hpp>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <iostream>
#include <map>
#include <string>
#include <vector>

#include "acl_text.h"
#include "cu.h"
#include "json_values.h"
#include "lv.h"
#include "value_text.h"

using tolv::json::Json;
using namespace tolvcli;

namespace {

struct Ctx {
  bool json = false;
  std::string host;
  lv_sess_hndl_t s = nullptr;
  Json errors = Json::array();
};

void addError(Ctx& c, int errnum, const std::string& msg) {
  c.errors.push_back({{"errnum", errnum}, {"message", msg}});
}

// A failed call: the thread's pending error.
void callFailed(Ctx& c, const char* call, int rc) {
  cu_error_t* e = nullptr;
  char* msg = nullptr;
  cu_get_error(&e);
  cu_get_errmsg(e, &msg);
  addError(c, e && e->cu_error_id ? e->cu_error_id : rc,
           std::string(call) + ": " + (msg && *msg ? msg : "failed"));
  cu_rel_errmsg(msg);
  cu_rel_error(e);
}

void recordError(Ctx& c, const lv_errnum_t& e) {
  addError(c, e.lv_errnum, e.lv_error_msg ? e.lv_error_msg : "");
}

std::string handleText(const qv_resource_handle_t& h) {
  char buf[QV_HANDLE_TEXT_SIZE];
  qv_handle_to_text(&h, buf);
  return buf;
}

// Prints the result (or the errors) and gives the exit code.
int finish(Ctx& c, const Json& result, const std::string& text) {
  if (c.s) lv_end_session(c.s);
  c.s = nullptr;
  if (!c.errors.empty()) {
    if (c.json) {
      std::cout << Json{{"errors", c.errors}}.dump(2) << std::endl;
    } else {
      if (!text.empty()) std::cout << text;
      for (const auto& e : c.errors)
        std::cerr << "tolv: error " << e["errnum"].get<int>() << " (0x" << std::hex << e["errnum"].get<int>()
                  << std::dec << "): " << e["message"].get<std::string>() << std::endl;
    }
    return 1;
  }
  if (c.json)
    std::cout << result.dump(2) << std::endl;
  else
    std::cout << text;
  return 0;
}

bool openSession(Ctx& c) {
  int rc;
  if (c.host.empty()) {
    rc = lv_start_session(nullptr, 0, LV_SESSION_OPTS_LOCAL_SCOPE, &c.s);
  } else {
    // --host NAME[:PORT]; port 0 is the daemon default (QV_PORT).
    std::string name = c.host;
    uint32_t port = 0;
    size_t colon = name.rfind(':');
    if (colon != std::string::npos && name.find(':') == colon) {
      port = static_cast<uint32_t>(strtoul(name.c_str() + colon + 1, nullptr, 10));
      name = name.substr(0, colon);
    }
    qv_contact_t contact{};
    contact.type = QV_CONTACT_IP;
    contact.point.ip.name = const_cast<char*>(name.c_str());
    contact.point.ip.port = port;
    rc = lv_start_session(&contact, 1, LV_SESSION_OPTS_LOCAL_SCOPE, &c.s);
  }
  if (rc != 0) {
    callFailed(c, "lv_start_session", rc);
    c.s = nullptr;
    return false;
  }
  return true;
}

// The class's attribute definitions by name, of kinds k1 and k2 only. A class
// attribute and a resource attribute may share a name ("ConfigChanged"), so
// every caller names the kinds it means.
bool classDefs(Ctx& c, const std::string& cls, std::map<std::string, lv_attr_def_t>* defs,
               std::vector<std::string>* names_store, uint32_t k1, uint32_t k2) {
  lv_qdef_attrs_rsp_t* r = nullptr;
  uint32_t n = 0;
  int rc = lv_qdef_attrs_bp(c.s, &r, &n, cls.c_str());
  if (rc != 0) {
    callFailed(c, "lv_qdef_attrs_bp", rc);
    return false;
  }
  bool ok = true;
  if (n == 0 || r[0].lv_error.lv_errnum != 0) {
    if (n > 0) recordError(c, r[0].lv_error);
    ok = false;
  } else {
    names_store->reserve(r[0].lv_attr_def_count);
    for (uint32_t i = 0; i < r[0].lv_attr_def_count; ++i) {
      lv_attr_def_t d = r[0].lv_attr_defs[i];
      if (d.lv_ad_kind != k1 && d.lv_ad_kind != k2) continue;
      names_store->push_back(d.lv_ad_name);
      d.lv_ad_name = nullptr;
      (*defs)[names_store->back()] = d;
    }
  }
  lv_free_response(r);
  return ok;
}

// NAME=VALUE arguments typed by the class definition (kinds a and b).
bool typedValues(Ctx& c, const std::string& cls, const std::vector<std::string>& args, uint32_t k1,
                 uint32_t k2, std::vector<std::string>* names, std::vector<qv::Value>* values) {
  std::map<std::string, lv_attr_def_t> defs;
  std::vector<std::string> store;
  if (!classDefs(c, cls, &defs, &store, k1, k2)) return false;
  for (const auto& a : args) {
    std::string n, v, why;
    if (!splitAssignment(a, &n, &v)) {
      addError(c, TOLV_EBADARG, "\"" + a + "\" is not ATTR=VALUE");
      return false;
    }
    auto d = defs.find(n);
    if (d == defs.end() || (d->second.lv_ad_kind != k1 && d->second.lv_ad_kind != k2)) {
      addError(c, TOLV_EATTRNOTDEF,
               "The attribute \"" + n + "\" is not defined for the resource class \"" + cls + "\".");
      return false;
    }
    qv::Value val;
    if (!parseValue(v, d->second.lv_ad_dtype, &val, &why)) {
      addError(c, TOLV_EBADVALUE, n + ": " + why);
      return false;
    }
    names->push_back(n);
    values->push_back(std::move(val));
  }
  return true;
}

std::vector<lv_attribute_t> attrRecords(const std::vector<std::string>& names,
                                        const std::vector<qv::Value>& values) {
  std::vector<lv_attribute_t> out(names.size());
  for (size_t i = 0; i < names.size(); ++i) {
    out[i].lv_at_name = const_cast<char*>(names[i].c_str());
    out[i].lv_at_id = -1;
    out[i].lv_at_dtype = values[i].type();
    out[i].lv_at_value = values[i].raw();
  }
  return out;
}

// Action arguments NAME[:QV_TYPE]=VALUE as structured data, in order.
bool actionData(Ctx& c, const std::vector<std::string>& args, qv::SdPtr* out) {
  out->reset(qv_sd_new(static_cast<uint32_t>(args.size())));
  for (size_t i = 0; i < args.size(); ++i) {
    std::string n, v, why;
    if (!splitAssignment(args[i], &n, &v)) {
      addError(c, TOLV_EBADARG, "\"" + args[i] + "\" is not NAME=VALUE");
      return false;
    }
    size_t colon = n.find(':');
    std::string type = colon == std::string::npos ? "" : n.substr(colon + 1);
    qv::Value val;
    if (!parseArgument(type, v, &val, &why)) {
      addError(c, TOLV_EBADVALUE, n + ": " + why);
      return false;
    }
    (*out)->elements[i].data_type = val.type();
    (*out)->elements[i].value = val.release();
  }
  return true;
}

Json attrsJson(const lv_attribute_t* a, uint32_t n, Json obj) {
  for (uint32_t i = 0; i < n; ++i)
    obj[a[i].lv_at_name] = tolv::json::fromValue(a[i].lv_at_dtype, a[i].lv_at_value);
  return obj;
}

// One "\tNAME = VALUE" line per attribute, leaving out the one named skip
// (a list shows the handle above the attributes already).
std::string attrsText(const lv_attribute_t* a, uint32_t n, const char* skip = nullptr) {
  std::string t;
  for (uint32_t i = 0; i < n; ++i) {
    if (skip != nullptr && std::strcmp(a[i].lv_at_name, skip) == 0) continue;
    t += "\t" + std::string(a[i].lv_at_name) + " = " + formatValue(a[i].lv_at_dtype, a[i].lv_at_value) + "\n";
  }
  return t;
}

const char* select_or_null(const std::string& s, bool given) { return given ? s.c_str() : nullptr; }

// ---- ACLs through a command group -----------------------------------------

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

void aclCb(lv_sess_hndl_t, lv_acl_rsp_t* r, void* arg) {
  auto* run = static_cast<AclRun*>(arg);
  if (r->lv_error.lv_errnum != 0) {
    if (r->lv_error.lv_errnum != TOLV_ENOTFOUND) recordError(*run->ctx, r->lv_error);
  } else if (r->lv_acl_data != nullptr || r->lv_acl_type != LV_ACL_TYPE_RESOURCE ||
             !qv_handle_is_null(&r->lv_rsrc_hndl)) {
    std::string bytes(
        reinterpret_cast<const char*>(r->lv_acl_data ? r->lv_acl_data : (const unsigned char*)""),
        r->lv_acl_length);
    Json j = {{"type", aclTypeName(r->lv_acl_type)}, {"flags", r->lv_acl_flags}};
    if (r->lv_acl_type == LV_ACL_TYPE_RESOURCE) j["ResourceHandle"] = handleText(r->lv_rsrc_hndl);
    j["acl"] = aclToHex(bytes);
    std::string entries;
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

void doneCb(lv_sess_hndl_t s, int code, void* arg) {
  auto* run = static_cast<AclRun*>(arg);
  if (code != 0) addError(*run->ctx, code, "the ACL command group did not complete");
  lv_end_session(s);
}

// Sends a filled group and runs it to its end; the session ends with it.
bool runGroup(Ctx& c, lv_cmdgrp_hndl_t g, AclRun* run) {
  int rc = lv_send_cmd_grp(g, doneCb, run);
  if (rc != 0) {
    callFailed(c, "lv_send_cmd_grp", rc);
    return false;
  }
  rc = lv_dispatch(c.s, 1);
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
  return -1;
}

// ---- The subcommands -------------------------------------------------------

// What the command line gave the subcommand that runs.
struct Args {
  std::string cls, select, action, aclType, aclText;
  std::vector<std::string> rest;  // ATTR, ATTR=VALUE or NAME=VALUE operands
  uint32_t aclFlags = 0;
  bool selectGiven = false;  // -s given, where it is optional
};

const char* selectArg(const Args& a) { return select_or_null(a.select, a.selectGiven); }

int listCmd(Ctx& c, const Args& a) {
  std::vector<const char*> names;
  for (const auto& n : a.rest) names.push_back(n.c_str());
  lv_query_rsp_t* r = nullptr;
  uint32_t n = 0;
  int rc = lv_query_p_select_bp(c.s, &r, &n, a.cls.c_str(), selectArg(a),
                                names.empty() ? nullptr : names.data(), static_cast<uint32_t>(names.size()));
  if (rc != 0) {
    callFailed(c, "lv_query_p_select_bp", rc);
    return finish(c, Json(), "");
  }
  Json out = Json::array();
  std::string text;
  for (uint32_t i = 0; i < n; ++i) {
    if (r[i].lv_error.lv_errnum == TOLV_ENOTFOUND) continue;
    if (r[i].lv_error.lv_errnum != 0) {
      recordError(c, r[i].lv_error);
      continue;
    }
    out.push_back(attrsJson(r[i].lv_attrs, r[i].lv_attr_count,
                            Json{{"ResourceHandle", handleText(r[i].lv_rsrc_hndl)}}));
    text += "resource " + std::to_string(out.size()) +
            ":\n\tResourceHandle = " + handleText(r[i].lv_rsrc_hndl) + "\n" +
            attrsText(r[i].lv_attrs, r[i].lv_attr_count, "ResourceHandle");
  }
  lv_free_response(r);
  return finish(c, out, text);
}

// define (resource attributes) and setclassattrs (class attributes).
int writeAttrs(Ctx& c, const Args& a, bool isDefine) {
  std::vector<std::string> names;
  std::vector<qv::Value> values;
  uint32_t k1 = isDefine ? LV_ATTR_PERSISTENT : LV_ATTR_CLASS_PERSISTENT;
  uint32_t k2 = isDefine ? LV_ATTR_PERSISTENT : LV_ATTR_CLASS_DYNAMIC;
  if (!typedValues(c, a.cls, a.rest, k1, k2, &names, &values)) return finish(c, Json(), "");
  auto attrs = attrRecords(names, values);
  lv_rsrc_rsp_t* r = nullptr;
  int rc = isDefine ? lv_define_resource_bp(c.s, &r, a.cls.c_str(), attrs.data(),
                                            static_cast<uint32_t>(attrs.size()), nullptr)
                    : lv_set_class_attr_bp(c.s, &r, a.cls.c_str(), attrs.data(),
                                           static_cast<uint32_t>(attrs.size()));
  if (rc != 0) {
    callFailed(c, isDefine ? "lv_define_resource_bp" : "lv_set_class_attr_bp", rc);
    return finish(c, Json(), "");
  }
  Json out = Json::object();
  std::string text;
  if (r != nullptr && r->lv_error.lv_errnum != 0) {
    recordError(c, r->lv_error);
  } else if (r != nullptr && isDefine) {
    out["ResourceHandle"] = handleText(r->lv_rsrc_hndl);
    text = "ResourceHandle = " + handleText(r->lv_rsrc_hndl) + "\n";
  }
  lv_free_response(r);
  return finish(c, out, text);
}

int defineCmd(Ctx& c, const Args& a) { return writeAttrs(c, a, true); }
int setClassAttrsCmd(Ctx& c, const Args& a) { return writeAttrs(c, a, false); }

int setCmd(Ctx& c, const Args& a) {
  std::vector<std::string> names;
  std::vector<qv::Value> values;
  if (!typedValues(c, a.cls, a.rest, LV_ATTR_PERSISTENT, LV_ATTR_DYNAMIC, &names, &values))
    return finish(c, Json(), "");
  auto attrs = attrRecords(names, values);
  lv_set_attrs_rsp_t* r = nullptr;
  uint32_t n = 0;
  int rc = lv_set_attr_select_bp(c.s, &r, &n, a.cls.c_str(), a.select.c_str(), attrs.data(),
                                 static_cast<uint32_t>(attrs.size()));
  if (rc != 0) {
    callFailed(c, "lv_set_attr_select_bp", rc);
    return finish(c, Json(), "");
  }
  Json out = Json::array();
  std::string text;
  for (uint32_t i = 0; i < n; ++i) {
    if (r[i].lv_error.lv_errnum != 0) {
      recordError(c, r[i].lv_error);
      continue;
    }
    out.push_back({{"ResourceHandle", handleText(r[i].lv_rsrc_hndl)}});
    text += "changed " + handleText(r[i].lv_rsrc_hndl) + "\n";
  }
  lv_free_response(r);
  return finish(c, out, text);
}

int undefineCmd(Ctx& c, const Args& a) {
  lv_enumerate_rsp_t* e = nullptr;
  uint32_t n = 0;
  int rc = lv_enumerate_resources_bp(c.s, &e, &n, a.cls.c_str(), a.select.c_str());
  if (rc != 0) {
    callFailed(c, "lv_enumerate_resources_bp", rc);
    return finish(c, Json(), "");
  }
  Json out = Json::array();
  std::string text;
  for (uint32_t i = 0; i < n; ++i) {
    if (e[i].lv_error.lv_errnum != 0) {
      recordError(c, e[i].lv_error);
      continue;
    }
    for (uint32_t k = 0; k < e[i].lv_rsrc_handle_count; ++k) {
      lv_undefine_rsp_t* u = nullptr;
      rc = lv_undefine_resource_bp(c.s, &u, &e[i].lv_rsrc_handles[k], nullptr);
      if (rc != 0) {
        callFailed(c, "lv_undefine_resource_bp", rc);
      } else if (u->lv_error.lv_errnum != 0) {
        recordError(c, u->lv_error);
      } else {
        out.push_back({{"ResourceHandle", handleText(e[i].lv_rsrc_handles[k])}});
        text += "undefined " + handleText(e[i].lv_rsrc_handles[k]) + "\n";
      }
      lv_free_response(u);
    }
  }
  lv_free_response(e);
  return finish(c, out, text);
}

// The structured-data results of one action response, as JSON and text.
struct ActionResults {
  Json json = Json::array();
  std::string text;
  void add(qv_structured_data_t** data, uint32_t count) {
    for (uint32_t k = 0; k < count; ++k) {
      qv_value_t v;
      v.ptr_sd = data[k];
      json.push_back(tolv::json::fromValue(QV_SD_PTR, v));
      text += "result " + std::to_string(json.size()) + ":\n";
      for (uint32_t e = 0; data[k] && e < data[k]->element_count; ++e)
        text += "\t[" + std::to_string(e) + "] " +
                formatValue(static_cast<qv_data_type_t>(data[k]->elements[e].data_type),
                            data[k]->elements[e].value) +
                "\n";
    }
  }
};

// Prints the n action answers r of the call named call (each record's
// error and data) and frees them; rc is the call's own result.
template <class Rsp>
int finishActions(Ctx& c, const char* call, int rc, Rsp* r, uint32_t n) {
  if (rc != 0) {
    callFailed(c, call, rc);
    return finish(c, Json(), "");
  }
  ActionResults results;
  for (uint32_t i = 0; i < n; ++i) {
    if (r[i].lv_error.lv_errnum != 0) recordError(c, r[i].lv_error);
    results.add(r[i].lv_data, r[i].lv_count);
  }
  lv_free_response(r);
  return finish(c, Json{{"results", results.json}}, results.text);
}

int classActionCmd(Ctx& c, const Args& a) {
  qv::SdPtr sd;
  if (!actionData(c, a.rest, &sd)) return finish(c, Json(), "");
  lv_class_action_rsp_2_t* r = nullptr;
  uint32_t n = 0;
  int rc = lv_invoke_class_action_bp(c.s, &r, &n, a.cls.c_str(), a.action.c_str(), nullptr, 0, sd.get());
  return finishActions(c, "lv_invoke_class_action_bp", rc, r, n);
}

int resourceActionCmd(Ctx& c, const Args& a) {
  qv::SdPtr sd;
  if (!actionData(c, a.rest, &sd)) return finish(c, Json(), "");
  lv_action_rsp_t* r = nullptr;
  uint32_t n = 0;
  int rc =
      lv_invoke_action_select_bp(c.s, &r, &n, a.cls.c_str(), a.select.c_str(), a.action.c_str(), sd.get());
  return finishActions(c, "lv_invoke_action_select_bp", rc, r, n);
}

int classAttrsCmd(Ctx& c, const Args& a) {
  lv_query_rsp_t* r = nullptr;
  int rc = lv_query_class_p_bp(c.s, &r, a.cls.c_str(), nullptr, 0);
  if (rc != 0) {
    callFailed(c, "lv_query_class_p_bp", rc);
    return finish(c, Json(), "");
  }
  Json out = Json::object();
  std::string text;
  if (r != nullptr && r->lv_error.lv_errnum != 0) {
    recordError(c, r->lv_error);
  } else if (r != nullptr) {
    out = attrsJson(r->lv_attrs, r->lv_attr_count, Json::object());
    text = attrsText(r->lv_attrs, r->lv_attr_count);
  }
  lv_free_response(r);
  return finish(c, out, text);
}

// ---- watch -----------------------------------------------------------------

// Prints one event or current value, as a JSON line or as text.
struct WatchPrinter {
  bool json;
  void operator()(const char* what, const qv_resource_handle_t& h, const lv_attribute_t* a,
                  uint32_t n) const {
    if (json) {
      std::cout << attrsJson(a, n, Json{{"event", what}, {"ResourceHandle", handleText(h)}}).dump()
                << std::endl;
    } else {
      std::cout << what << " " << handleText(h) << "\n" << attrsText(a, n) << std::flush;
    }
  }
};

void watchEvent(lv_sess_hndl_t, lv_subscription_t, lv_event_t* ev, void* arg) {
  const auto* print = static_cast<const WatchPrinter*>(arg);
  const char* what = ev->lv_event_kind == LV_EVENT_DEFINED     ? "defined"
                     : ev->lv_event_kind == LV_EVENT_UNDEFINED ? "undefined"
                                                               : "changed";
  (*print)(what, ev->lv_rsrc_hndl, ev->lv_attrs, ev->lv_attr_count);
  lv_free_response(ev);
}

// Splits the named attributes by kind: persistent ones are notified, dynamic
// ones monitored. False (with the error recorded) for a name the class lacks.
bool watchedAttrs(Ctx& c, const Args& a, const std::map<std::string, lv_attr_def_t>& defs,
                  std::vector<const char*>* pers, std::vector<const char*>* dyn) {
  for (const auto& n : a.rest) {
    auto d = defs.find(n);
    if (d == defs.end() ||
        (d->second.lv_ad_kind != LV_ATTR_PERSISTENT && d->second.lv_ad_kind != LV_ATTR_DYNAMIC)) {
      addError(c, TOLV_EATTRNOTDEF,
               "The attribute \"" + n + "\" is not defined for the resource class \"" + a.cls + "\".");
      return false;
    }
    (d->second.lv_ad_kind == LV_ATTR_PERSISTENT ? pers : dyn)->push_back(n.c_str());
  }
  return true;
}

// One subscription (persistent or dynamic attributes) with its current
// values printed. False when it failed (errors recorded).
bool subscribeWatch(Ctx& c, const Args& a, bool dynamic, std::vector<const char*>& names,
                    const WatchPrinter& print) {
  lv_subscription_t sub = nullptr;
  lv_query_rsp_t* r = nullptr;
  uint32_t n = 0;
  int rc = lv_subscribe_bp(c.s, &sub, &r, &n, a.cls.c_str(), selectArg(a), 0, dynamic,
                           names.empty() ? nullptr : names.data(), static_cast<uint32_t>(names.size()),
                           watchEvent, const_cast<WatchPrinter*>(&print));
  if (rc != 0) {
    callFailed(c, "lv_subscribe_bp", rc);
    return false;
  }
  for (uint32_t i = 0; i < n; ++i) {
    if (r[i].lv_error.lv_errnum != 0)
      recordError(c, r[i].lv_error);
    else
      print("current", r[i].lv_rsrc_hndl, r[i].lv_attrs, r[i].lv_attr_count);
  }
  lv_free_response(r);
  return c.errors.empty();
}

// None named: every persistent attribute. Runs until the session ends.
int watchCmd(Ctx& c, const Args& a) {
  std::map<std::string, lv_attr_def_t> defs;
  std::vector<std::string> store;
  if (!classDefs(c, a.cls, &defs, &store, LV_ATTR_PERSISTENT, LV_ATTR_DYNAMIC)) return finish(c, Json(), "");
  std::vector<const char*> pers, dyn;
  if (!watchedAttrs(c, a, defs, &pers, &dyn)) return finish(c, Json(), "");
  const WatchPrinter print{c.json};
  if ((!pers.empty() || dyn.empty()) && !subscribeWatch(c, a, false, pers, print))
    return finish(c, Json(), "");
  if (!dyn.empty() && !subscribeWatch(c, a, true, dyn, print)) return finish(c, Json(), "");
  for (;;) {
    int rc = lv_dispatch(c.s, 1);
    if (rc == LV_ETIMEOUT) continue;  // quiet period: keep watching
    if (rc != LV_ESESSEND)
      callFailed(c, "lv_dispatch", rc);
    else
      addError(c, LV_ECOMM, "the Tolv daemon ended the session");
    return finish(c, Json(), "");
  }
}

// ---- getacl and setacl -----------------------------------------------------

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
  if (rc == kGroupAbandoned) return finish(c, Json(), "");  // fill cancelled it and recorded why
  if (rc != 0) {
    lv_cancel_cmd_grp(g);
    callFailed(c, "adding to the command group", rc);
    return finish(c, Json(), "");
  }
  runGroup(c, g, &run);
  return finish(c, Json{{"acls", run.acls}}, run.text);
}

int getAclCmd(Ctx& c, const Args& a) {
  const int type = aclTypeArg(c, a);
  if (type == -1) return finish(c, Json(), "");
  return runAclGroup(c, [&](lv_cmdgrp_hndl_t g, AclRun* run) {
    int rc = 0;
    for (uint32_t t : {LV_ACL_TYPE_CLASS, LV_ACL_TYPE_RESOURCE_INITIAL, LV_ACL_TYPE_RESOURCE_SHARED})
      if ((type == kAllAclTypes || type == static_cast<int>(t)) && rc == 0)
        rc = lv_class_get_acl_ac(g, aclCb, run, a.cls.c_str(), 0, 0, 0, t);
    if ((type == kAllAclTypes || type == LV_ACL_TYPE_RESOURCE) && rc == 0)
      rc = lv_get_acl_select_ac(g, aclCb, run, a.cls.c_str(), selectArg(a));
    return rc;
  });
}

// Adds one set of the ACL to every selected resource.
int setResourceAcls(Ctx& c, const Args& a, lv_cmdgrp_hndl_t g, AclRun* run, const std::string& bytes) {
  lv_enumerate_rsp_t* e = nullptr;
  uint32_t n = 0;
  int rc = lv_enumerate_resources_bp(c.s, &e, &n, a.cls.c_str(), selectArg(a));
  if (rc != 0) {
    lv_cancel_cmd_grp(g);
    callFailed(c, "lv_enumerate_resources_bp", rc);
    return kGroupAbandoned;
  }
  for (uint32_t i = 0; i < n && rc == 0; ++i) {
    if (e[i].lv_error.lv_errnum != 0) recordError(c, e[i].lv_error);
    for (uint32_t k = 0; k < e[i].lv_rsrc_handle_count && rc == 0; ++k)
      rc = lv_set_acl_handle_ac(g, setCb, run, &e[i].lv_rsrc_handles[k], LV_ACL_TYPE_RESOURCE, a.aclFlags,
                                bytes.data(), static_cast<uint32_t>(bytes.size()));
  }
  lv_free_response(e);
  return rc;
}

int setAclCmd(Ctx& c, const Args& a) {
  const int type = aclTypeArg(c, a);
  if (type == -1) return finish(c, Json(), "");
  return runAclGroup(c, [&](lv_cmdgrp_hndl_t g, AclRun* run) {
    std::string bytes, why;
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

// ---- The command line --------------------------------------------------------

struct Subcommand {
  CLI::App* app;
  CLI::Option* select;  // the optional -s, or null
  int (*run)(Ctx&, const Args&);
};

// Declares every subcommand with its operands, stored into a.
std::vector<Subcommand> declareSubcommands(CLI::App& app, Args& a) {
  std::vector<Subcommand> out;

  auto* list = app.add_subcommand("list", "list resources with their attributes");
  list->add_option("CLASS", a.cls)->required();
  list->add_option("ATTR", a.rest);
  out.push_back({list, list->add_option("-s", a.select, "select string"), listCmd});

  auto* define = app.add_subcommand("define", "define a resource");
  define->add_option("CLASS", a.cls)->required();
  define->add_option("ATTR=VALUE", a.rest);
  out.push_back({define, nullptr, defineCmd});

  auto* set = app.add_subcommand("set", "change attributes of selected resources");
  set->add_option("CLASS", a.cls)->required();
  set->add_option("-s", a.select, "select string")->required();
  set->add_option("ATTR=VALUE", a.rest)->required();
  out.push_back({set, nullptr, setCmd});

  auto* undefine = app.add_subcommand("undefine", "undefine selected resources");
  undefine->add_option("CLASS", a.cls)->required();
  undefine->add_option("-s", a.select, "select string")->required();
  out.push_back({undefine, nullptr, undefineCmd});

  auto* act = app.add_subcommand("action", "run a class action");
  act->add_option("CLASS", a.cls)->required();
  act->add_option("ACTION", a.action)->required();
  act->add_option("NAME=VALUE", a.rest, "arguments, NAME[:QV_TYPE]=VALUE, in order");
  out.push_back({act, nullptr, classActionCmd});

  auto* resact = app.add_subcommand("resaction", "run a resource action on selected resources");
  resact->add_option("CLASS", a.cls)->required();
  resact->add_option("-s", a.select, "select string")->required();
  resact->add_option("ACTION", a.action)->required();
  resact->add_option("NAME=VALUE", a.rest, "arguments, NAME[:QV_TYPE]=VALUE, in order");
  out.push_back({resact, nullptr, resourceActionCmd});

  auto* classattrs = app.add_subcommand("classattrs", "show the class's persistent attributes");
  classattrs->add_option("CLASS", a.cls)->required();
  out.push_back({classattrs, nullptr, classAttrsCmd});

  auto* setclassattrs = app.add_subcommand("setclassattrs", "change class attributes");
  setclassattrs->add_option("CLASS", a.cls)->required();
  setclassattrs->add_option("ATTR=VALUE", a.rest)->required();
  out.push_back({setclassattrs, nullptr, setClassAttrsCmd});

  auto* watch = app.add_subcommand("watch", "show attribute changes until interrupted");
  watch->add_option("CLASS", a.cls)->required();
  CLI::Option* watchSelect = watch->add_option("-s", a.select, "select string");
  watch->add_option("ATTR", a.rest);
  out.push_back({watch, watchSelect, watchCmd});

  auto* getacl = app.add_subcommand("getacl", "show ACLs of a class and its resources");
  getacl->add_option("CLASS", a.cls)->required();
  getacl->add_option("--type", a.aclType, "class, initial, shared or resource (default: all)");
  out.push_back({getacl, getacl->add_option("-s", a.select, "select string for resource ACLs"), getAclCmd});

  auto* setacl = app.add_subcommand("setacl", "write an ACL");
  setacl->add_option("CLASS", a.cls)->required();
  setacl->add_option("--type", a.aclType, "class, initial, shared or resource")->required();
  CLI::Option* setaclSelect = setacl->add_option("-s", a.select, "select string for resource ACLs");
  setacl->add_option("--flags", a.aclFlags, "ACL flags (1: use the resource shared ACL)");
  setacl->add_option("ACL", a.aclText, "the ACL as hex bytes or as ACL text lines")->required();
  out.push_back({setacl, setaclSelect, setAclCmd});
  return out;
}

}  // namespace

// An exception that leaves main ends the process through std::terminate, the
// wanted end for a fault nothing inside could handle.
// NOLINTNEXTLINE(bugprone-exception-escape)
int main(int argc, char** argv) {
  Ctx c;
  Args a;
  CLI::App app{"tolv: client of a Tolv daemon"};
  app.require_subcommand(1);
  app.add_option("--host", c.host, "remote tolvd NAME[:PORT] (default: the local daemon)");
  app.add_flag("--json", c.json, "answer with one JSON document");
  bool unauth = false;
  std::string as_user;
  app.add_flag("--unauth", unauth, "start the session unauthenticated (QV_SEC_MECH=none)");
  app.add_option("--as", as_user, "act as USER (root only; the daemon checks it)");
  const std::vector<Subcommand> subcommands = declareSubcommands(app, a);

  CLI11_PARSE(app, argc, argv);
  if (unauth) setenv("QV_SEC_MECH", "none", 1);
  if (!as_user.empty()) {
    // Acting as another user is for root, who can prove this host and whom
    // tolvd lets act as anyone; the daemon refuses it to everyone else.
    if (geteuid() != 0) {
      addError(c, LV_EINVAL, "--as is for root only");
      return finish(c, Json(), "");
    }
    setenv("QV_SEC_USER", as_user.c_str(), 1);
  }
  if (!openSession(c)) return finish(c, Json(), "");
  for (const Subcommand& sc : subcommands) {
    if (!sc.app->parsed()) continue;
    a.selectGiven = sc.select != nullptr && sc.select->count() > 0;
    return sc.run(c, a);
  }
  return finish(c, Json(), "");
}
