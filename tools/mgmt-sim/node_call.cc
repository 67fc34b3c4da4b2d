// mgmt-sim call: the session to the node and the three requests; see
// node_call.h.
#include "node_call.h"

#include <arpa/inet.h>

#include <cstdlib>
#include <cstring>

#include "cu.h"
#include "json_values.h"
#include "lv.h"
#include "qv_values.h"

namespace mgmtsim {
namespace {

using Json = nlohmann::ordered_json;

constexpr const char* kMgmtClass = "ZARN.ManagementServer";

void addError(Json* out, int errnum, const std::string& message) {
  (*out)["errors"].push_back({{"errnum", errnum}, {"message", message}});
}

// The thread's pending error of a failed lv_ call.
void callFailed(Json* out, const char* call, int rc) {
  cu_error_t* e = nullptr;
  char* text = nullptr;
  cu_get_error(&e);
  cu_get_errmsg(e, &text);
  addError(out, e != nullptr && e->cu_error_id != 0 ? e->cu_error_id : rc,
           std::string(call) + ": " + (text != nullptr && *text != '\0' ? text : "failed"));
  cu_rel_errmsg(text);
  cu_rel_error(e);
}

// One record's handle and error: false (and the error recorded) when the
// record failed.
bool record(Json* out, const lv_errnum_t& e, const qv_resource_handle_t& h, Json* item) {
  char buf[QV_HANDLE_TEXT_SIZE];
  qv_handle_to_text(&h, buf);
  (*item)["ResourceHandle"] = buf;
  if (e.lv_errnum == 0) return true;
  addError(out, e.lv_errnum, e.lv_error_msg != nullptr ? e.lv_error_msg : "");
  return false;
}

bool setProcessEnv(const char* name, const std::string& value) {
  return value.empty() ? ::unsetenv(name) == 0 : ::setenv(name, value.c_str(), 1) == 0;
}

// Starts the session: the server's root gives its node key, `from` its
// address. False with the error in *out.
bool startSession(const CallRequest& req, lv_sess_hndl_t* s, Json* out) {
  // The server is known by the address it connects from, as its own
  // sessions are; a name claim or another user would prove something else.
  if (!setProcessEnv("QV_ROOT", req.root) || !setProcessEnv("QV_SOURCE_ADDR", req.from) ||
      !setProcessEnv("QV_SEC_MECH", req.unauth ? "none" : "") || !setProcessEnv("QV_SEC_HOSTNAME", "") ||
      !setProcessEnv("QV_SEC_USER", "")) {
    addError(out, LV_EINVAL, "cannot set the session's environment");
    return false;
  }
  std::string name = req.node;
  uint32_t port = 0;
  const size_t colon = name.rfind(':');
  if (colon != std::string::npos && name.find(':') == colon) {
    port = static_cast<uint32_t>(strtoul(name.c_str() + colon + 1, nullptr, 10));
    name.resize(colon);
  }
  qv_contact_t contact{};
  contact.type = QV_CONTACT_IP;
  contact.point.ip.name = name.data();
  contact.point.ip.port = port;
  int rc = lv_start_session(&contact, 1, LV_SESSION_OPTS_LOCAL_SCOPE, s);
  if (rc == 0) return true;
  callFailed(out, "lv_start_session", rc);
  *s = nullptr;
  return false;
}

const char* selectOrNull(const CallRequest& req) { return req.select.empty() ? nullptr : req.select.c_str(); }

// The SyncData attributes the call can send: the string-valued ones, by
// their identifiers in the class.
int syncAttributeId(const std::string& name) {
  if (name == "LocalHostname") return 6;
  if (name == "ClusterTM") return 10;
  if (name == "ClusterSNum") return 11;
  return -1;
}

void syncData(lv_sess_hndl_t s, const CallRequest& req, Json* out) {
  // ParameterVersion 1, then identifier/value pairs.
  sdArray30 sd{};
  sd.elements[0].data_type = QV_UINT32;
  sd.elements[0].value.val_uint32 = 1;
  uint32_t n = 1;
  for (const auto& [name, value] : req.values) {
    if (n + 2 > 30) break;  // checkCall bounds the pairs
    sd.elements[n].data_type = QV_INT32;
    sd.elements[n++].value.val_int32 = syncAttributeId(name);
    sd.elements[n].data_type = QV_CHAR_PTR;
    sd.elements[n++].value.ptr_char = const_cast<char*>(value.c_str());
  }
  sd.element_count = n;
  lv_action_rsp_t* r = nullptr;
  n = 0;
  int rc = lv_invoke_action_select_bp(s, &r, &n, kMgmtClass, selectOrNull(req), "SyncData",
                                      reinterpret_cast<const qv_structured_data_t*>(&sd));
  if (rc != 0) {
    callFailed(out, "lv_invoke_action_select_bp", rc);
    return;
  }
  for (uint32_t i = 0; i < n; ++i) {
    Json item;
    if (record(out, r[i].lv_error, r[i].lv_rsrc_hndl, &item)) {
      item["data"] = Json::array();
      for (uint32_t k = 0; k < r[i].lv_count; ++k) {
        qv_value_t v{};
        v.ptr_sd = r[i].lv_data[k];
        item["data"].push_back(tolv::json::fromValue(QV_SD_PTR, v));
      }
    }
    (*out)["results"].push_back(std::move(item));
  }
  lv_free_response(r);
}

// Resource attributes (classLevel false) or class attributes.
void query(lv_sess_hndl_t s, const CallRequest& req, bool classLevel, Json* out) {
  std::vector<const char*> names;
  names.reserve(req.names.size());
  for (const auto& n : req.names) names.push_back(n.c_str());
  const char* const* np = names.empty() ? nullptr : names.data();
  const auto nc = static_cast<uint32_t>(names.size());
  lv_query_rsp_t* r = nullptr;
  uint32_t n = 0;
  int rc = 0;
  if (classLevel) {
    rc = lv_query_class_p_bp(s, &r, req.cls.c_str(), np, nc);
    n = rc == 0 && r != nullptr ? 1 : 0;
  } else {
    rc = lv_query_p_select_bp(s, &r, &n, req.cls.c_str(), selectOrNull(req), np, nc);
  }
  if (rc != 0) {
    callFailed(out, classLevel ? "lv_query_class_p_bp" : "lv_query_p_select_bp", rc);
    return;
  }
  for (uint32_t i = 0; i < n; ++i) {
    Json item;
    if (record(out, r[i].lv_error, r[i].lv_rsrc_hndl, &item))
      for (uint32_t k = 0; k < r[i].lv_attr_count; ++k) {
        const lv_attribute_t& a = r[i].lv_attrs[k];
        item[a.lv_at_name != nullptr ? a.lv_at_name : "?"] =
            tolv::json::fromValue(a.lv_at_dtype, a.lv_at_value);
      }
    (*out)["results"].push_back(std::move(item));
  }
  lv_free_response(r);
}

// The string attributes of req.values, for set and define.
std::vector<lv_attribute_t> stringAttrs(const CallRequest& req) {
  std::vector<lv_attribute_t> attrs(req.values.size());
  for (size_t i = 0; i < attrs.size(); ++i) {
    attrs[i].lv_at_name = const_cast<char*>(req.values[i].first.c_str());
    attrs[i].lv_at_dtype = QV_CHAR_PTR;
    attrs[i].lv_at_value.ptr_char = const_cast<char*>(req.values[i].second.c_str());
  }
  return attrs;
}

// Set (the resources select matches) or define (one new resource).
void change(lv_sess_hndl_t s, const CallRequest& req, bool define, Json* out) {
  std::vector<lv_attribute_t> attrs = stringAttrs(req);
  const auto count = static_cast<uint32_t>(attrs.size());
  lv_rsrc_rsp_t* r = nullptr;
  uint32_t n = 0;
  int rc = 0;
  if (define) {
    rc = lv_define_resource_bp(s, &r, req.cls.c_str(), attrs.data(), count, nullptr);
    n = rc == 0 && r != nullptr ? 1 : 0;
  } else {
    rc = lv_set_attr_select_bp(s, &r, &n, req.cls.c_str(), selectOrNull(req), attrs.data(), count);
  }
  if (rc != 0) {
    callFailed(out, define ? "lv_define_resource_bp" : "lv_set_attr_select_bp", rc);
    return;
  }
  for (uint32_t i = 0; i < n; ++i) {
    Json item;
    record(out, r[i].lv_error, r[i].lv_rsrc_hndl, &item);
    (*out)["results"].push_back(std::move(item));
  }
  lv_free_response(r);
}

}  // namespace

bool checkCall(const CallRequest& req, std::string* why) {
  if (req.root.empty()) {
    *why = "the server's root is needed (--root, --config or QV_ROOT)";
    return false;
  }
  if (req.node.empty()) {
    *why = "no node to call";
    return false;
  }
  if (req.op != "syncdata" && req.op != "query" && req.op != "classquery" && req.op != "set" &&
      req.op != "define") {
    *why = "unknown operation '" + req.op + "' (syncdata, query, classquery, set or define)";
    return false;
  }
  if (req.op != "syncdata" && req.cls.empty()) {
    *why = req.op + " needs a class";
    return false;
  }
  if ((req.op == "set" || req.op == "define" || req.op == "syncdata") && req.values.empty()) {
    *why = req.op + " needs NAME=VALUE arguments";
    return false;
  }
  if (req.op == "syncdata") {
    if (req.values.size() > 14) {
      *why = "syncdata takes at most 14 pairs";
      return false;
    }
    for (const auto& v : req.values)
      if (syncAttributeId(v.first) < 0) {
        *why = "syncdata sends LocalHostname, ClusterTM or ClusterSNum, not " + v.first;
        return false;
      }
  }
  unsigned char addr[sizeof(in6_addr)];
  if (!req.from.empty() && inet_pton(AF_INET, req.from.c_str(), addr) != 1 &&
      inet_pton(AF_INET6, req.from.c_str(), addr) != 1) {
    *why = "the source address '" + req.from + "' is not a numeric address";
    return false;
  }
  return true;
}

bool parseAssignments(const std::vector<std::string>& args, CallRequest* req, std::string* why) {
  for (const auto& a : args) {
    const size_t eq = a.find('=');
    if (eq == std::string::npos || eq == 0) {
      *why = "'" + a + "' is not NAME=VALUE";
      return false;
    }
    req->values.emplace_back(a.substr(0, eq), a.substr(eq + 1));
  }
  return true;
}

Json runCall(const CallRequest& req) {
  Json out = {{"results", Json::array()}};
  std::string why;
  if (!checkCall(req, &why)) {
    addError(&out, LV_EINVAL, why);
    return out;
  }
  lv_sess_hndl_t s = nullptr;
  if (!startSession(req, &s, &out)) return out;
  if (req.op == "syncdata")
    syncData(s, req, &out);
  else if (req.op == "query" || req.op == "classquery")
    query(s, req, req.op == "classquery", &out);
  else
    change(s, req, req.op == "define", &out);
  lv_end_session(s);
  return out;
}

}  // namespace mgmtsim
