// mgmt-sim peer-state; see peer_state.h.
// Thread-safety: see peer_state.h.
#include "peer_state.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "cu.h"
#include "cu_name.h"
#include "lv.h"

namespace mgmtsim {

namespace {

constexpr size_t kMaxName = 255;

std::string tolvError() {
  cu_error_t* e = nullptr;
  char* text = nullptr;
  cu_get_error(&e);
  cu_get_errmsg(e, &text);
  std::string out = text ? text : "";
  cu_rel_errmsg(text);
  cu_rel_error(e);
  return out;
}

// A session to address in one scope, ended on every path.
struct Session {
  Session(const std::string& address, lv_session_opts_t scope) {
    qv_contact_t contact;
    contact.type = QV_CONTACT_IP;
    contact.point.ip.name = const_cast<char*>(address.c_str());
    contact.point.ip.port = 0;
    rc = lv_start_session(&contact, 1, scope, &h);
    if (rc != 0) error = tolvError();
  }
  ~Session() {
    if (rc == 0) lv_end_session(h);
  }
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;
  lv_sess_hndl_t h{};
  int rc = -1;
  std::string error;
};

// The first record's error text, or the call's.
std::string recordError(int rc, const lv_errnum_t* e) {
  if (rc != 0) return "call failed (" + std::to_string(rc) + "): " + tolvError();
  if (e != nullptr && e->lv_errnum != 0)
    return std::string(e->lv_error_msg ? e->lv_error_msg : "") + " (error " + std::to_string(e->lv_errnum) +
           ")";
  return "";
}

// Handles of the resources of cls the select string matches (null: all).
bool handles(Session& s, const char* cls, const char* select, std::vector<qv_resource_handle_t>* out,
             std::string* why) {
  lv_enumerate_rsp_t* rsp = nullptr;
  uint32_t count = 0;
  const int rc = lv_enumerate_resources_bp(s.h, &rsp, &count, cls, select);
  std::string err = recordError(rc, rc == 0 && count > 0 ? &rsp[0].lv_error : nullptr);
  if (err.empty())
    for (uint32_t i = 0; i < count; ++i)
      for (uint32_t k = 0; k < rsp[i].lv_rsrc_handle_count; ++k) out->push_back(rsp[i].lv_rsrc_handles[k]);
  if (rc == 0) lv_free_response(rsp);
  if (!err.empty()) *why = std::string("cannot list ") + cls + ": " + err;
  return err.empty();
}

// Sets attrs on every handle, or defines one resource with them when there
// is none; "absent" undefines every handle.
bool change(Session& s, const char* cls, const std::vector<qv_resource_handle_t>& found,
            const PeerState& want, std::vector<lv_attribute_t> attrs, std::string* what, std::string* why) {
  if (want.absent) {
    for (const auto& h : found) {
      lv_undefine_rsp_t* rsp = nullptr;
      const int rc = lv_undefine_resource_bp(s.h, &rsp, &h, nullptr);
      std::string err = recordError(rc, rc == 0 && rsp ? &rsp->lv_error : nullptr);
      if (rc == 0) lv_free_response(rsp);
      if (!err.empty()) {
        *why = std::string("cannot undefine the ") + cls + ": " + err;
        return false;
      }
    }
    *what = "undefined " + std::to_string(found.size());
    return true;
  }
  lv_attribute_t op{};
  op.lv_at_name = const_cast<char*>("OpState");
  op.lv_at_dtype = QV_UINT32;
  op.lv_at_value.val_uint32 = want.state;
  attrs.push_back(op);
  if (found.empty()) {
    lv_define_rsp_t* rsp = nullptr;
    const int rc =
        lv_define_resource_bp(s.h, &rsp, cls, attrs.data(), static_cast<uint32_t>(attrs.size()), nullptr);
    std::string err = recordError(rc, rc == 0 && rsp ? &rsp->lv_error : nullptr);
    if (rc == 0) lv_free_response(rsp);
    if (!err.empty()) {
      *why = std::string("cannot define the ") + cls + ": " + err;
      return false;
    }
    *what = "defined with OpState " + std::to_string(want.state);
    return true;
  }
  for (const auto& h : found) {
    lv_set_attrs_rsp_t* rsp = nullptr;
    const int rc = lv_set_attr_handle_bp(s.h, &rsp, &h, attrs.data(), static_cast<uint32_t>(attrs.size()));
    std::string err = recordError(rc, rc == 0 && rsp ? &rsp->lv_error : nullptr);
    if (rc == 0) lv_free_response(rsp);
    if (!err.empty()) {
      *why = std::string("cannot change the ") + cls + ": " + err;
      return false;
    }
  }
  *what = "OpState " + std::to_string(want.state) + " on " + std::to_string(found.size());
  return true;
}

bool changeDomain(const std::string& address, const PeerStatePlan& plan, std::string* report,
                  std::string* why) {
  Session s(address, LV_SESSION_OPTS_LOCAL_SCOPE);
  if (s.rc != 0) {
    *why = "no session to " + address + ": " + s.error;
    return false;
  }
  std::vector<qv_resource_handle_t> found;
  if (!handles(s, "ZARN.PeerDomain", nullptr, &found, why)) return false;
  std::vector<lv_attribute_t> attrs;
  if (!plan.domain_name.empty()) {
    lv_attribute_t name{};
    name.lv_at_name = const_cast<char*>("Name");
    name.lv_at_dtype = QV_CHAR_PTR;
    name.lv_at_value.ptr_char = const_cast<char*>(plan.domain_name.c_str());
    attrs.push_back(name);
  } else if (found.empty() && !plan.domain_want.absent) {
    *why = "the node has no ZARN.PeerDomain; defining one needs --domain-name";
    return false;
  }
  std::string what;
  if (!change(s, "ZARN.PeerDomain", found, plan.domain_want, attrs, &what, why)) return false;
  *report += "ZARN.PeerDomain: " + what + "\n";
  return true;
}

bool changeNode(Session& s, const NodeChange& n, std::string* report, std::string* why) {
  const std::string select = "Name == \"" + n.name + "\"";
  std::vector<qv_resource_handle_t> found;
  if (!handles(s, "ZARN.PeerNode", select.c_str(), &found, why)) return false;
  std::vector<lv_attribute_t> attrs;
  if (found.empty()) {
    lv_attribute_t name{};
    name.lv_at_name = const_cast<char*>("Name");
    name.lv_at_dtype = QV_CHAR_PTR;
    name.lv_at_value.ptr_char = const_cast<char*>(n.name.c_str());
    attrs.push_back(name);
  }
  std::string what;
  if (!change(s, "ZARN.PeerNode", found, n.want, attrs, &what, why)) return false;
  *report += "ZARN.PeerNode " + n.name + ": " + what + "\n";
  return true;
}

}  // namespace

bool parsePeerState(const std::string& text, PeerState* out, std::string* why) {
  *out = PeerState{};
  if (text == "absent") {
    out->absent = true;
    return true;
  }
  if (text.empty() || text.size() > 10 || text.find_first_not_of("0123456789") != std::string::npos) {
    *why = "\"" + text + "\" is neither \"absent\" nor an OpState number";
    return false;
  }
  const unsigned long long v = std::strtoull(text.c_str(), nullptr, 10);
  if (v > UINT32_MAX) {
    *why = "OpState " + text + " is larger than 4294967295";
    return false;
  }
  out->state = static_cast<uint32_t>(v);
  return true;
}

bool parseNodeChange(const std::string& arg, NodeChange* out, std::string* why) {
  const size_t eq = arg.rfind('=');
  if (eq == std::string::npos) {
    *why = "\"" + arg + "\" is not NAME=STATE";
    return false;
  }
  out->name = arg.substr(0, eq);
  if (!cuNameIsSafe(out->name, kMaxName) || out->name.find_first_of("\"'\\") != std::string::npos) {
    *why = "the peer node name in \"" + arg + "\" is empty, too long or holds blanks, quotes or backslashes";
    return false;
  }
  return parsePeerState(arg.substr(eq + 1), &out->want, why);
}

int applyPeerState(const std::string& address, const PeerStatePlan& plan, std::string* report,
                   std::string* why) {
  if (!plan.domain_name.empty() && (!cuNameIsSafe(plan.domain_name, kMaxName) ||
                                    plan.domain_name.find_first_of("\"'\\") != std::string::npos)) {
    *why = "the domain name is too long or holds blanks, quotes or backslashes";
    return 1;
  }
  if (plan.domain && !changeDomain(address, plan, report, why)) return 1;
  if (plan.nodes.empty()) return 0;
  Session s(address, LV_SESSION_OPTS_SR_SCOPE);
  if (s.rc != 0) {
    *why = "no peer-domain session to " + address + ": " + s.error;
    return 1;
  }
  for (const NodeChange& n : plan.nodes)
    if (!changeNode(s, n, report, why)) return 1;
  return 0;
}

}  // namespace mgmtsim
