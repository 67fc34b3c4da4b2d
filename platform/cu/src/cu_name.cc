// The safe-name rule and the UTF-8 test (cu_name.h).
// Thread-safety: pure functions.
#include "cu_name.h"

#include <cstdio>

namespace {

// The length of the valid UTF-8 sequence at p[0..len) (len > 0), or 0; the
// code point in *cp_out.
size_t sequenceAt(const unsigned char* p, size_t len, unsigned long* cp_out) {
  const unsigned char c = p[0];
  if (c < 0x80) {
    *cp_out = c;
    return 1;
  }
  // the length of the sequence and the smallest code point it may carry,
  // so that over-long forms are refused
  size_t n;
  unsigned long cp, least;
  if (c >= 0xc2 && c <= 0xdf) {
    n = 2, cp = c & 0x1fu, least = 0x80;
  } else if (c >= 0xe0 && c <= 0xef) {
    n = 3, cp = c & 0x0fu, least = 0x800;
  } else if (c >= 0xf0 && c <= 0xf4) {
    n = 4, cp = c & 0x07u, least = 0x10000;
  } else {
    return 0;  // a continuation byte first, 0xc0/0xc1, or beyond U+10FFFF's lead
  }
  if (len < n) return 0;  // cut short
  for (size_t k = 1; k < n; ++k) {
    if ((p[k] & 0xc0u) != 0x80u) return 0;
    cp = (cp << 6) | (p[k] & 0x3fu);
  }
  if (cp < least || cp > 0x10ffff || (cp >= 0xd800 && cp <= 0xdfff)) return 0;
  *cp_out = cp;
  return n;
}

void appendHex(std::string& out, unsigned char b) {
  char hex[8];
  std::snprintf(hex, sizeof hex, "\\x%02x", b);
  out += hex;
}

}  // namespace

extern "C" int cu_text_is_utf8(const char* text, size_t len) {
  if (text == nullptr) return 0;
  const unsigned char* p = reinterpret_cast<const unsigned char*>(text);
  for (size_t i = 0; i < len;) {
    unsigned long cp;
    const size_t n = sequenceAt(p + i, len - i, &cp);
    if (n == 0) return 0;
    i += n;
  }
  return 1;
}

std::string cuPrintable(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  const unsigned char* p = reinterpret_cast<const unsigned char*>(text.data());
  for (size_t i = 0; i < text.size();) {
    unsigned long cp;
    const size_t n = sequenceAt(p + i, text.size() - i, &cp);
    if (n == 0) {
      appendHex(out, p[i]);
      ++i;
      continue;
    }
    if (cp < 0x20 || (cp >= 0x7f && cp <= 0x9f)) {
      for (size_t k = 0; k < n; ++k) appendHex(out, p[i + k]);
    } else {
      out.append(text.data() + i, n);
    }
    i += n;
  }
  return out;
}

extern "C" int cu_name_is_safe(const char* name, size_t len, size_t max_len) {
  if (name == nullptr || len == 0 || len > max_len || name[0] == '-') return 0;
  for (size_t i = 0; i < len; ++i) {
    unsigned char c = static_cast<unsigned char>(name[i]);
    if (c <= 0x20 || c == 0x7f) return 0;
  }
  return cu_text_is_utf8(name, len);
}
