// Operations on classes that tolvd serves itself from its profile.
// Thread-safety: called with State::mutex held.
#include <unistd.h>

#include "errors.h"
#include "lv.h"
#include "row_limit.h"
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

// One request on one profile class, with the steps each operation shares.
// Each operation returns true when its items are in the response, false
// with err set for the one error item the request gets.
class ProfileCall {
 public:
  ProfileCall(ClassInfo& c, const Message& req, Message* rsp, std::vector<Message>* events,
              Subscriptions& subs, uint64_t node_id)
      : c_(c), req_(req), rsp_(rsp), events_(events), subs_(subs), node_id_(node_id) {}

  bool enumerate();
  bool query(uint32_t kind);
  bool queryHandle(uint32_t kind);
  bool queryClass(uint32_t kind);
  bool define();
  bool undefine();
  bool validate();
  bool setAttrs();
  bool setClassAttrs();
  bool classAction();
  bool resAction();

  ErrorInfo err;

 private:
  // The resources the select string matches (all without one).
  bool selectAll(std::vector<Resource*>* out);
  // The resources a resource-level change acts on: the one the first handle
  // names, else all the select string matches. Answered: an unknown handle
  // got its own error item; Failed: err is set (also when none matched).
  enum class Targets { Found, Answered, Failed };
  Targets targets(std::vector<Resource*>* out);
  // The profile action req.action when it is of the given kind; null with err
  // set when the class defines no such action or one of the other kind.
  const ProfileAction* findAction(uint32_t kind);

  ClassInfo& c_;
  const Message& req_;
  Message* rsp_;
  std::vector<Message>* events_;
  Subscriptions& subs_;
  uint64_t node_id_;
};

bool ProfileCall::selectAll(std::vector<Resource*>* out) {
  Selector sel;
  if (!sel.compile(c_, req_.has_select, req_.select, &err)) return false;
  for (auto& r : c_.resources) {
    bool m = sel.match(r, &err);
    if (err.errnum != 0) return false;
    if (m) out->push_back(&r);
  }
  return true;
}

ProfileCall::Targets ProfileCall::targets(std::vector<Resource*>* out) {
  if (!req_.handles.empty()) {
    Resource* r = c_.findResource(req_.handles[0]);
    if (r == nullptr) {
      rsp_->items.push_back(handleError(req_.handles[0], resourceNotDefined(req_.handles[0])));
      return Targets::Answered;
    }
    out->push_back(r);
  } else if (!selectAll(out)) {
    return Targets::Failed;
  }
  if (out->empty()) {
    err = notFound(c_.name);
    return Targets::Failed;
  }
  return Targets::Found;
}

const ProfileAction* ProfileCall::findAction(uint32_t kind) {
  auto it = c_.profile_actions.find(req_.action);
  if (it == c_.profile_actions.end()) {
    err = actionNotDefined(c_.name, req_.action);
    return nullptr;
  }
  if (it->second.def.kind != kind) {
    err = noSuchAction(c_.name, req_.action);
    return nullptr;
  }
  return &it->second;
}

bool ProfileCall::enumerate() {
  std::vector<Resource*> rs;
  if (!selectAll(&rs)) return false;
  Item it;
  it.cls = c_.name;
  for (Resource* r : rs) it.handles.push_back(r->handle);
  rsp_->items.push_back(std::move(it));
  return true;
}

bool ProfileCall::query(uint32_t kind) {
  std::vector<const AttrDef*> defs;
  if (!resolve(c_, req_.names, kind, &defs, &err)) return false;
  std::vector<Resource*> rs;
  if (!selectAll(&rs)) return false;
  if (rs.empty()) {
    err = notFound(c_.name);
    return false;
  }
  for (Resource* r : rs) {
    Item it;
    it.handle = r->handle;
    it.has_handle = true;
    fillAttrs(r->values, &r->handle, defs, &it);
    rsp_->items.push_back(std::move(it));
  }
  return true;
}

bool ProfileCall::queryHandle(uint32_t kind) {
  const qv_resource_handle_t& h = req_.handles.at(0);
  Resource* r = c_.findResource(h);
  if (r == nullptr) {
    rsp_->items.push_back(handleError(h, resourceNotDefined(h)));
    return true;
  }
  std::vector<const AttrDef*> defs;
  if (!resolve(c_, req_.names, kind, &defs, &err)) {
    rsp_->items.push_back(handleError(h, err));
    return true;
  }
  Item it;
  it.handle = h;
  it.has_handle = true;
  fillAttrs(r->values, &r->handle, defs, &it);
  rsp_->items.push_back(std::move(it));
  return true;
}

bool ProfileCall::queryClass(uint32_t kind) {
  std::vector<const AttrDef*> defs;
  if (!resolve(c_, req_.names, kind, &defs, &err)) return false;
  Item it;
  fillAttrs(c_.class_values, nullptr, defs, &it);
  rsp_->items.push_back(std::move(it));
  return true;
}

bool ProfileCall::define() {
  if (!checkValues(c_, req_.attrs, LV_ATTR_PERSISTENT, LV_ATTR_DYNAMIC, &err)) return false;
  if (size_t bytes = rowBytes({}, req_.attrs); bytes > kMaxRowBytes) {
    err = rowTooLarge(bytes);
    return false;
  }
  Resource r;
  qv_make_handle(&r.handle, c_.class_id, node_id_, c_.next_serial++, static_cast<uint32_t>(time(nullptr)));
  for (const auto& a : req_.attrs) r.values[a.name] = a.value;
  r.acl = c_.initial_acl;  // a new resource starts with the initial ACL
  r.has_acl = true;
  Item it;
  it.handle = r.handle;
  it.has_handle = true;
  c_.resources.push_back(std::move(r));
  subs_.fromProfileChange(c_, &c_.resources.back(), LV_EVENT_DEFINED, {}, events_);
  rsp_->items.push_back(std::move(it));
  return true;
}

bool ProfileCall::undefine() {
  for (const auto& h : req_.handles) {
    Resource* r = c_.findResource(h);
    if (r == nullptr) {
      rsp_->items.push_back(handleError(h, resourceNotDefined(h)));
      continue;
    }
    subs_.fromProfileChange(c_, r, LV_EVENT_UNDEFINED, {}, events_);
    c_.resources.erase(c_.resources.begin() + (r - c_.resources.data()));
    Item it;
    it.handle = h;
    it.has_handle = true;
    rsp_->items.push_back(std::move(it));
  }
  return true;
}

bool ProfileCall::validate() {
  for (const auto& h : req_.handles) {
    Item it;
    it.handle = h;
    it.has_handle = true;
    if (c_.findResource(h) == nullptr) it.error = resourceNotDefined(h);
    rsp_->items.push_back(std::move(it));
  }
  return true;
}

bool ProfileCall::setAttrs() {
  if (!checkValues(c_, req_.attrs, LV_ATTR_PERSISTENT, LV_ATTR_DYNAMIC, &err)) return false;
  std::vector<Resource*> rs;
  const Targets found = targets(&rs);
  if (found == Targets::Answered) return true;
  if (found == Targets::Failed) return false;
  // All or nothing: no resource is written when one would pass the limit.
  for (Resource* r : rs) {
    if (size_t bytes = rowBytes(r->values, req_.attrs); bytes > kMaxRowBytes) {
      err = rowTooLarge(bytes);
      return false;
    }
  }
  std::vector<std::string> changed;
  for (const auto& a : req_.attrs) changed.push_back(a.name);
  for (Resource* r : rs) {
    for (const auto& a : req_.attrs) r->values[a.name] = a.value;
    subs_.fromProfileChange(c_, r, LV_EVENT_ATTRS, changed, events_);
    Item it;
    it.handle = r->handle;
    it.has_handle = true;
    rsp_->items.push_back(std::move(it));
  }
  return true;
}

bool ProfileCall::setClassAttrs() {
  if (!checkValues(c_, req_.attrs, LV_ATTR_CLASS_PERSISTENT, LV_ATTR_CLASS_DYNAMIC, &err)) return false;
  std::vector<std::string> changed;
  for (const auto& a : req_.attrs) {
    c_.class_values[a.name] = a.value;
    changed.push_back(a.name);
  }
  subs_.fromProfileChange(c_, nullptr, LV_EVENT_ATTRS, changed, events_);
  rsp_->items.push_back(Item());
  return true;
}

bool ProfileCall::classAction() {
  const ProfileAction* action = findAction(LV_ACTION_KIND_CLASS);
  if (action == nullptr) return false;
  Item item;
  item.cls = c_.name;
  item.node_name = hostName();
  item.data.push_back(actionAnswer(*action));
  rsp_->items.push_back(std::move(item));
  return true;
}

bool ProfileCall::resAction() {
  const ProfileAction* action = findAction(LV_ACTION_KIND_RESOURCE);
  if (action == nullptr) return false;
  std::vector<Resource*> rs;
  const Targets found = targets(&rs);
  if (found == Targets::Answered) return true;
  if (found == Targets::Failed) return false;
  for (Resource* r : rs) {
    Item item;
    item.handle = r->handle;
    item.has_handle = true;
    item.data.push_back(actionAnswer(*action));
    rsp_->items.push_back(std::move(item));
  }
  return true;
}

// Runs the operation of req; false with call.err for the error item.
bool runOp(ProfileCall& call, const Message& req) {
  switch (static_cast<Op>(req.op)) {
    case Op::Enumerate:
      return call.enumerate();
    case Op::QueryP:
      return call.query(LV_ATTR_PERSISTENT);
    case Op::QueryD:
      return call.query(LV_ATTR_DYNAMIC);
    case Op::QueryPHandle:
      return call.queryHandle(LV_ATTR_PERSISTENT);
    case Op::QueryDHandle:
      return call.queryHandle(LV_ATTR_DYNAMIC);
    case Op::QueryClassP:
      return call.queryClass(LV_ATTR_CLASS_PERSISTENT);
    case Op::QueryClassD:
      return call.queryClass(LV_ATTR_CLASS_DYNAMIC);
    case Op::Define:
      return call.define();
    case Op::Undefine:
      return call.undefine();
    case Op::Validate:
      return call.validate();
    case Op::SetAttrs:
      return call.setAttrs();
    case Op::SetClassAttrs:
      return call.setClassAttrs();
    case Op::ClassAction:
      return call.classAction();
    case Op::ResAction:
      return call.resAction();
    default:
      call.err = makeError(TOLV_EBADARG, std::string("operation ") + tolv::wire::opName(req.op) +
                                             " does not apply to the class");
      return false;
  }
}

}  // namespace

void Server::profileOp(ClassInfo& c, const Message& req, Message* rsp, std::vector<Message>* events) {
  ProfileCall call(c, req, rsp, events, *subs_, st_->node_id);
  if (!runOp(call, req)) rsp->items.push_back(errorItem(call.err));
}

}  // namespace tolvd
