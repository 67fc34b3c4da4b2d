// The nodes a simulated server has accepted: one SQLite database under its
// QV_ROOT ($QV_ROOT/var/mgmt-sim/nodes.db, WAL), one row per node ID. A
// registration touches only its own row, so it costs the same with thirty
// thousand stored nodes as with none. A put that finds no commit running
// commits on its own thread (a lone registration waits for no hand-over);
// the registrations queued while a commit runs go together in the next
// transaction (one flush for all). Each put() returns only once its
// transaction is committed, so a node told "accepted" is on disk. A reader (mgmt-sim --show) sees the last
// commit. Thread-safety: put() may be called from many threads at once; load() may run in another process at
// any time. Lock order: NodeStore::_mutex only.
#ifndef MGMT_SIM_NODE_STORE_H
#define MGMT_SIM_NODE_STORE_H

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "qv_mutex.h"

struct sqlite3;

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

// $root/var/mgmt-sim/nodes.db.
std::string nodeStorePath(const std::string& root);
// The nodes.json beside a store's database: the file form of older roots,
// {"nodes": [{"node_id": "0x...", ...}]}. A store takes its records over
// when it opens (then renames it to nodes.json.imported).
std::string nodeFilePath(const std::string& dbPath);

// Reads a nodes.json file (missing: an empty list) in node ID order. Returns
// false with *why for a file that cannot be read or parsed.
bool loadNodeFile(const std::string& path, std::vector<NodeRecord>* out, std::string* why);

class NodeStore {
 public:
  // Opens or creates the database at path.
  // A nodes.json beside it is taken over first (records already in the
  // database win). When the database cannot be opened, or the nodes.json
  // cannot be read, every put() fails with the reason (the file stays).
  explicit NodeStore(std::string path);
  // Waits for the puts still running (their commits), then closes.
  // REQUIRES: no put() starts.
  ~NodeStore();
  NodeStore(const NodeStore&) = delete;
  NodeStore& operator=(const NodeStore&) = delete;

  // Adds the record, or replaces the one with the same node ID, and returns
  // once that is committed: true, or false with *why (nothing of the record
  // is then stored).
  bool put(const NodeRecord& rec, std::string* why) EXCLUDES(_mutex);

  // Reads every record, in node ID order, from the database at path; with
  // no database there, from the nodes.json beside it; with neither, an empty
  // list. Returns false with *why for a store that cannot be read.
  static bool load(const std::string& path, std::vector<NodeRecord>* out, std::string* why);

  // For tests: the transactions committed so far, and the puts not yet
  // answered.
  uint64_t commits() EXCLUDES(_mutex);
  size_t unanswered() EXCLUDES(_mutex);

 private:
  struct Pending;
  struct Statements;  // the commit's statements, prepared once
  struct DbClose {
    void operator()(sqlite3* db) const;
  };

  // Writes every record of batch in one transaction. REQUIRES: the caller
  // set _committing (one commit at a time).
  bool commitBatch(const std::vector<std::shared_ptr<Pending>>& batch, std::string* why);

  std::string _path;
  std::unique_ptr<sqlite3, DbClose> _db;    // used only by the put that set _committing
  std::unique_ptr<Statements> _statements;  // the same; finalized before _db closes
  std::string _openError;                   // set once in the constructor: puts are refused
  qv::Mutex _mutex;
  std::condition_variable _answered;  // a batch was committed or failed, or a put returned
  std::deque<std::shared_ptr<Pending>> _queue GUARDED_BY(_mutex);
  bool _closing GUARDED_BY(_mutex) = false;
  uint64_t _commits GUARDED_BY(_mutex) = 0;
  size_t _unanswered GUARDED_BY(_mutex) = 0;
  bool _committing GUARDED_BY(_mutex) = false;  // a put runs a transaction
};

}  // namespace mgmtsim

#endif  // MGMT_SIM_NODE_STORE_H
