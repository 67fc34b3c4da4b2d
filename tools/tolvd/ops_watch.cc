// Notification follows the subscribers on manager classes: when the last
// subscription watching a resource (or the class) ends, the manager is
// asked to switch notification or monitoring off; when a manager registers
// a class again, it is asked to switch it on for the subscriptions that are
// still running.
// Thread-safety: any thread; takes State::mutex only to find the manager,
// never across a call to it.
#include "rm_link.h"
#include "server.h"
#include "subscriptions.h"

namespace tolvd {

using tolv::RmRequestKind;
using tolv::wire::Message;

namespace {

// One switch request for a subscription's kind: on or off, of one handle
// (null: the class's own attributes).
Message switchRequest(const Subscription& s, bool on, const qv_resource_handle_t* h) {
  Message m;
  m.cls = s.cls;
  if (h != nullptr) m.handles.push_back(*h);
  if (on && s.dynamic) {
    m.op = static_cast<uint32_t>(RmRequestKind::StartMonitoring);
    for (int32_t id : s.ids) m.monitoring.emplace_back(id, 0u);
  } else {
    m.op = static_cast<uint32_t>(on          ? RmRequestKind::EnablePersNotify
                                 : s.dynamic ? RmRequestKind::StopMonitoring
                                             : RmRequestKind::DisablePersNotify);
    m.ids = s.ids;
  }
  return m;
}

}  // namespace

std::shared_ptr<RmConn> Server::managerOf(const std::string& cls) {
  qv::ReaderLock lock(st_->mutex);
  ClassInfo* c = st_->find(cls);
  return c != nullptr && !c->from_profile ? c->rm : nullptr;
}

void Server::endSubscriptions(const std::vector<uint64_t>& ids) {
  for (const Subscription& s : subs_->take(ids)) {
    std::shared_ptr<RmConn> rm = managerOf(s.cls);
    if (!rm) continue;  // a profile class, or the manager is gone
    Message out;
    if (s.class_level) {
      if (!subs_->covered(s, "")) rmCall(*rm, switchRequest(s, false, nullptr), &out);
      continue;
    }
    for (const auto& text : s.handles) {
      qv_resource_handle_t h;
      if (subs_->covered(s, text) || qv_handle_from_text(text.c_str(), &h) != 0) continue;
      rmCall(*rm, switchRequest(s, false, &h), &out);
    }
  }
}

void Server::rearmSubscriptions(const std::shared_ptr<RmConn>& rm, const std::vector<std::string>& classes) {
  size_t n = 0;
  for (const auto& cls : classes) {
    for (const Subscription& s : subs_->ofClass(cls)) {
      Message out;
      if (s.class_level) {
        rmCall(*rm, switchRequest(s, true, nullptr), &out);
        ++n;
        continue;
      }
      for (const auto& text : s.handles) {
        qv_resource_handle_t h;
        if (qv_handle_from_text(text.c_str(), &h) != 0) continue;
        rmCall(*rm, switchRequest(s, true, &h), &out);
        ++n;
      }
    }
  }
  if (n > 0) TD_INFO(1, "manager %s: notification switched on again for %zu watches", rm->name.c_str(), n);
}

}  // namespace tolvd
