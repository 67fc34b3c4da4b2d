// Subscriptions and the events that changes of profile classes and
// notifications of managers turn into.
// Thread-safety: see subscriptions.h.
#include "subscriptions.h"

#include <algorithm>

#include "lv.h"
#include "rm_link.h"
#include "selector.h"

namespace tolvd {

using tolv::wire::Message;

namespace {

bool wants(const Subscription& s, const std::string& name) {
  return s.names.empty() || std::find(s.names.begin(), s.names.end(), name) != s.names.end();
}

// The message id is the subscription's id, the key delivery() looks up, and op carries the event
// kind.
Message event(const Subscription& s, uint32_t kind, const std::string& cls) {
  Message m;
  m.kind = tolv::wire::Kind::Event;
  m.id = s.id;
  m.op = kind;
  m.cls = cls;
  return m;
}

}  // namespace

uint64_t Subscriptions::add(Subscription s) {
  qv::MutexLock lock(mutex);
  // Overwrites any id the caller set. Counting starts at 1, so 0, the default of an unregistered
  // Subscription, is not handed out.
  s.id = next_id++;
  uint64_t id = s.id;
  subs[id] = std::move(s);
  return id;
}

bool Subscriptions::drop(uint64_t id) {
  qv::MutexLock lock(mutex);
  return subs.erase(id) != 0;
}

void Subscriptions::dropAll(const std::vector<uint64_t>& ids) {
  qv::MutexLock lock(mutex);
  for (uint64_t id : ids) subs.erase(id);
}

// Unknown ids are skipped and a repeated id yields one entry, so the result may be shorter than
// ids and must not be matched to it by position. Look-up and removal share one lock, so two
// callers racing for an id cannot both get it.
std::vector<Subscription> Subscriptions::take(const std::vector<uint64_t>& ids) {
  qv::MutexLock lock(mutex);
  std::vector<Subscription> out;
  for (uint64_t id : ids) {
    auto it = subs.find(id);
    if (it == subs.end()) continue;
    out.push_back(std::move(it->second));
    subs.erase(it);
  }
  return out;
}

// The caller's own subscription must already be out of the table, for instance through take(), or
// it would count as covering itself.
bool Subscriptions::covered(const Subscription& like, const std::string& handle_text) {
  qv::MutexLock lock(mutex);
  for (const auto& [id, s] : subs) {
    if (s.cls != like.cls || s.dynamic != like.dynamic || s.class_level != like.class_level) continue;
    if (handle_text.empty() || s.handles.count(handle_text) != 0) return true;
  }
  return false;
}

std::vector<Subscription> Subscriptions::ofClass(const std::string& cls) {
  qv::MutexLock lock(mutex);
  std::vector<Subscription> out;
  for (const auto& [id, s] : subs)
    if (s.cls == cls) out.push_back(s);
  return out;
}

bool Subscriptions::delivery(uint64_t id, Delivery* d) {
  qv::MutexLock lock(mutex);
  auto it = subs.find(id);
  if (it == subs.end()) return false;
  const Subscription& s = it->second;
  // The strong reference keeps the channel alive for as long as d does, even if the session lets
  // go of it meanwhile.
  d->channel = s.channel.lock();
  if (!d->channel) return false;
  d->who = s.who;
  d->request.kind = tolv::wire::Kind::Request;
  d->request.op = static_cast<uint32_t>(tolv::wire::Op::Subscribe);
  d->request.cls = s.cls;
  d->request.has_select = s.has_select;
  d->request.select = s.select;
  // Bit 0 is dynamic and bit 1 class level: monitoring a class's own dynamic attributes gives 3.
  d->request.flags = (s.dynamic ? 1u : 0u) | (s.class_level ? 2u : 0u);
  return true;
}

void Subscriptions::fromProfileChange(const ClassInfo& c, const Resource* r, uint32_t kind,
                                      const std::vector<std::string>& changed, std::vector<Message>* events) {
  qv::MutexLock lock(mutex);
  for (const auto& [id, s] : subs) {
    // A null r pairs only with class-level subscriptions, a resource only with the others.
    if (s.cls != c.name || s.class_level != (r == nullptr)) continue;
    if (r != nullptr && s.has_select) {
      Selector sel;
      tolv::wire::ErrorInfo err;
      // A select string that fails to compile or to match skips this subscription alone; the error
      // text is dropped.
      if (!sel.compile(c, true, s.select, &err) || !sel.match(*r, &err)) continue;
    }
    Message ev = event(s, kind, c.name);
    if (r != nullptr) ev.handles.push_back(r->handle);
    // Defined and undefined events skip this block, so they reach persistent and dynamic
    // subscriptions alike.
    if (kind == LV_EVENT_ATTRS) {
      uint32_t want_kind = r == nullptr ? (s.dynamic ? LV_ATTR_CLASS_DYNAMIC : LV_ATTR_CLASS_PERSISTENT)
                                        : (s.dynamic ? LV_ATTR_DYNAMIC : LV_ATTR_PERSISTENT);
      const auto& values = r == nullptr ? c.class_values : r->values;
      for (const auto& n : changed) {
        // changed may mix kinds: with a persistent A and a dynamic B written, a dynamic
        // subscription gets B only.
        const auto* d = c.findAttr(n, want_kind);
        if (d == nullptr || !wants(s, n)) continue;
        tolv::wire::Attr a;
        a.name = n;
        a.id = d->id;
        auto v = values.find(n);
        // An attribute without a stored value is still reported, by name and id, with its value
        // left at the default.
        if (v != values.end()) a.value = v->second;
        ev.attrs.push_back(std::move(a));
      }
      if (ev.attrs.empty()) continue;
    }
    events->push_back(std::move(ev));
  }
}

void Subscriptions::fromManagerEvent(const ClassInfo& c, const Message& notice,
                                     std::vector<Message>* events) {
  using tolv::RmNoticeKind;
  const auto kind = static_cast<RmNoticeKind>(notice.op);
  qv::MutexLock lock(mutex);
  // Not const, since defined and undefined notices update each subscription's handles here. A
  // notice whose op matches no case yields no events.
  for (auto& [id, s] : subs) {
    if (s.cls != c.name) continue;
    switch (kind) {
      case RmNoticeKind::ResourcesDefined:
      case RmNoticeKind::ResourcesUndefined: {
        // This break leaves the switch only; the loop goes on with the next subscription.
        if (s.class_level) break;
        bool defined = kind == RmNoticeKind::ResourcesDefined;
        for (const auto& h : notice.handles) {
          std::string t = handleText(h);
          if (defined && s.all_resources) s.handles.insert(t);
          if (!s.all_resources && s.handles.count(t) == 0) continue;
          // Erased only after the test above, which needs the handle still present to let a
          // selecting subscription hear of its end. A second undefined notice for that handle is
          // then skipped for it.
          if (!defined) s.handles.erase(t);
          Message ev = event(s, defined ? LV_EVENT_DEFINED : LV_EVENT_UNDEFINED, c.name);
          ev.handles.push_back(h);
          events->push_back(std::move(ev));
        }
        break;
      }
      case RmNoticeKind::PersClassAttrsModified:
      case RmNoticeKind::DynClassAttrsModified:
      case RmNoticeKind::PersResourceAttrsModified:
      case RmNoticeKind::DynResourceAttrsModified: {
        bool class_level =
            kind == RmNoticeKind::PersClassAttrsModified || kind == RmNoticeKind::DynClassAttrsModified;
        bool dynamic =
            kind == RmNoticeKind::DynClassAttrsModified || kind == RmNoticeKind::DynResourceAttrsModified;
        if (s.class_level != class_level || s.dynamic != dynamic) break;
        if (!class_level) {
          if (notice.handles.empty()) break;
          // Only the first handle of an attribute notice is looked at, here and in the event built
          // below.
          if (!s.all_resources && s.handles.count(handleText(notice.handles[0])) == 0) break;
        }
        uint32_t attr_kind = class_level ? (dynamic ? LV_ATTR_CLASS_DYNAMIC : LV_ATTR_CLASS_PERSISTENT)
                                         : (dynamic ? LV_ATTR_DYNAMIC : LV_ATTR_PERSISTENT);
        Message ev = event(s, LV_EVENT_ATTRS, c.name);
        if (!class_level) ev.handles.push_back(notice.handles[0]);
        for (const auto& a : notice.attrs) {
          // The notice's attributes are looked up by identifier, and the class definition supplies
          // the name that wants() filters on. An identifier unknown for this kind is left out.
          const auto* d = c.findAttrId(a.id, attr_kind);
          if (d == nullptr || !wants(s, d->name)) continue;
          tolv::wire::Attr x;
          x.name = d->name;
          x.id = d->id;
          x.value = a.value;
          ev.attrs.push_back(std::move(x));
        }
        // With every attribute filtered out there is nothing to tell, so no empty event is sent.
        if (!ev.attrs.empty()) events->push_back(std::move(ev));
        break;
      }
    }
  }
}

}  // namespace tolvd
