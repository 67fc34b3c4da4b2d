// Look-ups in the hosts file that QV_HOSTS_FILE names (private to cu).
// Thread-safety: each call reads the file afresh; safe on any thread.
#ifndef QV_CU_HOSTS_FILE_H
#define QV_CU_HOSTS_FILE_H

#include <netinet/in.h>

#include <string>
#include <vector>

namespace cu_hosts {

// The path QV_HOSTS_FILE names; empty when it is unset or empty.
std::string namedFile();

// The IPv4 addresses of name (compared without case) from every line that
// names it, in file order without repeats, and the first name of the first
// such line as its canonical name. False when no IPv4 line names it (a file
// that cannot be read names nothing).
bool byName(const std::string& file, const char* name, std::string* canonical, std::vector<in_addr>* addrs);

// The first name of the first IPv4 line of addr; false when none has it.
bool byAddress(const std::string& file, in_addr addr, std::string* name);

}  // namespace cu_hosts

#endif  // QV_CU_HOSTS_FILE_H
