// The subcommands on resource and class attributes: list, define, set,
// undefine, classattrs and setclassattrs.
#include <string>
#include <utility>
#include <vector>

#include "commands.h"
#include "value_text.h"

using namespace tolvcli;

namespace tolvcmd {

namespace {

// NAME=VALUE arguments typed by the class definition (kinds a and b).
bool typedValues(Ctx& c, const std::string& cls, const std::vector<std::string>& args, uint32_t k1,
                 uint32_t k2, std::vector<std::string>* names, std::vector<qv::Value>* values) {
  std::map<std::string, lv_attr_def_t> defs;
  std::vector<std::string> store;
  // One query of the class definition serves all arguments. classDefs keeps just the kinds k1 and
  // k2, so a class attribute cannot stand in for a resource attribute of the same name.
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
    // The definition's type, not the look of the text, decides how the value is read: 5 given for
    // a string attribute stays the string "5".
    if (!parseValue(v, d->second.lv_ad_dtype, &val, &why)) {
      addError(c, TOLV_EBADVALUE, n + ": " + why);
      return false;
    }
    // Names and values grow together, so index i in both belongs to the same argument; attrRecords
    // relies on that. After a failure they may hold the earlier arguments, and the callers then
    // drop them.
    names->push_back(n);
    values->push_back(std::move(val));
  }
  return true;
}

// Builds the records as views: lv_at_name points into names, and pointer values are shared with
// values. Both vectors must stay alive and unchanged until the call that takes the records has
// returned.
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

// define (resource attributes) and setclassattrs (class attributes).
int writeAttrs(Ctx& c, const Args& a, bool isDefine) {
  std::vector<std::string> names;
  std::vector<qv::Value> values;
  // define accepts a single kind, so it is passed twice; setclassattrs accepts persistent and
  // dynamic class attributes.
  uint32_t k1 = isDefine ? LV_ATTR_PERSISTENT : LV_ATTR_CLASS_PERSISTENT;
  uint32_t k2 = isDefine ? LV_ATTR_PERSISTENT : LV_ATTR_CLASS_DYNAMIC;
  if (!typedValues(c, a.cls, a.rest, k1, k2, &names, &values)) return finish(c, Json(), "");
  auto attrs = attrRecords(names, values);
  lv_rsrc_rsp_t* r = nullptr;
  int rc = isDefine ? lv_define_resource_bp(c.s, &r, a.cls.c_str(), attrs.data(),
                                            static_cast<uint32_t>(attrs.size()), nullptr)
                    : lv_set_class_attr_bp(c.s, &r, a.cls.c_str(), attrs.data(),
                                           static_cast<uint32_t>(attrs.size()));
  // rc tells whether the call itself worked; a refusal of the request comes in the response's
  // lv_error and is checked further down.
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
  // handleText returns strings of its own, so out and text stay valid once the response is freed.
  lv_free_response(r);
  return finish(c, out, text);
}

}  // namespace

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
    // A record that says nothing was found is no error for a list: with nothing else in the answer
    // the result is an empty array and exit code 0.
    if (r[i].lv_error.lv_errnum == TOLV_ENOTFOUND) continue;
    if (r[i].lv_error.lv_errnum != 0) {
      recordError(c, r[i].lv_error);
      continue;
    }
    // The handle seeds the object, so it is shown even when the ATTR operands did not ask for it.
    out.push_back(attrsJson(r[i].lv_attrs, r[i].lv_attr_count,
                            Json{{"ResourceHandle", handleText(r[i].lv_rsrc_hndl)}}));
    // Numbered by what has been listed, not by i: if r[0] failed and r[1] is good, r[1] is shown
    // as "resource 1".
    text += "resource " + std::to_string(out.size()) +
            ":\n\tResourceHandle = " + handleText(r[i].lv_rsrc_hndl) + "\n" +
            attrsText(r[i].lv_attrs, r[i].lv_attr_count, "ResourceHandle");
  }
  lv_free_response(r);
  return finish(c, out, text);
}

int defineCmd(Ctx& c, const Args& a) { return writeAttrs(c, a, true); }
int setClassAttrsCmd(Ctx& c, const Args& a) { return writeAttrs(c, a, false); }

int setCmd(Ctx& c, const Args& a) {
  std::vector<std::string> names;
  std::vector<qv::Value> values;
  // Dynamic resource attributes are accepted here beside the persistent ones, unlike in define.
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
    // A refusal is recorded and the loop goes on, so some resources may have been changed although
    // the exit code is 1.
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
  // Undefining works on handles, so the select string is first resolved into them.
  int rc = lv_enumerate_resources_bp(c.s, &e, &n, a.cls.c_str(), a.select.c_str());
  if (rc != 0) {
    callFailed(c, "lv_enumerate_resources_bp", rc);
    return finish(c, Json(), "");
  }
  Json out = Json::array();
  std::string text;
  // Undefine options of one element: the resource manager does not contact
  // the server (for ZARN.ManagementServer: a server gone for good).
  qv::SdPtr noContact(qv_sd_new(1));
  noContact->elements[0].data_type = QV_UINT32;
  noContact->elements[0].value.val_uint32 = 1;
  for (uint32_t i = 0; i < n; ++i) {
    if (e[i].lv_error.lv_errnum != 0) {
      recordError(c, e[i].lv_error);
      continue;
    }
    for (uint32_t k = 0; k < e[i].lv_rsrc_handle_count; ++k) {
      lv_undefine_rsp_t* u = nullptr;
      // The options are built once and passed for each handle only with --no-contact; otherwise
      // the call gets null.
      rc =
          lv_undefine_resource_bp(c.s, &u, &e[i].lv_rsrc_handles[k], a.noContact ? noContact.get() : nullptr);
      // A handle that fails does not stop the loop: the rest are still tried, and finish then
      // returns 1. The response u is read only when rc is 0.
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
  // The handles live in this response, so it is freed only after the last undefine call.
  lv_free_response(e);
  return finish(c, out, text);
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

}  // namespace tolvcmd
