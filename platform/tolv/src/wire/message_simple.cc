// The short path of decoding for messages of plain fields (numbers, texts,
// names and handles, as most requests are): read straight from the payload,
// without msgpack's object tree. Anything else, and anything it would have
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

bool handles(Reader& r, std::vector<qv_resource_handle_t>* out) {
  uint32_t n = 0;
  if (!r.array(&n)) return false;
  std::vector<qv_resource_handle_t> v(n);
  for (auto& h : v) {
    uint32_t words = 0;
    if (!r.array(&words) || words != 5) return false;
    if (!u32(r, &h.header) || !u32(r, &h.id1) || !u32(r, &h.id2) || !u32(r, &h.id3) || !u32(r, &h.id4))
      return false;
  }
  *out = std::move(v);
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
