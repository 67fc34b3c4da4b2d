// Table-driven resolver for tests.
#include "fake_resolver.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "cu.h"

namespace {

// The three tables are process-wide because the resolver hooks are free functions with no object
// to look in. Constructing another FakeResolver replaces all of them, so the newest instance's
// tables answer.
std::map<std::string, FakeHost> gHosts;
std::map<std::string, std::string> gReverse;
std::map<std::string, int> gLookups;

addrinfo* node(int family, const void* addr) {
  addrinfo* ai = new addrinfo{};
  ai->ai_family = family;
  ai->ai_socktype = SOCK_DGRAM;
  if (family == AF_INET) {
    auto* sa = new sockaddr_in{};
    sa->sin_family = AF_INET;
    std::memcpy(&sa->sin_addr, addr, 4);
    ai->ai_addr = reinterpret_cast<sockaddr*>(sa);
    ai->ai_addrlen = sizeof *sa;
  } else {
    // The address stays all zero, so addr is not read here and callers may pass nullptr for this
    // family.
    auto* sa = new sockaddr_in6{};
    sa->sin6_family = AF_INET6;
    ai->ai_addr = reinterpret_cast<sockaddr*>(sa);
    ai->ai_addrlen = sizeof *sa;
  }
  return ai;
}

int fakeGetAddrInfo(const char* name, const addrinfo*, addrinfo** res) {
  // Counted before the search, so names that fail count too: ten attempts at an unknown name make
  // lookups() return 10.
  ++gLookups[name];
  auto it = gHosts.find(name);
  if (it == gHosts.end()) return EAI_NONAME;
  const FakeHost& h = it->second;
  addrinfo* head = nullptr;
  // tail points at the link to fill next, which keeps the table's order and its duplicates. An
  // empty ipv4 list leaves head null and is answered as EAI_NONAME.
  addrinfo** tail = &head;
  if (h.ipv6Only) {
    *tail = node(AF_INET6, nullptr);
  } else {
    for (const auto& ip : h.ipv4) {
      in_addr a{};
      inet_aton(ip.c_str(), &a);
      *tail = node(AF_INET, &a);
      tail = &(*tail)->ai_next;
    }
  }
  if (head == nullptr) return EAI_NONAME;
  std::string canon = h.canonical.empty() ? name : h.canonical;
  // Only the head carries a canonical name. It comes from strdup, so it is released with free, not
  // delete; on the other nodes that free gets null and does nothing.
  head->ai_canonname = strdup(canon.c_str());
  *res = head;
  return 0;
}

void fakeFreeAddrInfo(addrinfo* ai) {
  while (ai) {
    addrinfo* next = ai->ai_next;
    std::free(ai->ai_canonname);
    // node() allocated the address as one of two types, and the family tells which one to delete.
    if (ai->ai_family == AF_INET)
      delete reinterpret_cast<sockaddr_in*>(ai->ai_addr);
    else
      delete reinterpret_cast<sockaddr_in6*>(ai->ai_addr);
    delete ai;
    ai = next;
  }
}

int fakeGetNameInfo(const sockaddr* sa, unsigned int, char* host, unsigned int hostlen, int) {
  char text[INET_ADDRSTRLEN];
  inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in*>(sa)->sin_addr, text, sizeof text);
  auto it = gReverse.find(text);
  if (it == gReverse.end()) return EAI_NONAME;
  std::snprintf(host, hostlen, "%s", it->second.c_str());
  return 0;
}

}  // namespace

FakeResolver::FakeResolver(std::map<std::string, FakeHost> hosts,
                           std::map<std::string, std::string> reverse) {
  gHosts = std::move(hosts);
  gReverse = std::move(reverse);
  gLookups.clear();
  cu_resolver_ops_t ops{fakeGetAddrInfo, fakeFreeAddrInfo, fakeGetNameInfo};
  cu_set_resolver_ops(&ops);
}

// Installs null, not an earlier fake: once an inner instance ends, an outer one no longer answers.
FakeResolver::~FakeResolver() { cu_set_resolver_ops(nullptr); }

int FakeResolver::lookups(const std::string& name) const {
  auto it = gLookups.find(name);
  return it == gLookups.end() ? 0 : it->second;
}
