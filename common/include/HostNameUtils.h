// Host names and connectivity names of the local node: which local address
// (or name) this node uses on the route to a target, its primary host name,
// address/name conversions, name-array comparisons and local-name tests.
// Thread-safety: every function may run on any thread at once; the only
// shared state is resolver_lock (a leaf lock: nothing else is taken while it
// is held).
#ifndef VESK_COMMON_HOSTNAMEUTILS_H
#define VESK_COMMON_HOSTNAMEUTILS_H

#include <cstdint>

#include "qv_mutex.h"
#include "qv_types.h"

namespace tessel_base {
class TraceComponent;
}

namespace VESK_COMMON {

// Bits of the flags argument.
enum FetchFlags : uint64_t {
  RESOLVE_NAMES = 1,
  FETCH_ALL = 2,
  CASE_INSENSITIVE = 4,
  BOTH_NAMES_AND_IP = 8,
  LAST = 15,  // the largest valid combination
};

// Capacity and layout of the one-block name arrays. A result is one malloc
// block: the qv_array header, the element slots, then the packed
// NUL-terminated strings the elements point to. Release with one free().
constexpr unsigned kNameSlots = 11;
constexpr unsigned kNameBound = 100;              // characters kept of a name
constexpr unsigned kPrimaryTextArea = 1010;       // fetchLocalHostPrimaryHostnames
constexpr unsigned kConnectivityTextArea = 2116;  // fetchConnectivityNames
constexpr unsigned kMaxHostIds = 32;              // entries of each HostIdList array

// All names and addresses of a host. The arrays and their strings are C-heap
// and owned by the record; not copyable (a copy would free them twice).
struct HostIdList {
  char** hostNames;
  int32_t nodeCount;
  char** ipAddrs;  // dotted IPv4
  int32_t addrCount;

  HostIdList() : hostNames(nullptr), nodeCount(0), ipAddrs(nullptr), addrCount(0) {}
  ~HostIdList();
  HostIdList(const HostIdList&) = delete;
  HostIdList& operator=(const HostIdList&) = delete;
};

// Serialises the C library's static address-to-text buffer and the reverse
// look-ups of fetchConnectivityNames.
extern qv::Mutex resolver_lock;

// Module trace switch (off by default) and the component the module traces
// to when it is on (category 1).
extern bool TRACE_ENABLED;
extern tessel_base::TraceComponent* TRACE_COMP_ID;

// The local source address (or its host name) the node uses towards each
// target of the NULL-terminated list: a datagram socket connected to port 657
// of the target (nothing is sent) is asked for its local end.
//   flags 0: dotted addresses. RESOLVE_NAMES: the reverse names of the source
//   addresses (a source without a name contributes nothing).
//   BOTH_NAMES_AND_IP (without RESOLVE_NAMES): name, then address.
// Names repeat at most once, in target order. Results:
//   0 *out is a new one-block array (may be empty when several targets all
//     failed locally, or for an empty list); the caller frees it with free().
//   1 flags out of range; 2/3 a target name did not resolve in 10 attempts
//   (2: the resolver failed on the last attempt, 3: it succeeded without an
//   entry); 4 socket, 5 connect (no route), 6 getsockname failed, for a
//   single target only; 7 out of memory. On non-zero *out is left untouched
//   for 1, 2, 3, 7 and set to null for 4, 5, 6.
// More than kNameSlots names give a larger block of the same layout.
int fetchConnectivityNames(char** targets, qv_array** out, uint64_t flags);
// The same for one target.
int fetchConnectivityNames(const char* target, qv_array** out, uint64_t flags);

// The canonical name of this host as a one-element, one-block array.
// 0 success; 1 gethostname failed; 2 the name did not resolve; 3 out of
// memory; 666 FETCH_ALL requested (not served). *out is set only on 0.
int fetchLocalHostPrimaryHostnames(qv_array** out, uint64_t flags);

// Reverse name of a dotted IPv4 address: 0 with *out a strdup copy (caller
// frees), 1 when the address does not parse or has no name.
int ip2hostname(const char* ip, char** out);
// The same into buf of len bytes: writes at most len bytes, the terminating
// NUL included, so a longer name is cut to len - 1 characters. 1 as well when
// len is not positive (nothing is written).
int ip2hostname(const char* ip, char* buf, int len);

// Dotted text of the first address of name: *out a new heap copy when the
// name resolves, left untouched otherwise. Always answers 0.
int hostname2ip(const char* name, char** out);
// The same into buf (at most len - 1 characters and a NUL; nothing written
// when the name does not resolve or len < 1). Always answers 0.
int hostname2ip(const char* name, char* buf, int len);

// True when both arrays have the same count and every element of a is an
// element of b (isElementOf with the same type and flags); multiplicity is
// not compared. Two empty (or null) arrays are equal.
bool areEqual(qv_array* a, qv_array* b, int dataType, uint64_t flags);

// True when an element of arr equals value under dataType: 32-bit words for
// QV_INT32/QV_UINT32, 64-bit for QV_INT64/QV_UINT64, floating equality for
// QV_FLOAT32/QV_FLOAT64 (NaN never matches), strcmp for QV_CHAR_PTR
// (strcasecmp with CASE_INSENSITIVE); never for other types or a null array.
bool isElementOf(qv_value_t value, qv_array* arr, int dataType, uint64_t flags);

// False for null, empty, and (ignoring case) "localhost", "loopback",
// "localhost.localdomain"; true otherwise.
bool isValidNonLocalMachineName(const char* name);

// False for null, text inet_aton refuses, text without '.' in its first 15
// characters, and a first component (base 10) of 0 or 127; true otherwise.
bool isValidNonLoopbackIPAddress(const char* ip);

// Collects the names (given, canonical, aliases; distinct) and the dotted
// addresses (distinct) of name, each at most kMaxHostIds. 0, or -1 when the
// name does not resolve (out then holds nothing). Whatever out held before
// is freed first.
int getNameAndIpAddrList(const char* name, HostIdList* out);
// The same, but when addrs holds a non-null, non-empty qv_array of dotted
// strings those are copied in order (at most kMaxHostIds) instead of the
// resolved addresses.
int getNameAndIpAddrList(const char* name, qv_value_t addrs, HostIdList* out);

// Frees the content of ids and resets it to empty (so its destructor frees
// nothing more).
void freeHostIdsContent(HostIdList& ids);

}  // namespace VESK_COMMON

#endif  // VESK_COMMON_HOSTNAMEUTILS_H
