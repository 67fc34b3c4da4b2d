// DER structure matcher: checks DER input against a textual pattern and
// captures elements. Thread-safety: pure function of its arguments.
#ifndef KAVU_ASN1_H
#define KAVU_ASN1_H

#include <cstdint>

// A (pointer, length) pair; `data` is not owned.
struct Kavu_item {
  const uint8_t* data;
  int32_t len;
};

// One capture of the matcher. For an absent optional element: tag -1,
// len -1, value null. `pfmt` and `func` are not used by the matcher.
struct Kavu_asn1elem {
  int32_t tag;
  int32_t len;
  const uint8_t* value;
  const char* pfmt;
  void* func;
};

// Capture slots a pattern may name: [0] .. [KAVU_ASN1_MAXCAP - 1].
inline constexpr int KAVU_ASN1_MAXCAP = 16;

// Matches `der` against `pattern`. Blanks in the pattern are ignored.
//   HH          literal byte HH must come next (two hex digits not followed
//               by ':', '[', '(' or '?')
//   HH<s>       one DER element with tag HH; X<s>: an element with any tag
//   ?           (after the tag) the element is optional
//   :           match the element and skip it
//   [n]         capture tag, content length and content position in elems[n]
//   [n+]        as [n], but covering the whole encoding (tag and length too)
//   [n&]        content pointer and length into items[n] (null, 0 if absent)
//   ( ... )     the contents must match the inner pattern with nothing left
//   *           the rest of the enclosing contents; *[n] captures it (tag 0)
// A capture may be followed by "( ... )" to check the contents as well.
// At the top level the data must end exactly where the pattern ends.
// A negative `len` takes the length from the header of the outermost
// element (REQUIRES then: the buffer holds that whole element).
// `elems` / `items` may be null when the pattern names no capture of that
// kind; each must have room for every slot the pattern names.
// Returns the number of bytes matched (>= 0), KAVU_ERR_DER on any mismatch
// (wrong tag, missing element, length beyond its container, bytes left
// over, indefinite length), KAVU_ERR_ARG for a null or malformed pattern or
// null data with a non-zero length. Captures already written stay written.
int32_t asn1_scan(const char* pattern, const uint8_t* der, int32_t len, Kavu_asn1elem* elems,
                  Kavu_item* items);

#endif  // KAVU_ASN1_H
