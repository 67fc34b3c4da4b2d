// Dispatch of client requests: finds the class (by name or by the handle's
// class identifier) and hands the request to the profile, manager, ACL or
// subscription operations.
// Thread-safety: any worker thread; takes State::mutex, never across a
// wait for a manager.
#include <algorithm>

#include "errors.h"
#include "lv.h"
#include "server.h"
#include "state_lock.h"

namespace tolvd {

using tolv::wire::Item;
using tolv::wire::Message;
using tolv::wire::Op;

namespace {

// Tells whether the class is found through the request's first handle instead of its class name.
// SetAttrs and ResAction go either way: with a handle they act on that resource, without one the
// class name is used.
bool byHandle(Op op, const Message& req) {
  switch (op) {
    case Op::QueryPHandle:
    case Op::QueryDHandle:
    case Op::Undefine:
    case Op::Validate:
      return true;
    case Op::SetAttrs:
    case Op::ResAction:
      return !req.handles.empty();
    default:
      return false;
  }
}

void pushError(Message* rsp, const tolv::wire::ErrorInfo& e) {
  Item it;
  it.error = e;
  rsp->items.push_back(std::move(it));
}

// Answers a definition query from the class definition alone, without asking a manager. One
// unknown name fails the whole answer: asking for two actions of which one exists gives an error
// and no definitions.
void definitionsOp(const ClassInfo& c, const Message& req, Message* rsp) {
  Item it;
  it.cls = c.name;
  if (static_cast<Op>(req.op) == Op::QdefAttrs) {
    it.attr_defs = c.attrs;
    rsp->items.push_back(std::move(it));
    return;
  }
  it.attr_id = c.class_id;
  // argument elements only for a client that asks: older clients decode
  // names and kinds alone
  const bool withArgs = (req.acl_flags & tolv::wire::kQdefWithArguments) != 0;
  for (const auto& a : c.actions) {
    // For QdefActions the request's flags hold the action kind, so a name that exists under the
    // other kind also ends as not defined below.
    if (a.kind != req.flags) continue;
    if (!req.names.empty() && std::find(req.names.begin(), req.names.end(), a.name) == req.names.end())
      continue;
    it.action_defs.push_back(a);
    if (!withArgs) {
      it.action_defs.back().in.clear();
      it.action_defs.back().out.clear();
    }
  }
  for (const auto& n : req.names) {
    bool found = false;
    for (const auto& a : it.action_defs) found = found || a.name == n;
    if (!found) {
      it.error = actionNotDefined(c.name, n);
      it.action_defs.clear();
      break;
    }
  }
  rsp->items.push_back(std::move(it));
}

}  // namespace

Task<void> Server::handle(const Message& req, ClientConn& client, Message* rsp, WorkerPool& pool) {
  // The range is checked before the cast, so the switches below see only values inside the Op
  // range.
  if (req.op == 0 || req.op >= static_cast<uint32_t>(Op::OpCount_)) {
    pushError(rsp, badRequest("unknown operation " + std::to_string(req.op)));
    co_return;
  }
  const Op op = static_cast<Op>(req.op);
  TD_INFO(2, "request %s class \"%s\" from %s", tolv::wire::opName(req.op), req.cls.c_str(),
          client.peer.c_str());
  // Every operation, Ping included, passes this check before anything is dispatched.
  if (!permitted(req, client, rsp)) co_return;
  switch (op) {
    case Op::Ping:
      co_return;
    case Op::Refresh: {
      std::string why;
      if (!refreshAcls(&why)) pushError(rsp, makeError(TOLV_EINTERNAL, why));
      if ((req.flags & tolv::wire::kRefreshManagers) != 0) refreshManagers(rsp);
      co_return;
    }
    case Op::Subscribe:
    case Op::Unsubscribe:
      subscribeOp(req, client, rsp);
      co_return;
    case Op::GetAcl:
    case Op::SetAcl:
    case Op::GetAclSelect:
    case Op::SetAclHandle:
      aclOp(req, client, rsp);
      co_return;
    case Op::SetAcls:
      setAclsOp(req, client, rsp);
      co_return;
    default:
      break;
  }
  // Past this check handles[0] exists whenever by_handle is true, which the lookup under the lock
  // relies on.
  const bool by_handle = byHandle(op, req);
  if (by_handle && req.handles.empty()) {
    pushError(rsp, badRequest(std::string(tolv::wire::opName(req.op)) + " needs a resource handle"));
    co_return;
  }
  // Filled under the lock by profileOp and published only after the lock is released; a manager
  // class leaves it empty.
  std::vector<Message> events;
  std::shared_ptr<RmConn> rm;
  ClassInfo snapshot;
  {
    // Writes to profile classes take the state exclusively; everything else
    // shares it, so that queries of many clients run side by side.
    const bool writes =
        op == Op::Define || op == Op::Undefine || op == Op::SetAttrs || op == Op::SetClassAttrs;
    StateLock lock(st_->mutex, writes);
    ClassInfo* c = by_handle ? st_->findByHandle(req.handles[0]) : st_->find(req.cls);
    // A class outside the client's scope is answered exactly like one that does not exist.
    if (c != nullptr && !c->visibleTo(client.scope)) c = nullptr;
    if (c == nullptr) {
      if (!by_handle) {
        pushError(rsp, classNotDefined(req.cls));
        co_return;
      }
      // Validate and Undefine take several handles and answer each one: three handles of an
      // unknown class give three error items. The other handle operations answer for the first
      // handle only.
      size_t n = (op == Op::Validate || op == Op::Undefine) ? req.handles.size() : 1;
      for (size_t i = 0; i < n; ++i) {
        Item it;
        it.handle = req.handles[i];
        it.has_handle = true;
        it.error = resourceNotDefined(req.handles[i]);
        rsp->items.push_back(std::move(it));
      }
      co_return;
    }
    // A manager class may have neither attributes nor actions here; its definition queries then go
    // on to the manager checks below.
    const bool known = c->from_profile || !c->attrs.empty() || !c->actions.empty();
    if ((op == Op::QdefActions || op == Op::QdefAttrs) && known) {
      definitionsOp(*c, req, rsp);
      co_return;
    }
    if (c->from_profile) {
      profileOp(*c, req, rsp, &events);
    } else if (!c->rm) {
      pushError(rsp, managerError(TOLV_ERMNOTAVAIL, c->name));
      co_return;
    } else {
      // The shared pointer keeps the connection alive and the snapshot replaces *c, which must not
      // be touched once the lock is gone. Only these four fields are copied, so managerOp sees no
      // ACLs or resources.
      rm = c->rm;
      snapshot.name = c->name;
      snapshot.class_id = c->class_id;
      snapshot.attrs = c->attrs;
      snapshot.actions = c->actions;
    }
  }
  if (rm) co_await managerOp(snapshot, std::move(rm), req, client, rsp, pool);
  publish(events);
}

}  // namespace tolvd
