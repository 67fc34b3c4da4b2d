// Response records of the lv_* library: allocation with a hidden header,
// conversion from wire items, and lv_free_response for every kind.
// Thread-safety: no shared state.
#include <cstdlib>
#include <cstring>

#include "internal.h"

namespace lvimpl {

namespace {

constexpr uint64_t kMagic = 0x4c56525350ull;  // "LVRSP"

// 16 bytes keep the records behind it 8-byte aligned.
struct Header {
  uint64_t magic;
  uint32_t kind;
  uint32_t count;
};
// 8 + 4 + 4 bytes. A new field that changes the size stops the build here, before it can shift the
// records to a misaligned address.
static_assert(sizeof(Header) == 16);

// Releases what the error points to, not the struct itself, which is embedded in a record. A
// zeroed or half-filled error is fine: free accepts null, and lv_arg_count covers only strings
// that were stored.
void freeError(lv_errnum_t* e) {
  free(e->lv_ffdc_id);
  free(e->lv_error_msg);
  for (uint32_t i = 0; i < e->lv_arg_count; ++i) free(e->lv_args[i]);
  free(e->lv_args);
}

void freeAttrs(lv_attribute_t* a, uint32_t n) {
  if (a == nullptr) return;
  for (uint32_t i = 0; i < n; ++i) {
    free(a[i].lv_at_name);
    // The type stored in the record decides how the value is released, so it must match what the
    // value really holds; fillAttrs keeps to this when a copy fails.
    qv_value_free(a[i].lv_at_dtype, &a[i].lv_at_value);
  }
  free(a);
}

void freeSdList(qv_structured_data_t** d, uint32_t n) {
  if (d == nullptr) return;
  for (uint32_t i = 0; i < n; ++i) qv_sd_free(d[i]);
  free(d);
}

}  // namespace

void* allocRsp(RspKind kind, uint32_t count, size_t record_size) {
  // Zeroed memory is part of the contract: callers fill records step by step and, on failure, pass
  // the unfinished array to lv_free_response, which must find null pointers and zero counts in the
  // untouched parts.
  auto* h = static_cast<Header*>(calloc(1, sizeof(Header) + count * record_size));
  if (h == nullptr) return nullptr;
  h->magic = kMagic;
  h->kind = static_cast<uint32_t>(kind);
  h->count = count;
  // The caller gets the address just behind the header. It is not the start of the heap block, so
  // plain free must not be used on it.
  return h + 1;
}

// Goes through c_str, so a string with an embedded null byte is cut there. The result is malloc
// memory, matching the free calls in this file.
char* dupStr(const std::string& s) { return strdup(s.c_str()); }

bool fillError(const tolv::wire::ErrorInfo& e, lv_errnum_t* out) {
  out->lv_errnum = e.errnum;
  // An empty ffdc becomes a null pointer, whereas the message is copied even when empty, so a
  // filled record has a message string to print.
  out->lv_ffdc_id = e.ffdc.empty() ? nullptr : dupStr(e.ffdc);
  out->lv_error_msg = dupStr(e.msg);
  // Both argument fields are set before the first return, so a failure on the message leaves an
  // error that freeError can handle.
  out->lv_arg_count = 0;
  out->lv_args = nullptr;
  if (out->lv_error_msg == nullptr) return false;
  if (!e.args.empty()) {
    out->lv_args = static_cast<char**>(calloc(e.args.size(), sizeof(char*)));
    if (out->lv_args == nullptr) return false;
    for (const auto& a : e.args) {
      char* c = dupStr(a);
      if (c == nullptr) return false;
      // The count grows after the copy has succeeded. If the second of three arguments fails,
      // lv_arg_count is 1 and freeError releases exactly the one string stored.
      out->lv_args[out->lv_arg_count++] = c;
    }
  }
  return true;
}

bool fillAttrs(const std::vector<tolv::wire::Attr>& in, lv_attribute_t** out, uint32_t* count) {
  *out = nullptr;
  *count = 0;
  // An empty list gives a null array with count 0 and counts as success.
  if (in.empty()) return true;
  auto* a = static_cast<lv_attribute_t*>(calloc(in.size(), sizeof(lv_attribute_t)));
  if (a == nullptr) return false;
  *out = a;
  for (const auto& x : in) {
    lv_attribute_t& r = a[*count];
    r.lv_at_name = dupStr(x.name);
    r.lv_at_id = x.id;
    // The record is counted before it is complete, so that its name gets freed if the value copy
    // fails. Until the copy succeeds the type stays QV_NONE, so freeAttrs does not treat the value
    // as one of the real type.
    r.lv_at_dtype = QV_NONE;
    ++*count;
    if (r.lv_at_name == nullptr) return false;
    if (qv_value_copy(x.value.type(), &x.value.raw(), &r.lv_at_value) != 0) return false;
    r.lv_at_dtype = x.value.type();
  }
  return true;
}

bool fillSdList(const std::vector<qv::Value>& in, qv_structured_data_t*** out, uint32_t* count) {
  *out = nullptr;
  *count = 0;
  if (in.empty()) return true;
  auto* d = static_cast<qv_structured_data_t**>(calloc(in.size(), sizeof(qv_structured_data_t*)));
  if (d == nullptr) return false;
  *out = d;
  for (const auto& v : in) {
    // A manager's "no data" result still counts as one (empty) element.
    qv_structured_data_t* sd =
        v.type() == QV_SD_PTR && v.raw().ptr_sd ? qv_sd_dup(v.raw().ptr_sd) : qv_sd_new(0);
    if (sd == nullptr) return false;
    // Counted once the element exists, so freeSdList walks over valid pointers when a later one
    // fails.
    d[(*count)++] = sd;
  }
  return true;
}

lv_acl_rsp_t* makeAclRsp(const tolv::wire::Item& it) {
  auto* r = static_cast<lv_acl_rsp_t*>(allocRsp(RspKind::Acl, 1, sizeof(lv_acl_rsp_t)));
  if (r == nullptr) return nullptr;
  // A failure is remembered instead of returned at once, so that all failures share the single
  // clean-up below.
  bool ok = fillError(it.error, &r->lv_error);
  r->lv_class_name = dupStr(it.cls);
  if (it.has_handle) r->lv_rsrc_hndl = it.handle;
  r->lv_acl_type = it.acl_type;
  r->lv_acl_flags = it.acl_flags;
  // An empty ACL is left as a null pointer with length 0, avoiding a zero-byte malloc whose null
  // result would look like running out of memory.
  if (it.has_acl && !it.acl.empty()) {
    r->lv_acl_data = static_cast<unsigned char*>(malloc(it.acl.size()));
    if (r->lv_acl_data != nullptr) {
      memcpy(r->lv_acl_data, it.acl.data(), it.acl.size());
      r->lv_acl_length = static_cast<uint32_t>(it.acl.size());
    } else {
      ok = false;
    }
  }
  if (!ok || r->lv_class_name == nullptr) {
    lv_free_response(r);
    return nullptr;
  }
  return r;
}

lv_event_t* makeEvent(const tolv::wire::Message& ev) {
  auto* e = static_cast<lv_event_t*>(allocRsp(RspKind::Event, 1, sizeof(lv_event_t)));
  if (e == nullptr) return nullptr;
  // For events the message's op field carries the event kind rather than a request code.
  e->lv_event_kind = ev.op;
  e->lv_class_name = dupStr(ev.cls);
  // One event record has room for one handle, so the first is taken; without any, the field keeps
  // its zero bytes.
  if (!ev.handles.empty()) e->lv_rsrc_hndl = ev.handles[0];
  if (!fillAttrs(ev.attrs, &e->lv_attrs, &e->lv_attr_count) || e->lv_class_name == nullptr) {
    lv_free_response(e);
    return nullptr;
  }
  return e;
}

bool toWireAttrs(const lv_attribute_t* attrs, uint32_t n, std::vector<tolv::wire::Attr>* out) {
  // A null array is accepted when n is 0. Results are appended to *out, and on failure the
  // attributes converted before the bad one remain in it.
  if (n > 0 && attrs == nullptr) return false;
  for (uint32_t i = 0; i < n; ++i) {
    if (attrs[i].lv_at_name == nullptr || !qv_type_valid(attrs[i].lv_at_dtype)) return false;
    tolv::wire::Attr a;
    a.name = attrs[i].lv_at_name;
    a.id = attrs[i].lv_at_id;
    a.value = qv::Value::copyOf(attrs[i].lv_at_dtype, attrs[i].lv_at_value);
    // A copy that does not come back with the requested type is treated as a failed conversion.
    if (a.value.type() != attrs[i].lv_at_dtype) return false;
    out->push_back(std::move(a));
  }
  return true;
}

}  // namespace lvimpl

using namespace lvimpl;

extern "C" void lv_free_response(void* rsp) {
  if (rsp == nullptr) return;
  // Steps back over the header, so rsp must be the pointer the library returned, not the address
  // of a later record in the array.
  Header* h = static_cast<Header*>(rsp) - 1;
  if (h->magic != kMagic) return;  // not ours: leave it rather than corrupt the heap
  // The number of records comes from the header, so the caller does not have to pass the count
  // back.
  const uint32_t n = h->count;
  switch (static_cast<RspKind>(h->kind)) {
    case RspKind::ClassAction: {
      auto* r = static_cast<lv_class_action_rsp_2_t*>(rsp);
      for (uint32_t i = 0; i < n; ++i) {
        freeError(&r[i].lv_error);
        free(r[i].lv_class_name);
        freeSdList(r[i].lv_data, r[i].lv_count);
        free(r[i].lv_node_name);
      }
      break;
    }
    case RspKind::Action: {
      auto* r = static_cast<lv_action_rsp_t*>(rsp);
      for (uint32_t i = 0; i < n; ++i) {
        freeError(&r[i].lv_error);
        freeSdList(r[i].lv_data, r[i].lv_count);
      }
      break;
    }
    case RspKind::Query: {
      auto* r = static_cast<lv_query_rsp_t*>(rsp);
      for (uint32_t i = 0; i < n; ++i) {
        freeError(&r[i].lv_error);
        freeAttrs(r[i].lv_attrs, r[i].lv_attr_count);
      }
      break;
    }
    case RspKind::Enumerate: {
      auto* r = static_cast<lv_enumerate_rsp_t*>(rsp);
      for (uint32_t i = 0; i < n; ++i) {
        freeError(&r[i].lv_error);
        free(r[i].lv_class_name);
        free(r[i].lv_rsrc_handles);
      }
      break;
    }
    case RspKind::QdefActions: {
      auto* r = static_cast<lv_qdef_actions_rsp_t*>(rsp);
      for (uint32_t i = 0; i < n; ++i) {
        freeError(&r[i].lv_error);
        // Works from the inside out: the element names first, then the arrays that hold them, and
        // the action array last, since each level is reached through the next one up.
        for (uint32_t j = 0; j < r[i].lv_action_count; ++j) {
          lv_action_def_t& d = r[i].lv_actions[j];
          free(d.lv_action_name);
          for (uint32_t k = 0; k < d.lv_action_in_count; ++k) free(d.lv_action_in[k].lv_sde_name);
          free(d.lv_action_in);
          for (uint32_t k = 0; k < d.lv_action_out_count; ++k) free(d.lv_action_out[k].lv_sde_name);
          free(d.lv_action_out);
        }
        free(r[i].lv_actions);
      }
      break;
    }
    case RspKind::QdefAttrs: {
      auto* r = static_cast<lv_qdef_attrs_rsp_t*>(rsp);
      for (uint32_t i = 0; i < n; ++i) {
        freeError(&r[i].lv_error);
        for (uint32_t j = 0; j < r[i].lv_attr_def_count; ++j) free(r[i].lv_attr_defs[j].lv_ad_name);
        free(r[i].lv_attr_defs);
      }
      break;
    }
    case RspKind::Rsrc: {
      auto* r = static_cast<lv_rsrc_rsp_t*>(rsp);
      // The error part is what is freed per record here; the record itself goes with the block.
      for (uint32_t i = 0; i < n; ++i) freeError(&r[i].lv_error);
      break;
    }
    case RspKind::Acl: {
      auto* r = static_cast<lv_acl_rsp_t*>(rsp);
      // makeAclRsp and makeEvent allocate one record each, but the loops follow the header count
      // like the other kinds.
      for (uint32_t i = 0; i < n; ++i) {
        freeError(&r[i].lv_error);
        free(r[i].lv_class_name);
        free(r[i].lv_acl_data);
      }
      break;
    }
    case RspKind::Event: {
      auto* r = static_cast<lv_event_t*>(rsp);
      for (uint32_t i = 0; i < n; ++i) {
        free(r[i].lv_class_name);
        freeAttrs(r[i].lv_attrs, r[i].lv_attr_count);
      }
      break;
    }
  }
  h->magic = 0;
  // The header and the records are one allocation, so this single free releases the whole array.
  free(h);
}
