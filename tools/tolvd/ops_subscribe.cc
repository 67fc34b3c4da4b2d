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

namespace {

// Answers a refused subscription request with one error item.
void fail(const Message& req, Message* rsp, const ErrorInfo& e) {
  Item it;
  it.cls = req.cls;
  it.error = e;
  rsp->items.push_back(std::move(it));
}

// The subscription req asks for, before its class is looked up.
Subscription subscriptionOf(const Message& req, const ClientConn& client) {
  Subscription s;
  s.channel = client.channel;
  auto who = std::make_shared<Subscriber>();
  who->identity = client.identity;
  who->scope = client.scope;
  who->peer = client.peer;
  who->sec_mech = client.sec_mech;
  s.who = std::move(who);
  s.cls = req.cls;
  s.dynamic = (req.flags & 1u) != 0;
  s.class_level = (req.flags & 2u) != 0;
  s.names = req.names;
  s.has_select = req.has_select && req.select.find_first_not_of(" \t") != std::string::npos;
  s.select = req.select;
  s.all_resources = !s.has_select;
  return s;
}

// The attribute kind s watches.
uint32_t watchedKind(const Subscription& s) {
  return s.class_level ? (s.dynamic ? LV_ATTR_CLASS_DYNAMIC : LV_ATTR_CLASS_PERSISTENT)
                       : (s.dynamic ? LV_ATTR_DYNAMIC : LV_ATTR_PERSISTENT);
}

// The identifiers of the attributes of kind that names lists (every one of
// that kind when it is empty). Returns false with *err for a name c lacks.
bool watchedIds(const ClassInfo& c, const std::vector<std::string>& names, uint32_t kind,
                std::vector<int32_t>* ids, ErrorInfo* err) {
  for (const auto& n : names) {
    const auto* d = c.findAttr(n, kind);
    if (d == nullptr) {
      *err = attrNotDefined(c.name, n);
      return false;
    }
    ids->push_back(d->id);
  }
  if (names.empty())
    for (const auto& a : c.attrs)
      if (a.kind == kind) ids->push_back(a.id);
  return true;
}

// Appends to it the current values of what s watches among values.
void currentValues(const ClassInfo& c, const Subscription& s, uint32_t kind,
                   const std::map<std::string, qv::Value>& values, Item* it) {
  for (const auto& a : c.attrs) {
    if (a.kind != kind) continue;
    if (!s.names.empty() && std::find(s.names.begin(), s.names.end(), a.name) == s.names.end()) continue;
    tolv::wire::Attr x;
    x.name = a.name;
    x.id = a.id;
    auto v = values.find(a.name);
    if (v != values.end()) x.value = v->second;
    it->attrs.push_back(std::move(x));
  }
}

// A profile class: one item of current values for the class, or one per
// resource the select string matches. Returns false with *err (rsp may
// then hold items to drop).
bool profileCurrent(const ClassInfo& c, const Subscription& s, uint32_t kind, Message* rsp, ErrorInfo* err) {
  if (s.class_level) {
    Item it;
    currentValues(c, s, kind, c.class_values, &it);
    rsp->items.push_back(std::move(it));
    return true;
  }
  Selector sel;
  if (!sel.compile(c, s.has_select, s.select, err)) return false;
  for (const auto& r : c.resources) {
    if (!sel.match(r, err)) {
      if (err->errnum != 0) return false;
      continue;
    }
    Item it;
    it.handle = r.handle;
    it.has_handle = true;
    currentValues(c, s, kind, r.values, &it);
    rsp->items.push_back(std::move(it));
  }
  return true;
}

// A manager class's side of a subscription: the resources it has, and
// notification or monitoring switched on for each (or for the class). Every
// failure is answered in rsp.
class ManagerWatch {
 public:
  ManagerWatch(Server& server, RmConn& rm, const Message& req, const ClientConn& client, Subscription& s,
               Message* rsp)
      : server_(server), rm_(rm), req_(req), client_(client), s_(s), rsp_(rsp) {}

  // Switches notification or monitoring on for everything s watches and
  // adds the watched handles to s. Returns false when it failed (answered).
  bool start() {
    if (s_.class_level) return enable(nullptr);
    std::vector<qv_resource_handle_t> hs;
    if (!findResources(&hs)) return false;
    for (const auto& h : hs) {
      s_.handles.insert(handleText(h));
      if (!enable(&h)) return false;
    }
    return true;
  }

 private:
  int call(RmRequestKind k, Message m, Message* out) {
    m.op = static_cast<uint32_t>(k);
    m.cls = req_.cls;
    m.name = client_.sec_mech;
    return server_.rmCall(rm_, std::move(m), out);
  }

  // The resources the select string matches at the manager (all without one).
  bool findResources(std::vector<qv_resource_handle_t>* hs) {
    Message m, out;
    m.has_select = s_.has_select;
    m.select = s_.select;
    int e =
        call(s_.has_select ? RmRequestKind::EnumerateSelect : RmRequestKind::Enumerate, std::move(m), &out);
    if (e != 0) {
      fail(req_, rsp_, managerError(e, req_.cls));
      return false;
    }
    for (const auto& it : out.items) {
      if (it.error.errnum != 0) {
        fail(req_, rsp_, it.error);
        return false;
      }
      if (it.has_handle) hs->push_back(it.handle);
    }
    return true;
  }

  // Switches the watch on at resource h (null: the class) and answers with
  // the item of its current values.
  bool enable(const qv_resource_handle_t* h) {
    Message m, out;
    if (h != nullptr) m.handles.push_back(*h);
    RmRequestKind k = s_.dynamic ? RmRequestKind::StartMonitoring : RmRequestKind::EnablePersNotify;
    if (s_.dynamic)
      for (int32_t id : s_.ids) m.monitoring.emplace_back(id, 0u);
    else
      m.ids = s_.ids;
    int e = call(k, std::move(m), &out);
    if (e != 0) {
      fail(req_, rsp_, managerError(e, req_.cls));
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
    // A manager that had notification on already may send no values: the
    // current values are read, so every watch starts from them.
    if (it.attrs.empty() && it.error.errnum == 0 && !s_.ids.empty()) readCurrent(h, &it);
    rsp_->items.push_back(std::move(it));
    return true;
  }

  void readCurrent(const qv_resource_handle_t* h, Item* it) {
    Message q, cur;
    if (h != nullptr) q.handles.push_back(*h);
    q.ids = s_.ids;
    RmRequestKind read =
        s_.class_level
            ? (s_.dynamic ? RmRequestKind::GetDynamicClassAttributes : RmRequestKind::GetClassAttributes)
            : (s_.dynamic ? RmRequestKind::GetDynamicAttributes : RmRequestKind::GetAttributes);
    if (call(read, std::move(q), &cur) == 0)
      for (auto& ri : cur.items)
        for (auto& a : ri.attrs) it->attrs.push_back(std::move(a));
  }

  Server& server_;
  RmConn& rm_;
  const Message& req_;
  const ClientConn& client_;
  Subscription& s_;
  Message* rsp_;
};

// Gives the attributes of rsp (as the manager sent them, by identifier)
// their names in c (null: the class went away, the names stay empty).
void nameAttrs(const ClassInfo* c, uint32_t kind, Message* rsp) {
  for (auto& it : rsp->items)
    for (auto& a : it.attrs)
      if (const auto* d = c ? c->findAttrId(a.id, kind) : nullptr) a.name = d->name;
}

// Ends the subscription req.flags names, when the session holds it.
void unsubscribe(Server& server, const Message& req, ClientConn& client, Message* rsp) {
  auto& ids = client.subscriptions;
  auto it = std::find(ids.begin(), ids.end(), req.flags);
  if (it == ids.end()) {
    fail(req, rsp, badRequest("no subscription " + std::to_string(req.flags) + " on this session"));
    return;
  }
  ids.erase(it);
  server.endSubscriptions({req.flags});
}

// Runs s from now on, for the session of client; its id is the answer's flags.
void begin(Subscriptions& subs, Subscription s, ClientConn& client, Message* rsp) {
  uint64_t id = subs.add(std::move(s));
  client.subscriptions.push_back(id);
  rsp->flags = static_cast<uint32_t>(id);
}

}  // namespace

void Server::subscribeOp(const Message& req, ClientConn& client, Message* rsp) {
  if (static_cast<Op>(req.op) == Op::Unsubscribe) {
    unsubscribe(*this, req, client, rsp);
    return;
  }
  // Each session's subscriptions, and the names of each, are bounded: the
  // state they hold and the events they draw grow with both.
  if (client.subscriptions.size() >= max_subscriptions_) {
    fail(req, rsp,
         makeError(TOLV_EBADARG, "a session holds at most " + std::to_string(max_subscriptions_) +
                                     " subscriptions (QV_TOLVD_MAX_SUBSCRIPTIONS)"));
    return;
  }
  if (req.names.size() > max_subscription_names_) {
    fail(req, rsp,
         makeError(TOLV_EBADARG, "a subscription names at most " + std::to_string(max_subscription_names_) +
                                     " attributes (QV_TOLVD_SUBSCRIPTION_NAMES), not " +
                                     std::to_string(req.names.size())));
    return;
  }
  Subscription s = subscriptionOf(req, client);
  const uint32_t kind = watchedKind(s);
  std::shared_ptr<RmConn> rm;
  {
    qv::ReaderLock lock(st_->mutex);
    ClassInfo* c = st_->find(req.cls);
    if (c == nullptr || !c->visibleTo(client.scope)) {
      fail(req, rsp, classNotDefined(req.cls));
      return;
    }
    ErrorInfo err;
    std::vector<int32_t> ids;
    if (!watchedIds(*c, req.names, kind, &ids, &err)) {
      fail(req, rsp, err);
      return;
    }
    if (c->from_profile) {
      if (!profileCurrent(*c, s, kind, rsp, &err)) {
        rsp->items.clear();
        fail(req, rsp, err);
        return;
      }
      begin(*subs_, std::move(s), client, rsp);
      return;
    }
    rm = c->rm;
    s.ids = std::move(ids);
    if (!rm) {
      fail(req, rsp, managerError(TOLV_ERMNOTAVAIL, c->name));
      return;
    }
  }
  if (!ManagerWatch(*this, *rm, req, client, s, rsp).start()) return;
  {
    qv::ReaderLock lock(st_->mutex);
    nameAttrs(st_->find(req.cls), kind, rsp);
  }
  begin(*subs_, std::move(s), client, rsp);
}

}  // namespace tolvd
