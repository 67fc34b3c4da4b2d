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
// ones monitored (kinds pk and dk of defs). False for a name defs lacks.
bool splitAttrs(const std::vector<std::string>& names, const std::map<std::string, lv_attr_def_t>& defs,
                uint32_t pk, uint32_t dk, std::vector<const char*>* pers, std::vector<const char*>* dyn) {
  pers->clear();
  dyn->clear();
  for (const auto& n : names) {
    auto d = defs.find(n);
    if (d == defs.end() || (d->second.lv_ad_kind != pk && d->second.lv_ad_kind != dk)) return false;
    (d->second.lv_ad_kind == pk ? pers : dyn)->push_back(n.c_str());
  }
  return true;
}

// The named attributes by kind, as resource attributes, or else (every name
// one of the class's own attributes: "ResourceDefined") as class attributes
// with *classLevel set. False (with the error recorded) otherwise.
bool watchedAttrs(Ctx& c, const Args& a, const std::map<std::string, lv_attr_def_t>& defs,
                  std::vector<const char*>* pers, std::vector<const char*>* dyn, bool* classLevel,
                  std::map<std::string, lv_attr_def_t>* classDefsOut, std::vector<std::string>* store) {
  *classLevel = false;
  if (splitAttrs(a.rest, defs, LV_ATTR_PERSISTENT, LV_ATTR_DYNAMIC, pers, dyn)) return true;
  if (!classDefs(c, a.cls, classDefsOut, store, LV_ATTR_CLASS_PERSISTENT, LV_ATTR_CLASS_DYNAMIC))
    return false;
  if (splitAttrs(a.rest, *classDefsOut, LV_ATTR_CLASS_PERSISTENT, LV_ATTR_CLASS_DYNAMIC, pers, dyn)) {
    *classLevel = true;
    return true;
  }
  for (const auto& n : a.rest)
    if (!defs.count(n) && !classDefsOut->count(n)) {
      addError(c, TOLV_EATTRNOTDEF,
               "The attribute \"" + n + "\" is not defined for the resource class \"" + a.cls + "\".");
      return false;
    }
  addError(c, TOLV_EBADARG, "class and resource attributes cannot be watched together");
  return false;
}

// One subscription (persistent or dynamic attributes) with its current
// values printed. False when it failed (errors recorded).
bool subscribeWatch(Ctx& c, const Args& a, bool classLevel, bool dynamic, std::vector<const char*>& names,
                    const WatchPrinter& print) {
  lv_subscription_t sub = nullptr;
  lv_query_rsp_t* r = nullptr;
  uint32_t n = 0;
  int rc =
      lv_subscribe_bp(c.s, &sub, &r, &n, a.cls.c_str(), classLevel ? nullptr : selectArg(a), classLevel,
                      dynamic, names.empty() ? nullptr : names.data(), static_cast<uint32_t>(names.size()),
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

// None named: every persistent attribute. Names of the class's own
// attributes watch the class. Runs until the session ends.
int watchCmd(Ctx& c, const Args& a) {
  std::map<std::string, lv_attr_def_t> defs;
  std::vector<std::string> store;
  if (!classDefs(c, a.cls, &defs, &store, LV_ATTR_PERSISTENT, LV_ATTR_DYNAMIC)) return finish(c, Json(), "");
  std::vector<const char*> pers, dyn;
  std::map<std::string, lv_attr_def_t> cdefs;
  std::vector<std::string> cstore;
  bool classLevel = false;
  if (!watchedAttrs(c, a, defs, &pers, &dyn, &classLevel, &cdefs, &cstore)) return finish(c, Json(), "");
  const WatchPrinter print{c.json};
  if ((!pers.empty() || dyn.empty()) && !subscribeWatch(c, a, classLevel, false, pers, print))
    return finish(c, Json(), "");
  if (!dyn.empty() && !subscribeWatch(c, a, classLevel, true, dyn, print)) return finish(c, Json(), "");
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
