// Command groups, subscriptions and lv_dispatch: requests sent without
// waiting, whose answers and events are delivered to callbacks on the thread
// that calls lv_dispatch.
// Thread-safety: see lv.h; callbacks run with no library lock held, so they
// may call any lv_* function, lv_end_session included.
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <string>

#include "internal.h"

using namespace lvimpl;
using tolv::wire::Item;
using tolv::wire::Message;
using tolv::wire::Op;

namespace {

// The permission names handed to callers through lv_acl_permission_set. The count there comes from
// std::size, so an entry added here is counted without a second edit.
const lv_acl_permission_t kPerms[] = {LV_ACL_PERMISSION_ROWS};

// Shared tail of the *_ac functions. The command is appended to the group and nothing goes to the
// daemon yet; its request id stays 0 until lv_send_cmd_grp numbers it. Commands are sent in the
// order they were added.
int addCommand(lv_cmdgrp_hndl_t grp, lv_acl_rsp_cb_t cb, void* arg, Message req) {
  auto g = findGroup(grp);
  if (!g) return fail(LV_EBADGRP, "unknown, sent or cancelled command group");
  GroupCommand c;
  c.cb = cb;
  c.arg = arg;
  c.request = std::move(req);
  g->commands.push_back(std::move(c));
  return 0;
}

// ACL types that are addressed by class name alone. LV_ACL_TYPE_RESOURCE is left out because it
// needs a resource handle, which lv_set_acl_handle_ac and lv_set_acls_ac carry.
bool classLevel(lv_acl_type_t t) {
  return t == LV_ACL_TYPE_CLASS || t == LV_ACL_TYPE_RESOURCE_INITIAL || t == LV_ACL_TYPE_RESOURCE_SHARED;
}

// Runs the callbacks for one message read from the connection.
void deliver(const std::shared_ptr<Session>& s, lv_sess_hndl_t h, Message m) {
  if (m.kind == tolv::wire::Kind::Event) {
    SubscriptionEntry e;
    {
      std::lock_guard<std::mutex> lock(s->state_mutex);
      auto it = s->subscriptions.find(m.id);
      if (it == s->subscriptions.end()) return;
      // The entry is copied so the callback can run after the lock is released. An lv_unsubscribe
      // that lands between the copy and the call therefore does not stop this one delivery.
      e = it->second;
    }
    // The event is built on the heap and handed to the callback, which then owns it and releases
    // it with lv_free_response. Without a callback it is released here.
    lv_event_t* ev = makeEvent(m);
    if (ev == nullptr) return;
    if (e.cb)
      e.cb(h, reinterpret_cast<lv_subscription_t>(static_cast<uintptr_t>(m.id)), ev, e.arg);
    else
      lv_free_response(ev);
    return;
  }
  if (m.kind != tolv::wire::Kind::Response) return;
  GroupCommand cmd;
  uint64_t gid = 0;
  {
    std::lock_guard<std::mutex> lock(s->state_mutex);
    auto it = s->waiting.find(m.id);
    if (it == s->waiting.end()) return;  // a cancelled group's answer
    gid = it->second.first;
    // The command is moved out and its entry erased under one lock, so a second message with the
    // same id finds nothing and the answer is delivered once, even with several dispatching
    // threads.
    cmd = std::move(it->second.second);
    s->waiting.erase(it);
  }
  // An answer without items still has to produce one callback, so a default Item stands in for it
  // and the loop below runs once. An answer with three items runs the callback three times with
  // the same arg.
  if (m.items.empty()) m.items.push_back(Item());
  int code = 0;
  for (const auto& it : m.items) {
    lv_acl_rsp_t* r = makeAclRsp(it);
    if (r == nullptr) {
      // The record could not be built, so the callback is skipped for this item and the failure is
      // reported through the group's completion code instead. Errors carried inside a record go to
      // the command callback and do not touch that code.
      code = LV_ENOMEM;
      continue;
    }
    // An answer that names neither a type nor a handle gets the type that was asked for, so the
    // callback can tell which ACL it concerns. This is why the waiting entry keeps a copy of the
    // whole request.
    if (r->lv_acl_type == 0 && cmd.request.acl_type != 0 && !it.has_handle)
      r->lv_acl_type = cmd.request.acl_type;
    if (cmd.cb)
      cmd.cb(h, r, cmd.arg);
    else
      lv_free_response(r);
  }
  // The count drops after the callbacks have returned. Doing it earlier would let another
  // dispatching thread run the group's completion callback while its last answer is still being
  // delivered.
  std::lock_guard<std::mutex> lock(s->state_mutex);
  auto g = s->sent.find(gid);
  // The group may be gone by now, because a callback or another thread can change the table while
  // the lock is free; the lookup is repeated rather than kept from before.
  if (g != s->sent.end()) {
    if (g->second.outstanding > 0) --g->second.outstanding;
    if (code != 0 && g->second.code == 0) g->second.code = code;
  }
}

// Completion callbacks of groups that have no answer left to wait for.
// Returns true when one ran.
bool completeOne(const std::shared_ptr<Session>& s, lv_sess_hndl_t h) {
  SentGroup done;
  {
    // The map is ordered by group id, so among finished groups the one sent first completes first.
    // A group sent with no commands starts at 0 outstanding and is picked up here without any
    // answer.
    std::lock_guard<std::mutex> lock(s->state_mutex);
    auto it = s->sent.begin();
    while (it != s->sent.end() && it->second.outstanding > 0) ++it;
    if (it == s->sent.end()) return false;
    done = it->second;
    // Erasing before the callback runs means that the completion is reported once, and that the
    // callback may itself send new groups on this session.
    s->sent.erase(it);
  }
  if (done.complete_cb) done.complete_cb(h, done.code, done.arg);
  return true;
}

}  // namespace

extern "C" {

const lv_acl_permission_set_t lv_acl_permission_set = {std::size(kPerms), kPerms};

int lv_start_cmd_grp(lv_sess_hndl_t s, uint32_t options, lv_cmdgrp_hndl_t* grp) {
  (void)options;
  if (grp == nullptr) return fail(LV_EINVAL, "lv_start_cmd_grp: no place for the group handle");
  *grp = nullptr;
  auto sp = findSession(s);
  if (!sp) return fail(LV_EBADSESS, "lv_start_cmd_grp: unknown or ended session");
  auto g = std::make_shared<Group>();
  // The group shares ownership of its session, so the Session object outlives lv_end_session while
  // a group still refers to it. Whether the session has ended is checked when the group is sent.
  g->session = sp;
  *grp = addGroup(g);
  return 0;
}

int lv_class_get_acl_ac(lv_cmdgrp_hndl_t grp, lv_acl_rsp_cb_t cb, void* arg, const char* class_name,
                        uint32_t q1, uint32_t q2, uint32_t q3, lv_acl_type_t type) {
  (void)q1, (void)q2, (void)q3;
  if (class_name == nullptr || *class_name == '\0' || !classLevel(type))
    return fail(LV_EINVAL, "lv_class_get_acl_ac: bad class or ACL type");
  Message req;
  req.op = static_cast<uint32_t>(Op::GetAcl);
  req.cls = class_name;
  req.acl_type = type;
  return addCommand(grp, cb, arg, std::move(req));
}

int lv_get_acl_select_ac(lv_cmdgrp_hndl_t grp, lv_acl_rsp_cb_t cb, void* arg, const char* class_name,
                         const char* select) {
  if (class_name == nullptr || *class_name == '\0') return fail(LV_EINVAL, "lv_get_acl_select_ac: no class");
  Message req;
  req.op = static_cast<uint32_t>(Op::GetAclSelect);
  req.cls = class_name;
  // A null select leaves has_select false, while an empty string sets it, so the daemon can tell
  // "no selection given" from an empty one.
  if (select != nullptr) {
    req.has_select = true;
    req.select = select;
  }
  return addCommand(grp, cb, arg, std::move(req));
}

int lv_class_set_acl_ac(lv_cmdgrp_hndl_t grp, lv_acl_rsp_cb_t cb, void* arg, const char* class_name,
                        uint32_t q1, uint32_t q2, uint32_t q3, lv_acl_type_t type, uint32_t flags,
                        const void* data, uint32_t length) {
  (void)q1, (void)q2, (void)q3;
  if (class_name == nullptr || *class_name == '\0' || !classLevel(type) || (length > 0 && data == nullptr))
    return fail(LV_EINVAL, "lv_class_set_acl_ac: bad class, ACL type or data");
  Message req;
  req.op = static_cast<uint32_t>(Op::SetAcl);
  req.cls = class_name;
  req.acl_type = type;
  req.acl_flags = flags;
  // The bytes are copied into the request, so the caller may reuse or free its buffer as soon as
  // this returns, long before the group is sent. Length 0 leaves the ACL empty and allows a null
  // data pointer.
  if (length > 0) req.acl.assign(static_cast<const char*>(data), length);
  return addCommand(grp, cb, arg, std::move(req));
}

int lv_set_acl_handle_ac(lv_cmdgrp_hndl_t grp, lv_acl_rsp_cb_t cb, void* arg,
                         const qv_resource_handle_t* handle, lv_acl_type_t type, uint32_t flags,
                         const void* data, uint32_t length) {
  // Only the per-resource type is accepted here, the reverse of the classLevel check in
  // lv_class_set_acl_ac.
  if (handle == nullptr || type != LV_ACL_TYPE_RESOURCE || (length > 0 && data == nullptr))
    return fail(LV_EINVAL, "lv_set_acl_handle_ac: bad handle, ACL type or data");
  Message req;
  req.op = static_cast<uint32_t>(Op::SetAclHandle);
  req.handles.push_back(*handle);
  req.acl_type = type;
  req.acl_flags = flags;
  if (length > 0) req.acl.assign(static_cast<const char*>(data), length);
  return addCommand(grp, cb, arg, std::move(req));
}

int lv_set_acls_ac(lv_cmdgrp_hndl_t grp, lv_acl_rsp_cb_t cb, void* arg, const char* class_name,
                   const lv_acl_set_t* sets, uint32_t count) {
  // Packs several ACLs of one class into a single request, one Item per set. The sets may mix
  // class-level and per-resource types; the whole call counts as one command and so as one
  // outstanding answer.
  if (class_name == nullptr || *class_name == '\0' || sets == nullptr || count == 0 || count > LV_ACL_SET_MAX)
    return fail(LV_EINVAL, "lv_set_acls_ac: bad class or no ACLs");
  Message req;
  req.op = static_cast<uint32_t>(Op::SetAcls);
  req.cls = class_name;
  req.items.reserve(count);
  for (uint32_t i = 0; i < count; ++i) {
    const lv_acl_set_t& a = sets[i];
    const bool resource = a.lv_acl_type == LV_ACL_TYPE_RESOURCE;
    // Validation happens while the request is still local, so one bad set rejects the call and
    // leaves the group unchanged. Sets are numbered from 0 in the message: a bad third entry is
    // reported as set 2.
    if ((!resource && !classLevel(a.lv_acl_type)) || (a.lv_acl_length > 0 && a.lv_acl_data == nullptr))
      return fail(LV_EINVAL, "lv_set_acls_ac: bad ACL type or data of set " + std::to_string(i));
    Item it;
    it.acl_type = a.lv_acl_type;
    it.acl_flags = a.lv_acl_flags;
    it.has_acl = true;
    if (a.lv_acl_length > 0) it.acl.assign(static_cast<const char*>(a.lv_acl_data), a.lv_acl_length);
    if (resource) {
      it.handle = a.lv_rsrc_hndl;
      it.has_handle = true;
    }
    req.items.push_back(std::move(it));
  }
  return addCommand(grp, cb, arg, std::move(req));
}

int lv_send_cmd_grp(lv_cmdgrp_hndl_t grp, lv_cmdgrp_cb_t complete_cb, void* arg) {
  // Taking the group out of the table uses up the handle whatever happens next, so a failed send
  // cannot be retried with the same handle.
  auto g = takeGroup(grp);
  if (!g) return fail(LV_EBADGRP, "lv_send_cmd_grp: unknown, sent or cancelled command group");
  auto& s = *g->session;
  // One deadline covers the whole group: the commands share it rather than each getting a fresh
  // timeout.
  const auto deadline = callDeadline(s);
  // nothing is sent for a caller that has stopped waiting (the group is dropped)
  if (tolv::io::msLeft(deadline) == 0)
    return fail(LV_ETIMEOUT, "lv_send_cmd_grp: the call's deadline has passed");
  uint64_t gid;
  std::vector<uint64_t> ids;
  {
    // All bookkeeping is entered before the first byte is sent. Otherwise another thread in
    // lv_dispatch could read an answer whose id is not yet in waiting, and deliver would drop it.
    std::lock_guard<std::mutex> lock(s.state_mutex);
    if (s.ended) return fail(LV_EBADSESS, "lv_send_cmd_grp: the session has ended");
    if (s.broken) return fail(LV_ECOMM, "lv_send_cmd_grp: the connection is broken");
    gid = s.next_group++;
    SentGroup sg;
    sg.complete_cb = complete_cb;
    sg.arg = arg;
    // The full count is set up front, so early answers to a group of three bring it to 2 and then
    // 1, and the group cannot complete while later commands are still being sent.
    sg.outstanding = g->commands.size();
    s.sent[gid] = sg;
    for (auto& c : g->commands) {
      c.request_id = s.next_request++;
      c.request.id = c.request_id;
      c.request.kind = tolv::wire::Kind::Request;
      ids.push_back(c.request_id);
      // The command is copied, not moved, because the loop below still sends c.request from the
      // group.
      s.waiting[c.request_id] = {gid, c};
    }
  }
  // Sending is done without state_mutex, so other threads can go on dispatching while a send
  // blocks.
  for (const auto& c : g->commands) {
    if (!s.channel->send(c.request, deadline)) {
      std::lock_guard<std::mutex> lock(s.state_mutex);
      s.broken = true;
      // Every id of the group is withdrawn, including commands already sent. If the second of
      // three sends fails, a queued answer to the first finds no entry and is ignored.
      for (uint64_t id : ids) s.waiting.erase(id);
      s.sent.erase(gid);
      return fail(LV_ECOMM, "lv_send_cmd_grp: cannot send to the Tolv daemon");
    }
  }
  return 0;
}

int lv_cancel_cmd_grp(lv_cmdgrp_hndl_t grp) {
  if (!takeGroup(grp)) return fail(LV_EBADGRP, "lv_cancel_cmd_grp: unknown or already sent group");
  return 0;
}

int lv_subscribe_bp(lv_sess_hndl_t s, lv_subscription_t* sub, lv_query_rsp_t** rsp, uint32_t* count,
                    const char* class_name, const char* select, int class_level, int dynamic,
                    const char* const* names, uint32_t name_count, lv_event_cb_t cb, void* arg) {
  if (sub == nullptr || rsp == nullptr || count == nullptr || class_name == nullptr || *class_name == '\0' ||
      (name_count > 0 && names == nullptr))
    return fail(LV_EINVAL, "lv_subscribe_bp: missing argument");
  *sub = nullptr;
  *rsp = nullptr;
  *count = 0;
  auto sp = findSession(s);
  if (!sp) return fail(LV_EBADSESS, "lv_subscribe_bp: unknown or ended session");
  Message req, out;
  req.op = static_cast<uint32_t>(Op::Subscribe);
  req.cls = class_name;
  if (select != nullptr) {
    req.has_select = true;
    req.select = select;
  }
  // Bit 0 asks for dynamic and bit 1 for class level, so both together give 3 and neither gives 0.
  req.flags = (dynamic ? 1u : 0u) | (class_level ? 2u : 0u);
  for (uint32_t i = 0; i < name_count; ++i) {
    if (names[i] == nullptr) return fail(LV_EINVAL, "lv_subscribe_bp: null attribute name");
    req.names.emplace_back(names[i]);
  }
  int rc = roundTrip(*sp, std::move(req), &out);
  if (rc != 0) return rc;
  // The reply carries the new subscription id in flags. The same number is the key that deliver
  // looks up from an event's id and, cast to a pointer, the handle given to the caller; it is not
  // an address to dereference.
  if (out.flags != 0) {  // 0: refused, the error record goes to the caller
    std::lock_guard<std::mutex> lock(sp->state_mutex);
    sp->subscriptions[out.flags] = SubscriptionEntry{cb, arg};
    *sub = reinterpret_cast<lv_subscription_t>(static_cast<uintptr_t>(out.flags));
  }
  // Success with no records: *rsp stays null and *count 0.
  if (out.items.empty()) return 0;
  auto* r = static_cast<lv_query_rsp_t*>(
      allocRsp(RspKind::Query, static_cast<uint32_t>(out.items.size()), sizeof(lv_query_rsp_t)));
  if (r == nullptr) return fail(LV_ENOMEM, "out of memory");
  for (size_t i = 0; i < out.items.size(); ++i) {
    if (out.items[i].has_handle) r[i].lv_rsrc_hndl = out.items[i].handle;
    if (!fillError(out.items[i].error, &r[i].lv_error) ||
        !fillAttrs(out.items[i].attrs, &r[i].lv_attrs, &r[i].lv_attr_count)) {
      // The array came zeroed from allocRsp, so records not reached yet hold null pointers and
      // zero counts, and the whole array can be released at any point of the loop.
      lv_free_response(r);
      return fail(LV_ENOMEM, "out of memory");
    }
  }
  *rsp = r;
  *count = static_cast<uint32_t>(out.items.size());
  return 0;
}

int lv_unsubscribe(lv_sess_hndl_t s, lv_subscription_t sub) {
  auto sp = findSession(s);
  if (!sp) return fail(LV_EBADSESS, "lv_unsubscribe: unknown or ended session");
  uint64_t id = reinterpret_cast<uintptr_t>(sub);
  Message req, out;
  req.op = static_cast<uint32_t>(Op::Unsubscribe);
  req.flags = static_cast<uint32_t>(id);
  int rc = roundTrip(*sp, std::move(req), &out);
  {
    // The local entry goes even if the round trip failed, so events looked up from now on no
    // longer reach the callback. The error is returned afterwards.
    std::lock_guard<std::mutex> lock(sp->state_mutex);
    sp->subscriptions.erase(id);
  }
  if (rc != 0) return rc;
  if (!out.items.empty() && out.items[0].error.errnum != 0)
    return fail(LV_EINVAL, "lv_unsubscribe: " + out.items[0].error.msg);
  return 0;
}

// Each pass does one thing in a fixed order: a queued message, a finished group, the
// broken-connection wind-up, then a read. With wait 0 it returns 0 once nothing is ready;
// otherwise it keeps going until the session ends, the connection breaks or a read times out.
int lv_dispatch(lv_sess_hndl_t h, int wait) {
  // This shared pointer keeps the Session alive for the whole call, which the checks after each
  // callback rely on when a callback has ended the session.
  auto s = findSession(h);
  if (!s) return fail(LV_EBADSESS, "lv_dispatch: unknown or ended session");
  auto ended = [&] {
    std::lock_guard<std::mutex> lock(s->state_mutex);
    return s->ended;
  };
  for (;;) {
    Message m;
    bool have = false;
    bool broken = false;
    {
      std::lock_guard<std::mutex> lock(s->state_mutex);
      if (s->ended) return LV_ESESSEND;
      if (!s->queued.empty()) {
        m = std::move(s->queued.front());
        s->queued.pop_front();
        have = true;
      }
      broken = s->broken;
    }
    if (have) {
      // Messages set aside by a blocking call go first, since they were read from the connection
      // before anything the read below could return.
      deliver(s, h, std::move(m));
      if (ended()) return LV_ESESSEND;
      continue;
    }
    if (completeOne(s, h)) {
      if (ended()) return LV_ESESSEND;
      continue;
    }
    if (broken) {
      // Outstanding groups complete as interrupted. The result is then a
      // failure, not the normal end: the session did not end by
      // lv_end_session, and commands may have gone unanswered.
      {
        std::lock_guard<std::mutex> lock(s->state_mutex);
        // Dropping the waiting commands means their own callbacks will not run; the completion
        // callback with LV_ESENTINTRPT is what tells the caller.
        s->waiting.clear();
        for (auto& [id, g] : s->sent) {
          g.outstanding = 0;
          g.code = LV_ESENTINTRPT;
        }
      }
      while (completeOne(s, h))
        if (ended()) return LV_ESESSEND;
      return fail(LV_ECOMM, "lv_dispatch: the connection to the Tolv daemon broke");
    }
    std::string why;
    tolv::io::ReadStatus st;
    {
      std::lock_guard<std::mutex> call(s->call_mutex);
      // A wait of 0 uses a deadline that is already due, so the read takes what is there without
      // blocking. Otherwise the deadline is worked out anew for each read, so steady traffic can
      // keep the call running past one timeout.
      st = s->channel->read(&m, wait ? callDeadline(*s) : tolv::io::deadlineIn(0), &why);
    }
    if (st == tolv::io::ReadStatus::Timeout) {
      if (!wait) return 0;
      return fail(LV_ETIMEOUT, "lv_dispatch: nothing arrived before the call's deadline");
    }
    if (st != tolv::io::ReadStatus::Ok) {
      std::lock_guard<std::mutex> lock(s->state_mutex);
      // A read that fails on an ended session is the normal end, not a broken connection, so this
      // is checked before broken is set.
      if (s->ended) return LV_ESESSEND;
      s->broken = true;
      // Going round again delivers messages still queued and groups already finished before the
      // failure is reported.
      continue;
    }
    deliver(s, h, std::move(m));
    if (ended()) return LV_ESESSEND;
  }
}

}  // extern "C"
