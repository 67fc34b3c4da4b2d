// Operations on classes served by resource managers: client names become
// the manager's attribute identifiers, the request goes to the manager, and
// its items come back as client records. A select query is an enumeration
// followed by one attribute read per selected resource. Each call to the
// manager suspends the request (a coroutine) until the answer is there; it
// goes on on the session's worker pool. An awaited result is always put
// in a variable before it is tested: GCC 12 loses the coroutine when the
// co_await stands inside an if condition.
// Thread-safety: any worker thread, one at a time; State::mutex is not held
// (the class definition is a snapshot).
#include <unistd.h>

#include "errors.h"
#include "lv.h"
#include "rm_link.h"
#include "row_limit.h"
#include "server.h"
#include "task.h"

namespace tolvd {

using tolv::RmRequestKind;
using tolv::wire::AttrDef;
using tolv::wire::ErrorInfo;
using tolv::wire::Item;
using tolv::wire::Message;
using tolv::wire::Op;

namespace {

const char* kHandleAttr = "ResourceHandle";

// The two lists are not parallel: asking for A, ResourceHandle and B gives three names but two
// identifiers, because the handle is filled in by tolvd. Match them through the class definition,
// never by index.
struct Wanted {
  std::vector<std::string> names;  // in request order, may include ResourceHandle
  std::vector<int32_t> ids;        // what the manager is asked for
};

// Turns client names into what to ask the manager for. No names means all attributes of the kind.
// The first unknown name fails the request, and w may then be partly filled.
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
    // ResourceHandle is special only among the persistent attributes; for other kinds it is looked
    // up like any other name.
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
  // An item's error wins over the error of the message as a whole. The pointer returned points
  // into m, so it must not outlive m.
  for (const auto& it : m.items)
    if (it.error.errnum != 0) return &it.error;
  if (m.error.errnum != 0) return &m.error;
  return nullptr;
}

std::string hostName() {
  // The zeroed buffer and the size one short of it keep the text terminated even when the name is
  // cut off.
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
  // Everything given lives until run()'s task ends.
  ManagerRequest(Server& server, const ClassInfo& c, std::shared_ptr<RmConn> rm, const Message& req,
                 const ClientConn& client, Message* rsp, WorkerPool& pool)
      : server_(server),
        c_(c),
        rm_(std::move(rm)),
        req_(req),
        client_(client),
        rsp_(rsp),
        pool_(pool),
        limit_(answerLimit(req.deadline_ms, std::chrono::steady_clock::now())) {}

  // Answers the request into rsp.
  Task<void> run();

 private:
  Task<bool> call(RmRequestKind kind, Message m, Message* out);
  Task<bool> enumerate(std::vector<qv_resource_handle_t>* hs);
  Task<bool> readAttrs(RmRequestKind kind, const qv_resource_handle_t* h, const Wanted& w, uint32_t attr_kind,
                       Item* it);
  bool toIds(const std::vector<tolv::wire::Attr>& in, uint32_t kind, std::vector<tolv::wire::Attr>* out);
  Task<bool> targets(std::vector<qv_resource_handle_t>* hs);
  Task<bool> rowFits(const qv_resource_handle_t& h, const std::vector<tolv::wire::Attr>& values,
                     ErrorInfo* why);

  // An operation answers true once rsp_ holds its answer, including errors of single resources. It
  // answers false only before it has added an item, and run() then adds err_ as the single answer.
  Task<bool> enumerateOp();
  Task<bool> query(bool pers);
  Task<bool> queryClass(bool pers);
  Task<bool> define();
  Task<bool> undefineOrValidate(bool undefine);
  Task<bool> setAttrs();
  Task<bool> setClassAttrs();
  Task<bool> classAction();
  Task<bool> resourceAction();
  void pushHandleItem(const qv_resource_handle_t& h, const ErrorInfo& e);

  Server& server_;
  // Refers to the snapshot owned by the caller, so it stays the same across suspensions even if
  // the class changes meanwhile.
  const ClassInfo& c_;
  std::shared_ptr<RmConn> rm_;
  const Message& req_;
  const ClientConn& client_;
  Message* rsp_;
  WorkerPool& pool_;
  // every call to the manager for this request ends by the client's deadline
  const std::chrono::steady_clock::time_point limit_;
  // Meaningful only right after a step answered false. It is not cleared between resources, so
  // loops copy it into the item of the resource that failed.
  ErrorInfo err_;
};

// Sets the operation, class and security mechanism itself, so callers fill in only the payload.
// False means the call as a whole failed and *out is untouched; errors inside the answer's items
// are left for the caller to look at.
Task<bool> ManagerRequest::call(RmRequestKind kind, Message m, Message* out) {
  m.op = static_cast<uint32_t>(kind);
  m.cls = c_.name;
  m.name = client_.sec_mech;
  // The limit is one point in time fixed at construction, not a span per call, so all calls of a
  // request share it.
  Server::RmAnswer a = co_await server_.rmAwait(rm_, std::move(m), pool_, limit_);
  if (a.errnum != 0) {
    err_ = managerError(a.errnum, c_.name);
    co_return false;
  }
  *out = std::move(a.response);
  co_return true;
}

Task<bool> ManagerRequest::enumerate(std::vector<qv_resource_handle_t>* hs) {
  Message m, out;
  // A select string of only blanks and tabs counts as none and gives a plain enumeration.
  bool sel = req_.has_select && req_.select.find_first_not_of(" \t") != std::string::npos;
  if (sel) {
    m.has_select = true;
    m.select = req_.select;
  }
  const bool answered =
      co_await call(sel ? RmRequestKind::EnumerateSelect : RmRequestKind::Enumerate, std::move(m), &out);
  if (!answered) co_return false;
  // One item with an error fails the whole enumeration, even if handles were already collected.
  // The manager may return handles one per item or as a list in an item; both forms are gathered,
  // in order and without removing duplicates.
  for (const auto& it : out.items) {
    if (it.error.errnum != 0) {
      err_ = it.error;
      co_return false;
    }
    if (it.has_handle) hs->push_back(it.handle);
    for (const auto& h : it.handles) hs->push_back(h);
  }
  co_return true;
}

// Reads attributes of one resource (or the class when h is null) into it.
Task<bool> ManagerRequest::readAttrs(RmRequestKind kind, const qv_resource_handle_t* h, const Wanted& w,
                                     uint32_t attr_kind, Item* it) {
  Message m, out;
  // Class attributes are read with no handle in the request.
  if (h != nullptr) m.handles.push_back(*h);
  m.ids = w.ids;
  bool answered = true;
  // When only ResourceHandle was asked for there is nothing to fetch and the manager is not
  // called; the answer is then built from h alone.
  if (!w.ids.empty()) answered = co_await call(kind, std::move(m), &out);
  if (!answered) co_return false;
  // Keyed by identifier, so the order in which the manager returns values does not matter.
  std::map<int32_t, qv::Value> got;
  for (auto& ri : out.items) {
    // The first item error is kept and the function still answers true, so the error travels in
    // the item together with the attributes.
    if (ri.error.errnum != 0 && it->error.errnum == 0) it->error = ri.error;
    for (auto& a : ri.attrs) got[a.id] = std::move(a.value);
  }
  // The answer follows the order of the requested names. An attribute the manager did not return
  // still gets its entry, with a default value.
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
  co_return true;
}

// Translates written attributes for the manager and stops at the first bad one, leaving out partly
// filled. Callers send nothing to the manager when this fails.
bool ManagerRequest::toIds(const std::vector<tolv::wire::Attr>& in, uint32_t kind,
                           std::vector<tolv::wire::Attr>* out) {
  for (const auto& a : in) {
    const AttrDef* d = c_.findAttr(a.name, kind);
    if (d == nullptr) {
      err_ = attrNotDefined(c_.name, a.name);
      return false;
    }
    // Types must match exactly; no conversion is tried.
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
Task<bool> ManagerRequest::targets(std::vector<qv_resource_handle_t>* hs) {
  // A handle takes precedence over the select string, and only the first handle is used.
  if (!req_.handles.empty()) {
    hs->push_back(req_.handles[0]);
    co_return true;
  }
  const bool found = co_await enumerate(hs);
  if (!found) co_return false;
  // Because nothing found is an error here, callers always loop over at least one resource after a
  // true answer.
  if (hs->empty()) {
    err_ = notFound(c_.name);
    co_return false;
  }
  co_return true;
}

// False with *why when writing values would take the row of h past the row
// limit, or when its row cannot be read to tell.
Task<bool> ManagerRequest::rowFits(const qv_resource_handle_t& h, const std::vector<tolv::wire::Attr>& values,
                                   ErrorInfo* why) {
  Wanted all;
  ErrorInfo unused;
  // Without names resolve cannot fail, so its result and error are not needed; it collects all
  // persistent attributes.
  resolve(c_, {}, LV_ATTR_PERSISTENT, &all, &unused);
  Item cur;
  const bool read = co_await readAttrs(RmRequestKind::GetAttributes, &h, all, LV_ATTR_PERSISTENT, &cur);
  if (!read) {
    *why = err_;
    co_return false;
  }
  std::map<std::string, qv::Value> row;
  // Keyed by name because rowBytes takes the current row in that form, next to the values about to
  // be written.
  for (auto& a : cur.attrs) row[a.name] = std::move(a.value);
  size_t bytes = rowBytes(row, values);
  // A row of exactly kMaxRowBytes still fits.
  if (bytes <= kMaxRowBytes) co_return true;
  *why = rowTooLarge(bytes);
  co_return false;
}

// Also reports success: an error whose errnum is 0 means the resource was handled.
void ManagerRequest::pushHandleItem(const qv_resource_handle_t& h, const ErrorInfo& e) {
  Item it;
  it.handle = h;
  it.has_handle = true;
  it.error = e;
  rsp_->items.push_back(std::move(it));
}

// Puts all handles in a single item. Unlike targets(), finding none is a success with an empty
// list.
Task<bool> ManagerRequest::enumerateOp() {
  std::vector<qv_resource_handle_t> hs;
  const bool found = co_await enumerate(&hs);
  if (!found) co_return false;
  Item it;
  it.cls = c_.name;
  it.handles = std::move(hs);
  rsp_->items.push_back(std::move(it));
  co_return true;
}

Task<bool> ManagerRequest::query(bool pers) {
  const uint32_t kind = pers ? LV_ATTR_PERSISTENT : LV_ATTR_DYNAMIC;
  Wanted w;
  if (!resolve(c_, req_.names, kind, &w, &err_)) {
    // With a handle in the request, a bad attribute name is reported in an item carrying that
    // handle; otherwise run() reports it without one.
    if (req_.handles.empty()) co_return false;
    pushHandleItem(req_.handles[0], err_);
    co_return true;
  }
  std::vector<qv_resource_handle_t> hs;
  const bool found = co_await targets(&hs);
  if (!found) co_return false;
  // Resources are read one after another. A select that matches three resources costs four calls,
  // one enumeration and three reads, or just the enumeration if only ResourceHandle is wanted.
  for (const auto& h : hs) {
    Item it;
    it.handle = h;
    it.has_handle = true;
    const bool read = co_await readAttrs(
        pers ? RmRequestKind::GetAttributes : RmRequestKind::GetDynamicAttributes, &h, w, kind, &it);
    // A failed read is reported for this resource alone and the loop goes on with the next.
    if (!read) {
      it.attrs.clear();
      it.error = err_;
    }
    rsp_->items.push_back(std::move(it));
  }
  co_return true;
}

// Works like query() for the class itself: the null handle makes readAttrs ask for class
// attributes, and the answer is one item.
Task<bool> ManagerRequest::queryClass(bool pers) {
  const uint32_t kind = pers ? LV_ATTR_CLASS_PERSISTENT : LV_ATTR_CLASS_DYNAMIC;
  Wanted w;
  if (!resolve(c_, req_.names, kind, &w, &err_)) co_return false;
  Item it;
  const bool read =
      co_await readAttrs(pers ? RmRequestKind::GetClassAttributes : RmRequestKind::GetDynamicClassAttributes,
                         nullptr, w, kind, &it);
  if (!read) co_return false;
  rsp_->items.push_back(std::move(it));
  co_return true;
}

Task<bool> ManagerRequest::define() {
  Message m, out;
  if (!toIds(req_.attrs, LV_ATTR_PERSISTENT, &m.attrs)) co_return false;
  // A new resource has no existing row to add to, so the size of the written values decides by
  // itself and nothing is read back.
  if (size_t bytes = writtenBytes(m.attrs); bytes > kMaxRowBytes) {
    err_ = rowTooLarge(bytes);
    co_return false;
  }
  m.data = req_.data;
  const bool answered = co_await call(RmRequestKind::Define, std::move(m), &out);
  if (!answered) co_return false;
  Item it;
  // Folds the manager's items into one, keeping the first handle and the first error; both can be
  // present at once.
  for (const auto& ri : out.items) {
    if (ri.has_handle && !it.has_handle) {
      it.handle = ri.handle;
      it.has_handle = true;
    }
    if (ri.error.errnum != 0 && it.error.errnum == 0) it.error = ri.error;
  }
  // A define must yield a handle or an error, so an answer with neither is turned into an error
  // instead of passing as success.
  if (!it.has_handle && it.error.errnum == 0)
    it.error = makeError(TOLV_EINTERNAL, "the resource manager answered the define without a handle");
  rsp_->items.push_back(std::move(it));
  co_return true;
}

// All handles go to the manager in a single call, unlike the other resource operations, which make
// one call per resource.
Task<bool> ManagerRequest::undefineOrValidate(bool undefine) {
  Message m, out;
  m.handles = req_.handles;
  if (undefine) m.data = req_.data;
  const bool answered =
      co_await call(undefine ? RmRequestKind::Undefine : RmRequestKind::ValidateHandles, std::move(m), &out);
  if (!answered) co_return false;
  // The manager decides the number and order of the answer items; they are not matched against the
  // requested handles.
  for (auto& ri : out.items) {
    Item it;
    it.handle = ri.handle;
    it.has_handle = ri.has_handle;
    it.error = ri.error;
    rsp_->items.push_back(std::move(it));
  }
  if (rsp_->items.empty()) rsp_->items.push_back(Item());  // the manager gave no item: success without detail
  co_return true;
}

Task<bool> ManagerRequest::setAttrs() {
  std::vector<tolv::wire::Attr> values;
  if (!toIds(req_.attrs, LV_ATTR_PERSISTENT, &values)) co_return false;
  const size_t written = writtenBytes(values);
  // Values that exceed the limit by themselves are refused before the enumeration, so no resource
  // is touched.
  if (written > kMaxRowBytes) {
    err_ = rowTooLarge(written);
    co_return false;
  }
  std::vector<qv_resource_handle_t> hs;
  const bool found = co_await targets(&hs);
  if (!found) co_return false;
  // Each resource is written by its own call and gets its own item. A failure neither stops the
  // loop nor undoes writes already made, so a request can succeed in part.
  for (const auto& h : hs) {
    ErrorInfo too_big;
    bool fits = true;
    // A write of 65535 bytes skips the check and one of 65536 bytes reads the row first, at the
    // price of an extra manager call per resource.
    if (written >= kRowCheckFrom) fits = co_await rowFits(h, values, &too_big);
    if (!fits) {
      // The error is either the row limit or the failure to read the row; in both cases this
      // resource is not written.
      pushHandleItem(h, too_big);
      continue;
    }
    Message m, out;
    m.handles.push_back(h);
    m.attrs = values;
    // Fresh for each resource, so an earlier failure does not leak into a later item.
    ErrorInfo e;
    const bool set = co_await call(RmRequestKind::SetAttributes, std::move(m), &out);
    if (!set)
      e = err_;
    else if (const ErrorInfo* first = firstError(out))
      e = *first;
    pushHandleItem(h, e);
  }
  co_return true;
}

Task<bool> ManagerRequest::setClassAttrs() {
  Message m, out;
  if (!toIds(req_.attrs, LV_ATTR_CLASS_PERSISTENT, &m.attrs)) co_return false;
  const bool answered = co_await call(RmRequestKind::SetClassAttributes, std::move(m), &out);
  if (!answered) co_return false;
  Item it;
  // Only the first error is passed on; without one the empty item stands for success.
  if (const ErrorInfo* e = firstError(out)) it.error = *e;
  rsp_->items.push_back(std::move(it));
  co_return true;
}

Task<bool> ManagerRequest::classAction() {
  Message m, out;
  m.action = req_.action;
  m.data = req_.data;
  m.names = req_.names;
  const bool answered = co_await call(RmRequestKind::ClassAction, std::move(m), &out);
  if (!answered) co_return false;
  Item it;
  it.cls = c_.name;
  // The name of the host tolvd runs on, not something the manager reports.
  it.node_name = hostName();
  // Output of all items is joined in order, and it is kept even when an item reports an error.
  for (auto& ri : out.items) {
    if (ri.error.errnum != 0 && it.error.errnum == 0) it.error = ri.error;
    for (auto& d : ri.data) it.data.push_back(std::move(d));
  }
  // The error of the message as a whole counts only when no item had one.
  if (out.error.errnum != 0 && it.error.errnum == 0) it.error = out.error;
  rsp_->items.push_back(std::move(it));
  co_return true;
}

// Runs the action once per target, one after another. A failed call becomes the error of that
// resource's item and the remaining resources still get their turn.
Task<bool> ManagerRequest::resourceAction() {
  std::vector<qv_resource_handle_t> hs;
  const bool found = co_await targets(&hs);
  if (!found) co_return false;
  for (const auto& h : hs) {
    Message m, out;
    m.handles.push_back(h);
    m.action = req_.action;
    m.data = req_.data;
    Item it;
    it.handle = h;
    it.has_handle = true;
    const bool answered = co_await call(RmRequestKind::ResourceAction, std::move(m), &out);
    if (!answered) {
      it.error = err_;
    } else {
      for (auto& ri : out.items) {
        if (ri.error.errnum != 0 && it.error.errnum == 0) it.error = ri.error;
        for (auto& d : ri.data) it.data.push_back(std::move(d));
      }
    }
    rsp_->items.push_back(std::move(it));
  }
  co_return true;
}

// Picks the operation and turns a false answer into a single error item, so the operations
// themselves need not report failures of the whole request.
Task<void> ManagerRequest::run() {
  const Op op = static_cast<Op>(req_.op);
  bool answered = false;
  switch (op) {
    case Op::Enumerate:
      answered = co_await enumerateOp();
      break;
    case Op::QueryP:
    case Op::QueryPHandle:
      answered = co_await query(true);
      break;
    case Op::QueryD:
    case Op::QueryDHandle:
      answered = co_await query(false);
      break;
    case Op::QueryClassP:
      answered = co_await queryClass(true);
      break;
    case Op::QueryClassD:
      answered = co_await queryClass(false);
      break;
    case Op::Define:
      answered = co_await define();
      break;
    case Op::Undefine:
      answered = co_await undefineOrValidate(true);
      break;
    case Op::Validate:
      answered = co_await undefineOrValidate(false);
      break;
    case Op::SetAttrs:
      answered = co_await setAttrs();
      break;
    case Op::SetClassAttrs:
      answered = co_await setClassAttrs();
      break;
    case Op::ClassAction:
    case Op::ResAction: {
      // The action is checked against the snapshot before the manager is called. An action that
      // exists but is of the other kind, such as a class action requested on a resource, gets a
      // different error from an unknown one.
      const auto* a = c_.findAction(req_.action);
      const bool cls_action = op == Op::ClassAction;
      if (a == nullptr)
        err_ = actionNotDefined(c_.name, req_.action);
      else if ((a->kind == LV_ACTION_KIND_CLASS) != cls_action)
        err_ = noSuchAction(c_.name, req_.action);
      else if (cls_action)
        answered = co_await classAction();
      else
        answered = co_await resourceAction();
      break;
    }
    // Definition queries also end here when the manager class has neither attributes nor actions.
    default:
      err_ = badRequest(std::string("operation ") + tolv::wire::opName(req_.op) +
                        " does not apply to the class");
      break;
  }
  if (answered) co_return;
  Item it;
  it.error = err_;
  rsp_->items.push_back(std::move(it));
}

}  // namespace

Task<void> Server::managerOp(const ClassInfo& c, std::shared_ptr<RmConn> rm, const Message& req,
                             ClientConn& client, Message* rsp, WorkerPool& pool) {
  // The request object lives in this coroutine's frame, and awaiting run() here keeps it and the
  // references it holds valid through every suspension.
  ManagerRequest r(*this, c, std::move(rm), req, client, rsp, pool);
  co_await r.run();
}

void Server::refreshManagers(Message* rsp) {
  // Names and connections are copied so that the lock is released before the first manager call.
  // There is one entry per class, so a manager that serves two classes is asked twice.
  std::vector<std::pair<std::string, std::shared_ptr<RmConn>>> served;
  {
    qv::ReaderLock lock(st_->mutex);
    for (const auto& [name, c] : st_->classes)
      if (c->rm) served.emplace_back(name, c->rm);
  }
  for (const auto& [name, rm] : served) {
    Message m, out;
    m.op = static_cast<uint32_t>(RmRequestKind::RefreshConfig);
    m.cls = name;
    const int e = rmCall(*rm, std::move(m), &out);
    // Points into out, so it is used only within this round of the loop.
    const ErrorInfo* bad = firstError(out);
    if (e == 0 && bad == nullptr) {
      TD_INFO(1, "refresh: manager %s refreshed class %s", rm->name.c_str(), name.c_str());
      // Only failures add an item; a class that was refreshed leaves just a log line, and a
      // failure does not keep the remaining classes from being refreshed.
      continue;
    }
    Item it;
    it.cls = name;
    // A failed call is reported ahead of errors in the answer; bad is dereferenced only when the
    // call succeeded, where it cannot be null.
    it.error = e != 0 ? managerError(e, name) : *bad;
    TD_ERR("refresh: manager %s did not refresh class %s: %s", rm->name.c_str(), name.c_str(),
           it.error.msg.c_str());
    rsp->items.push_back(std::move(it));
  }
}

}  // namespace tolvd
