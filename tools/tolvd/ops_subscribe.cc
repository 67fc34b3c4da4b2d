// Subscribe and unsubscribe requests. A subscription answers at once with
// the current values of what it watches; later changes arrive as events.
// For manager classes tolvd also asks the manager to enable notification
// (persistent attributes) or start monitoring (dynamic attributes), so that
// the manager sends the changes.
// Thread-safety: any connection thread; takes State::mutex, never across a
// call to a manager.
#include <algorithm>

#include "errors.h"
#include "lv.h"
#include "rm_link.h"
#include "selector.h"
#include "server.h"
#include "subscriptions.h"

namespace tolvd {

using tolv::RmRequestKind;
using tolv::wire::ErrorInfo;
using tolv::wire::Item;
using tolv::wire::Message;
using tolv::wire::Op;

void Server::subscribeOp(const Message& req, ClientConn& client, Message* rsp) {
  auto fail = [&](const ErrorInfo& e) {
    Item it;
    it.cls = req.cls;
    it.error = e;
    rsp->items.push_back(std::move(it));
  };
  if (static_cast<Op>(req.op) == Op::Unsubscribe) {
    auto& ids = client.subscriptions;
    auto it = std::find(ids.begin(), ids.end(), req.flags);
    if (it == ids.end() || !subs_->drop(req.flags)) {
      fail(badRequest("no subscription " + std::to_string(req.flags) + " on this session"));
      return;
    }
    ids.erase(it);
    return;
  }
  Subscription s;
  s.channel = client.channel;
  s.cls = req.cls;
  s.dynamic = (req.flags & 1u) != 0;
  s.class_level = (req.flags & 2u) != 0;
  s.names = req.names;
  s.has_select = req.has_select && req.select.find_first_not_of(" \t") != std::string::npos;
  s.select = req.select;
  s.all_resources = !s.has_select;
  const uint32_t kind = s.class_level ? (s.dynamic ? LV_ATTR_CLASS_DYNAMIC : LV_ATTR_CLASS_PERSISTENT)
                                      : (s.dynamic ? LV_ATTR_DYNAMIC : LV_ATTR_PERSISTENT);
  std::shared_ptr<RmConn> rm;
  std::vector<int32_t> ids;
  {
    std::shared_lock<std::shared_mutex> lock(st_->mutex);
    ClassInfo* c = st_->find(req.cls);
    if (c == nullptr || !c->visibleTo(client.scope)) {
      fail(classNotDefined(req.cls));
      return;
    }
    for (const auto& n : req.names) {
      const auto* d = c->findAttr(n, kind);
      if (d == nullptr) {
        fail(attrNotDefined(c->name, n));
        return;
      }
      ids.push_back(d->id);
    }
    if (req.names.empty())
      for (const auto& a : c->attrs)
        if (a.kind == kind) ids.push_back(a.id);
    if (c->from_profile) {
      Selector sel;
      ErrorInfo err;
      if (!s.class_level && !sel.compile(*c, s.has_select, s.select, &err)) {
        fail(err);
        return;
      }
      auto current = [&](const std::map<std::string, qv::Value>& values, Item* it) {
        for (const auto& a : c->attrs) {
          if (a.kind != kind) continue;
          if (!s.names.empty() && std::find(s.names.begin(), s.names.end(), a.name) == s.names.end())
            continue;
          tolv::wire::Attr x;
          x.name = a.name;
          x.id = a.id;
          auto v = values.find(a.name);
          if (v != values.end()) x.value = v->second;
          it->attrs.push_back(std::move(x));
        }
      };
      if (s.class_level) {
        Item it;
        current(c->class_values, &it);
        rsp->items.push_back(std::move(it));
      } else {
        for (const auto& r : c->resources) {
          if (!sel.match(r, &err)) {
            if (err.errnum != 0) {
              rsp->items.clear();
              fail(err);
              return;
            }
            continue;
          }
          Item it;
          it.handle = r.handle;
          it.has_handle = true;
          current(r.values, &it);
          rsp->items.push_back(std::move(it));
        }
      }
      uint64_t id = subs_->add(std::move(s));
      client.subscriptions.push_back(id);
      rsp->flags = static_cast<uint32_t>(id);
      return;
    }
    rm = c->rm;
    if (!rm) {
      fail(managerError(TOLV_ERMNOTAVAIL, c->name));
      return;
    }
  }
  // Manager class: find the resources, then switch notification or
  // monitoring on for each (or for the class).
  auto call = [&](RmRequestKind k, Message m, Message* out) -> int {
    m.op = static_cast<uint32_t>(k);
    m.cls = req.cls;
    m.name = client.sec_mech;
    return rmCall(*rm, std::move(m), out);
  };
  std::vector<qv_resource_handle_t> hs;
  if (!s.class_level) {
    Message m, out;
    m.has_select = s.has_select;
    m.select = s.select;
    int e =
        call(s.has_select ? RmRequestKind::EnumerateSelect : RmRequestKind::Enumerate, std::move(m), &out);
    if (e != 0) {
      fail(managerError(e, req.cls));
      return;
    }
    for (const auto& it : out.items) {
      if (it.error.errnum != 0) {
        fail(it.error);
        return;
      }
      if (it.has_handle) hs.push_back(it.handle);
    }
  }
  auto enable = [&](const qv_resource_handle_t* h) -> bool {
    Message m, out;
    if (h != nullptr) m.handles.push_back(*h);
    RmRequestKind k = s.dynamic ? RmRequestKind::StartMonitoring : RmRequestKind::EnablePersNotify;
    if (s.dynamic)
      for (int32_t id : ids) m.monitoring.emplace_back(id, 0u);
    else
      m.ids = ids;
    int e = call(k, std::move(m), &out);
    if (e != 0) {
      fail(managerError(e, req.cls));
      return false;
    }
    Item it;
    if (h != nullptr) {
      it.handle = *h;
      it.has_handle = true;
    }
    for (auto& ri : out.items) {
      if (ri.error.errnum != 0 && it.error.errnum == 0) it.error = ri.error;
      for (auto& a : ri.attrs) it.attrs.push_back(std::move(a));
    }
    rsp->items.push_back(std::move(it));
    return true;
  };
  if (s.class_level) {
    if (!enable(nullptr)) return;
  } else {
    for (const auto& h : hs) {
      s.handles.insert(handleText(h));
      if (!enable(&h)) return;
    }
  }
  // Attribute names for the current values.
  {
    std::shared_lock<std::shared_mutex> lock(st_->mutex);
    ClassInfo* c = st_->find(req.cls);
    for (auto& it : rsp->items)
      for (auto& a : it.attrs)
        if (const auto* d = c ? c->findAttrId(a.id, kind) : nullptr) a.name = d->name;
  }
  uint64_t id = subs_->add(std::move(s));
  client.subscriptions.push_back(id);
  rsp->flags = static_cast<uint32_t>(id);
}

}  // namespace tolvd
