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

}  // namespace

void Server::managerOp(const ClassInfo& c, std::shared_ptr<RmConn> rm, const Message& req, ClientConn& client,
                       Message* rsp) {
  const Op op = static_cast<Op>(req.op);
  ErrorInfo err;
  auto call = [&](RmRequestKind kind, Message m, Message* out) -> bool {
    m.op = static_cast<uint32_t>(kind);
    m.cls = c.name;
    m.name = client.sec_mech;
    int e = rmCall(*rm, std::move(m), out);
    if (e != 0) {
      err = managerError(e, c.name);
      return false;
    }
    return true;
  };
  auto enumerate = [&](std::vector<qv_resource_handle_t>* hs) -> bool {
    Message m, out;
    bool sel = req.has_select && req.select.find_first_not_of(" \t") != std::string::npos;
    if (sel) {
      m.has_select = true;
      m.select = req.select;
    }
    if (!call(sel ? RmRequestKind::EnumerateSelect : RmRequestKind::Enumerate, std::move(m), &out))
      return false;
    for (const auto& it : out.items) {
      if (it.error.errnum != 0) {
        err = it.error;
        return false;
      }
      if (it.has_handle) hs->push_back(it.handle);
      for (const auto& h : it.handles) hs->push_back(h);
    }
    return true;
  };
  // Reads attributes of one resource (or the class when h is null) into it.
  auto readAttrs = [&](RmRequestKind kind, const qv_resource_handle_t* h, const Wanted& w, uint32_t attr_kind,
                       Item* it) -> bool {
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
      } else if (const AttrDef* d = c.findAttr(n, attr_kind)) {
        a.id = d->id;
        auto g = got.find(d->id);
        if (g != got.end()) a.value = std::move(g->second);
      }
      it->attrs.push_back(std::move(a));
    }
    return true;
  };
  auto toIds = [&](const std::vector<tolv::wire::Attr>& in, uint32_t kind,
                   std::vector<tolv::wire::Attr>* out) -> bool {
    for (const auto& a : in) {
      const AttrDef* d = c.findAttr(a.name, kind);
      if (d == nullptr) {
        err = attrNotDefined(c.name, a.name);
        return false;
      }
      if (a.value.type() != d->type) {
        err = makeError(TOLV_EBADVALUE, "The value of attribute \"" + a.name + "\" is a " +
                                            qv_type_name(a.value.type()) + ", not a " +
                                            qv_type_name(d->type) + ".");
        return false;
      }
      tolv::wire::Attr x;
      x.id = d->id;
      x.name = a.name;
      x.value = a.value;
      out->push_back(std::move(x));
    }
    return true;
  };
  auto targets = [&](std::vector<qv_resource_handle_t>* hs) -> bool {
    if (!req.handles.empty()) {
      hs->push_back(req.handles[0]);
      return true;
    }
    if (!enumerate(hs)) return false;
    if (hs->empty()) {
      err = notFound(c.name);
      return false;
    }
    return true;
  };

  switch (op) {
    case Op::Enumerate: {
      std::vector<qv_resource_handle_t> hs;
      if (!enumerate(&hs)) break;
      Item it;
      it.cls = c.name;
      it.handles = std::move(hs);
      rsp->items.push_back(std::move(it));
      return;
    }
    case Op::QueryP:
    case Op::QueryD:
    case Op::QueryPHandle:
    case Op::QueryDHandle: {
      bool pers = op == Op::QueryP || op == Op::QueryPHandle;
      Wanted w;
      if (!resolve(c, req.names, pers ? LV_ATTR_PERSISTENT : LV_ATTR_DYNAMIC, &w, &err)) {
        if (!req.handles.empty()) {
          Item it;
          it.error = err;
          it.handle = req.handles[0];
          it.has_handle = true;
          rsp->items.push_back(std::move(it));
          return;
        }
        break;
      }
      std::vector<qv_resource_handle_t> hs;
      if (!targets(&hs)) break;
      for (const auto& h : hs) {
        Item it;
        it.handle = h;
        it.has_handle = true;
        if (!readAttrs(pers ? RmRequestKind::GetAttributes : RmRequestKind::GetDynamicAttributes, &h, w,
                       pers ? LV_ATTR_PERSISTENT : LV_ATTR_DYNAMIC, &it)) {
          it.attrs.clear();
          it.error = err;
        }
        rsp->items.push_back(std::move(it));
      }
      return;
    }
    case Op::QueryClassP:
    case Op::QueryClassD: {
      bool pers = op == Op::QueryClassP;
      uint32_t kind = pers ? LV_ATTR_CLASS_PERSISTENT : LV_ATTR_CLASS_DYNAMIC;
      Wanted w;
      if (!resolve(c, req.names, kind, &w, &err)) break;
      Item it;
      if (!readAttrs(pers ? RmRequestKind::GetClassAttributes : RmRequestKind::GetDynamicClassAttributes,
                     nullptr, w, kind, &it))
        break;
      rsp->items.push_back(std::move(it));
      return;
    }
    case Op::Define: {
      Message m, out;
      if (!toIds(req.attrs, LV_ATTR_PERSISTENT, &m.attrs)) break;
      m.data = req.data;
      if (!call(RmRequestKind::Define, std::move(m), &out)) break;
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
      rsp->items.push_back(std::move(it));
      return;
    }
    case Op::Undefine:
    case Op::Validate: {
      Message m, out;
      m.handles = req.handles;
      if (op == Op::Undefine) m.data = req.data;
      if (!call(op == Op::Undefine ? RmRequestKind::Undefine : RmRequestKind::ValidateHandles, std::move(m),
                &out))
        break;
      for (auto& ri : out.items) {
        Item it;
        it.handle = ri.handle;
        it.has_handle = ri.has_handle;
        it.error = ri.error;
        rsp->items.push_back(std::move(it));
      }
      if (rsp->items.empty())
        rsp->items.push_back(Item());  // the manager gave no item: success without detail
      return;
    }
    case Op::SetAttrs: {
      std::vector<tolv::wire::Attr> values;
      if (!toIds(req.attrs, LV_ATTR_PERSISTENT, &values)) break;
      std::vector<qv_resource_handle_t> hs;
      if (!targets(&hs)) break;
      for (const auto& h : hs) {
        Message m, out;
        m.handles.push_back(h);
        m.attrs = values;
        Item it;
        it.handle = h;
        it.has_handle = true;
        if (!call(RmRequestKind::SetAttributes, std::move(m), &out))
          it.error = err;
        else if (const ErrorInfo* e = firstError(out))
          it.error = *e;
        rsp->items.push_back(std::move(it));
      }
      return;
    }
    case Op::SetClassAttrs: {
      Message m, out;
      if (!toIds(req.attrs, LV_ATTR_CLASS_PERSISTENT, &m.attrs)) break;
      if (!call(RmRequestKind::SetClassAttributes, std::move(m), &out)) break;
      Item it;
      if (const ErrorInfo* e = firstError(out)) it.error = *e;
      rsp->items.push_back(std::move(it));
      return;
    }
    case Op::ClassAction:
    case Op::ResAction: {
      const auto* a = c.findAction(req.action);
      bool cls_action = op == Op::ClassAction;
      if (a == nullptr) {
        err = actionNotDefined(c.name, req.action);
        break;
      }
      if ((a->kind == LV_ACTION_KIND_CLASS) != cls_action) {
        err = noSuchAction(c.name, req.action);
        break;
      }
      if (cls_action) {
        Message m, out;
        m.action = req.action;
        m.data = req.data;
        m.names = req.names;
        if (!call(RmRequestKind::ClassAction, std::move(m), &out)) break;
        Item it;
        it.cls = c.name;
        it.node_name = hostName();
        for (auto& ri : out.items) {
          if (ri.error.errnum != 0 && it.error.errnum == 0) it.error = ri.error;
          for (auto& d : ri.data) it.data.push_back(std::move(d));
        }
        if (out.error.errnum != 0 && it.error.errnum == 0) it.error = out.error;
        rsp->items.push_back(std::move(it));
        return;
      }
      std::vector<qv_resource_handle_t> hs;
      if (!targets(&hs)) break;
      for (const auto& h : hs) {
        Message m, out;
        m.handles.push_back(h);
        m.action = req.action;
        m.data = req.data;
        Item it;
        it.handle = h;
        it.has_handle = true;
        if (!call(RmRequestKind::ResourceAction, std::move(m), &out)) {
          it.error = err;
        } else {
          for (auto& ri : out.items) {
            if (ri.error.errnum != 0 && it.error.errnum == 0) it.error = ri.error;
            for (auto& d : ri.data) it.data.push_back(std::move(d));
          }
        }
        rsp->items.push_back(std::move(it));
      }
      return;
    }
    default:
      err =
          badRequest(std::string("operation ") + tolv::wire::opName(req.op) + " does not apply to the class");
      break;
  }
  Item it;
  it.error = err;
  rsp->items.push_back(std::move(it));
}

}  // namespace tolvd
