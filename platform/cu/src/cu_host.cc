// Host look-ups of the common utilities on getaddrinfo/getnameinfo, IPv4
// only, with the host entry kept per thread; from the file QV_HOSTS_FILE
// names instead, when it names one.
// Thread-safety: every call is safe on any thread; the resolver seam is set
// by tests before look-ups start.
#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cstring>
#include <string>
#include <vector>

#include "cu.h"
#include "hosts_file.h"

namespace {

const char kCat[] = "qvcu.cat";

int sysGetAddrInfo(const char* node, const struct addrinfo* hints, struct addrinfo** res) {
  return ::getaddrinfo(node, nullptr, hints, res);
}
void sysFreeAddrInfo(struct addrinfo* res) { ::freeaddrinfo(res); }
int sysGetNameInfo(const struct sockaddr* sa, unsigned int salen, char* host, unsigned int hostlen,
                   int flags) {
  return ::getnameinfo(sa, salen, host, hostlen, nullptr, 0, flags);
}

cu_resolver_ops_t gOps = {sysGetAddrInfo, sysFreeAddrInfo, sysGetNameInfo};
// A test replaced a resolver call: the hosts file is not asked then.
bool gOpsReplaced = false;

// The hosts file that answers instead of the system's resolver; empty: none.
std::string hostsFile() { return gOpsReplaced ? std::string() : cu_hosts::namedFile(); }

// The thread's host entry: the strings and arrays hostent points into.
struct ThreadEntry {
  std::string name;
  std::vector<std::string> aliases;
  std::vector<in_addr> addrs;
  std::vector<char*> aliasPtrs;
  std::vector<char*> addrPtrs;
  struct hostent ent {};

  // Rebuilds the pointer arrays from the owned strings and addresses. It must run after every
  // change to them, since a growing vector or string may move its storage. Both arrays end in a
  // null pointer, as readers of hostent expect. The result stays valid until the thread's entry is
  // next changed.
  struct hostent* publish() {
    aliasPtrs.clear();
    for (auto& a : aliases) aliasPtrs.push_back(a.data());
    aliasPtrs.push_back(nullptr);
    addrPtrs.clear();
    for (auto& a : addrs) addrPtrs.push_back(reinterpret_cast<char*>(&a));
    addrPtrs.push_back(nullptr);
    ent.h_name = name.data();
    ent.h_aliases = aliasPtrs.data();
    ent.h_addrtype = AF_INET;
    ent.h_length = 4;
    ent.h_addr_list = addrPtrs.data();
    return &ent;
  }
};

thread_local ThreadEntry tEntry;

// Maps a resolver code to ours and sets the thread's pending error.
int fail(int eai, const char* what, const char* subject) {
  int code;
  switch (eai) {
    // These codes all mean that the name has no usable address. Two are guarded because not every
    // netdb.h defines them.
    case EAI_NONAME:
#ifdef EAI_NODATA
    case EAI_NODATA:
#endif
#ifdef EAI_ADDRFAMILY
    case EAI_ADDRFAMILY:
#endif
      code = CU_HOST_NOT_FOUND;
      break;
    case EAI_AGAIN:
      code = CU_HOST_TRY_AGAIN;
      break;
    case EAI_MEMORY:
      code = CU_HOST_ENOMEM;
      break;
    default:
      code = CU_HOST_FAILURE;
      break;
  }
  // The code serves as both error id and message number, and is also returned, so the caller's
  // result and the pending error agree.
  cu_set_error(code, nullptr, kCat, 1, code, "%1$s(%2$s) failed: %3$s\n", what, subject ? subject : "(null)",
               gai_strerror(eai));
  return code;
}

int invalid(const char* what) {
  cu_set_error(CU_HOST_EINVAL, nullptr, kCat, 1, CU_HOST_EINVAL, "%1$s: invalid argument\n", what);
  return CU_HOST_EINVAL;
}

}  // namespace

extern "C" void cu_set_resolver_ops(const cu_resolver_ops_t* ops) {
  gOps.get_addr_info = (ops && ops->get_addr_info) ? ops->get_addr_info : sysGetAddrInfo;
  gOps.free_addr_info = (ops && ops->free_addr_info) ? ops->free_addr_info : sysFreeAddrInfo;
  gOps.get_name_info = (ops && ops->get_name_info) ? ops->get_name_info : sysGetNameInfo;
  gOpsReplaced = gOps.get_addr_info != sysGetAddrInfo || gOps.get_name_info != sysGetNameInfo;
}

extern "C" int cu_gethostbyname(const char* name, struct hostent** host) {
  if (host == nullptr) return invalid("cu_gethostbyname");
  *host = nullptr;
  if (name == nullptr || *name == '\0') return invalid("cu_gethostbyname");

  ThreadEntry& e = tEntry;
  e.name.clear();
  e.aliases.clear();
  e.addrs.clear();
  if (const std::string file = hostsFile(); !file.empty()) {
    in_addr a{};
    // numbers-and-dots text in every form getaddrinfo takes ("127.000.0.2")
    if (inet_aton(name, &a) != 0) {
      e.name = name;
      e.addrs.push_back(a);
    } else if (!cu_hosts::byName(file, name, &e.name, &e.addrs)) {
      return fail(EAI_NONAME, "getaddrinfo", name);
    }
  } else {
    struct addrinfo hints {};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_DGRAM;  // one entry per address, not one per socket type
    hints.ai_flags = AI_CANONNAME;
    struct addrinfo* res = nullptr;
    int rc = gOps.get_addr_info(name, &hints, &res);
    if (rc != 0) return fail(rc, "getaddrinfo", name);
    for (struct addrinfo* ai = res; ai != nullptr; ai = ai->ai_next) {
      if (e.name.empty() && ai->ai_canonname != nullptr) e.name = ai->ai_canonname;
      if (ai->ai_family != AF_INET || ai->ai_addr == nullptr || ai->ai_addrlen < sizeof(sockaddr_in))
        continue;
      in_addr a = reinterpret_cast<const sockaddr_in*>(ai->ai_addr)->sin_addr;
      bool seen = false;
      for (const auto& b : e.addrs) seen = seen || b.s_addr == a.s_addr;
      if (!seen) e.addrs.push_back(a);
    }
    gOps.free_addr_info(res);
  }
  if (e.addrs.empty()) {
    // Known, but without an IPv4 address: success without an entry.
    cu_clear_error();
    return CU_HOST_OK;
  }
  if (e.name.empty()) e.name = name;
  if (e.name != name) e.aliases.push_back(name);
  *host = e.publish();
  return CU_HOST_OK;
}

extern "C" int cu_gethostbyaddr(const void* addr, int len, int family, struct hostent** host) {
  if (host == nullptr) return invalid("cu_gethostbyaddr");
  *host = nullptr;
  if (addr == nullptr || len != 4 || family != AF_INET) return invalid("cu_gethostbyaddr");

  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  std::memcpy(&sa.sin_addr, addr, 4);
  char name[NI_MAXHOST];
  char text[INET_ADDRSTRLEN] = "";
  inet_ntop(AF_INET, &sa.sin_addr, text, sizeof text);
  ThreadEntry& e = tEntry;
  if (const std::string file = hostsFile(); !file.empty()) {
    if (!cu_hosts::byAddress(file, sa.sin_addr, &e.name)) return fail(EAI_NONAME, "getnameinfo", text);
  } else {
    int rc =
        gOps.get_name_info(reinterpret_cast<const sockaddr*>(&sa), sizeof sa, name, sizeof name, NI_NAMEREQD);
    if (rc != 0) return fail(rc, "getnameinfo", text);
    name[sizeof name - 1] = '\0';
    e.name = name;
  }
  e.aliases.clear();
  e.addrs.assign(1, sa.sin_addr);
  *host = e.publish();
  return CU_HOST_OK;
}
