// The describe subcommand: a class's definition as its daemon tells it, the
// attributes with their types and kinds and the actions with the names and
// types of their argument and result elements.
#include <string>

#include "commands.h"
#include "cu_name.h"

namespace tolvcmd {

namespace {

// Shows a class definition in two forms built side by side, JSON for --json and text otherwise.
// describeCmd asks for the attributes, then the class actions, then the resource actions, each
// step appending to the same output, and asks no further after the first step that fails. What was
// gathered until then still goes to finish, along with the errors recorded in the context. The
// JSON keeps names as received, since finish makes them printable, while the text escapes them at
// once.
const char* attrKindName(uint32_t kind) {
  switch (kind) {
    case LV_ATTR_PERSISTENT:
      return "persistent";
    case LV_ATTR_DYNAMIC:
      return "dynamic";
    case LV_ATTR_CLASS_PERSISTENT:
      return "class persistent";
    case LV_ATTR_CLASS_DYNAMIC:
      return "class dynamic";
    default:
      return "unknown";
  }
}

std::string typeName(uint32_t type) {
  // A number that has no type name is still shown, for instance as "type 99".
  const char* n = qv_type_name(type);
  return n != nullptr ? n : "type " + std::to_string(type);
}

// The elements as JSON and as "NAME TYPE, ..." (names escaped: a remote
// daemon may send any bytes).
Json elementsJson(const lv_sd_element_def_t* e, uint32_t n, std::string* text) {
  Json out = Json::array();
  for (uint32_t i = 0; i < n; ++i) {
    // A null name is shown as an empty one, because a std::string cannot be built from a null
    // pointer.
    const std::string name = e[i].lv_sde_name != nullptr ? e[i].lv_sde_name : "";
    out.push_back({{"name", name}, {"type", typeName(e[i].lv_sde_dtype)}});
    *text += (i == 0 ? "" : ", ") + cuPrintable(name) + " " + typeName(e[i].lv_sde_dtype);
  }
  return out;
}

// Appends the attributes; false when the daemon refused.
bool describeAttrs(Ctx& c, const std::string& cls, Json* out, std::string* text) {
  lv_qdef_attrs_rsp_t* r = nullptr;
  uint32_t n = 0;
  const int rc = lv_qdef_attrs_bp(c.s, &r, &n, cls.c_str());
  if (rc != 0) {
    callFailed(c, "lv_qdef_attrs_bp", rc);
    return false;
  }
  const bool ok = n > 0 && r[0].lv_error.lv_errnum == 0;
  if (n > 0 && !ok) recordError(c, r[0].lv_error);
  *text += "attributes:\n";
  // ok is tested before r[0] is read, because n may be 0 and the response then holds no record.
  for (uint32_t i = 0; ok && i < r[0].lv_attr_def_count; ++i) {
    const lv_attr_def_t& d = r[0].lv_attr_defs[i];
    const std::string name = d.lv_ad_name != nullptr ? d.lv_ad_name : "";
    out->push_back({{"name", name}, {"type", typeName(d.lv_ad_dtype)}, {"kind", attrKindName(d.lv_ad_kind)}});
    *text +=
        "\t" + cuPrintable(name) + " " + typeName(d.lv_ad_dtype) + " (" + attrKindName(d.lv_ad_kind) + ")\n";
  }
  lv_free_response(r);
  return ok;
}

// Appends the actions of one kind; false when the daemon refused.
bool describeActions(Ctx& c, const std::string& cls, uint32_t kind, Json* out, std::string* text) {
  lv_qdef_actions_rsp_t* r = nullptr;
  uint32_t n = 0;
  const int rc = lv_qdef_actions_bp(c.s, &r, &n, 1u | LV_QDEF_WITH_ARGUMENTS, cls.c_str(), kind, nullptr, 1);
  if (rc != 0) {
    callFailed(c, "lv_qdef_actions_bp", rc);
    return false;
  }
  const bool ok = n > 0 && r[0].lv_error.lv_errnum == 0;
  if (n > 0 && !ok) recordError(c, r[0].lv_error);
  const char* kindName = kind == LV_ACTION_KIND_CLASS ? "class" : "resource";
  for (uint32_t i = 0; ok && i < r[0].lv_action_count; ++i) {
    const lv_action_def_t& d = r[0].lv_actions[i];
    const std::string name = d.lv_action_name != nullptr ? d.lv_action_name : "";
    // Fresh for each action, and still empty after elementsJson when the action has no elements;
    // the text then says "none".
    std::string in, res;
    Json a = {{"name", name}, {"kind", kindName}};
    a["in"] = elementsJson(d.lv_action_in, d.lv_action_in_count, &in);
    a["out"] = elementsJson(d.lv_action_out, d.lv_action_out_count, &res);
    out->push_back(std::move(a));
    *text += "\t" + cuPrintable(name) + " (" + kindName +
             " action)\n\t\targuments: " + (in.empty() ? "none" : in) +
             "\n\t\tresults: " + (res.empty() ? "none" : res) + "\n";
  }
  lv_free_response(r);
  return ok;
}

}  // namespace

int describeCmd(Ctx& c, const Args& a) {
  Json attrs = Json::array(), actions = Json::array();
  std::string text = "class " + cuPrintable(a.cls) + "\n";
  if (describeAttrs(c, a.cls, &attrs, &text)) {
    text += "actions:\n";
    (void)(describeActions(c, a.cls, LV_ACTION_KIND_CLASS, &actions, &text) &&
           describeActions(c, a.cls, LV_ACTION_KIND_RESOURCE, &actions, &text));
  }
  // The result is an object, so finish can add the errors to it and the parts already gathered
  // stay in the JSON answer.
  return finish(c, Json{{"class", a.cls}, {"attributes", attrs}, {"actions", actions}}, text);
}

}  // namespace tolvcmd
