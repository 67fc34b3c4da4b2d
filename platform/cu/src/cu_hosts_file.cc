// Host look-ups answered from a hosts(5) file alone: "ADDRESS NAME [ALIAS...]"
// per line, '#' to the end of a line a comment; lines whose address is not
// dotted IPv4 are passed over.
#include <arpa/inet.h>
#include <strings.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

#include "cu.h"
#include "hosts_file.h"

namespace cu_hosts {

namespace {

// Calls each(address, names) for every IPv4 line until it answers false.
template <typename Each>
void forEachLine(const std::string& file, Each each) {
  std::ifstream in(file);
  std::string line;
  while (std::getline(in, line)) {
    const size_t hash = line.find('#');
    if (hash != std::string::npos) line.resize(hash);
    std::istringstream words(line);
    std::string address;
    if (!(words >> address)) continue;
    in_addr a{};
    if (inet_pton(AF_INET, address.c_str(), &a) != 1) continue;
    std::vector<std::string> names;
    for (std::string w; words >> w;) names.push_back(w);
    if (!names.empty() && !each(a, names)) return;
  }
}

}  // namespace

std::string namedFile() {
  const char* f = std::getenv("QV_HOSTS_FILE");
  return f != nullptr ? f : "";
}

bool byName(const std::string& file, const char* name, std::string* canonical, std::vector<in_addr>* addrs) {
  canonical->clear();
  addrs->clear();
  forEachLine(file, [&](in_addr a, const std::vector<std::string>& names) {
    for (const std::string& n : names) {
      if (strcasecmp(n.c_str(), name) != 0) continue;
      if (canonical->empty()) *canonical = names[0];
      bool seen = false;
      for (const in_addr& b : *addrs) seen = seen || b.s_addr == a.s_addr;
      if (!seen) addrs->push_back(a);
      break;
    }
    return true;
  });
  return !addrs->empty();
}

bool byAddress(const std::string& file, in_addr addr, std::string* name) {
  name->clear();
  forEachLine(file, [&](in_addr a, const std::vector<std::string>& names) {
    if (a.s_addr != addr.s_addr) return true;
    *name = names[0];
    return false;
  });
  return !name->empty();
}

}  // namespace cu_hosts

extern "C" int cu_hosts_file_address(const char* name, struct in_addr* addr) {
  const std::string file = cu_hosts::namedFile();
  if (file.empty()) return -1;
  if (name == nullptr || addr == nullptr) return 0;
  if (inet_aton(name, addr) != 0) return 1;
  std::string canonical;
  std::vector<in_addr> addrs;
  if (!cu_hosts::byName(file, name, &canonical, &addrs)) return 0;
  *addr = addrs[0];
  return 1;
}
