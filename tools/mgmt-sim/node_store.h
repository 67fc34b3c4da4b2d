// The nodes a simulated server has accepted: one JSON file under its
// QV_ROOT ($QV_ROOT/var/mgmt-sim/nodes.json), one record per node ID,
// replaced atomically on every change so that a reader (mgmt-sim --show)
// sees the old or the new file, never a part.
// Thread-safety: put() may be called from several threads at once (they are
// serialised); load() may run in another process at any time.
#ifndef MGMT_SIM_NODE_STORE_H
#define MGMT_SIM_NODE_STORE_H

#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

namespace mgmtsim {

struct NodeRecord {
  uint64_t node_id = 0;
  std::string hostname;
  std::string mtms;
  std::string public_key;  // bytes (stored as hex)
  uint32_t version = 0;
  bool has_partition = false;
  std::string partition;
  std::string client_level;
  std::vector<std::string> primary_names;
  std::vector<std::string> connectivity_names;
  std::string sfid;
  std::string accepted_at;  // UTC, "YYYY-MM-DDTHH:MM:SSZ"
};

// Replaces path with data: a new file beside it (mode 0600), flushed, then
// renamed over it, then the folder flushed so that the rename survives a
// crash. Creates the folders. Returns false with *why; path is then as it was.
bool replaceFile(const std::string& path, const std::string& data, std::string* why);

// $root/var/mgmt-sim/nodes.json.
std::string nodeStorePath(const std::string& root);

class NodeStore {
 public:
  explicit NodeStore(std::string path) : _path(std::move(path)) {}
  // Adds the record, or replaces the one with the same node ID. Returns true,
  // or false with *why when the file cannot be read or written (the old file
  // then stays as it was).
  bool put(const NodeRecord& rec, std::string* why);

  // Reads every record, in node ID order. A missing file is an empty list.
  // Returns false with *why for a file that cannot be read or parsed.
  static bool load(const std::string& path, std::vector<NodeRecord>* out, std::string* why);

 private:
  std::string _path;
  std::mutex _mutex;  // serialises read-modify-write of the file
};

}  // namespace mgmtsim

#endif  // MGMT_SIM_NODE_STORE_H
