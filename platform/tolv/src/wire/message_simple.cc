// The short path of decoding for messages of plain fields (numbers, texts,
// names and handles, as most requests are) and for answers whose items hold
// errors, handles and attributes of number or text values: read straight
// from the payload, without msgpack's object tree. Anything else, and anything it would have
// to refuse, it leaves to the full decoder, which then answers the same
// message or names the fault.
// Thread-safety: pure functions.
#include <cstring>

#include "codec_internal.h"

namespace tolv::wire::codec {

namespace {

// A bounds-checked reader of the msgpack forms the short path takes; each
// answers false (nothing to decode here) for any other form or for bytes
// that run past the end.
class Reader {
 public:
  Reader(const char* p, size_t len) : p_(reinterpret_cast<const unsigned char*>(p)), end_(p_ + len) {}
  bool atEnd() const { return p_ == end_; }
  size_t left() const { return static_cast<size_t>(end_ - p_); }

  bool map(uint32_t* n) { return header(0x80, 0xde, n); }
  bool array(uint32_t* n) { return header(0x90, 0xdc, n); }

  // A non-negative integer of at most max.
  bool uint(uint64_t max, uint64_t* v) {
    if (p_ == end_) return false;
    const unsigned char c = *p_;
    size_t n = 0;
    if (c <= 0x7f) {
      *v = c;
      ++p_;
      return *v <= max;
    }
    switch (c) {
      case 0xcc:
        n = 1;
        break;
      case 0xcd:
        n = 2;
        break;
      case 0xce:
        n = 4;
        break;
      case 0xcf:
        n = 8;
        break;
      default:
        return false;
    }
    if (left() < 1 + n) return false;
    *v = big(p_ + 1, n);
    p_ += 1 + n;
    return *v <= max;
  }

  // An integer of any msgpack integer form in [min, max] (min <= 0).
  bool sint(int64_t min, int64_t max, int64_t* v) {
    if (p_ == end_) return false;
    const unsigned char c = *p_;
    if (c >= 0xe0) {
      *v = static_cast<int64_t>(c) - 256;  // a negative fixint: 0xe0..0xff are -32..-1
      ++p_;
      return *v >= min;
    }
    if (c >= 0xd0 && c <= 0xd3) {
      const size_t n = size_t{1} << (c - 0xd0);
      if (left() < 1 + n) return false;
      uint64_t u = big(p_ + 1, n);
      if (n < 8 && ((u >> (8 * n - 1)) & 1) != 0) u |= ~uint64_t{0} << (8 * n);  // sign-extend
      *v = static_cast<int64_t>(u);
      p_ += 1 + n;
      return *v >= min && *v <= max;
    }
    uint64_t u = 0;
    if (!uint(static_cast<uint64_t>(max), &u)) return false;
    *v = static_cast<int64_t>(u);
    return true;
  }

  // Takes a nil, if that is what comes next.
  bool nil() {
    if (p_ == end_ || *p_ != 0xc0) return false;
    ++p_;
    return true;
  }

  // A string without NUL bytes.
  bool str(std::string* s) {
    if (p_ == end_) return false;
    const unsigned char c = *p_;
    size_t n = 0, head = 1;
    if (c >= 0xa0 && c <= 0xbf) {
      n = c & 0x1f;
    } else if (c >= 0xd9 && c <= 0xdb) {
      head = 1 + (size_t{1} << (c - 0xd9));
      if (left() < head) return false;
      n = static_cast<size_t>(big(p_ + 1, head - 1));
    } else {
      return false;
    }
    if (left() - head < n) return false;
    const char* text = reinterpret_cast<const char*>(p_ + head);
    if (n > 0 && memchr(text, 0, n) != nullptr) return false;
    s->assign(text, n);
    p_ += head + n;
    return true;
  }

 private:
  static uint64_t big(const unsigned char* p, size_t n) {
    uint64_t v = 0;
    for (size_t i = 0; i < n; ++i) v = (v << 8) | p[i];
    return v;
  }
  // A fix form (fix..fix+15) or the 16- and 32-bit forms (wide, wide+1).
  bool header(unsigned char fix, unsigned char wide, uint32_t* n) {
    if (p_ == end_) return false;
    const unsigned char c = *p_;
    if (c >= fix && c <= fix + 15) {
      *n = c & 0x0f;
      ++p_;
    } else if (c == wide || c == wide + 1) {
      const size_t w = c == wide ? 2 : 4;
      if (left() < 1 + w) return false;
      *n = static_cast<uint32_t>(big(p_ + 1, w));
      p_ += 1 + w;
    } else {
      return false;
    }
    return *n <= left();  // every element takes a byte at least
  }
  const unsigned char* p_;
  const unsigned char* const end_;
};

bool u32(Reader& r, uint32_t* v) {
  uint64_t x = 0;
  if (!r.uint(0xffffffffu, &x)) return false;
  *v = static_cast<uint32_t>(x);
  return true;
}

bool names(Reader& r, std::vector<std::string>* out) {
  uint32_t n = 0;
  if (!r.array(&n)) return false;
  std::vector<std::string> v(n);
  for (auto& s : v)
    if (!r.str(&s)) return false;
  *out = std::move(v);
  return true;
}

bool i32(Reader& r, int32_t* v) {
  int64_t x = 0;
  if (!r.sint(INT32_MIN, INT32_MAX, &x)) return false;
  *v = static_cast<int32_t>(x);
  return true;
}

bool handle(Reader& r, qv_resource_handle_t* h) {
  uint32_t words = 0;
  return r.array(&words) && words == 5 && u32(r, &h->header) && u32(r, &h->id1) && u32(r, &h->id2) &&
         u32(r, &h->id3) && u32(r, &h->id4);
}

bool handles(Reader& r, std::vector<qv_resource_handle_t>* out) {
  uint32_t n = 0;
  if (!r.array(&n)) return false;
  std::vector<qv_resource_handle_t> v(n);
  for (auto& h : v)
    if (!handle(r, &h)) return false;
  *out = std::move(v);
  return true;
}

// An error: its number, FFDC id, message and arguments.
bool error(Reader& r, ErrorInfo* out) {
  uint32_t n = 0;
  ErrorInfo e;
  if (!r.array(&n) || n != 4 || !i32(r, &e.errnum) || !r.str(&e.ffdc) || !r.str(&e.msg) || !names(r, &e.args))
    return false;
  *out = std::move(e);
  return true;
}

// A typed value of a number type, none, or text (a nil text is a null
// pointer); other types are left to the full decoder.
bool typed(Reader& r, qv::Value* out) {
  uint32_t n = 0, t = 0;
  if (!r.array(&n) || n != 2 || !u32(r, &t) || qv_type_valid(t) == 0) return false;
  const auto type = static_cast<qv_data_type_t>(t);
  qv_value_t v;
  v.val_uint64 = 0;
  int64_t x = 0;
  uint64_t u = 0;
  switch (type) {
    case QV_UNKNOWN:
    case QV_NONE:
      if (!r.nil()) return false;
      break;
    case QV_INT32:
      if (!r.sint(INT32_MIN, INT32_MAX, &x)) return false;
      v.val_int32 = static_cast<int32_t>(x);
      break;
    case QV_UINT32:
      if (!r.uint(0xffffffffu, &u)) return false;
      v.val_uint32 = static_cast<qv_uint32_t>(u);
      break;
    case QV_INT64:
      if (!r.sint(INT64_MIN, INT64_MAX, &x)) return false;
      v.val_int64 = x;
      break;
    case QV_UINT64:
      if (!r.uint(UINT64_MAX, &u)) return false;
      v.val_uint64 = u;
      break;
    case QV_CHAR_PTR: {
      if (r.nil()) break;
      std::string s;
      if (!r.str(&s)) return false;
      v.ptr_char = qv_string_dup(s.c_str());
      if (v.ptr_char == nullptr) return false;
      break;
    }
    default:
      return false;
  }
  *out = qv::Value(type, v);
  return true;
}

bool attrs(Reader& r, std::vector<Attr>* out) {
  uint32_t n = 0;
  if (!r.array(&n)) return false;
  std::vector<Attr> v(n);
  for (auto& a : v) {
    uint32_t parts = 0;
    if (!r.array(&parts) || parts != 3 || !r.str(&a.name) || !i32(r, &a.id) || !typed(r, &a.value))
      return false;
  }
  *out = std::move(v);
  return true;
}

// One item of an answer; false for a key the short path leaves to the full
// decoder.
bool item(Reader& r, Item* it) {
  uint32_t n = 0;
  if (!r.map(&n)) return false;
  for (uint32_t i = 0; i < n; ++i) {
    uint32_t key = 0;
    if (!u32(r, &key)) return false;
    bool ok = false;
    switch (key) {
      case iError:
        ok = error(r, &it->error);
        break;
      case iHandle:
        ok = handle(r, &it->handle);
        it->has_handle = true;
        break;
      case iAttrId:
        ok = i32(r, &it->attr_id);
        break;
      case iCls:
        ok = r.str(&it->cls);
        break;
      case iNodeName:
        ok = r.str(&it->node_name);
        break;
      case iHandles:
        ok = handles(r, &it->handles);
        break;
      case iAttrs:
        ok = attrs(r, &it->attrs);
        break;
      case iAclType:
        ok = u32(r, &it->acl_type);
        break;
      case iAclFlags:
        ok = u32(r, &it->acl_flags);
        break;
      default:
        return false;
    }
    if (!ok) return false;
  }
  return true;
}

// Items are added to those of an earlier items field, as the full decoder
// does.
bool items(Reader& r, std::vector<Item>* out) {
  uint32_t n = 0;
  if (!r.array(&n)) return false;
  out->reserve(out->size() + n);
  for (uint32_t i = 0; i < n; ++i)
    if (!item(r, &out->emplace_back())) return false;
  return true;
}

// One field of the message map; false for a key the short path leaves to
// the full decoder.
bool field(Reader& r, uint32_t key, Message* msg, bool* has_kind) {
  switch (key) {
    case kKind: {
      uint32_t k = 0;
      if (!u32(r, &k) || k < static_cast<uint32_t>(Kind::Hello) || k > static_cast<uint32_t>(Kind::Proof))
        return false;
      msg->kind = static_cast<Kind>(k);
      *has_kind = true;
      return true;
    }
    case kId:
      return r.uint(UINT64_MAX, &msg->id);
    case kOp:
      return u32(r, &msg->op);
    case kFlags:
      return u32(r, &msg->flags);
    case kCls:
      return r.str(&msg->cls);
    case kSelect:
      msg->has_select = true;
      return r.str(&msg->select);
    case kAction:
      return r.str(&msg->action);
    case kName:
      return r.str(&msg->name);
    case kNames:
      return names(r, &msg->names);
    case kHandles:
      return handles(r, &msg->handles);
    case kAclType:
      return u32(r, &msg->acl_type);
    case kAclFlags:
      return u32(r, &msg->acl_flags);
    case kNodeId:
      return r.uint(UINT64_MAX, &msg->node_id);
    case kCluster:
      return r.str(&msg->cluster);
    case kDeadline:
      return u32(r, &msg->deadline_ms);
    case kItems:
      return items(r, &msg->items);
    case kError:
      return error(r, &msg->error);
    default:
      return false;
  }
}

}  // namespace

bool decodeSimple(const char* data, size_t len, Message* msg) {
  Reader r(data, len);
  uint32_t n = 0;
  if (!r.map(&n)) return false;
  bool has_kind = false;
  for (uint32_t i = 0; i < n; ++i) {
    uint32_t key = 0;
    if (!u32(r, &key) || !field(r, key, msg, &has_kind)) return false;
  }
  return has_kind && r.atEnd();
}

}  // namespace tolv::wire::codec
