// DER structure matcher (asn1_scan): walks a textual pattern and DER data
// together, bounds-checking every header against its container.
// Thread-safety: pure function of its arguments.
#include <cstddef>

#include "kavu_asn1.h"
#include "kavu_obj.h"

namespace {

struct Scan {
  const char* p;         // pattern cursor
  Kavu_asn1elem* elems;  // captures [n] / [n+]
  Kavu_item* items;      // captures [n&]
};

bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

void skipBlanks(Scan& s) {
  while (isBlank(*s.p)) ++s.p;
}

int hexVal(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// One parsed DER header inside [pos, len).
struct Header {
  int tag;         // first tag byte
  size_t start;    // position of the tag byte
  size_t content;  // position of the contents
  size_t clen;     // content length
};

// Reads the header at pos; false when it is malformed, indefinite or its
// contents run past `len`.
bool readHeader(const uint8_t* d, size_t len, size_t pos, Header& h) {
  if (pos >= len) return false;
  h.start = pos;
  h.tag = d[pos++];
  if ((h.tag & 0x1F) == 0x1F) {  // high tag number: continuation bytes
    int n = 0;
    do {
      if (pos >= len || ++n > 4) return false;
    } while (d[pos++] & 0x80);
  }
  if (pos >= len) return false;
  uint8_t l = d[pos++];
  size_t clen = 0;
  if (l < 0x80) {
    clen = l;
  } else {
    size_t n = l & 0x7F;
    if (n == 0 || n > 4) return false;  // indefinite, or beyond 32 bits
    if (len - pos < n) return false;
    for (size_t i = 0; i < n; ++i) clen = (clen << 8) | d[pos++];
  }
  if (clen > len - pos || clen > 0x7FFFFFFF) return false;
  h.content = pos;
  h.clen = clen;
  return true;
}

// Skips a balanced "( ... )" in the pattern; s.p is at '('.
int skipGroup(Scan& s) {
  int depth = 0;
  do {
    if (*s.p == '\0') return KAVU_ERR_ARG;
    if (*s.p == '(') ++depth;
    if (*s.p == ')') --depth;
    ++s.p;
  } while (depth > 0);
  return KAVU_OK;
}

// Parses "[n]", "[n+]" or "[n&]"; s.p is at '['.
int parseCapture(Scan& s, int& slot, char& mode) {
  ++s.p;
  skipBlanks(s);
  int n = 0, digits = 0;
  while (*s.p >= '0' && *s.p <= '9') {
    n = n * 10 + (*s.p++ - '0');
    if (++digits > 2) return KAVU_ERR_ARG;
  }
  skipBlanks(s);
  mode = 0;
  if (*s.p == '+' || *s.p == '&') mode = *s.p++;
  skipBlanks(s);
  if (digits == 0 || n >= KAVU_ASN1_MAXCAP || *s.p != ']') return KAVU_ERR_ARG;
  ++s.p;
  if (mode == '&' ? s.items == nullptr : s.elems == nullptr) return KAVU_ERR_ARG;
  slot = n;
  return KAVU_OK;
}

void storeCapture(Scan& s, int slot, char mode, int tag, const uint8_t* value, size_t vlen) {
  if (mode == '&') {
    s.items[slot].data = value;
    s.items[slot].len = value == nullptr ? 0 : static_cast<int32_t>(vlen);
  } else {
    s.elems[slot].tag = tag;
    s.elems[slot].len = value == nullptr ? -1 : static_cast<int32_t>(vlen);
    s.elems[slot].value = value;
  }
}

int matchSeq(Scan& s, const uint8_t* d, size_t len);

// Matches one element (tag < 0: any tag) at pos; s.p is just after the tag.
int matchElement(Scan& s, const uint8_t* d, size_t len, size_t& pos, int tag) {
  skipBlanks(s);
  bool optional = false;
  if (*s.p == '?') {
    optional = true;
    ++s.p;
    skipBlanks(s);
  }
  bool present = pos < len && (tag < 0 || d[pos] == tag);
  Header h{};
  if (present && !readHeader(d, len, pos, h)) return KAVU_ERR_DER;
  if (!present && !optional) return KAVU_ERR_DER;

  int slot = -1;
  char mode = 0;
  if (*s.p == ':') {
    ++s.p;
  } else if (*s.p == '[') {
    int rc = parseCapture(s, slot, mode);
    if (rc != KAVU_OK) return rc;
    skipBlanks(s);
  }
  if (present && slot >= 0) {
    if (mode == '+')
      storeCapture(s, slot, mode, h.tag, d + h.start, h.content + h.clen - h.start);
    else
      storeCapture(s, slot, mode, h.tag, d + h.content, h.clen);
  } else if (slot >= 0) {
    storeCapture(s, slot, mode, -1, nullptr, 0);
  }
  if (*s.p == '(') {
    if (!present) return skipGroup(s);
    ++s.p;
    int rc = matchSeq(s, d + h.content, h.clen);
    if (rc != KAVU_OK) return rc;
    if (*s.p != ')') return KAVU_ERR_ARG;
    ++s.p;
  }
  if (present) pos = h.content + h.clen;
  return KAVU_OK;
}

// Matches pattern elements against d[0..len) until ')' or the end of the
// pattern; the data must be consumed exactly.
int matchSeq(Scan& s, const uint8_t* d, size_t len) {
  size_t pos = 0;
  for (;;) {
    skipBlanks(s);
    char c = *s.p;
    if (c == '\0' || c == ')') break;
    if (c == '*') {
      ++s.p;
      skipBlanks(s);
      if (*s.p == '[') {
        int slot = -1;
        char mode = 0;
        int rc = parseCapture(s, slot, mode);
        if (rc != KAVU_OK) return rc;
        storeCapture(s, slot, mode, 0, d + pos, len - pos);
      }
      pos = len;
      continue;
    }
    if (c == 'X' || c == 'x') {
      ++s.p;
      int rc = matchElement(s, d, len, pos, -1);
      if (rc != KAVU_OK) return rc;
      continue;
    }
    int hi = hexVal(c), lo = hi < 0 ? -1 : hexVal(s.p[1]);
    if (hi < 0 || lo < 0) return KAVU_ERR_ARG;
    s.p += 2;
    int byte = hi * 16 + lo;
    skipBlanks(s);
    char next = *s.p;
    if (next == ':' || next == '[' || next == '(' || next == '?') {
      int rc = matchElement(s, d, len, pos, byte);
      if (rc != KAVU_OK) return rc;
    } else {
      if (pos >= len || d[pos] != byte) return KAVU_ERR_DER;
      ++pos;
    }
  }
  return pos == len ? KAVU_OK : KAVU_ERR_DER;
}

}  // namespace

int32_t asn1_scan(const char* pattern, const uint8_t* der, int32_t len, Kavu_asn1elem* elems,
                  Kavu_item* items) {
  if (pattern == nullptr) return KAVU_ERR_ARG;
  if (der == nullptr && len != 0) return KAVU_ERR_ARG;
  size_t total = 0;
  if (len < 0) {
    // The caller vouches that the buffer holds the outermost element; its
    // header may take at most 1 + 5 (tag) + 5 (length) bytes.
    Header h{};
    if (!readHeader(der, SIZE_MAX / 2, 0, h)) return KAVU_ERR_DER;
    total = h.content + h.clen;
    if (total > 0x7FFFFFFF) return KAVU_ERR_DER;
  } else {
    total = static_cast<size_t>(len);
  }
  Scan s{pattern, elems, items};
  int rc = matchSeq(s, der, total);
  if (rc != KAVU_OK) return rc;
  if (*s.p != '\0') return KAVU_ERR_ARG;  // unbalanced ')'
  return static_cast<int32_t>(total);
}
