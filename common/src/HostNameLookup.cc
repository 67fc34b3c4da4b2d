// Address/name conversions and the name-and-address lists of a host.
#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "HostNameInternal.h"
#include "cu.h"

namespace VESK_COMMON {

namespace {

// The canonical reverse name of ip, or null.
const char* reverseName(const char* ip) {
  // The result points into the resolver's hostent and is not the caller's to free; both
  // ip2hostname forms copy it at once.
  in_addr addr{};
  if (ip == nullptr || inet_aton(ip, &addr) == 0) return nullptr;
  struct hostent* h = nullptr;
  int rc = cu_gethostbyaddr(&addr, 4, AF_INET, &h);
  if (rc != 0) {
    VC_TRACE("  cu_gethostbyaddr() returned %d", rc);
    return nullptr;
  }
  if (h == nullptr || h->h_name == nullptr) {
    VC_TRACE("  cu_gethostbyaddr() returned %d, but did not set host_p", rc);
    return nullptr;
  }
  return h->h_name;
}

// The comparison is exact, so names that differ only in case are both kept.
bool holds(char** arr, int n, const char* s) {
  for (int i = 0; i < n; ++i)
    if (std::strcmp(arr[i], s) == 0) return true;
  return false;
}

// Appends a copy of s; false when memory is short.
bool append(char** arr, int32_t& n, const char* s) {
  // No capacity check here: the caller must make sure that a slot is free. n rises only after the
  // copy succeeds, so freeArray never meets a slot without a string.
  char* copy = strdup(s);
  if (copy == nullptr) return false;
  arr[n++] = copy;
  return true;
}

// Clearing the pointer and the count makes a second call harmless, which collect and the
// destructor rely on.
void freeArray(char**& arr, int32_t& n) {
  for (int32_t i = 0; arr != nullptr && i < n; ++i) std::free(arr[i]);
  std::free(arr);
  arr = nullptr;
  n = 0;
}

// Fills out with the names first, then the addresses; on any failure it returns -1 and a non-null
// out is left empty. The name asked for comes first, then the canonical name if different, then
// aliases not yet listed: "node1" with canonical "node1.lab" and alias "node1" gives two entries.
// Because the old content is freed before the lookup, name must not point into out's own arrays.
int collect(const char* name, const qv_array* given, HostIdList* out) {
  if (out == nullptr) return -1;
  freeHostIdsContent(*out);  // a reused record leaks nothing
  if (name == nullptr) return -1;
  struct hostent* h = nullptr;
  if (cu_gethostbyname(name, &h) != 0 || h == nullptr) return -1;

  HostIdList& o = *out;
  o.hostNames = static_cast<char**>(std::calloc(kMaxHostIds, sizeof(char*)));
  o.ipAddrs = static_cast<char**>(std::calloc(kMaxHostIds, sizeof(char*)));
  bool ok = o.hostNames != nullptr && o.ipAddrs != nullptr;
  ok = ok && append(o.hostNames, o.nodeCount, name);
  if (ok && h->h_name != nullptr && std::strcmp(h->h_name, name) != 0)
    ok = append(o.hostNames, o.nodeCount, h->h_name);
  for (char** a = h->h_aliases; ok && a != nullptr && *a != nullptr; ++a) {
    // Aliases beyond kMaxHostIds are dropped without an error; the addresses below are capped the
    // same way.
    if (o.nodeCount >= static_cast<int32_t>(kMaxHostIds)) break;
    if (!holds(o.hostNames, o.nodeCount, *a)) ok = append(o.hostNames, o.nodeCount, *a);
  }
  // A non-empty given list replaces the resolver's addresses. It is copied without removing
  // duplicates, and a null entry becomes "", so index i here matches index i in given.
  if (ok && given != nullptr && given->element_count > 0) {
    for (uint32_t i = 0; ok && i < given->element_count && i < kMaxHostIds; ++i) {
      const char* s = given->elements[i].ptr_char;
      ok = append(o.ipAddrs, o.addrCount, s ? s : "");
    }
  } else {
    for (char** a = h->h_addr_list; ok && a != nullptr && *a != nullptr; ++a) {
      if (o.addrCount >= static_cast<int32_t>(kMaxHostIds)) break;
      char text[INET_ADDRSTRLEN];
      if (inet_ntop(AF_INET, *a, text, sizeof text) == nullptr) continue;
      if (!holds(o.ipAddrs, o.addrCount, text)) ok = append(o.ipAddrs, o.addrCount, text);
    }
  }
  // A failed calloc or copy ends here, so a half-filled record is never returned.
  if (!ok) {
    freeHostIdsContent(o);
    return -1;
  }
  return 0;
}

}  // namespace

// On success the caller owns *out and releases it with free; on failure *out is not written.
int ip2hostname(const char* ip, char** out) {
  const char* name = reverseName(ip);
  if (name == nullptr || out == nullptr) return 1;
  char* copy = strdup(name);
  if (copy == nullptr) return 1;
  *out = copy;
  return 0;
}

// buf is written only on success, which fetchConnectivityNames depends on for its zeroed slots.
// With len 4, "node1" becomes "nod" plus the NUL.
int ip2hostname(const char* ip, char* buf, int len) {
  const char* name = reverseName(ip);
  if (name == nullptr || buf == nullptr || len <= 0) return 1;
  // at most len bytes in all, the terminating NUL included
  std::strncpy(buf, name, static_cast<size_t>(len) - 1);
  buf[len - 1] = '\0';
  return 0;
}

// Gives the first address only, as a string the caller frees. The return value is 0 on every path,
// so set *out to null beforehand and test it afterwards.
int hostname2ip(const char* name, char** out) {
  struct hostent* h = nullptr;
  if (name == nullptr || out == nullptr) return 0;
  if (cu_gethostbyname(name, &h) != 0 || h == nullptr || h->h_addr_list[0] == nullptr) return 0;
  char text[INET_ADDRSTRLEN];
  if (inet_ntop(AF_INET, h->h_addr_list[0], text, sizeof text) == nullptr) return 0;
  char* copy = strdup(text);
  if (copy != nullptr) *out = copy;
  return 0;
}

int hostname2ip(const char* name, char* buf, int len) {
  struct hostent* h = nullptr;
  if (name == nullptr || buf == nullptr || len < 1) return 0;
  if (cu_gethostbyname(name, &h) != 0 || h == nullptr || h->h_addr_list[0] == nullptr) return 0;
  char text[INET_ADDRSTRLEN];
  if (inet_ntop(AF_INET, h->h_addr_list[0], text, sizeof text) == nullptr) return 0;
  std::snprintf(buf, static_cast<size_t>(len), "%s", text);
  return 0;
}

int getNameAndIpAddrList(const char* name, HostIdList* out) { return collect(name, nullptr, out); }

// addrs must carry its array, or null, in ptr_array; a null or empty array falls back to the
// resolver's addresses. The strings are copied, so the caller keeps its own.
int getNameAndIpAddrList(const char* name, qv_value_t addrs, HostIdList* out) {
  return collect(name, addrs.ptr_array, out);
}

void freeHostIdsContent(HostIdList& ids) {
  freeArray(ids.hostNames, ids.nodeCount);
  freeArray(ids.ipAddrs, ids.addrCount);
}

HostIdList::~HostIdList() { freeHostIdsContent(*this); }

}  // namespace VESK_COMMON
