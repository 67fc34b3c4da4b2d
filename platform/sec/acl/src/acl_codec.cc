// Byte form of an ACL: decoding with bounds checks on every field, and
// encoding. Thread-safety: no shared state.
#include <cstdlib>
#include <cstring>
#include <new>

#include "acl_internal.h"

namespace qv_sec_acl {
namespace {

// Turns an ACL into bytes and back. The form is big-endian: a 12-byte header (magic, version,
// three zero bytes, entry count), then for each entry its type, mask, and two names with 16-bit
// lengths. decode walks the input with a Reader and refuses whatever encode would not have
// written, so the two must change together. store puts encode's result into a caller's buffer.
constexpr uint8_t kMagic[4] = {'Q', 'A', 'C', 'L'};
constexpr uint8_t kVersion = 1;
constexpr size_t kHeaderLen = 12;

class Reader {
 public:
  Reader(const uint8_t* p, size_t n) : _p(p), _n(n) {}
  // A read that does not fit returns false and consumes nothing. Example: bytes 01 02 give 0x0102.
  bool u16(uint32_t* v) {
    if (_n < 2) return false;
    *v = (uint32_t{_p[0]} << 8) | _p[1];
    skip(2);
    return true;
  }
  bool u32(uint32_t* v) {
    if (_n < 4) return false;
    *v = (uint32_t{_p[0]} << 24) | (uint32_t{_p[1]} << 16) | (uint32_t{_p[2]} << 8) | _p[3];
    skip(4);
    return true;
  }
  bool bytes(size_t len, std::string* out) {
    // len is compared with what is left, not added to the pointer, so a huge length cannot wrap
    // past the check.
    if (_n < len) return false;
    out->assign(reinterpret_cast<const char*>(_p), len);
    skip(len);
    return true;
  }
  size_t left() const { return _n; }

 private:
  void skip(size_t k) {
    _p += k;
    _n -= k;
  }
  const uint8_t* _p;
  size_t _n;
};

void put16(std::vector<uint8_t>& out, uint32_t v) {
  out.push_back(static_cast<uint8_t>(v >> 8));
  out.push_back(static_cast<uint8_t>(v));
}
void put32(std::vector<uint8_t>& out, uint32_t v) {
  for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<uint8_t>(v >> shift));
}

}  // namespace

bool validName(const std::string& s) {
  if (s.empty() || s.size() > SEC_ACL_MAX_NAME) return false;
  // Taken as unsigned so that bytes from 0x80 up, as in UTF-8 names, pass instead of comparing as
  // negative numbers.
  for (unsigned char c : s) {
    if (c <= 0x20 || c == 0x7f) return false;
  }
  return true;
}

bool sameEntry(const sec_acle& a, const sec_acle& b) {
  return a.type == b.type && a.mech == b.mech && a.identity == b.identity;
}

// On SEC_E_ACLDATA out may still hold the entries read before the damage, so callers use it only
// after SEC_S_OK.
int decode(const uint8_t* data, size_t length, Acl* out) {
  out->clear();
  // Tested before the null check: null data with length 0 is a valid empty ACL.
  if (length == 0) return SEC_S_OK;
  if (data == nullptr || length < kHeaderLen) return SEC_E_ACLDATA;
  if (memcmp(data, kMagic, 4) != 0) return SEC_E_ACLDATA;                  // not an ACL of ours
  if (data[4] != kVersion) return SEC_E_ACLDATA;                           // unknown layout
  if (data[5] != 0 || data[6] != 0 || data[7] != 0) return SEC_E_ACLDATA;  // reserved
  // Starts at the count field. The length check above guarantees its four bytes, so the u32 result
  // needs no test.
  Reader r(data + 8, length - 8);
  uint32_t count = 0;
  r.u32(&count);
  if (count > SEC_ACL_MAX_ENTRIES) return SEC_E_ACLDATA;
  // Each entry takes at least 14 bytes: a count that cannot fit is damage,
  // found before anything is allocated for it.
  if (count > r.left() / 14) return SEC_E_ACLDATA;
  try {
    out->reserve(count);
    SeenEntries seen;
    for (uint32_t i = 0; i < count; ++i) {
      sec_acle e;
      uint32_t len = 0;
      if (!r.u32(&e.type) || !r.u32(&e.mask)) return SEC_E_ACLDATA;
      if (!r.u16(&len) || !r.bytes(len, &e.mech) || !validName(e.mech)) return SEC_E_ACLDATA;
      if (!r.u16(&len) || !r.bytes(len, &e.identity) || !validName(e.identity)) {
        return SEC_E_ACLDATA;
      }
      if (!seen.add(e)) return SEC_E_ACLDATA;  // entries are unique
      // Moved only after seen.add has copied the names into its key, since moving takes them out
      // of e.
      out->push_back(std::move(e));
    }
  } catch (const std::bad_alloc&) {
    out->clear();
    return SEC_E_NOMEM;
  }
  if (r.left() != 0) return SEC_E_ACLDATA;  // trailing bytes
  return SEC_S_OK;
}

std::vector<uint8_t> encode(const Acl& acl) {
  std::vector<uint8_t> out(kMagic, kMagic + 4);
  out.push_back(kVersion);
  out.insert(out.end(), 3, 0);
  put32(out, static_cast<uint32_t>(acl.size()));
  for (const sec_acle& e : acl) {
    put32(out, e.type);
    put32(out, e.mask);
    put16(out, static_cast<uint32_t>(e.mech.size()));
    out.insert(out.end(), e.mech.begin(), e.mech.end());
    put16(out, static_cast<uint32_t>(e.identity.size()));
    out.insert(out.end(), e.identity.begin(), e.identity.end());
  }
  return out;
}

int store(const Acl& acl, sec_buffer_t buf) {
  std::vector<uint8_t> bytes;
  try {
    bytes = encode(acl);
  } catch (const std::bad_alloc&) {
    return SEC_E_NOMEM;
  }
  // malloc, because the block is later released with free. The size is never 0, as even an empty
  // ACL has its header. The old value is freed only once the copy exists, which keeps buf intact
  // on failure.
  void* copy = malloc(bytes.size());
  if (copy == nullptr) return SEC_E_NOMEM;
  memcpy(copy, bytes.data(), bytes.size());
  free(buf->value);
  buf->value = copy;
  buf->length = static_cast<int32_t>(bytes.size());
  return SEC_S_OK;
}

}  // namespace qv_sec_acl
