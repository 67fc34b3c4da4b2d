// The node store on SQLite: one row per node ID holding the record's JSON,
// committed by the put that finds no commit running, together with the
// registrations queued meanwhile.
// Thread-safety: see node_store.h.
#include "node_store.h"

#include <malloc.h>
#include <sqlite3.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>

#include "node_json.h"

namespace mgmtsim {

namespace {

constexpr int kBusyMs = 10000;     // waits this long for a reader's or another writer's lock
constexpr size_t kMaxBatch = 512;  // registrations committed in one transaction at most

struct StmtFinalize {
  void operator()(sqlite3_stmt* s) const { sqlite3_finalize(s); }
};
using Stmt = std::unique_ptr<sqlite3_stmt, StmtFinalize>;

std::string dbError(sqlite3* db, const std::string& path, const std::string& what) {
  return what + " " + path + ": " + (db != nullptr ? sqlite3_errmsg(db) : "out of memory");
}

bool exec(sqlite3* db, const char* sql) {
  return sqlite3_exec(db, sql, nullptr, nullptr, nullptr) == SQLITE_OK;
}

Stmt prepare(sqlite3* db, const char* sql, unsigned flags = 0) {
  sqlite3_stmt* raw = nullptr;
  if (sqlite3_prepare_v3(db, sql, -1, flags, &raw, nullptr) != SQLITE_OK) return nullptr;
  return Stmt(raw);
}

// Runs a statement that returns no rows, leaving it ready to run again.
bool run(sqlite3_stmt* st) {
  const bool ok = sqlite3_step(st) == SQLITE_DONE;
  sqlite3_reset(st);
  return ok;
}

constexpr const char* kKeepStored = "INSERT OR IGNORE INTO nodes(node_id, record) VALUES(?1, ?2)";
constexpr const char* kReplace =
    "INSERT INTO nodes(node_id, record) VALUES(?1, ?2) "
    "ON CONFLICT(node_id) DO UPDATE SET record = excluded.record";

// The statements of a transaction of rows, prepared once.
struct RowStatements {
  Stmt begin, insert, commit, rollback;
  // Prepares them on db with insert (kKeepStored or kReplace); false when
  // one cannot be prepared.
  bool prepareOn(sqlite3* db, const char* insertSql, unsigned flags) {
    begin = prepare(db, "BEGIN IMMEDIATE", flags);
    insert = prepare(db, insertSql, flags);
    commit = prepare(db, "COMMIT", flags);
    rollback = prepare(db, "ROLLBACK", flags);
    return begin && insert && commit && rollback;
  }
};

// Writes rows (node ID, record JSON) with insert in the open transaction.
bool writeRows(sqlite3_stmt* insert, const std::vector<std::pair<uint64_t, std::string>>& rows) {
  for (const auto& [id, text] : rows) {
    // node IDs use all 64 bits: stored as the signed integer of the same bits
    sqlite3_bind_int64(insert, 1, static_cast<sqlite3_int64>(id));
    sqlite3_bind_text(insert, 2, text.data(), static_cast<int>(text.size()), SQLITE_STATIC);
    if (!run(insert)) return false;
  }
  sqlite3_clear_bindings(insert);  // the texts belong to the caller
  return true;
}

// One transaction around writeRows; rolled back when it fails.
bool writeTransaction(const RowStatements& st, const std::vector<std::pair<uint64_t, std::string>>& rows) {
  if (!run(st.begin.get())) return false;
  if (writeRows(st.insert.get(), rows) && run(st.commit.get())) return true;
  run(st.rollback.get());
  return false;
}

// Opens path: as the writer (created when missing, with the store's
// settings and table) or as a reader, which only reads.
sqlite3* openDb(const std::string& path, bool writer, std::string* why) {
  sqlite3* db = nullptr;
  const int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_FULLMUTEX | (writer ? SQLITE_OPEN_CREATE : 0);
  if (sqlite3_open_v2(path.c_str(), &db, flags, nullptr) != SQLITE_OK) {
    *why = dbError(db, path, "cannot open");
    sqlite3_close_v2(db);
    return nullptr;
  }
  sqlite3_busy_timeout(db, kBusyMs);
  if (!writer) return db;
  // WAL: a reader never waits for the writer; FULL: a commit is on disk
  // before it returns, so an answered registration survives a crash.
  if (!exec(db, "PRAGMA journal_mode=WAL") || !exec(db, "PRAGMA synchronous=FULL") ||
      !exec(db,
            "CREATE TABLE IF NOT EXISTS nodes(node_id INTEGER PRIMARY KEY NOT NULL, record TEXT NOT NULL)")) {
    *why = dbError(db, path, "cannot set up");
    sqlite3_close_v2(db);
    return nullptr;
  }
  return db;
}

// Takes the records of the nodes.json beside dbPath (an older root's) into
// db, keeping rows db already holds, then renames the file so that this
// happens once. No file: nothing to do. Returns false with *why when the
// file cannot be read or written into db (it then stays as it was).
bool takeOverNodeFile(sqlite3* db, const std::string& dbPath, std::string* why) {
  const std::string file = nodeFilePath(dbPath);
  std::vector<NodeRecord> old;
  if (!loadNodeFile(file, &old, why)) return false;
  std::error_code ec;
  if (!std::filesystem::exists(file, ec)) return true;
  std::vector<std::pair<uint64_t, std::string>> rows;
  rows.reserve(old.size());
  for (const auto& r : old) rows.emplace_back(r.node_id, nodeRecordText(r));
  RowStatements st;
  if (!st.prepareOn(db, kKeepStored, 0) || !writeTransaction(st, rows)) {
    *why = dbError(db, dbPath, "cannot take over " + file + " into");
    return false;
  }
  std::filesystem::rename(file, file + ".imported", ec);
  return true;
}

}  // namespace

struct NodeStore::Statements : RowStatements {};

struct NodeStore::Pending {
  uint64_t node_id = 0;
  std::string text;  // the record's JSON
  // guarded by NodeStore::_mutex
  bool done = false;
  bool ok = false;
  std::string why;
};

void NodeStore::DbClose::operator()(sqlite3* db) const { sqlite3_close_v2(db); }

NodeStore::NodeStore(std::string path) : _path(std::move(path)) {
  std::error_code ec;
  std::filesystem::create_directories(std::filesystem::path(_path).parent_path(), ec);
  std::string why;
  _db.reset(openDb(_path, true, &why));
  if (!_db) {
    _openError = why;
  } else {
    ::chmod(_path.c_str(), 0600);
    if (!takeOverNodeFile(_db.get(), _path, &why)) _openError = why;
    // A parsed nodes.json can take many megabytes: they go back to the
    // system rather than stay with the server for its life.
    ::malloc_trim(0);
  }
}

NodeStore::~NodeStore() {
  qv::UniqueMutexLock g(_mutex);
  _closing = true;
  while (_unanswered > 0) g.wait(_answered);
}

bool NodeStore::put(const NodeRecord& rec, std::string* why) {
  if (!_openError.empty()) {
    *why = _openError;
    return false;
  }
  auto p = std::make_shared<Pending>();
  p->node_id = rec.node_id;
  p->text = nodeRecordText(rec);  // made here: the commit only writes
  {
    qv::MutexLock g(_mutex);
    if (_closing) {
      *why = "the node store is closing";
      return false;
    }
    _queue.push_back(p);
    ++_unanswered;
  }
  // A put that finds no commit running commits everything queued, its own
  // record among it, on its own thread; puts that come meanwhile wait and
  // the first of them to wake commits them together.
  for (;;) {
    std::vector<std::shared_ptr<Pending>> batch;
    {
      qv::UniqueMutexLock g(_mutex);
      while (!p->done && _committing) g.wait(_answered);
      if (p->done) {
        --_unanswered;
        if (!p->ok) *why = p->why;
        if (_unanswered == 0) _answered.notify_all();  // a closing store waits for this
        return p->ok;
      }
      while (!_queue.empty() && batch.size() < kMaxBatch) {
        batch.push_back(std::move(_queue.front()));
        _queue.pop_front();
      }
      _committing = true;
    }
    std::string batchWhy;
    const bool ok = commitBatch(batch, &batchWhy);
    {
      qv::MutexLock g(_mutex);
      _committing = false;
      if (ok) ++_commits;
      for (auto& q : batch) {
        q->ok = ok;
        q->why = batchWhy;
        q->done = true;
      }
    }
    _answered.notify_all();
  }
}

bool NodeStore::commitBatch(const std::vector<std::shared_ptr<Pending>>& batch, std::string* why) {
  std::vector<std::pair<uint64_t, std::string>> rows;
  rows.reserve(batch.size());
  for (const auto& p : batch) rows.emplace_back(p->node_id, p->text);
  if (!_statements) {
    auto st = std::make_unique<Statements>();
    if (st->prepareOn(_db.get(), kReplace, SQLITE_PREPARE_PERSISTENT)) _statements = std::move(st);
  }
  if (_statements && writeTransaction(*_statements, rows)) return true;
  *why = dbError(_db.get(), _path, "cannot write");
  return false;
}

uint64_t NodeStore::commits() {
  qv::MutexLock g(_mutex);
  return _commits;
}

size_t NodeStore::unanswered() {
  qv::MutexLock g(_mutex);
  return _unanswered;
}

bool NodeStore::load(const std::string& path, std::vector<NodeRecord>* out, std::string* why) {
  out->clear();
  std::error_code ec;
  if (!std::filesystem::exists(path, ec)) return loadNodeFile(nodeFilePath(path), out, why);
  std::unique_ptr<sqlite3, DbClose> db(openDb(path, false, why));
  if (!db) return false;
  Stmt st = prepare(db.get(), "SELECT record FROM nodes");
  if (!st) {
    *why = dbError(db.get(), path, "cannot read");
    return false;
  }
  int step;
  while ((step = sqlite3_step(st.get())) == SQLITE_ROW) {
    const unsigned char* text = sqlite3_column_text(st.get(), 0);
    NodeRecord r;
    if (text == nullptr || !parseNodeRecordText(reinterpret_cast<const char*>(text), &r)) {
      *why = path + " holds a damaged node record";
      return false;
    }
    out->push_back(std::move(r));
  }
  if (step != SQLITE_DONE) {
    *why = dbError(db.get(), path, "cannot read");
    return false;
  }
  std::sort(out->begin(), out->end(),
            [](const NodeRecord& a, const NodeRecord& b) { return a.node_id < b.node_id; });
  return true;
}

}  // namespace mgmtsim
