// Operations on classes that tolvd serves itself from its profile.
// Thread-safety: called with State::mutex held.
#include <unistd.h>

#include "errors.h"
#include "lv.h"
#include "selector.h"
#include "server.h"
#include "subscriptions.h"

namespace tolvd {

using tolv::wire::AttrDef;
using tolv::wire::ErrorInfo;
using tolv::wire::Item;
using tolv::wire::Message;
using tolv::wire::Op;

namespace {

// The pseudo attribute every resource has.
const AttrDef kHandleAttr{"ResourceHandle", -1, QV_RSRC_HANDLE_PTR, LV_ATTR_PERSISTENT, 0};

std::string hostName() {
  char host[256] = {0};
  gethostname(host, sizeof(host) - 1);
  return host;
}

// Looks up the named attributes of one kind (all of that kind when names is
// empty). Returns false with *err for a name the kind lacks.
bool resolve(const ClassInfo& c, const std::vector<std::string>& names, uint32_t kind,
             std::vector<const AttrDef*>* out, ErrorInfo* err) {
  if (names.empty()) {
    for (const auto& a : c.attrs)
      if (a.kind == kind) out->push_back(&a);
    return true;
  }
  for (const auto& n : names) {
    const AttrDef* d = c.findAttr(n, kind);
    if (d == nullptr && kind == LV_ATTR_PERSISTENT && n == kHandleAttr.name) d = &kHandleAttr;
    if (d == nullptr) {
      *err = attrNotDefined(c.name, n);
      return false;
    }
    out->push_back(d);
  }
  return true;
}

void fillAttrs(const std::map<std::string, qv::Value>& values, const qv_resource_handle_t* h,
               const std::vector<const AttrDef*>& defs, Item* it) {
  for (const AttrDef* d : defs) {
    tolv::wire::Attr a;
    a.name = d->name;
    a.id = d->id;
    if (d == &kHandleAttr && h != nullptr) {
      qv_value_t v;
      v.ptr_rsrc_handle = qv_handle_dup(h);
      a.value = qv::Value(QV_RSRC_HANDLE_PTR, v);
    } else {
      auto vit = values.find(d->name);
      if (vit != values.end()) a.value = vit->second;
    }
    it->attrs.push_back(std::move(a));
  }
}

Item errorItem(const ErrorInfo& e) {
  Item it;
  it.error = e;
  return it;
}

Item handleError(const qv_resource_handle_t& h, const ErrorInfo& e) {
  Item it;
  it.error = e;
  it.handle = h;
  it.has_handle = true;
  return it;
}

// Checks and converts written values: each names an attribute of one of the
// allowed kinds and has its type. Returns false with *err.
bool checkValues(const ClassInfo& c, const std::vector<tolv::wire::Attr>& attrs, uint32_t kind1,
                 uint32_t kind2, ErrorInfo* err) {
  for (const auto& a : attrs) {
    const AttrDef* d = c.findAttr(a.name, kind1);
    if (d == nullptr) d = c.findAttr(a.name, kind2);
    if (d == nullptr) {
      *err = attrNotDefined(c.name, a.name);
      return false;
    }
    if (a.value.type() != d->type) {
      *err = makeError(TOLV_EBADVALUE, "The value of attribute \"" + a.name + "\" is a " +
                                           qv_type_name(a.value.type()) + ", not a " + qv_type_name(d->type) +
                                           ".");
      return false;
    }
  }
  return true;
}

// The answer of a profile action: its outputs, in declared order, with the
// reply values of the profile (zero or empty when not given).
qv::Value actionAnswer(const ProfileAction& a) {
  qv_structured_data_t* sd = qv_sd_new(static_cast<uint32_t>(a.out.size()));
  if (sd == nullptr) return qv::Value();
  for (size_t i = 0; i < a.out.size(); ++i) {
    sd->elements[i].data_type = a.out[i].second;
    auto it = a.reply.find(a.out[i].first);
    if (it != a.reply.end()) qv_value_copy(it->second.type(), &it->second.raw(), &sd->elements[i].value);
  }
  qv_value_t v;
  v.ptr_sd = sd;
  return qv::Value(QV_SD_PTR, v);
}

}  // namespace

void Server::profileOp(ClassInfo& c, const Message& req, Message* rsp, std::vector<Message>* events) {
  const auto op = static_cast<Op>(req.op);
  ErrorInfo err;
  auto selectAll = [&](std::vector<Resource*>* out) -> bool {
    Selector sel;
    if (!sel.compile(c, req.has_select, req.select, &err)) return false;
    for (auto& r : c.resources) {
      bool m = sel.match(r, &err);
      if (err.errnum != 0) return false;
      if (m) out->push_back(&r);
    }
    return true;
  };
  // The resources a resource-level change acts on: the one the first handle
  // names, else all the select string matches. Answered: an unknown handle
  // got its own error item; Failed: err is set (also when none matched).
  enum class Targets { Found, Answered, Failed };
  auto targets = [&](std::vector<Resource*>* out) -> Targets {
    if (!req.handles.empty()) {
      Resource* r = c.findResource(req.handles[0]);
      if (r == nullptr) {
        rsp->items.push_back(handleError(req.handles[0], resourceNotDefined(req.handles[0])));
        return Targets::Answered;
      }
      out->push_back(r);
    } else if (!selectAll(out)) {
      return Targets::Failed;
    }
    if (out->empty()) {
      err = notFound(c.name);
      return Targets::Failed;
    }
    return Targets::Found;
  };
  // The profile action req.action when it is of the given kind; null with err
  // set when the class defines no such action or one of the other kind.
  auto findAction = [&](auto kind) -> const ProfileAction* {
    auto it = c.profile_actions.find(req.action);
    if (it == c.profile_actions.end()) {
      err = actionNotDefined(c.name, req.action);
      return nullptr;
    }
    if (it->second.def.kind != kind) {
      err = noSuchAction(c.name, req.action);
      return nullptr;
    }
    return &it->second;
  };
  switch (op) {
    case Op::Enumerate: {
      std::vector<Resource*> rs;
      if (!selectAll(&rs)) break;
      Item it;
      it.cls = c.name;
      for (Resource* r : rs) it.handles.push_back(r->handle);
      rsp->items.push_back(std::move(it));
      return;
    }
    case Op::QueryP:
    case Op::QueryD: {
      std::vector<const AttrDef*> defs;
      uint32_t kind = op == Op::QueryP ? LV_ATTR_PERSISTENT : LV_ATTR_DYNAMIC;
      if (!resolve(c, req.names, kind, &defs, &err)) break;
      std::vector<Resource*> rs;
      if (!selectAll(&rs)) break;
      if (rs.empty()) {
        err = notFound(c.name);
        break;
      }
      for (Resource* r : rs) {
        Item it;
        it.handle = r->handle;
        it.has_handle = true;
        fillAttrs(r->values, &r->handle, defs, &it);
        rsp->items.push_back(std::move(it));
      }
      return;
    }
    case Op::QueryPHandle:
    case Op::QueryDHandle: {
      const qv_resource_handle_t& h = req.handles.at(0);
      Resource* r = c.findResource(h);
      if (r == nullptr) {
        rsp->items.push_back(handleError(h, resourceNotDefined(h)));
        return;
      }
      std::vector<const AttrDef*> defs;
      uint32_t kind = op == Op::QueryPHandle ? LV_ATTR_PERSISTENT : LV_ATTR_DYNAMIC;
      if (!resolve(c, req.names, kind, &defs, &err)) {
        rsp->items.push_back(handleError(h, err));
        return;
      }
      Item it;
      it.handle = h;
      it.has_handle = true;
      fillAttrs(r->values, &r->handle, defs, &it);
      rsp->items.push_back(std::move(it));
      return;
    }
    case Op::QueryClassP:
    case Op::QueryClassD: {
      std::vector<const AttrDef*> defs;
      uint32_t kind = op == Op::QueryClassP ? LV_ATTR_CLASS_PERSISTENT : LV_ATTR_CLASS_DYNAMIC;
      if (!resolve(c, req.names, kind, &defs, &err)) break;
      Item it;
      fillAttrs(c.class_values, nullptr, defs, &it);
      rsp->items.push_back(std::move(it));
      return;
    }
    case Op::Define: {
      if (!checkValues(c, req.attrs, LV_ATTR_PERSISTENT, LV_ATTR_DYNAMIC, &err)) break;
      Resource r;
      qv_make_handle(&r.handle, c.class_id, st_->node_id, c.next_serial++,
                     static_cast<uint32_t>(time(nullptr)));
      for (const auto& a : req.attrs) r.values[a.name] = a.value;
      r.acl = c.initial_acl;  // a new resource starts with the initial ACL
      r.has_acl = true;
      Item it;
      it.handle = r.handle;
      it.has_handle = true;
      c.resources.push_back(std::move(r));
      subs_->fromProfileChange(c, &c.resources.back(), LV_EVENT_DEFINED, {}, events);
      rsp->items.push_back(std::move(it));
      return;
    }
    case Op::Undefine: {
      for (const auto& h : req.handles) {
        Resource* r = c.findResource(h);
        if (r == nullptr) {
          rsp->items.push_back(handleError(h, resourceNotDefined(h)));
          continue;
        }
        subs_->fromProfileChange(c, r, LV_EVENT_UNDEFINED, {}, events);
        c.resources.erase(c.resources.begin() + (r - c.resources.data()));
        Item it;
        it.handle = h;
        it.has_handle = true;
        rsp->items.push_back(std::move(it));
      }
      return;
    }
    case Op::Validate: {
      for (const auto& h : req.handles) {
        Item it;
        it.handle = h;
        it.has_handle = true;
        if (c.findResource(h) == nullptr) it.error = resourceNotDefined(h);
        rsp->items.push_back(std::move(it));
      }
      return;
    }
    case Op::SetAttrs: {
      if (!checkValues(c, req.attrs, LV_ATTR_PERSISTENT, LV_ATTR_DYNAMIC, &err)) break;
      std::vector<Resource*> rs;
      const Targets found = targets(&rs);
      if (found == Targets::Answered) return;
      if (found == Targets::Failed) break;
      std::vector<std::string> changed;
      for (const auto& a : req.attrs) changed.push_back(a.name);
      for (Resource* r : rs) {
        for (const auto& a : req.attrs) r->values[a.name] = a.value;
        subs_->fromProfileChange(c, r, LV_EVENT_ATTRS, changed, events);
        Item it;
        it.handle = r->handle;
        it.has_handle = true;
        rsp->items.push_back(std::move(it));
      }
      return;
    }
    case Op::SetClassAttrs: {
      if (!checkValues(c, req.attrs, LV_ATTR_CLASS_PERSISTENT, LV_ATTR_CLASS_DYNAMIC, &err)) break;
      std::vector<std::string> changed;
      for (const auto& a : req.attrs) {
        c.class_values[a.name] = a.value;
        changed.push_back(a.name);
      }
      subs_->fromProfileChange(c, nullptr, LV_EVENT_ATTRS, changed, events);
      rsp->items.push_back(Item());
      return;
    }
    case Op::ClassAction: {
      const ProfileAction* action = findAction(LV_ACTION_KIND_CLASS);
      if (action == nullptr) break;
      Item item;
      item.cls = c.name;
      item.node_name = hostName();
      item.data.push_back(actionAnswer(*action));
      rsp->items.push_back(std::move(item));
      return;
    }
    case Op::ResAction: {
      const ProfileAction* action = findAction(LV_ACTION_KIND_RESOURCE);
      if (action == nullptr) break;
      std::vector<Resource*> rs;
      const Targets found = targets(&rs);
      if (found == Targets::Answered) return;
      if (found == Targets::Failed) break;
      for (Resource* r : rs) {
        Item item;
        item.handle = r->handle;
        item.has_handle = true;
        item.data.push_back(actionAnswer(*action));
        rsp->items.push_back(std::move(item));
      }
      return;
    }
    default:
      err = makeError(TOLV_EBADARG, std::string("operation ") + tolv::wire::opName(req.op) +
                                        " does not apply to the class");
      break;
  }
  rsp->items.push_back(errorItem(err));
}

}  // namespace tolvd
