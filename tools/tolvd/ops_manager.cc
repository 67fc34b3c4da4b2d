// Operations on classes served by resource managers: client names become
// the manager's attribute identifiers, the request goes to the manager, and
// its items come back as client records. A select query is an enumeration
// followed by one attribute read per selected resource.
// Thread-safety: any connection thread; State::mutex is not held (the class
// definition is a snapshot).
#include <unistd.h>

#include "errors.h"
#include "lv.h"
#include "rm_link.h"
#include "row_limit.h"
#include "server.h"

namespace tolvd {

using tolv::RmRequestKind;
using tolv::wire::AttrDef;
using tolv::wire::ErrorInfo;
using tolv::wire::Item;
using tolv::wire::Message;
using tolv::wire::Op;

namespace {

const char* kHandleAttr = "ResourceHandle";

struct Wanted {
  std::vector<std::string> names;  // in request order, may include ResourceHandle
  std::vector<int32_t> ids;        // what the manager is asked for
};

bool resolve(const ClassInfo& c, const std::vector<std::string>& names, uint32_t kind, Wanted* w,
             ErrorInfo* err) {
  if (names.empty()) {
    for (const auto& a : c.attrs)
      if (a.kind == kind) {
        w->names.push_back(a.name);
        w->ids.push_back(a.id);
      }
    return true;
  }
  for (const auto& n : names) {
    if (kind == LV_ATTR_PERSISTENT && n == kHandleAttr) {
      w->names.push_back(n);
      continue;
    }
    const AttrDef* d = c.findAttr(n, kind);
    if (d == nullptr) {
      *err = attrNotDefined(c.name, n);
      return false;
    }
    w->names.push_back(n);
    w->ids.push_back(d->id);
  }
  return true;
}

// First error among the manager's items, if any.
const ErrorInfo* firstError(const Message& m) {
  for (const auto& it : m.items)
    if (it.error.errnum != 0) return &it.error;
  if (m.error.errnum != 0) return &m.error;
  return nullptr;
}

std::string hostName() {
  char host[256] = {0};
  gethostname(host, sizeof(host) - 1);
  return host;
}

// Rows are read back before a write only when the write is this large:
// smaller writes cannot take a row within reach of the limit on their own.
constexpr size_t kRowCheckFrom = 64u * 1024u;

// One client request on a manager class: each operation is a method, and
// the steps they share (a call to the manager, the enumeration, reading a
// resource's attributes, converting written names) are methods too. A
// failed step leaves its error in err_ and answers false.
class ManagerRequest {
 public:
  ManagerRequest(Server& server, const ClassInfo& c, RmConn& rm, const Message& req, const ClientConn& client,
                 Message* rsp)
      : server_(server),
        c_(c),
        rm_(rm),
        req_(req),
        client_(client),
        rsp_(rsp),
        limit_(answerLimit(req.deadline_ms, std::chrono::steady_clock::now())) {}

  // Answers the request into rsp.
  void run();

 private:
  bool call(RmRequestKind kind, Message m, Message* out);
  bool enumerate(std::vector<qv_resource_handle_t>* hs);
  bool readAttrs(RmRequestKind kind, const qv_resource_handle_t* h, const Wanted& w, uint32_t attr_kind,
                 Item* it);
  bool toIds(const std::vector<tolv::wire::Attr>& in, uint32_t kind, std::vector<tolv::wire::Attr>* out);
  bool targets(std::vector<qv_resource_handle_t>* hs);
  bool rowFits(const qv_resource_handle_t& h, const std::vector<tolv::wire::Attr>& values, ErrorInfo* why);

  bool enumerateOp();
  bool query(bool pers);
  bool queryClass(bool pers);
  bool define();
  bool undefineOrValidate(bool undefine);
  bool setAttrs();
  bool setClassAttrs();
  bool classAction();
  bool resourceAction();
  void pushHandleItem(const qv_resource_handle_t& h, const ErrorInfo& e);

  Server& server_;
  const ClassInfo& c_;
  RmConn& rm_;
  const Message& req_;
  const ClientConn& client_;
  Message* rsp_;
  // every call to the manager for this request ends by the client's deadline
  const std::chrono::steady_clock::time_point limit_;
  ErrorInfo err_;
};

bool ManagerRequest::call(RmRequestKind kind, Message m, Message* out) {
  m.op = static_cast<uint32_t>(kind);
  m.cls = c_.name;
  m.name = client_.sec_mech;
  int e = server_.rmCall(rm_, std::move(m), out, limit_);
  if (e != 0) {
    err_ = managerError(e, c_.name);
    return false;
  }
  return true;
}

bool ManagerRequest::enumerate(std::vector<qv_resource_handle_t>* hs) {
  Message m, out;
  bool sel = req_.has_select && req_.select.find_first_not_of(" \t") != std::string::npos;
  if (sel) {
    m.has_select = true;
    m.select = req_.select;
  }
  if (!call(sel ? RmRequestKind::EnumerateSelect : RmRequestKind::Enumerate, std::move(m), &out))
    return false;
  for (const auto& it : out.items) {
    if (it.error.errnum != 0) {
      err_ = it.error;
      return false;
    }
    if (it.has_handle) hs->push_back(it.handle);
    for (const auto& h : it.handles) hs->push_back(h);
  }
  return true;
}

// Reads attributes of one resource (or the class when h is null) into it.
bool ManagerRequest::readAttrs(RmRequestKind kind, const qv_resource_handle_t* h, const Wanted& w,
                               uint32_t attr_kind, Item* it) {
  Message m, out;
  if (h != nullptr) m.handles.push_back(*h);
  m.ids = w.ids;
  if (!w.ids.empty() && !call(kind, std::move(m), &out)) return false;
  std::map<int32_t, qv::Value> got;
  for (auto& ri : out.items) {
    if (ri.error.errnum != 0 && it->error.errnum == 0) it->error = ri.error;
    for (auto& a : ri.attrs) got[a.id] = std::move(a.value);
  }
  for (const auto& n : w.names) {
    tolv::wire::Attr a;
    a.name = n;
    if (n == kHandleAttr && attr_kind == LV_ATTR_PERSISTENT && h != nullptr) {
      qv_value_t v;
      v.ptr_rsrc_handle = qv_handle_dup(h);
      a.value = qv::Value(QV_RSRC_HANDLE_PTR, v);
    } else if (const AttrDef* d = c_.findAttr(n, attr_kind)) {
      a.id = d->id;
      auto g = got.find(d->id);
      if (g != got.end()) a.value = std::move(g->second);
    }
    it->attrs.push_back(std::move(a));
  }
  return true;
}

bool ManagerRequest::toIds(const std::vector<tolv::wire::Attr>& in, uint32_t kind,
                           std::vector<tolv::wire::Attr>* out) {
  for (const auto& a : in) {
    const AttrDef* d = c_.findAttr(a.name, kind);
    if (d == nullptr) {
      err_ = attrNotDefined(c_.name, a.name);
      return false;
    }
    if (a.value.type() != d->type) {
      err_ = makeError(TOLV_EBADVALUE, "The value of attribute \"" + a.name + "\" is a " +
                                           qv_type_name(a.value.type()) + ", not a " + qv_type_name(d->type) +
                                           ".");
      return false;
    }
    tolv::wire::Attr x;
    x.id = d->id;
    x.name = a.name;
    x.value = a.value;
    out->push_back(std::move(x));
  }
  return true;
}

// The resources a resource-level request acts on: the handle it names, else
// what the enumeration finds (none is an error).
bool ManagerRequest::targets(std::vector<qv_resource_handle_t>* hs) {
  if (!req_.handles.empty()) {
    hs->push_back(req_.handles[0]);
    return true;
  }
  if (!enumerate(hs)) return false;
  if (hs->empty()) {
    err_ = notFound(c_.name);
    return false;
  }
  return true;
}

// False with *why when writing values would take the row of h past the row
// limit, or when its row cannot be read to tell.
bool ManagerRequest::rowFits(const qv_resource_handle_t& h, const std::vector<tolv::wire::Attr>& values,
                             ErrorInfo* why) {
  Wanted all;
  ErrorInfo unused;
  resolve(c_, {}, LV_ATTR_PERSISTENT, &all, &unused);
  Item cur;
  if (!readAttrs(RmRequestKind::GetAttributes, &h, all, LV_ATTR_PERSISTENT, &cur)) {
    *why = err_;
    return false;
  }
  std::map<std::string, qv::Value> row;
  for (auto& a : cur.attrs) row[a.name] = std::move(a.value);
  size_t bytes = rowBytes(row, values);
  if (bytes <= kMaxRowBytes) return true;
  *why = rowTooLarge(bytes);
  return false;
}

void ManagerRequest::pushHandleItem(const qv_resource_handle_t& h, const ErrorInfo& e) {
  Item it;
  it.handle = h;
  it.has_handle = true;
  it.error = e;
  rsp_->items.push_back(std::move(it));
}

bool ManagerRequest::enumerateOp() {
  std::vector<qv_resource_handle_t> hs;
  if (!enumerate(&hs)) return false;
  Item it;
  it.cls = c_.name;
  it.handles = std::move(hs);
  rsp_->items.push_back(std::move(it));
  return true;
}

bool ManagerRequest::query(bool pers) {
  const uint32_t kind = pers ? LV_ATTR_PERSISTENT : LV_ATTR_DYNAMIC;
  Wanted w;
  if (!resolve(c_, req_.names, kind, &w, &err_)) {
    if (req_.handles.empty()) return false;
    pushHandleItem(req_.handles[0], err_);
    return true;
  }
  std::vector<qv_resource_handle_t> hs;
  if (!targets(&hs)) return false;
  for (const auto& h : hs) {
    Item it;
    it.handle = h;
    it.has_handle = true;
    if (!readAttrs(pers ? RmRequestKind::GetAttributes : RmRequestKind::GetDynamicAttributes, &h, w, kind,
                   &it)) {
      it.attrs.clear();
      it.error = err_;
    }
    rsp_->items.push_back(std::move(it));
  }
  return true;
}

bool ManagerRequest::queryClass(bool pers) {
  const uint32_t kind = pers ? LV_ATTR_CLASS_PERSISTENT : LV_ATTR_CLASS_DYNAMIC;
  Wanted w;
  if (!resolve(c_, req_.names, kind, &w, &err_)) return false;
  Item it;
  if (!readAttrs(pers ? RmRequestKind::GetClassAttributes : RmRequestKind::GetDynamicClassAttributes, nullptr,
                 w, kind, &it))
    return false;
  rsp_->items.push_back(std::move(it));
  return true;
}

bool ManagerRequest::define() {
  Message m, out;
  if (!toIds(req_.attrs, LV_ATTR_PERSISTENT, &m.attrs)) return false;
  if (size_t bytes = writtenBytes(m.attrs); bytes > kMaxRowBytes) {
    err_ = rowTooLarge(bytes);
    return false;
  }
  m.data = req_.data;
  if (!call(RmRequestKind::Define, std::move(m), &out)) return false;
  Item it;
  for (const auto& ri : out.items) {
    if (ri.has_handle && !it.has_handle) {
      it.handle = ri.handle;
      it.has_handle = true;
    }
    if (ri.error.errnum != 0 && it.error.errnum == 0) it.error = ri.error;
  }
  if (!it.has_handle && it.error.errnum == 0)
    it.error = makeError(TOLV_EINTERNAL, "the resource manager answered the define without a handle");
  rsp_->items.push_back(std::move(it));
  return true;
}

bool ManagerRequest::undefineOrValidate(bool undefine) {
  Message m, out;
  m.handles = req_.handles;
  if (undefine) m.data = req_.data;
  if (!call(undefine ? RmRequestKind::Undefine : RmRequestKind::ValidateHandles, std::move(m), &out))
    return false;
  for (auto& ri : out.items) {
    Item it;
    it.handle = ri.handle;
    it.has_handle = ri.has_handle;
    it.error = ri.error;
    rsp_->items.push_back(std::move(it));
  }
  if (rsp_->items.empty()) rsp_->items.push_back(Item());  // the manager gave no item: success without detail
  return true;
}

bool ManagerRequest::setAttrs() {
  std::vector<tolv::wire::Attr> values;
  if (!toIds(req_.attrs, LV_ATTR_PERSISTENT, &values)) return false;
  const size_t written = writtenBytes(values);
  if (written > kMaxRowBytes) {
    err_ = rowTooLarge(written);
    return false;
  }
  std::vector<qv_resource_handle_t> hs;
  if (!targets(&hs)) return false;
  for (const auto& h : hs) {
    ErrorInfo too_big;
    if (written >= kRowCheckFrom && !rowFits(h, values, &too_big)) {
      pushHandleItem(h, too_big);
      continue;
    }
    Message m, out;
    m.handles.push_back(h);
    m.attrs = values;
    ErrorInfo e;
    if (!call(RmRequestKind::SetAttributes, std::move(m), &out))
      e = err_;
    else if (const ErrorInfo* first = firstError(out))
      e = *first;
    pushHandleItem(h, e);
  }
  return true;
}

bool ManagerRequest::setClassAttrs() {
  Message m, out;
  if (!toIds(req_.attrs, LV_ATTR_CLASS_PERSISTENT, &m.attrs)) return false;
  if (!call(RmRequestKind::SetClassAttributes, std::move(m), &out)) return false;
  Item it;
  if (const ErrorInfo* e = firstError(out)) it.error = *e;
  rsp_->items.push_back(std::move(it));
  return true;
}

bool ManagerRequest::classAction() {
  Message m, out;
  m.action = req_.action;
  m.data = req_.data;
  m.names = req_.names;
  if (!call(RmRequestKind::ClassAction, std::move(m), &out)) return false;
  Item it;
  it.cls = c_.name;
  it.node_name = hostName();
  for (auto& ri : out.items) {
    if (ri.error.errnum != 0 && it.error.errnum == 0) it.error = ri.error;
    for (auto& d : ri.data) it.data.push_back(std::move(d));
  }
  if (out.error.errnum != 0 && it.error.errnum == 0) it.error = out.error;
  rsp_->items.push_back(std::move(it));
  return true;
}

bool ManagerRequest::resourceAction() {
  std::vector<qv_resource_handle_t> hs;
  if (!targets(&hs)) return false;
  for (const auto& h : hs) {
    Message m, out;
    m.handles.push_back(h);
    m.action = req_.action;
    m.data = req_.data;
    Item it;
    it.handle = h;
    it.has_handle = true;
    if (!call(RmRequestKind::ResourceAction, std::move(m), &out)) {
      it.error = err_;
    } else {
      for (auto& ri : out.items) {
        if (ri.error.errnum != 0 && it.error.errnum == 0) it.error = ri.error;
        for (auto& d : ri.data) it.data.push_back(std::move(d));
      }
    }
    rsp_->items.push_back(std::move(it));
  }
  return true;
}

void ManagerRequest::run() {
  const Op op = static_cast<Op>(req_.op);
  bool answered = false;
  switch (op) {
    case Op::Enumerate:
      answered = enumerateOp();
      break;
    case Op::QueryP:
    case Op::QueryPHandle:
      answered = query(true);
      break;
    case Op::QueryD:
    case Op::QueryDHandle:
      answered = query(false);
      break;
    case Op::QueryClassP:
      answered = queryClass(true);
      break;
    case Op::QueryClassD:
      answered = queryClass(false);
      break;
    case Op::Define:
      answered = define();
      break;
    case Op::Undefine:
      answered = undefineOrValidate(true);
      break;
    case Op::Validate:
      answered = undefineOrValidate(false);
      break;
    case Op::SetAttrs:
      answered = setAttrs();
      break;
    case Op::SetClassAttrs:
      answered = setClassAttrs();
      break;
    case Op::ClassAction:
    case Op::ResAction: {
      const auto* a = c_.findAction(req_.action);
      const bool cls_action = op == Op::ClassAction;
      if (a == nullptr)
        err_ = actionNotDefined(c_.name, req_.action);
      else if ((a->kind == LV_ACTION_KIND_CLASS) != cls_action)
        err_ = noSuchAction(c_.name, req_.action);
      else
        answered = cls_action ? classAction() : resourceAction();
      break;
    }
    default:
      err_ = badRequest(std::string("operation ") + tolv::wire::opName(req_.op) +
                        " does not apply to the class");
      break;
  }
  if (answered) return;
  Item it;
  it.error = err_;
  rsp_->items.push_back(std::move(it));
}

}  // namespace

void Server::managerOp(const ClassInfo& c, const std::shared_ptr<RmConn>& rm, const Message& req,
                       ClientConn& client, Message* rsp) {
  ManagerRequest(*this, c, *rm, req, client, rsp).run();
}

}  // namespace tolvd
