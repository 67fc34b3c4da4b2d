// Access checks of client requests: the ACL file first, then the class ACL
// (class operations) or the ACLs of the resources a request reaches.
// Thread-safety: any connection thread; takes State::mutex shared, which
// also guards the ACL file's rules.
#include "access.h"

#include <algorithm>

#include "acl_rules.h"
#include "errors.h"
#include "lv.h"
#include "sec_acl.h"
#include "selector.h"
#include "server.h"
#include "state_lock.h"

namespace tolvd {

using tolv::wire::Message;
using tolv::wire::Op;

Need needOf(const Message& req) {
  auto cls = [](bool write, uint32_t bit) { return Need{true, true, write, bit}; };
  auto res = [](bool write, uint32_t bit) { return Need{true, false, write, bit}; };
  switch (static_cast<Op>(req.op)) {
    case Op::Enumerate:
      return cls(false, kPermList);
    case Op::QueryP:
    case Op::QueryD:
    case Op::QueryPHandle:
    case Op::QueryDHandle:
    case Op::GetAclSelect:
      return res(false, kPermRead);
    case Op::QueryClassP:
    case Op::QueryClassD:
    case Op::GetAcl:
      return cls(false, kPermRead);
    case Op::Define:
      return cls(true, kPermDefine);
    case Op::Undefine:
      return res(true, kPermDefine);
    case Op::Validate:
      return res(false, kPermList);
    case Op::SetAttrs:
      return res(true, kPermWrite);
    case Op::SetClassAttrs:
      return cls(true, kPermClassWrite);
    case Op::ClassAction:
      return cls(true, kPermExecute);
    case Op::ResAction:
      return res(true, kPermExecute);
    case Op::QdefActions:
    case Op::QdefAttrs:
      return cls(false, kPermQueryDef);
    case Op::SetAcl:
      return cls(true, kPermAdminister);
    case Op::SetAclHandle:
      return res(true, kPermAdminister);
    case Op::SetAcls:  // its class-level part; permitted() checks each part as its single write
      return cls(true, kPermAdminister);
    case Op::Refresh:
      return cls(true, 0);
    case Op::Subscribe:
      return (req.flags & 2u) != 0 ? cls(false, kPermEvents) : res(false, kPermEvents);
    default:
      return Need{};
  }
}

namespace {

bool restricts(const Acl& a) { return a.present && !a.data.empty(); }

// The ACL that decides for a resource whose own ACL is own (null: none).
const Acl& effective(const ClassInfo& c, const Acl* own) {
  const Acl& a = own != nullptr ? *own : c.initial_acl;
  return (a.flags & LV_ACL_USE_RESOURCE_SHARED) != 0 ? c.shared_acl : a;
}

// The names a stored ACL entry may give id's rights under.
std::vector<const char*> aclNames(const Identity& id) {
  std::vector<const char*> n;
  n.reserve(id.names.size() + 1);
  if (id.authenticated)
    for (const auto& name : id.names) n.push_back(name.c_str());
  n.push_back(kAnyone);
  return n;
}

bool storedAllows(const Acl& a, const std::vector<const char*>& names, uint32_t bit) {
  if (!restricts(a)) return true;
  uint32_t mask = 0;
  if (sec_acl_mask_for(a.data.data(), static_cast<uint32_t>(a.data.size()), names.data(),
                       static_cast<uint32_t>(names.size()), &mask) != SEC_S_OK) {
    TD_ERR("a stored ACL does not decode; it grants nothing");
    return false;
  }
  return (mask & bit) != 0;
}

// The decisions of one request's stored ACLs: resources that share an ACL
// (most use their class's initial one) decode it once. Only the first few
// ACLs are kept, so a class of many resources with ACLs of their own costs
// one decode each and no long search.
class Decisions {
 public:
  Decisions(const std::vector<const char*>& names, uint32_t bit) : names_(names), bit_(bit) {}
  bool allows(const Acl& a) {
    for (const auto& [acl, ok] : seen_)
      if (acl == &a) return ok;
    const bool ok = storedAllows(a, names_, bit_);
    if (seen_.size() < kKept) seen_.emplace_back(&a, ok);
    return ok;
  }

 private:
  static constexpr size_t kKept = 8;
  const std::vector<const char*>& names_;
  const uint32_t bit_;
  std::vector<std::pair<const Acl*, bool>> seen_;
};

bool byHandles(Op op, const Message& req) {
  switch (op) {
    case Op::QueryPHandle:
    case Op::QueryDHandle:
    case Op::Undefine:
    case Op::Validate:
    case Op::SetAclHandle:
      return true;
    case Op::SetAttrs:
    case Op::ResAction:
      return !req.handles.empty();
    default:
      return false;
  }
}

// The stored ACLs of every resource that req reaches in c.
bool resourcesAllow(ClassInfo& c, const Message& req, const std::vector<const char*>& names, uint32_t bit) {
  const Op op = static_cast<Op>(req.op);
  Decisions d(names, bit);
  if (byHandles(op, req)) {
    for (const auto& h : req.handles) {
      if (c.from_profile) {
        Resource* r = c.findResource(h);
        if (r == nullptr) continue;  // the operation answers "not defined"
        if (!d.allows(effective(c, r->has_acl ? &r->acl : nullptr))) return false;
      } else {
        auto f = c.rm_acls.find(handleText(h));
        if (!d.allows(effective(c, f != c.rm_acls.end() ? &f->second : nullptr))) return false;
      }
    }
    return true;
  }
  if (!c.from_profile) {
    // The manager selects; before its answer every ACL of the class that a
    // selected resource could have must allow.
    if (!d.allows(effective(c, nullptr))) return false;
    for (const auto& [key, a] : c.rm_acls)
      if (!d.allows(effective(c, &a))) return false;
    return true;
  }
  // Which resources the select string reaches matters only when the ACL of
  // one of them refuses: then only those are matched against it.
  std::vector<const Resource*> refused;
  for (const auto& r : c.resources)
    if (!d.allows(effective(c, r.has_acl ? &r.acl : nullptr))) refused.push_back(&r);
  if (refused.empty()) return true;
  Selector sel;
  tolv::wire::ErrorInfo err;
  if (!sel.compile(c, req.has_select, req.select, &err)) return true;  // the operation answers the error
  for (const Resource* r : refused)
    if (sel.match(*r, &err)) return false;
  return true;
}

}  // namespace

bool Server::permitted(const Message& req, const ClientConn& client, Message* rsp) {
  if (client.identity.local_root) return true;
  const Op op = static_cast<Op>(req.op);
  if (op == Op::SetAcls) {
    // A batch may do what its single writes may: the class-level ACLs as
    // one SetAcl, the resource ACLs as a SetAclHandle of every handle.
    Message whole, each;
    whole.op = static_cast<uint32_t>(Op::SetAcl);
    whole.cls = req.cls;
    each.op = static_cast<uint32_t>(Op::SetAclHandle);
    each.cls = req.cls;
    bool class_level = false;
    for (const auto& it : req.items) {
      if (it.has_handle)
        each.handles.push_back(it.handle);
      else
        class_level = true;
    }
    return (!class_level || permitted(whole, client, rsp)) &&
           (each.handles.empty() || permitted(each, client, rsp));
  }
  const Need need = needOf(req);
  if (!need.checked) return true;
  std::string cls = op == Op::Refresh ? "DEFAULT" : req.cls;
  bool allowed = true;
  {
    StateLock lock(st_->mutex, false);
    ClassInfo* c = nullptr;
    if (op != Op::Refresh) {
      c = byHandles(op, req) && !req.handles.empty() ? st_->findByHandle(req.handles[0]) : st_->find(req.cls);
      if (c != nullptr && !c->visibleTo(client.scope)) c = nullptr;
      if (c == nullptr) return true;  // the operation answers "not defined"
      cls = c->name;
    }
    // The file's rules are swapped under the state lock, so the shared
    // hold taken here serves both.
    allowed = fileAllows(*rules_, cls, client.identity, need.class_level, need.write);
    if (allowed && c != nullptr && need.bit != 0) {
      const std::vector<const char*> names = aclNames(client.identity);
      allowed = need.class_level ? storedAllows(c->class_acl, names, need.bit)
                                 : resourcesAllow(*c, req, names, need.bit);
    }
  }
  if (allowed) return true;
  const std::string who = client.identity.text();
  TD_ERR("access denied: %s may not %s class %s (session from %s)", who.c_str(), tolv::wire::opName(req.op),
         cls.c_str(), client.peer.c_str());
  tolv::wire::Item it;
  it.cls = cls;
  it.error = makeError(TOLV_EACCESS,
                       "access denied: " + who + " may not " + tolv::wire::opName(req.op) + " class " + cls);
  rsp->items.push_back(std::move(it));
  return false;
}

}  // namespace tolvd
