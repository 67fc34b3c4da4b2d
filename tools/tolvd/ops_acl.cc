// ACL reads and writes: the class ACL, the resource initial and shared ACLs
// and each resource's own ACL, stored by tolvd as opaque byte strings (their
// byte form belongs to the ACL library). A resource without an ACL of its own
// answers with the class's initial ACL, which it got when it was defined.
// Thread-safety: any connection thread; takes State::mutex, never across a
// call to a manager.
#include <cstdint>
#include <set>
#include <string>

#include "acl_store.h"
#include "errors.h"
#include "lv.h"
#include "rm_link.h"
#include "selector.h"
#include "server.h"
#include "state_lock.h"

namespace tolvd {

using tolv::wire::ErrorInfo;
using tolv::wire::Item;
using tolv::wire::Message;
using tolv::wire::Op;

namespace {

Acl* classLevelAcl(ClassInfo& c, uint32_t type) {
  switch (type) {
    case LV_ACL_TYPE_CLASS:
      return &c.class_acl;
    case LV_ACL_TYPE_RESOURCE_INITIAL:
      return &c.initial_acl;
    case LV_ACL_TYPE_RESOURCE_SHARED:
      return &c.shared_acl;
    default:
      return nullptr;
  }
}

void putAcl(const Acl& a, Item* it) {
  it->acl_flags = a.flags;
  it->has_acl = a.present;
  if (a.present) it->acl = a.data;
}

void assignAcl(Acl* target, uint32_t flags, const std::string& data) {
  target->flags = flags;
  target->data = data;
  target->present = !data.empty() || flags != 0;
}

// Writes acl to *target and stores every ACL; when the store fails the old
// value comes back and the error is the answer.
bool writeAcl(const State& st, Acl* target, const Message& req, ErrorInfo* err) REQUIRES_SHARED(st.mutex) {
  Acl old = *target;
  assignAcl(target, req.acl_flags, req.acl);
  std::string why;
  if (saveAcls(st, &why)) return true;
  *target = std::move(old);
  TD_ERR("ACL not written: %s", why.c_str());
  *err = makeError(TOLV_EINTERNAL, "the ACL could not be stored: " + why);
  return false;
}

Item errorItem(const std::string& cls, const ErrorInfo& e) {
  Item it;
  it.cls = cls;
  it.error = e;
  return it;
}

// The answer when the request names no class the session sees: for
// SetAclHandle the handle's error item.
void answerNoClass(const Message& req, Op op, Message* rsp) {
  if (op == Op::SetAclHandle && !req.handles.empty()) {
    Item it;
    it.handle = req.handles[0];
    it.has_handle = true;
    it.error = resourceNotDefined(req.handles[0]);
    rsp->items.push_back(std::move(it));
    return;
  }
  rsp->items.push_back(errorItem(req.cls, op == Op::SetAclHandle ? badRequest("SetAclHandle needs a handle")
                                                                 : classNotDefined(req.cls)));
}

// GetAcl and SetAcl: the class ACL or the resource initial or shared ACL.
void classLevelOp(const State& st, ClassInfo& c, Op op, const Message& req, const ClientConn& client,
                  Message* rsp) REQUIRES_SHARED(st.mutex) {
  Acl* a = classLevelAcl(c, req.acl_type);
  if (a == nullptr) {
    rsp->items.push_back(errorItem(
        c.name, badRequest("ACL type " + std::to_string(req.acl_type) + " is not a class-level ACL")));
    return;
  }
  Item it;
  it.cls = c.name;
  it.acl_type = req.acl_type;
  if (op == Op::GetAcl) {
    putAcl(*a, &it);
  } else if (writeAcl(st, a, req, &it.error)) {
    TD_INFO(1, "ACL type %u of class %s set by %s (%zu bytes, flags 0x%x)", req.acl_type, c.name.c_str(),
            client.peer.c_str(), req.acl.size(), req.acl_flags);
  }
  rsp->items.push_back(std::move(it));
}

// The item of a resource's own ACL.
Item resourceItem(const std::string& cls, const qv_resource_handle_t& h) {
  Item it;
  it.cls = cls;
  it.handle = h;
  it.has_handle = true;
  it.acl_type = LV_ACL_TYPE_RESOURCE;
  return it;
}

// SetAclHandle on a resource of a profile class.
void profileSetAcl(const State& st, ClassInfo& c, const Message& req, Message* rsp)
    REQUIRES_SHARED(st.mutex) {
  Resource* r = c.findResource(req.handles[0]);
  Item it = resourceItem(c.name, req.handles[0]);
  if (r == nullptr) {
    it.error = resourceNotDefined(req.handles[0]);
  } else {
    bool had = r->has_acl;
    r->has_acl = true;
    if (!writeAcl(st, &r->acl, req, &it.error)) r->has_acl = had;
  }
  rsp->items.push_back(std::move(it));
}

// GetAclSelect on a profile class: the ACL of each resource the select
// string matches.
void profileGetAcls(const ClassInfo& c, const Message& req, Message* rsp) {
  Selector sel;
  ErrorInfo err;
  if (!sel.compile(c, req.has_select, req.select, &err)) {
    rsp->items.push_back(errorItem(c.name, err));
    return;
  }
  for (const auto& r : c.resources) {
    bool m = sel.match(r, &err);
    if (err.errnum != 0) {
      rsp->items.clear();
      rsp->items.push_back(errorItem(c.name, err));
      return;
    }
    if (!m) continue;
    Item it = resourceItem(c.name, r.handle);
    putAcl(r.has_acl ? r.acl : c.initial_acl, &it);
    rsp->items.push_back(std::move(it));
  }
  if (rsp->items.empty()) rsp->items.push_back(errorItem(c.name, notFound(c.name)));
}

// Asks the manager which of the resources the request names exist: the
// handle of SetAclHandle, or those its select string matches. Returns false
// when the answer is an error (then in rsp).
bool managerResources(Server& server, RmConn& rm, const std::string& cls, Op op, const Message& req,
                      const ClientConn& client, std::vector<qv_resource_handle_t>* hs, Message* rsp) {
  Message m, out;
  m.cls = cls;
  m.name = client.sec_mech;
  if (op == Op::SetAclHandle) {
    m.op = static_cast<uint32_t>(tolv::RmRequestKind::ValidateHandles);
    m.handles.push_back(req.handles[0]);
  } else {
    bool sel = req.has_select && req.select.find_first_not_of(" \t") != std::string::npos;
    m.op = static_cast<uint32_t>(sel ? tolv::RmRequestKind::EnumerateSelect : tolv::RmRequestKind::Enumerate);
    m.has_select = sel;
    m.select = req.select;
  }
  int e = server.rmCall(rm, std::move(m), &out);
  if (e != 0) {
    rsp->items.push_back(errorItem(cls, managerError(e, cls)));
    return false;
  }
  for (const auto& ri : out.items) {
    if (ri.error.errnum != 0) {
      Item it = errorItem(cls, ri.error);
      it.handle = ri.handle;
      it.has_handle = ri.has_handle;
      rsp->items.push_back(std::move(it));
      return false;
    }
    if (ri.has_handle) hs->push_back(ri.handle);
    for (const auto& h : ri.handles) hs->push_back(h);
  }
  return true;
}

// SetAclHandle on a resource of a manager class, which tolvd keeps.
void managerSetAcl(const State& st, ClassInfo& c, const Message& req, Message* rsp)
    REQUIRES_SHARED(st.mutex) {
  Item it;
  std::string key = handleText(req.handles[0]);
  bool had = c.rm_acls.count(key) != 0;
  if (!writeAcl(st, &c.rm_acls[key], req, &it.error) && !had) c.rm_acls.erase(key);
  it.cls = c.name;
  it.handle = req.handles[0];
  it.has_handle = true;
  it.acl_type = LV_ACL_TYPE_RESOURCE;
  rsp->items.push_back(std::move(it));
}

// GetAclSelect on a manager class: the ACL of each resource in hs.
void managerGetAcls(const ClassInfo& c, const std::vector<qv_resource_handle_t>& hs, Message* rsp) {
  for (const auto& h : hs) {
    Item it = resourceItem(c.name, h);
    auto f = c.rm_acls.find(handleText(h));
    putAcl(f != c.rm_acls.end() ? f->second : c.initial_acl, &it);
    rsp->items.push_back(std::move(it));
  }
  if (rsp->items.empty()) rsp->items.push_back(errorItem(c.name, notFound(c.name)));
}

// ---- SetAcls: several ACLs of one class, written and stored at once ----

// A set of a batch that is not a class-level ACL without a handle nor a
// resource ACL with one; or no sets, or too many.
bool batchShape(const Message& req, size_t* at, ErrorInfo* why) {
  if (req.items.empty() || req.items.size() > LV_ACL_SET_MAX) {
    *at = SIZE_MAX;
    *why = badRequest("SetAcls needs 1 to " + std::to_string(LV_ACL_SET_MAX) + " ACLs");
    return false;
  }
  for (size_t i = 0; i < req.items.size(); ++i) {
    const Item& in = req.items[i];
    const bool resource = in.acl_type == LV_ACL_TYPE_RESOURCE;
    if (resource != in.has_handle || (!resource && in.acl_type > LV_ACL_TYPE_CLASS)) {
      *at = i;
      *why = badRequest("ACL " + std::to_string(i) + " of SetAcls: type " + std::to_string(in.acl_type) +
                        (in.has_handle ? " with" : " without") + " a handle");
      return false;
    }
  }
  return true;
}

// The answer item of one set (its error still empty).
Item batchItem(const std::string& cls, const Item& in) {
  Item it;
  it.cls = cls;
  it.acl_type = in.acl_type;
  if (in.has_handle) {
    it.handle = in.handle;
    it.has_handle = true;
  }
  return it;
}

// The answer of a batch of which nothing was written: the set at fault
// (SIZE_MAX: the whole batch) with why, every other set "not written".
void refuseBatch(const std::string& cls, const Message& req, size_t at, const ErrorInfo& why, Message* rsp) {
  if (req.items.empty()) rsp->items.push_back(errorItem(cls, why));
  for (size_t i = 0; i < req.items.size(); ++i) {
    Item it = batchItem(cls, req.items[i]);
    it.error = at == SIZE_MAX || i == at
                   ? why
                   : makeError(TOLV_EINTERNAL,
                               "not written: ACL " + std::to_string(at) + " of the batch was refused");
    rsp->items.push_back(std::move(it));
  }
}

// Asks the manager of cls which of the handles exist (*known: their text).
// False when it cannot tell; then *why.
bool managerKnows(Server& server, RmConn& rm, const std::string& cls,
                  const std::vector<qv_resource_handle_t>& hs, const ClientConn& client,
                  std::set<std::string>* known, ErrorInfo* why) {
  Message m, out;
  m.cls = cls;
  m.name = client.sec_mech;
  m.op = static_cast<uint32_t>(tolv::RmRequestKind::ValidateHandles);
  m.handles = hs;
  if (int e = server.rmCall(rm, std::move(m), &out); e != 0) {
    *why = managerError(e, cls);
    return false;
  }
  for (const auto& ri : out.items)
    if (ri.error.errnum == 0 && ri.has_handle) known->insert(handleText(ri.handle));
  return true;
}

// One set bound to the ACL it replaces, with what to restore.
struct BoundSet {
  Acl* target = nullptr;
  Acl old;
  Resource* resource = nullptr;  // a profile resource: its has_acl is restored too
  bool had_acl = false;
  std::string created;  // a manager resource's entry that the write made
};

// The first set of req whose ACL c does not have (a resource not of c or
// not defined); SIZE_MAX when every set has one.
size_t unboundSet(State& st, ClassInfo& c, const Message& req, const std::set<std::string>& known)
    REQUIRES_SHARED(st.mutex) {
  for (size_t i = 0; i < req.items.size(); ++i) {
    const Item& in = req.items[i];
    if (!in.has_handle) continue;
    if (st.findByHandle(in.handle) != &c) return i;
    if (c.from_profile ? c.findResource(in.handle) == nullptr : known.count(handleText(in.handle)) == 0)
      return i;
  }
  return SIZE_MAX;
}

// Gives back what the bound sets replaced, the last first (a set may name
// an ACL an earlier one wrote).
void restoreSets(ClassInfo& c, std::vector<BoundSet>& bound) {
  for (auto b = bound.rbegin(); b != bound.rend(); ++b) {
    if (!b->created.empty()) {
      c.rm_acls.erase(b->created);
      continue;
    }
    *b->target = std::move(b->old);
    if (b->resource != nullptr) b->resource->has_acl = b->had_acl;
  }
}

// Writes every set of req into c and stores the ACLs once; when the store
// fails every ACL is as it was. REQUIRES: unboundSet gave SIZE_MAX.
bool writeSets(State& st, ClassInfo& c, const Message& req, ErrorInfo* err) REQUIRES(st.mutex) {
  std::vector<BoundSet> bound(req.items.size());
  for (size_t i = 0; i < req.items.size(); ++i) {
    const Item& in = req.items[i];
    BoundSet& b = bound[i];
    if (!in.has_handle) {
      b.target = classLevelAcl(c, in.acl_type);
    } else if (c.from_profile) {
      b.resource = c.findResource(in.handle);
      b.had_acl = b.resource->has_acl;
      b.resource->has_acl = true;
      b.target = &b.resource->acl;
    } else {
      std::string key = handleText(in.handle);
      if (c.rm_acls.count(key) == 0) b.created = key;
      b.target = &c.rm_acls[key];
    }
    b.old = *b.target;
    assignAcl(b.target, in.acl_flags, in.acl);
  }
  std::string why;
  if (saveAcls(st, &why)) return true;
  restoreSets(c, bound);
  TD_ERR("ACLs not written: %s", why.c_str());
  *err = makeError(TOLV_EINTERNAL, "the ACLs could not be stored: " + why);
  return false;
}

}  // namespace

void Server::aclOp(const Message& req, ClientConn& client, Message* rsp) {
  const Op op = static_cast<Op>(req.op);
  const bool writes = op == Op::SetAcl || op == Op::SetAclHandle;
  std::shared_ptr<RmConn> rm;
  std::string cls;
  {
    StateLock lock(st_->mutex, writes);
    ClassInfo* c = op == Op::SetAclHandle
                       ? (req.handles.empty() ? nullptr : st_->findByHandle(req.handles[0]))
                       : st_->find(req.cls);
    if (c != nullptr && !c->visibleTo(client.scope)) c = nullptr;
    if (c == nullptr) {
      answerNoClass(req, op, rsp);
      return;
    }
    cls = c->name;
    if (op == Op::GetAcl || op == Op::SetAcl) {
      classLevelOp(*st_, *c, op, req, client, rsp);
      return;
    }
    if (c->from_profile) {
      if (op == Op::SetAclHandle)
        profileSetAcl(*st_, *c, req, rsp);
      else
        profileGetAcls(*c, req, rsp);
      return;
    }
    rm = c->rm;
    if (!rm) {
      rsp->items.push_back(errorItem(cls, managerError(TOLV_ERMNOTAVAIL, cls)));
      return;
    }
  }
  // Manager classes: the manager knows which resources exist; tolvd keeps
  // their ACLs.
  std::vector<qv_resource_handle_t> hs;
  if (!managerResources(*this, *rm, cls, op, req, client, &hs, rsp)) return;
  StateLock lock(st_->mutex, writes);
  ClassInfo* c = st_->find(cls);
  if (c == nullptr) {
    rsp->items.push_back(errorItem(cls, classNotDefined(cls)));
    return;
  }
  if (op == Op::SetAclHandle)
    managerSetAcl(*st_, *c, req, rsp);
  else
    managerGetAcls(*c, hs, rsp);
}

}  // namespace tolvd

namespace tolvd {

void Server::setAclsOp(const Message& req, ClientConn& client, Message* rsp) {
  size_t at = 0;
  ErrorInfo why;
  if (!batchShape(req, &at, &why)) {
    refuseBatch(req.cls, req, at, why, rsp);
    return;
  }
  std::vector<qv_resource_handle_t> handles;
  for (const auto& in : req.items)
    if (in.has_handle) handles.push_back(in.handle);
  std::shared_ptr<RmConn> rm;
  {
    StateLock lock(st_->mutex, false);
    ClassInfo* c = st_->find(req.cls);
    if (c == nullptr || !c->visibleTo(client.scope)) {
      rsp->items.push_back(errorItem(req.cls, classNotDefined(req.cls)));
      return;
    }
    if (!c->from_profile && !handles.empty()) {
      rm = c->rm;
      if (!rm) {
        refuseBatch(req.cls, req, SIZE_MAX, managerError(TOLV_ERMNOTAVAIL, req.cls), rsp);
        return;
      }
    }
  }
  // Manager classes: the manager knows which resources exist.
  std::set<std::string> known;
  if (rm && !managerKnows(*this, *rm, req.cls, handles, client, &known, &why)) {
    refuseBatch(req.cls, req, SIZE_MAX, why, rsp);
    return;
  }
  qv::WriterLock lock(st_->mutex);
  ClassInfo* c = st_->find(req.cls);
  if (c == nullptr || !c->visibleTo(client.scope)) {
    rsp->items.push_back(errorItem(req.cls, classNotDefined(req.cls)));
    return;
  }
  at = unboundSet(*st_, *c, req, known);
  if (at != SIZE_MAX) {
    refuseBatch(c->name, req, at, resourceNotDefined(req.items[at].handle), rsp);
    return;
  }
  if (!writeSets(*st_, *c, req, &why)) {
    refuseBatch(c->name, req, SIZE_MAX, why, rsp);
    return;
  }
  TD_INFO(1, "%zu ACLs of class %s set by %s", req.items.size(), c->name.c_str(), client.peer.c_str());
  for (const auto& in : req.items) rsp->items.push_back(batchItem(c->name, in));
}

}  // namespace tolvd
