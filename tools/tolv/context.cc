// The tolv run's context: the session it opens, the errors it collects and
// the answer it prints, and the attribute helpers the subcommands share.
#include <cstdlib>
#include <cstring>
#include <iostream>

#include "commands.h"
#include "cu.h"
#include "cu_name.h"
#include "value_text.h"

using namespace tolvcli;

namespace tolvcmd {

namespace {

// Carries a run from the session to the exit code: openSession fills Ctx::s, the helpers gather
// failures in Ctx::errors, and finish ends the session, prints the answer and returns 1 if errors
// were recorded, else 0. A subcommand therefore calls finish as its last step, with whatever it
// has gathered. Attribute names and error messages are made printable on the way out.
const char* select_or_null(const std::string& s, bool given) { return given ? s.c_str() : nullptr; }

}  // namespace

void addError(Ctx& c, int errnum, const std::string& msg) {
  c.errors.push_back({{"errnum", errnum}, {"message", msg}});
}

void callFailed(Ctx& c, const char* call, int rc) {
  cu_error_t* e = nullptr;
  char* msg = nullptr;
  cu_get_error(&e);
  cu_get_errmsg(e, &msg);
  // The pending error's number wins; rc stands in when there is no pending error or its id is 0.
  addError(c, e && e->cu_error_id ? e->cu_error_id : rc,
           std::string(call) + ": " + (msg && *msg ? msg : "failed"));
  // addError has its own copy of the message, so the text and the error can be released now.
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

int finish(Ctx& c, const Json& result, const std::string& text) {
  if (c.s) lv_end_session(c.s);
  c.s = nullptr;
  if (!c.errors.empty()) {
    if (c.json) {
      // what was answered beside the errors stays in the answer
      Json out = result.is_object() ? result : Json::object();
      out["errors"] = c.errors;
      std::cout << printableJson(out).dump(2) << std::endl;
    } else {
      if (!text.empty()) std::cout << text;
      // The number is shown in decimal and hex, so 26 reads "26 (0x1a)"; std::dec then resets the
      // stream for the next number.
      for (const auto& e : c.errors)
        std::cerr << "tolv: error " << e["errnum"].get<int>() << " (0x" << std::hex << e["errnum"].get<int>()
                  << std::dec << "): " << cuPrintable(e["message"].get<std::string>()) << std::endl;
    }
    return 1;
  }
  if (c.json)
    std::cout << printableJson(result).dump(2) << std::endl;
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
    // Only a single colon separates a port: "node1:700" gives node1 and 700, while a name with
    // several colons is kept whole with port 0.
    if (colon != std::string::npos && name.find(':') == colon) {
      port = static_cast<uint32_t>(strtoul(name.c_str() + colon + 1, nullptr, 10));
      name = name.substr(0, colon);
    }
    qv_contact_t contact{};
    contact.type = QV_CONTACT_IP;
    // The contact borrows the string, so name must stay alive and unchanged until lv_start_session
    // returns.
    contact.point.ip.name = const_cast<char*>(name.c_str());
    contact.point.ip.port = port;
    rc = lv_start_session(&contact, 1, LV_SESSION_OPTS_LOCAL_SCOPE, &c.s);
  }
  if (rc != 0) {
    callFailed(c, "lv_start_session", rc);
    // With a null session, finish does not try to end one that never started.
    c.s = nullptr;
    return false;
  }
  return true;
}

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
      // The definitions outlive the response freed below, so the name is copied and the pointer to
      // it cleared; the map key carries the name from here on.
      names_store->push_back(d.lv_ad_name);
      d.lv_ad_name = nullptr;
      (*defs)[names_store->back()] = d;
    }
  }
  lv_free_response(r);
  return ok;
}

Json attrsJson(const lv_attribute_t* a, uint32_t n, Json obj) {
  for (uint32_t i = 0; i < n; ++i)
    obj[a[i].lv_at_name] = tolv::json::fromValue(a[i].lv_at_dtype, a[i].lv_at_value);
  return obj;
}

std::string attrsText(const lv_attribute_t* a, uint32_t n, const char* skip) {
  std::string t;
  for (uint32_t i = 0; i < n; ++i) {
    if (skip != nullptr && std::strcmp(a[i].lv_at_name, skip) == 0) continue;
    t += "\t" + cuPrintable(a[i].lv_at_name) + " = " + formatValue(a[i].lv_at_dtype, a[i].lv_at_value) + "\n";
  }
  return t;
}

// selectGiven decides between string and null, not the content of select.
const char* selectArg(const Args& a) { return select_or_null(a.select, a.selectGiven); }

}  // namespace tolvcmd
