// Fuzz target: the daemon's reading of a server's "RequestNodeManagement"
// answer over any records a server can send: the decoder of the answer, the
// search of its (identifier, value) pairs for the server's name lists, the
// check of each name in a list found, and the copy of the returned pairs
// (elements 3 on) into the synchronisation list.
#include <stdlib.h>
#include <strings.h>

#include <cstdint>
#include <cstring>

#include "answer_input.h"
#include "ms_define.h"
#include "ms_internal.h"
#include "ms_tolv.h"

namespace {

bool sameElement(const qv_sd_element_t& a, const qv_sd_element_t& b) {
  return a.data_type == b.data_type && a.value.val_uint64 == b.value.val_uint64;
}

// What a name granted access must be: non-empty, no blank, control
// character or '@', no leading '-', not this node's own "LOCALHOST".
bool grantable(const char* n) {
  if (n == nullptr || n[0] == '\0' || n[0] == '-' || strcasecmp(n, "LOCALHOST") == 0) return false;
  for (const char* p = n; *p != '\0'; ++p) {
    const auto c = static_cast<unsigned char>(*p);
    if (c <= 0x20 || c == 0x7f || c == '@') return false;
  }
  return true;
}

// A pair found from start on is an element after one whose 32-bit value is
// id, at an even distance from start.
void checkPairs(const fuzzanswer::ActionAnswer& a, uint32_t id, uint32_t start) {
  qv_sd_element_t found;
  std::memset(&found, 0, sizeof found);
  if (find_CA_RESP(a.data(), id, start, found) != 0) return;
  if (a.count() == 0 || a.recs[0].lv_count == 0) abort();
  const qv_structured_data_t* sd = a.recs[0].lv_data[0];
  bool there = false;
  for (uint32_t i = start; i + 1 < sd->element_count && !there; i += 2)
    there = sd->elements[i].value.val_uint32 == id && sameElement(sd->elements[i + 1], found);
  if (!there) abort();
  // The define reads a name list only when it is one, and checks every name.
  if (found.data_type == QV_CHAR_PTR_ARRAY && found.value.ptr_array != nullptr) {
    const qv_array_t* names = found.value.ptr_array;
    for (uint32_t i = 0; i < names->element_count; ++i) {
      const char* n = names->elements[i].ptr_char;
      if (ms_internal::serverNameIsSafe(n) && !grantable(n)) abort();
    }
  }
}

// The returned pairs follow the first n entries of the list, at most 30 in
// all; an unsigned identifier (even place) that fits becomes a signed one.
void checkReturnedPairs(const qv_structured_data_t* sd, unsigned n) {
  sdArray30 list;
  std::memset(&list, 0xa5, sizeof list);
  const sdArray30 before = list;
  const unsigned got = ms_internal::appendReturnedPairs(sd, list, n);
  const unsigned extra = sd->element_count > 3 ? sd->element_count - 3 : 0;
  const unsigned want = n + extra < 30 ? n + extra : 30;
  if (got != want || list.element_count != got) abort();
  if (std::memcmp(list.elements, before.elements, n * sizeof(qv_sd_element_t)) != 0) abort();
  for (unsigned k = n; k < got; ++k) {
    qv_sd_element_t src = sd->elements[3 + k - n];
    if (k % 2 == 0 && src.data_type == QV_UINT32 && src.value.val_uint32 <= INT32_MAX)
      src.data_type = QV_INT32;
    if (!sameElement(list.elements[k], src)) abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzzanswer::Reader r(data, size);
  const fuzzanswer::ActionAnswer a(r);
  const int rc = ms_internal::decodeNodeMgmtAnswer(a.data(), a.count());
  switch (rc) {
    case 0:
      if (a.count() == 0 || a.recs[0].lv_error.lv_errnum != 0 || a.recs[0].lv_count != 1) abort();
      break;
    case 7:
    case 8:
    case 9:
    case 10:
    case 11:
    case 12:
    case 13:
    case 666:
      break;
    default:
      abort();
  }
  // The pairs are searched in any answer (the console's setACL answer too).
  for (uint32_t id : {9u, 1000u})
    for (uint32_t start : {2u, 3u}) checkPairs(a, id, start);
  if (rc == 0) {
    for (unsigned n : {0u, 2u, 30u}) checkReturnedPairs(a.recs[0].lv_data[0], n);
  }
  return 0;
}
