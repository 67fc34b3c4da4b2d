// The watch subcommand: the current values of the selected resources, then
// every change until the session ends.
#include <iostream>
#include <map>
#include <string>
#include <vector>

#include "commands.h"
#include "value_text.h"

namespace tolvcmd {

namespace {

// Prints one event or current value, as a JSON line or as text.
struct WatchPrinter {
  bool json;
  void operator()(const char* what, const qv_resource_handle_t& h, const lv_attribute_t* a,
                  uint32_t n) const {
    if (json) {
      std::cout << tolvcli::printableJson(
                       attrsJson(a, n, Json{{"event", what}, {"ResourceHandle", handleText(h)}}))
                       .dump()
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

}  // namespace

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

}  // namespace tolvcmd
