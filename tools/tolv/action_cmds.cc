// The action subcommands: action (a class action) and resaction (a
// resource action on the selected resources).
#include <string>
#include <vector>

#include "commands.h"
#include "value_text.h"

using namespace tolvcli;

namespace tolvcmd {

namespace {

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

}  // namespace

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

}  // namespace tolvcmd
