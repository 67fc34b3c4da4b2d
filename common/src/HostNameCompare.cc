// Comparisons of name arrays and the local-name / loopback-address tests.
#include <arpa/inet.h>
#include <strings.h>

#include <cstdlib>
#include <cstring>

#include "HostNameInternal.h"

namespace VESK_COMMON {

// Searches and compares arrays of typed values, and screens host names and dotted addresses for
// ones that mean the local machine. Array equality is built on the element search, so both follow
// the same type and case rules. The name and address tests work on the text alone and do no
// lookup. Nothing is stored between calls.
bool isElementOf(qv_value_t value, qv_array* arr, int dataType, uint64_t flags) {
  if (arr == nullptr) return false;
  for (uint32_t i = 0; i < arr->element_count; ++i) {
    const qv_value_t& e = arr->elements[i];
    switch (dataType) {
      case QV_INT32:
      case QV_UINT32:
        if (e.val_uint32 == value.val_uint32) return true;
        break;
      case QV_INT64:
      case QV_UINT64:
        if (e.val_uint64 == value.val_uint64) return true;
        break;
      case QV_FLOAT32:
        if (e.val_float32 == value.val_float32) return true;
        break;
      case QV_FLOAT64:
        if (e.val_float64 == value.val_float64) return true;
        break;
      case QV_CHAR_PTR:
        // A null string matches nothing, not even another null.
        if (e.ptr_char == nullptr || value.ptr_char == nullptr) break;
        if ((flags & CASE_INSENSITIVE) ? strcasecmp(e.ptr_char, value.ptr_char) == 0
                                       : std::strcmp(e.ptr_char, value.ptr_char) == 0)
          return true;
        break;
      default:
        // An unsupported type ends the search at the first element.
        return false;
    }
  }
  return false;
}

// A null array counts as empty. Position does not matter: {1, 2} and {2, 1} are equal.
bool areEqual(qv_array* a, qv_array* b, int dataType, uint64_t flags) {
  uint32_t na = a ? a->element_count : 0;
  uint32_t nb = b ? b->element_count : 0;
  if (na != nb) {
    VC_TRACE("different element_counts - must be different");
    return false;
  }
  if (na == 0) {
    VC_TRACE("both are empty - so they are the same");
    return true;
  }
  for (uint32_t i = 0; i < na; ++i)
    if (!isElementOf(a->elements[i], b, dataType, flags)) return false;
  return true;
}

// Whole names are compared without regard to case, so "LocalHost" is refused while "localhost2"
// passes.
bool isValidNonLocalMachineName(const char* name) {
  if (name == nullptr || *name == '\0') return false;
  for (const char* local : {"localhost", "loopback", "localhost.localdomain"}) {
    if (strcasecmp(name, local) == 0) {
      VC_TRACE("hname is '%s', returning false", local);
      return false;
    }
  }
  VC_TRACE("hname is not a local hostname, returning true");
  return true;
}

bool isValidNonLoopbackIPAddress(const char* ip) {
  if (ip == nullptr) return false;
  in_addr addr{};
  if (inet_aton(ip, &addr) == 0) {
    VC_TRACE("inet_aton(%s) returned an error", ip);
    return false;
  }
  char buf[16] = {};
  std::strncpy(buf, ip, 15);
  char* dot = std::strchr(buf, '.');
  // inet_aton also accepts a single number without dots; that form is refused here.
  if (dot == nullptr) return false;
  *dot = '\0';
  long first = std::strtol(buf, nullptr, 10);
  if (first == 0) {
    VC_TRACE("%s is the default route", ip);
    return false;
  }
  if (first == 127) {
    VC_TRACE("%s is a local loopback address", ip);
    return false;
  }
  return true;
}

}  // namespace VESK_COMMON
