// The registry tree: resolves its directory under $QV_ROOT, creates it, and
// opens its database in WAL mode with the select functions installed.
// Thread-safety: mount and unmount belong to the owner's thread; the Db is
// shared by the tables, each operation under Db::mu.
#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "internal.h"
#include "qv_os.h"
#include "qv_select_sqlite.h"

namespace tessel_rmf {

// Both statics are set up once, on first use, and C++ makes that initialization thread-safe. The
// category numbers match the first argument of RGY_TRACE in this code: 0 for errors, 1 for normal
// events.
tessel_base::TraceComponent* registryTrace() {
  static const tessel_base::tr_category_description kCats[] = {{0, "Errors", 1, 0}, {1, "Info", 1, 0}};
  static tessel_base::TraceComponent* comp =
      tessel_base::TraceManager::instance().newComponent("_RGY", kCats, 2);
  return comp;
}

void throwRegistry(const std::string& text, int code) {
  RGY_TRACE(0, "registry error %d: %s", code, text.c_str());
  throw RMRegistryError(text, code);
}

// The connection's message describes its latest call, so this must run before anything else uses
// db. Without a connection, the general text for the code is used.
void throwSqlite(sqlite3* db, const std::string& what, int code) {
  throwRegistry(what + ": " + (db ? sqlite3_errmsg(db) : sqlite3_errstr(code)), code);
}

void throwSelect(const std::string& text) {
  RGY_TRACE(0, "select error: %s", text.c_str());
  throw RMSelectError(text);
}

// Statements go first: sqlite3_close refuses to close a connection that still has unfinalized
// ones.
RMTree::Db::~Db() {
  for (auto& [sql, st] : stmts) sqlite3_finalize(st);
  if (db) sqlite3_close(db);
}

// The cache owns the statement, so callers must not finalize it. A caller must also not keep one
// across another prepare: when 128 texts are cached, the next new text finalizes them all and the
// cache restarts with one entry.
sqlite3_stmt* RMTree::Db::prepare(const std::string& sql) {
  auto it = stmts.find(sql);
  if (it != stmts.end()) return it->second;
  // Bounded cache: select strings of many shapes must not grow it forever.
  if (stmts.size() >= 128) {
    for (auto& [s, st] : stmts) sqlite3_finalize(st);
    stmts.clear();
  }
  sqlite3_stmt* st = nullptr;
  int rc = sqlite3_prepare_v2(db, sql.c_str(), static_cast<int>(sql.size()), &st, nullptr);
  if (rc != SQLITE_OK) throwSqlite(db, "preparing a registry statement", rc);
  stmts.emplace(sql, st);
  return st;
}

// BEGIN IMMEDIATE takes the write lock at once, so a conflict with another writer shows up here
// and not halfway through the changes.
Txn::Txn(sqlite3* db) : _db(db) {
  int rc = sqlite3_exec(db, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr);
  if (rc != SQLITE_OK) throwSqlite(db, "starting a registry transaction", rc);
}

Txn::~Txn() {
  if (!_done) sqlite3_exec(_db, "ROLLBACK", nullptr, nullptr, nullptr);
}

void Txn::commit() {
  int rc = sqlite3_exec(_db, "COMMIT", nullptr, nullptr, nullptr);
  if (rc != SQLITE_OK) throwSqlite(_db, "committing a registry transaction", rc);
  // Set only after COMMIT succeeds; a failed commit throws with _done still false, and the
  // destructor then rolls back.
  _done = true;
}

namespace {

std::string resolve(const char* path) { return qv_os::rootPath(path ? path : ""); }

}  // namespace

RMTree::RMTree(const char* path) : _dir(resolve(path)) {
  if (_dir.empty()) _dir = resolve(kLocalTreePath);
}

RMTree::~RMTree() { unmountTree(); }

bool RMTree::isMounted() const { return _db != nullptr; }

void RMTree::mountTree() {
  if (_db) return;
  // A table can keep the Db alive after an unmount. Mounting again then takes up that same
  // connection, so old and new tables keep sharing one mutex and one statement cache.
  if (auto alive = _last.lock()) {
    _db = std::move(alive);
    return;
  }
  if (int e = qv_os::makeDirs(_dir, 0755)) {
    throwRegistry("registry tree " + _dir + " cannot be opened: " + std::strerror(e), SQLITE_CANTOPEN);
  }
  // The Db stays local until setup is complete. A throw below destroys it, which closes the
  // connection and leaves the tree unmounted.
  auto db = std::make_shared<Db>();
  db->file = _dir + "/registry.db";
  // With SQLITE_OPEN_NOMUTEX, SQLite does not serialize use of the connection, so Db::mu has to.
  int rc = sqlite3_open_v2(db->file.c_str(), &db->db,
                           SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX, nullptr);
  if (rc != SQLITE_OK) throwSqlite(db->db, "opening registry " + db->file, rc);
  // A writer of another process holds the lock at most this long before we
  // give up with SQLITE_BUSY: no wait without a deadline.
  sqlite3_busy_timeout(db->db, 5000);
  const char* setup =
      "PRAGMA journal_mode=WAL;"
      "PRAGMA synchronous=FULL;"
      "PRAGMA foreign_keys=OFF;"
      "CREATE TABLE IF NOT EXISTS qv_registry_columns("
      " path TEXT NOT NULL, position INTEGER NOT NULL, name TEXT NOT NULL, type INTEGER NOT NULL,"
      " PRIMARY KEY(path, name));";
  char* msg = nullptr;
  rc = sqlite3_exec(db->db, setup, nullptr, nullptr, &msg);
  if (rc != SQLITE_OK) {
    // The message is copied before sqlite3_free releases it.
    std::string m = msg ? msg : sqlite3_errstr(rc);
    sqlite3_free(msg);
    throwRegistry("setting up registry " + db->file + ": " + m, rc);
  }
  rc = qv_select::registerSqliteFunctions(db->db);
  if (rc != SQLITE_OK) throwSqlite(db->db, "installing the select functions", rc);
  RGY_TRACE(1, "registry tree %s mounted", _dir.c_str());
  // _last is set before the move, which leaves db empty.
  _last = db;
  _db = std::move(db);
}

// Only the tree's own reference is dropped; the connection closes when the last table sharing it
// is gone.
void RMTree::unmountTree() {
  if (_db) RGY_TRACE(1, "registry tree %s unmounted", _dir.c_str());
  _db.reset();
}

std::shared_ptr<RMTree::Db> RMTree::database() const {
  if (!_db) throwRegistry("registry tree " + _dir + " is not mounted", SQLITE_MISUSE);
  return _db;
}

void RMTree::closeTable(RMTable* table) { delete table; }

RMTable::~RMTable() = default;

RMTableMetadata* RMTable::getMetadata() {
  // Counting comes before the allocation, so a throw there leaks nothing. It may take the table's
  // lock, so the caller must not hold it.
  uint32_t rows = getRowCount();
  auto* md = static_cast<RMTableMetadata*>(std::malloc(sizeof(RMTableMetadata)));
  if (md == nullptr) throw tessel_base::CNoMemory();
  md->rowCount = rows;
  md->columnCount = getColumnCount();
  return md;
}

}  // namespace tessel_rmf
