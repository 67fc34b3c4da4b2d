// fetchConnectivityNames (routing probe) and fetchLocalHostPrimaryHostnames.
#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <set>

#include "HostNameInternal.h"
#include "cu.h"

namespace VESK_COMMON {

// fetchConnectivityNames holds this lock while it copies inet_ntoa's static buffer and while
// ip2hostname looks up the name.
qv::Mutex resolver_lock;
// VC_TRACE tests this before it evaluates its arguments, so nothing the program needs may happen
// inside a trace argument.
bool TRACE_ENABLED = false;
tessel_base::TraceComponent* TRACE_COMP_ID = nullptr;

namespace internal {

void tracef(const char* fmt, ...) {
  // One copy of the pointer serves both the switch test and the record, so a change of
  // TRACE_COMP_ID in between cannot split them.
  tessel_base::TraceComponent* comp = TRACE_COMP_ID;
  if (!TR_ON(comp, 1, 1)) return;
  va_list ap;
  va_start(ap, fmt);
  comp->vrecordf(1, fmt, ap);
  va_end(ap);
}

qv_array* buildNameBlock(const std::vector<std::string>& names, size_t textArea) {
  size_t slots = names.size() > kNameSlots ? names.size() : kNameSlots;
  size_t needed = 0;
  for (const auto& n : names) needed += (n.size() > kNameBound ? kNameBound : n.size()) + 1;
  if (needed > textArea) textArea = needed;
  size_t head = QV_ARRAY_SIZE(slots);
  char* block = static_cast<char*>(std::calloc(1, head + textArea));
  if (block == nullptr) return nullptr;
  qv_array* arr = reinterpret_cast<qv_array*>(block);
  char* text = block + head;
  for (const auto& n : names) {
    size_t len = n.size() > kNameBound ? kNameBound : n.size();
    std::memcpy(text, n.data(), len);  // the block is zeroed: text[len] is the NUL
    arr->elements[arr->element_count++].ptr_char = text;
    text += len + 1;
  }
  return arr;
}

}  // namespace internal

namespace {

constexpr uint16_t kProbePort = 657;
constexpr int kResolveAttempts = 10;

// Keeps the first kNameBound characters of a dotted address text, cut at the
// first character that is neither a digit nor '.'.
std::string dottedOf(const char* text) {
  std::string s;
  // 15 characters is the longest dotted IPv4 text, as in 255.255.255.255.
  for (const char* p = text; *p && ((*p >= '0' && *p <= '9') || *p == '.') && s.size() < 15; ++p) s += *p;
  return s;
}

// Where one target leads: resolved address or a status.
int resolveTarget(const char* target, in_addr* addr) {
  // A numeric address is taken as it stands and never reaches the resolver.
  if (inet_aton(target, addr) != 0) return 0;
  int rc = 0;
  // The tries follow each other without a pause, and a reply that carries no address counts as a
  // failed try. Only the last try's code decides between 3 (answered, but no address) and 2
  // (lookup error).
  for (int attempt = 0; attempt < kResolveAttempts; ++attempt) {
    struct hostent* h = nullptr;
    rc = cu_gethostbyname(target, &h);
    if (rc == 0 && h != nullptr && h->h_addr_list != nullptr && h->h_addr_list[0] != nullptr) {
      std::memcpy(addr, h->h_addr_list[0], sizeof *addr);
      return 0;
    }
  }
  VC_TRACE("  cu_gethostbyname(%s) failed with code %d", target, rc);
  return rc == 0 ? 3 : 2;
}

// Holds resolver_lock for a scope.
using ResolverGuard = qv::MutexLock;

// Closes the socket on every way out of a loop pass, including continue and a thrown bad_alloc; a
// negative fd from a failed socket() is skipped.
struct SocketCloser {
  int fd;
  ~SocketCloser() {
    if (fd >= 0) ::close(fd);
  }
};

}  // namespace

// Finds which local address the system would use to reach each target, and returns those
// addresses, their names or both. A target that cannot be resolved ends the whole call with *out
// untouched, while a local socket failure only skips that target.
int fetchConnectivityNames(char** targets, qv_array** out, uint64_t flags) {
  VC_TRACE("%s called", "fetchConnectivityNames");
  if ((flags >> 32) != 0 || (flags & 0xFFFFFFFFu) > LAST) return 1;
  std::vector<std::string> names;
  std::set<std::string> seen;
  int targetCount = 0;
  int localStatus = 0;  // 4, 5 or 6 of the last target that failed locally
  try {
    for (char** t = targets; t != nullptr && *t != nullptr; ++t) {
      ++targetCount;
      in_addr addr{};
      int rc = resolveTarget(*t, &addr);
      if (rc != 0) return rc;

      SocketCloser s{::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0)};
      if (s.fd < 0) {
        localStatus = 4;
        continue;
      }
      sockaddr_in to{};
      to.sin_family = AF_INET;
      to.sin_port = htons(kProbePort);
      to.sin_addr = addr;
      // Connecting a datagram socket sends nothing; it makes the kernel choose a route and bind
      // the local address that getsockname then reads. So nothing has to listen on the port.
      if (::connect(s.fd, reinterpret_cast<sockaddr*>(&to), sizeof to) < 0) {
        localStatus = 5;
        continue;
      }
      sockaddr_in local{};
      socklen_t len = sizeof local;
      if (::getsockname(s.fd, reinterpret_cast<sockaddr*>(&local), &len) < 0) {
        localStatus = 6;
        continue;
      }

      ResolverGuard lock(resolver_lock);  // released before the socket is closed
      std::string ip = dottedOf(inet_ntoa(local.sin_addr));
      // Zeroed for each target, because a failed ip2hostname leaves its buffer alone and the empty
      // slot is then passed over below.
      char slot[2][kNameBound + 1] = {};
      // RESOLVE_NAMES wins when both flags are set; with neither, only the address is listed.
      if (flags & RESOLVE_NAMES) {
        ip2hostname(ip.c_str(), slot[0], static_cast<int>(sizeof slot[0]));
      } else if (flags & BOTH_NAMES_AND_IP) {
        ip2hostname(ip.c_str(), slot[0], static_cast<int>(sizeof slot[0]));
        std::snprintf(slot[1], 16, "%s", ip.c_str());
      } else {
        std::snprintf(slot[0], 16, "%s", ip.c_str());
      }
      for (auto& sl : slot) {
        // seen spans all targets, so two targets reached through the same local address add its
        // name once, in order of first appearance.
        if (sl[0] == '\0' || !seen.insert(sl).second) continue;
        names.emplace_back(sl);
      }
    }
  } catch (const std::bad_alloc&) {
    return 7;
  }
  // A local failure is reported only for a lone target. With several, the failed ones are just
  // absent, and the result may be an array with no elements, as it also is for an empty target
  // list.
  if (targetCount == 1 && localStatus != 0) {
    *out = nullptr;
    return localStatus;
  }
  qv_array* arr = internal::buildNameBlock(names, kConnectivityTextArea);
  if (arr == nullptr) return 7;
  *out = arr;
  VC_TRACE("%s exiting, returning %d", "fetchConnectivityNames", 0);
  return 0;
}

int fetchConnectivityNames(const char* target, qv_array** out, uint64_t flags) {
  char* list[2] = {const_cast<char*>(target), nullptr};
  // For a null target, list + 1 points at the terminator, so the call sees an empty list instead
  // of a null name.
  return fetchConnectivityNames(target ? list : list + 1, out, flags);
}

int fetchLocalHostPrimaryHostnames(qv_array** out, uint64_t flags) {
  VC_TRACE("%s called", "fetchLocalHostPrimaryHostnames");
  if (flags & FETCH_ALL) return 666;
  // Zeroed and passed one byte short, so the text stays terminated even if gethostname cuts a long
  // name without adding a NUL.
  char host[kNameBound] = {};
  if (::gethostname(host, sizeof host - 1) != 0) {
    VC_TRACE("  gethostname() returned %d, errno=[%s]", -1, std::strerror(errno));
    return 1;
  }
  struct hostent* h = nullptr;
  int rc = cu_gethostbyname(host, &h);
  if (rc != 0 || h == nullptr || h->h_name == nullptr) {
    VC_TRACE("  cu_gethostbyname() returned %d", rc);
    return 2;
  }
  // Building the temporary string and vector can throw, so both kinds of memory shortage end as 3.
  try {
    qv_array* arr = internal::buildNameBlock({std::string(h->h_name)}, kPrimaryTextArea);
    if (arr == nullptr) return 3;
    *out = arr;
  } catch (const std::bad_alloc&) {
    return 3;
  }
  return 0;
}

}  // namespace VESK_COMMON
