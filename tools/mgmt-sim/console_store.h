// What a simulated console remembers of the older access-control protocol
// and the peer domain: the nodes granted by "setACL" (one record per host
// name, removed by "clearACL") and every accepted "setupMMPeerDomain"
// request, in $QV_ROOT/var/mgmt-sim/console.json, replaced atomically on
// every change so that a test reads the old or the new file, never a part.
// Thread-safety: every member may be called from several threads at once
// (they are serialised).
#ifndef MGMT_SIM_CONSOLE_STORE_H
#define MGMT_SIM_CONSOLE_STORE_H

#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

namespace mgmtsim {

struct GrantRecord {
  std::string hostname;
  std::string lpar;
  std::string mtms;
  std::string public_key;  // bytes (stored as hex)
  std::vector<std::string> primary_names;
  std::vector<std::string> connectivity_names;
};

// $root/var/mgmt-sim/console.json.
std::string consoleStorePath(const std::string& root);

class ConsoleStore {
 public:
  explicit ConsoleStore(std::string path) : _path(std::move(path)) {}
  // Adds the grant or replaces the one of the same host name.
  bool grant(const GrantRecord& rec, std::string* why);
  // Removes the grant of hostname; *removed tells whether there was one.
  bool revoke(const std::string& hostname, bool* removed, std::string* why);
  // Appends one accepted peer-domain request.
  bool peerDomainAsked(uint64_t node_id, const std::string& mtms, std::string* why);

 private:
  std::string _path;
  std::mutex _mutex;  // serialises read-modify-write of the file
};

}  // namespace mgmtsim

#endif  // MGMT_SIM_CONSOLE_STORE_H
