// A table-driven resolver for tests, installed through cu_set_resolver_ops:
// no look-up leaves the process.
#ifndef TESTS_FAKE_RESOLVER_H
#define TESTS_FAKE_RESOLVER_H

#include <map>
#include <string>
#include <vector>

struct FakeHost {
  std::string canonical;          // empty: the name itself
  std::vector<std::string> ipv4;  // dotted
  bool ipv6Only = false;          // answers one AF_INET6 address
};

// Installs the fake with the given tables for its lifetime; names not in
// hosts answer EAI_NONAME, addresses not in reverse answer EAI_NONAME.
class FakeResolver {
 public:
  FakeResolver(std::map<std::string, FakeHost> hosts, std::map<std::string, std::string> reverse);
  ~FakeResolver();
  // Forward look-ups made of a name.
  int lookups(const std::string& name) const;
};

#endif  // TESTS_FAKE_RESOLVER_H
