// The blocking lv_*_bp calls: each builds one request, waits for its
// answer (with the session's deadline) and turns the answer's items into
// the caller's response records.
// Thread-safety: see lv.h.
#include <cstdlib>
#include <cstring>

#include "internal.h"

using namespace lvimpl;
using tolv::wire::Item;
using tolv::wire::Message;
using tolv::wire::Op;

namespace {

// Shared path of the calls below: finds the session, stamps the op code on a request the caller
// has otherwise filled, and blocks in roundTrip. A non-zero return means there is no answer to
// convert, and callers pass it straight on. On 0, errors reported for single items are still
// inside rsp->items, so callers copy them into their records and do not treat them as a failed
// call.
int request(lv_sess_hndl_t h, Op op, Message&& req, Message* rsp) {
  auto s = findSession(h);
  if (!s) return fail(LV_EBADSESS, "unknown or ended session");
  req.op = static_cast<uint32_t>(op);
  int rc = roundTrip(*s, std::move(req), rsp);
  if (rc != 0) return rc;
  // An answer that is only an error still gives the caller one record.
  if (rsp->items.empty() && rsp->error.errnum != 0) {
    // Moves the message-level error into an item, because the converters read only items. Without
    // this, an answer with no items and a non-zero errnum would reach toQuery as an empty result
    // (null and count 0) and the error text would be lost. refreshWith depends on it too, since it
    // looks for errors only in the items.
    Item it;
    it.error = rsp->error;
    rsp->items.push_back(std::move(it));
  }
  return 0;
}

// Rejects a null or empty class name, so callers return LV_EINVAL before anything is sent. Later
// code may then use class_name without another null check, as the fallback for an item that names
// no class.
bool setClass(Message* m, const char* cls) {
  if (cls == nullptr || *cls == '\0') return false;
  m->cls = cls;
  return true;
}

// A null select leaves has_select as it was, so the message says that no selection was given. A
// non-null string sets the flag along with the text.
void setSelect(Message* m, const char* select) {
  if (select != nullptr) {
    m->has_select = true;
    m->select = select;
  }
}

// A null list is accepted only together with n == 0. One null entry fails the whole list; names
// added before it stay in the message, which is harmless because callers drop the message on
// false.
bool setNames(Message* m, const char* const* names, uint32_t n) {
  if (n > 0 && names == nullptr) return false;
  for (uint32_t i = 0; i < n; ++i) {
    if (names[i] == nullptr) return false;
    m->names.emplace_back(names[i]);
  }
  return true;
}

// Null data counts as success and leaves m->data untouched, so action arguments and options are
// optional. Otherwise the message gets its own deep copy and the caller's data is neither kept nor
// changed; the const_cast is there only because the union member is a non-const pointer.
bool setData(Message* m, const qv_structured_data_t* data) {
  if (data == nullptr) return true;
  qv_value_t v;
  v.ptr_sd = const_cast<qv_structured_data_t*>(data);
  m->data = qv::Value::copyOf(QV_SD_PTR, v);
  // copyOf reports failure by returning a QV_NONE value, for instance when the data nests deeper
  // than QV_MAX_NESTING. Comparing the type code is therefore the test for a successful copy.
  return m->data.type() == QV_SD_PTR;
}

int noMemory() { return fail(LV_ENOMEM, "out of memory building the response"); }

// Allocates n response records of type T in one block. The kind must belong to T, as nothing here
// checks the pair. The converters leave fields unset and may pass a half-filled block to
// lv_free_response, so they rely on allocRsp handing out records in an empty state.
template <typename T>
T* alloc(RspKind kind, size_t n) {
  return static_cast<T*>(allocRsp(kind, static_cast<uint32_t>(n), sizeof(T)));
}

// Builds one record per item, in the order of the answer. An empty answer is a success with *out
// null and a count of 0. *out is set only after the last record is complete, so on failure the
// caller holds null and has nothing to free. The count pointer may be null, which queryOne uses
// for its single record.
int toQuery(const Message& rsp, lv_query_rsp_t** out, uint32_t* count) {
  *out = nullptr;
  if (count) *count = 0;
  if (rsp.items.empty()) return 0;
  auto* r = alloc<lv_query_rsp_t>(RspKind::Query, rsp.items.size());
  if (r == nullptr) return noMemory();
  for (size_t i = 0; i < rsp.items.size(); ++i) {
    const Item& it = rsp.items[i];
    if (it.has_handle) r[i].lv_rsrc_hndl = it.handle;
    if (!fillError(it.error, &r[i].lv_error) || !fillAttrs(it.attrs, &r[i].lv_attrs, &r[i].lv_attr_count)) {
      // Releases the whole block: the records finished in earlier rounds as well as record i,
      // which may be only partly filled.
      lv_free_response(r);
      return noMemory();
    }
  }
  *out = r;
  if (count) *count = static_cast<uint32_t>(rsp.items.size());
  return 0;
}

// Converter for the calls whose records hold just a handle and an error: define, undefine,
// validate and the attribute writes. Their response types must stay the same type as
// lv_rsrc_rsp_t, since their rsp pointers are passed here without a cast. It treats empty answers,
// failures and a null count as toQuery does.
int toRsrc(const Message& rsp, lv_rsrc_rsp_t** out, uint32_t* count) {
  *out = nullptr;
  if (count) *count = 0;
  if (rsp.items.empty()) return 0;
  auto* r = alloc<lv_rsrc_rsp_t>(RspKind::Rsrc, rsp.items.size());
  if (r == nullptr) return noMemory();
  for (size_t i = 0; i < rsp.items.size(); ++i) {
    if (rsp.items[i].has_handle) r[i].lv_rsrc_hndl = rsp.items[i].handle;
    if (!fillError(rsp.items[i].error, &r[i].lv_error)) {
      lv_free_response(r);
      return noMemory();
    }
  }
  *out = r;
  if (count) *count = static_cast<uint32_t>(rsp.items.size());
  return 0;
}

// Like toQuery, but each record carries a list of structured data results. Here count must not be
// null; both callers check it first.
int toAction(const Message& rsp, lv_action_rsp_t** out, uint32_t* count) {
  *out = nullptr;
  *count = 0;
  if (rsp.items.empty()) return 0;
  auto* r = alloc<lv_action_rsp_t>(RspKind::Action, rsp.items.size());
  if (r == nullptr) return noMemory();
  for (size_t i = 0; i < rsp.items.size(); ++i) {
    const Item& it = rsp.items[i];
    if (it.has_handle) r[i].lv_rsrc_hndl = it.handle;
    if (!fillError(it.error, &r[i].lv_error) || !fillSdList(it.data, &r[i].lv_data, &r[i].lv_count)) {
      lv_free_response(r);
      return noMemory();
    }
  }
  *out = r;
  *count = static_cast<uint32_t>(rsp.items.size());
  return 0;
}

// A request of one record: the answer has exactly one item (the daemon
// always sends one; an empty answer becomes an empty success record).
void oneItem(Message* rsp) {
  // Guarantees that items[0] exists for the callers that index it directly, and that a call
  // without a count output never returns 0 with a null *rsp.
  if (rsp->items.empty()) rsp->items.push_back(Item());
  // Extra items are dropped because these callers report exactly one record: an answer of three
  // items keeps only the first.
  if (rsp->items.size() > 1) rsp->items.resize(1);
}

}  // namespace

extern "C" {

// Runs a class action and returns one record per item of the answer. It does not use toAction
// because these records name a class and a node where those carry a handle. node_names may be null
// when node_count is 0. The outputs are cleared as soon as the pointers are known to be good, so
// any later error leaves them null and 0.
int lv_invoke_class_action_bp(lv_sess_hndl_t s, lv_class_action_rsp_2_t** rsp, uint32_t* count,
                              const char* class_name, const char* action, const char* const* node_names,
                              uint32_t node_count, const qv_structured_data_t* data) {
  if (rsp == nullptr || count == nullptr || action == nullptr || *action == '\0')
    return fail(LV_EINVAL, "lv_invoke_class_action_bp: missing argument");
  *rsp = nullptr;
  *count = 0;
  Message req, out;
  if (!setClass(&req, class_name) || !setNames(&req, node_names, node_count))
    return fail(LV_EINVAL, "lv_invoke_class_action_bp: bad class or node list");
  req.action = action;
  if (!setData(&req, data)) return fail(LV_EINVAL, "lv_invoke_class_action_bp: bad data");
  int rc = request(s, Op::ClassAction, std::move(req), &out);
  if (rc != 0) return rc;
  if (out.items.empty()) return 0;
  auto* r = alloc<lv_class_action_rsp_2_t>(RspKind::ClassAction, out.items.size());
  if (r == nullptr) return noMemory();
  for (size_t i = 0; i < out.items.size(); ++i) {
    const Item& it = out.items[i];
    // An item may leave out its class name; the record then gets the one the caller asked for,
    // which setClass has already shown to be non-null.
    r[i].lv_class_name = dupStr(it.cls.empty() ? class_name : it.cls);
    r[i].lv_node_name = dupStr(it.node_name);
    // The two duplicated names are checked here together with the fills, so every allocation
    // failure of this record goes through the same cleanup. A null name means that dupStr ran out
    // of memory.
    if (!fillError(it.error, &r[i].lv_error) || !fillSdList(it.data, &r[i].lv_data, &r[i].lv_count) ||
        r[i].lv_class_name == nullptr || r[i].lv_node_name == nullptr) {
      lv_free_response(r);
      return noMemory();
    }
  }
  *rsp = r;
  *count = static_cast<uint32_t>(out.items.size());
  return 0;
}

// Runs a resource action on the resources of a class, narrowed by select when it is not null. It
// sends the same op as lv_invoke_action_bp; the two requests differ in that this one carries a
// class and selection and the other a handle. An answer without items gives success, a null *rsp
// and a count of 0.
int lv_invoke_action_select_bp(lv_sess_hndl_t s, lv_action_rsp_t** rsp, uint32_t* count,
                               const char* class_name, const char* select, const char* action,
                               const qv_structured_data_t* data) {
  if (rsp == nullptr || count == nullptr || action == nullptr || *action == '\0')
    return fail(LV_EINVAL, "lv_invoke_action_select_bp: missing argument");
  *rsp = nullptr;
  *count = 0;
  Message req, out;
  if (!setClass(&req, class_name)) return fail(LV_EINVAL, "lv_invoke_action_select_bp: no class");
  setSelect(&req, select);
  req.action = action;
  if (!setData(&req, data)) return fail(LV_EINVAL, "lv_invoke_action_select_bp: bad data");
  int rc = request(s, Op::ResAction, std::move(req), &out);
  return rc != 0 ? rc : toAction(out, rsp, count);
}

// Runs a resource action on a single resource. No class name is sent, because the handle's header
// carries the class identifier.
int lv_invoke_action_bp(lv_sess_hndl_t s, lv_action_rsp_t** rsp, uint32_t* count,
                        const qv_resource_handle_t* handle, const char* action,
                        const qv_structured_data_t* data) {
  if (rsp == nullptr || count == nullptr || handle == nullptr || action == nullptr || *action == '\0')
    return fail(LV_EINVAL, "lv_invoke_action_bp: missing argument");
  *rsp = nullptr;
  *count = 0;
  Message req, out;
  req.handles.push_back(*handle);
  req.action = action;
  if (!setData(&req, data)) return fail(LV_EINVAL, "lv_invoke_action_bp: bad data");
  int rc = request(s, Op::ResAction, std::move(req), &out);
  return rc != 0 ? rc : toAction(out, rsp, count);
}

namespace {

// The C records of an action's elements: *out null for none; false when
// memory runs out (what was filled is then freed with the response).
bool elementDefs(const std::vector<tolv::wire::ActionArgDef>& in, lv_sd_element_def_t** out, uint32_t* n) {
  // Leaves *out and *n untouched, so the caller must have zeroed them; lv_qdef_actions_bp does so
  // by taking its action records from calloc.
  if (in.empty()) return true;
  *out = static_cast<lv_sd_element_def_t*>(calloc(in.size(), sizeof(lv_sd_element_def_t)));
  if (*out == nullptr) return false;
  // The count is raised before the name is checked, so it covers each entry touched so far,
  // including one whose name is null because the copy failed.
  for (size_t i = 0; i < in.size(); ++i) {
    (*out)[i].lv_sde_dtype = static_cast<qv_data_type_t>(in[i].type);
    (*out)[i].lv_sde_name = dupStr(in[i].name);
    *n = static_cast<uint32_t>(i + 1);
    if ((*out)[i].lv_sde_name == nullptr) return false;
  }
  return true;
}

}  // namespace

// Returns one record holding the action definitions of a class. A null names list sends no names.
// Unlike in setNames, a null entry is not an error but ends the list: with max_count 5 and the
// entries "a", "b", null, two names are sent.
int lv_qdef_actions_bp(lv_sess_hndl_t s, lv_qdef_actions_rsp_t** rsp, uint32_t* count, uint32_t options,
                       const char* class_name, uint32_t kind, const char* const* names, uint32_t max_count) {
  if (rsp == nullptr || count == nullptr) return fail(LV_EINVAL, "lv_qdef_actions_bp: missing argument");
  *rsp = nullptr;
  *count = 0;
  Message req, out;
  if (!setClass(&req, class_name)) return fail(LV_EINVAL, "lv_qdef_actions_bp: no class");
  // The name list holds max_count entries, or fewer ending with a null.
  if (names != nullptr)
    for (uint32_t i = 0; i < max_count && names[i] != nullptr; ++i) req.names.emplace_back(names[i]);
  // The action kind and the wish for argument definitions travel in two separate message fields,
  // so neither can disturb the bits of the other.
  req.flags = kind;
  if ((options & LV_QDEF_WITH_ARGUMENTS) != 0) req.acl_flags = tolv::wire::kQdefWithArguments;
  int rc = request(s, Op::QdefActions, std::move(req), &out);
  if (rc != 0) return rc;
  oneItem(&out);
  auto* r = alloc<lv_qdef_actions_rsp_t>(RspKind::QdefActions, 1);
  if (r == nullptr) return noMemory();
  const Item& it = out.items[0];
  // The answer has no field of its own for the class identifier here; it arrives in the item's
  // attr_id.
  r->lv_class_id = it.attr_id;
  bool ok = fillError(it.error, &r->lv_error);
  if (ok && !it.action_defs.empty()) {
    // The array is hung on r at once, before it is filled, so that lv_free_response(r) can reach
    // it on every failure below.
    r->lv_actions = static_cast<lv_action_def_t*>(calloc(it.action_defs.size(), sizeof(lv_action_def_t)));
    ok = r->lv_actions != nullptr;
    // ok is part of the loop condition, so the first failed allocation ends the loop and leads to
    // the cleanup after it.
    for (size_t i = 0; ok && i < it.action_defs.size(); ++i) {
      lv_action_def_t& d = r->lv_actions[i];
      d.lv_action_name = dupStr(it.action_defs[i].name);
      d.lv_action_kind = it.action_defs[i].kind;
      // Raised before the allocations of this entry are checked. If the third of five actions
      // fails, the count is 3 and covers the half-built entry; the pieces it did not get are still
      // null and 0 from calloc.
      r->lv_action_count = static_cast<uint32_t>(i + 1);
      // Evaluation stops at the first failure, so the output elements are not built when the name
      // or the input elements ran out of memory.
      ok = d.lv_action_name != nullptr &&
           elementDefs(it.action_defs[i].in, &d.lv_action_in, &d.lv_action_in_count) &&
           elementDefs(it.action_defs[i].out, &d.lv_action_out, &d.lv_action_out_count);
    }
  }
  if (!ok) {
    lv_free_response(r);
    return noMemory();
  }
  *rsp = r;
  *count = 1;
  return 0;
}

// Returns one record with the attribute definitions of a class, built in the same way as in
// lv_qdef_actions_bp. An error from the daemon arrives in lv_error of that record while the call
// itself returns 0. A class without definitions leaves the array null and its count 0.
int lv_qdef_attrs_bp(lv_sess_hndl_t s, lv_qdef_attrs_rsp_t** rsp, uint32_t* count, const char* class_name) {
  if (rsp == nullptr || count == nullptr) return fail(LV_EINVAL, "lv_qdef_attrs_bp: missing argument");
  *rsp = nullptr;
  *count = 0;
  Message req, out;
  if (!setClass(&req, class_name)) return fail(LV_EINVAL, "lv_qdef_attrs_bp: no class");
  int rc = request(s, Op::QdefAttrs, std::move(req), &out);
  if (rc != 0) return rc;
  oneItem(&out);
  auto* r = alloc<lv_qdef_attrs_rsp_t>(RspKind::QdefAttrs, 1);
  if (r == nullptr) return noMemory();
  const Item& it = out.items[0];
  bool ok = fillError(it.error, &r->lv_error);
  if (ok && !it.attr_defs.empty()) {
    r->lv_attr_defs = static_cast<lv_attr_def_t*>(calloc(it.attr_defs.size(), sizeof(lv_attr_def_t)));
    ok = r->lv_attr_defs != nullptr;
    for (size_t i = 0; ok && i < it.attr_defs.size(); ++i) {
      const auto& d = it.attr_defs[i];
      r->lv_attr_defs[i].lv_ad_name = dupStr(d.name);
      r->lv_attr_defs[i].lv_ad_id = d.id;
      r->lv_attr_defs[i].lv_ad_dtype = static_cast<qv_data_type_t>(d.type);
      r->lv_attr_defs[i].lv_ad_kind = d.kind;
      // Counts the entry before its name is checked, so the count also covers an entry whose name
      // could not be copied.
      r->lv_attr_def_count = static_cast<uint32_t>(i + 1);
      ok = r->lv_attr_defs[i].lv_ad_name != nullptr;
    }
  }
  if (!ok) {
    lv_free_response(r);
    return noMemory();
  }
  *rsp = r;
  *count = 1;
  return 0;
}

// Common body of the two select queries, which differ only in the op code. The name list may be
// empty, and a null select sends no selection. There is no oneItem step: an answer without items
// is a valid result, returned as null and 0.
static int querySelect(lv_sess_hndl_t s, Op op, lv_query_rsp_t** rsp, uint32_t* count, const char* class_name,
                       const char* select, const char* const* names, uint32_t name_count) {
  if (rsp == nullptr || count == nullptr) return fail(LV_EINVAL, "query: missing argument");
  *rsp = nullptr;
  *count = 0;
  Message req, out;
  if (!setClass(&req, class_name) || !setNames(&req, names, name_count))
    return fail(LV_EINVAL, "query: bad class or attribute names");
  setSelect(&req, select);
  int rc = request(s, op, std::move(req), &out);
  return rc != 0 ? rc : toQuery(out, rsp, count);
}

int lv_query_p_select_bp(lv_sess_hndl_t s, lv_query_rsp_t** rsp, uint32_t* count, const char* class_name,
                         const char* select, const char* const* names, uint32_t name_count) {
  return querySelect(s, Op::QueryP, rsp, count, class_name, select, names, name_count);
}

int lv_query_d_select_bp(lv_sess_hndl_t s, lv_query_rsp_t** rsp, uint32_t* count, const char* class_name,
                         const char* select, const char* const* names, uint32_t name_count) {
  return querySelect(s, Op::QueryD, rsp, count, class_name, select, names, name_count);
}

// Common body of the queries that return a single record. The target is the handle when there is
// one, and class_name is then ignored; otherwise the class is required. A return of 0 always comes
// with one record in *rsp.
static int queryOne(lv_sess_hndl_t s, Op op, lv_query_rsp_t** rsp, const qv_resource_handle_t* handle,
                    const char* class_name, const char* const* names, uint32_t name_count) {
  if (rsp == nullptr) return fail(LV_EINVAL, "query: missing argument");
  *rsp = nullptr;
  Message req, out;
  if (handle != nullptr) {
    req.handles.push_back(*handle);
  } else if (!setClass(&req, class_name)) {
    return fail(LV_EINVAL, "query: no handle or class");
  }
  if (!setNames(&req, names, name_count)) return fail(LV_EINVAL, "query: bad attribute names");
  int rc = request(s, op, std::move(req), &out);
  if (rc != 0) return rc;
  // Must come before toQuery: this call has no count output, so an empty answer would otherwise
  // give the caller a success with a null *rsp.
  oneItem(&out);
  return toQuery(out, rsp, nullptr);
}

int lv_query_p_handle_bp(lv_sess_hndl_t s, lv_query_rsp_t** rsp, const qv_resource_handle_t* handle,
                         const char* const* names, uint32_t name_count) {
  // Checked here because queryOne takes a null handle to mean a query by class.
  if (handle == nullptr) return fail(LV_EINVAL, "lv_query_p_handle_bp: no handle");
  return queryOne(s, Op::QueryPHandle, rsp, handle, nullptr, names, name_count);
}

int lv_query_d_handle_bp(lv_sess_hndl_t s, lv_query_rsp_t** rsp, const qv_resource_handle_t* handle,
                         const char* const* names, uint32_t name_count) {
  if (handle == nullptr) return fail(LV_EINVAL, "lv_query_d_handle_bp: no handle");
  return queryOne(s, Op::QueryDHandle, rsp, handle, nullptr, names, name_count);
}

int lv_query_class_p_bp(lv_sess_hndl_t s, lv_query_rsp_t** rsp, const char* class_name,
                        const char* const* names, uint32_t name_count) {
  // The null handle makes queryOne take the class branch, where a null or empty class_name is
  // rejected.
  return queryOne(s, Op::QueryClassP, rsp, nullptr, class_name, names, name_count);
}

int lv_query_class_d_bp(lv_sess_hndl_t s, lv_query_rsp_t** rsp, const char* class_name,
                        const char* const* names, uint32_t name_count) {
  return queryOne(s, Op::QueryClassD, rsp, nullptr, class_name, names, name_count);
}

// Lists the handles of a class's resources in one record. *count is the number of records, not of
// resources: for 40 resources it is 1 and lv_rsrc_handle_count is 40.
int lv_enumerate_resources_bp(lv_sess_hndl_t s, lv_enumerate_rsp_t** rsp, uint32_t* count,
                              const char* class_name, const char* select) {
  if (rsp == nullptr || count == nullptr)
    return fail(LV_EINVAL, "lv_enumerate_resources_bp: missing argument");
  *rsp = nullptr;
  *count = 0;
  Message req, out;
  if (!setClass(&req, class_name)) return fail(LV_EINVAL, "lv_enumerate_resources_bp: no class");
  setSelect(&req, select);
  int rc = request(s, Op::Enumerate, std::move(req), &out);
  if (rc != 0) return rc;
  oneItem(&out);
  auto* r = alloc<lv_enumerate_rsp_t>(RspKind::Enumerate, 1);
  if (r == nullptr) return noMemory();
  const Item& it = out.items[0];
  bool ok = fillError(it.error, &r->lv_error);
  r->lv_class_name = dupStr(it.cls.empty() ? class_name : it.cls);
  ok = ok && r->lv_class_name != nullptr;
  // Skipping an empty list leaves the array null and also avoids malloc(0), which may return null
  // and would then be taken for a lack of memory.
  if (ok && !it.handles.empty()) {
    r->lv_rsrc_handles =
        static_cast<qv_resource_handle_t*>(malloc(it.handles.size() * sizeof(qv_resource_handle_t)));
    ok = r->lv_rsrc_handles != nullptr;
    if (ok) {
      // A plain byte copy over the full block, which is why malloc is enough here. The handle
      // count is set only now, so it is never non-zero without an array behind it.
      memcpy(r->lv_rsrc_handles, it.handles.data(), it.handles.size() * sizeof(qv_resource_handle_t));
      r->lv_rsrc_handle_count = static_cast<uint32_t>(it.handles.size());
    }
  }
  if (!ok) {
    lv_free_response(r);
    return noMemory();
  }
  *rsp = r;
  *count = 1;
  return 0;
}

// Defines one resource and returns one record with its handle or the error. Options may be null.
// The class, attributes and options are all checked before sending, and any of them failing gives
// the same LV_EINVAL.
int lv_define_resource_bp(lv_sess_hndl_t s, lv_define_rsp_t** rsp, const char* class_name,
                          const lv_attribute_t* attrs, uint32_t attr_count,
                          const qv_structured_data_t* options) {
  if (rsp == nullptr) return fail(LV_EINVAL, "lv_define_resource_bp: missing argument");
  *rsp = nullptr;
  Message req, out;
  if (!setClass(&req, class_name) || !toWireAttrs(attrs, attr_count, &req.attrs) || !setData(&req, options))
    return fail(LV_EINVAL, "lv_define_resource_bp: bad class, attributes or options");
  int rc = request(s, Op::Define, std::move(req), &out);
  if (rc != 0) return rc;
  oneItem(&out);
  return toRsrc(out, rsp, nullptr);
}

// Removes the resource named by the handle; no class name is needed for that. The result is one
// record, even when the answer is empty.
int lv_undefine_resource_bp(lv_sess_hndl_t s, lv_undefine_rsp_t** rsp, const qv_resource_handle_t* handle,
                            const qv_structured_data_t* options) {
  if (rsp == nullptr || handle == nullptr)
    return fail(LV_EINVAL, "lv_undefine_resource_bp: missing argument");
  *rsp = nullptr;
  Message req, out;
  req.handles.push_back(*handle);
  if (!setData(&req, options)) return fail(LV_EINVAL, "lv_undefine_resource_bp: bad options");
  int rc = request(s, Op::Undefine, std::move(req), &out);
  if (rc != 0) return rc;
  oneItem(&out);
  return toRsrc(out, rsp, nullptr);
}

// Checks a batch of handles, at least one. Records follow the items of the answer, and *count is
// the number of those items and not a copy of handle_count.
int lv_validate_rsrc_hndl_bp(lv_sess_hndl_t s, lv_validate_rsp_t** rsp, uint32_t* count,
                             const qv_resource_handle_t* handles, uint32_t handle_count) {
  if (rsp == nullptr || count == nullptr || handles == nullptr || handle_count == 0)
    return fail(LV_EINVAL, "lv_validate_rsrc_hndl_bp: missing argument");
  *rsp = nullptr;
  *count = 0;
  Message req, out;
  req.handles.assign(handles, handles + handle_count);
  int rc = request(s, Op::Validate, std::move(req), &out);
  return rc != 0 ? rc : toRsrc(out, rsp, count);
}

int lv_set_attr_handle_bp(lv_sess_hndl_t s, lv_set_attrs_rsp_t** rsp, const qv_resource_handle_t* handle,
                          const lv_attribute_t* attrs, uint32_t attr_count) {
  if (rsp == nullptr || handle == nullptr) return fail(LV_EINVAL, "lv_set_attr_handle_bp: missing argument");
  *rsp = nullptr;
  Message req, out;
  req.handles.push_back(*handle);
  // The separate test for zero makes an empty write an error whatever toWireAttrs returns for it.
  // lv_define_resource_bp has no such test of its own.
  if (!toWireAttrs(attrs, attr_count, &req.attrs) || attr_count == 0)
    return fail(LV_EINVAL, "lv_set_attr_handle_bp: bad attributes");
  int rc = request(s, Op::SetAttrs, std::move(req), &out);
  if (rc != 0) return rc;
  oneItem(&out);
  return toRsrc(out, rsp, nullptr);
}

// Writes the same attributes to the resources of a class that select picks. It shares its op with
// lv_set_attr_handle_bp, but sends a class in place of a handle. Any number of records may come
// back, so there is no oneItem step and the caller gets a count.
int lv_set_attr_select_bp(lv_sess_hndl_t s, lv_set_attrs_rsp_t** rsp, uint32_t* count, const char* class_name,
                          const char* select, const lv_attribute_t* attrs, uint32_t attr_count) {
  if (rsp == nullptr || count == nullptr) return fail(LV_EINVAL, "lv_set_attr_select_bp: missing argument");
  *rsp = nullptr;
  *count = 0;
  Message req, out;
  if (!setClass(&req, class_name) || !toWireAttrs(attrs, attr_count, &req.attrs) || attr_count == 0)
    return fail(LV_EINVAL, "lv_set_attr_select_bp: bad class or attributes");
  setSelect(&req, select);
  int rc = request(s, Op::SetAttrs, std::move(req), &out);
  return rc != 0 ? rc : toRsrc(out, rsp, count);
}

// Writes attributes of the class itself, so there is neither a handle nor a selection. The result
// is always one record when the call returns 0.
int lv_set_class_attr_bp(lv_sess_hndl_t s, lv_set_attrs_rsp_t** rsp, const char* class_name,
                         const lv_attribute_t* attrs, uint32_t attr_count) {
  if (rsp == nullptr) return fail(LV_EINVAL, "lv_set_class_attr_bp: missing argument");
  *rsp = nullptr;
  Message req, out;
  if (!setClass(&req, class_name) || !toWireAttrs(attrs, attr_count, &req.attrs) || attr_count == 0)
    return fail(LV_EINVAL, "lv_set_class_attr_bp: bad class or attributes");
  int rc = request(s, Op::SetClassAttrs, std::move(req), &out);
  if (rc != 0) return rc;
  oneItem(&out);
  return toRsrc(out, rsp, nullptr);
}

namespace {

// Common body of the two refresh calls. They hand no records to the caller, so errors found in the
// items are turned into the return code and its message.
int refreshWith(lv_sess_hndl_t s, uint32_t flags) {
  Message req, out;
  req.flags = flags;
  int rc = request(s, Op::Refresh, std::move(req), &out);
  if (rc != 0) return rc;
  std::string failed;
  // The separator is added only once some text is there: items failing with "a" and "b" give
  // "refresh failed: a; b". Items without an error add nothing.
  for (const Item& it : out.items)
    if (it.error.errnum != 0) failed += (failed.empty() ? "" : "; ") + it.error.msg;
  if (!failed.empty()) return fail(LV_ECOMM, "refresh failed: " + failed);
  return 0;
}

}  // namespace

int lv_refresh(lv_sess_hndl_t s) { return refreshWith(s, 0); }

// Differs from lv_refresh only in the kRefreshManagers flag carried by the request.
int lv_refresh_managers(lv_sess_hndl_t s) { return refreshWith(s, tolv::wire::kRefreshManagers); }

// Sends a message that holds nothing but the op code, which request() fills in. The local answer
// exists because request() needs a place to write it.
int lv_ping(lv_sess_hndl_t s) {
  Message out;
  return request(s, Op::Ping, Message(), &out);
}

}  // extern "C"
