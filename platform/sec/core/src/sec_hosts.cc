// The trusted-host list: public keys of other hosts keyed by host name, in
// one SQLite table ("thl.db" of the state folder). Names are bound as text
// parameters, never part of a path or of SQL text; every change is one
// transaction, so a crash leaves the old or the new entry. Storing the token
// a name already has writes nothing (a define stores the server's key under
// each of its names, which are often one; each write flushes three times).
#include <sqlite3.h>
#include <sys/stat.h>

#include <cstring>
#include <memory>

#include "cu_name.h"
#include "sec_internal.h"

namespace qv_sec {
namespace {

constexpr size_t kMaxName = 1024;
constexpr int kMaxToken = 65536;
constexpr int kBusyMs = 5000;  // waits at most this long for another writer

struct DbClose {
  void operator()(sqlite3* db) const { sqlite3_close_v2(db); }
};
using Db = std::unique_ptr<sqlite3, DbClose>;
struct StmtFinalize {
  void operator()(sqlite3_stmt* s) const { sqlite3_finalize(s); }
};
using Stmt = std::unique_ptr<sqlite3_stmt, StmtFinalize>;

// A host name the store takes: 1 to kMaxName bytes, no blank or control
// character, not beginning with '-'.
bool acceptableName(const char* name) { return cuNameIsSafe(name, kMaxName); }

int openStore(Db& out) {
  int rc = ensureStateDir();
  if (rc != SEC_S_OK) return rc;
  std::string path = stateDir() + "/thl.db";
  sqlite3* raw = nullptr;
  int src = sqlite3_open_v2(path.c_str(), &raw,
                            SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_FULLMUTEX, nullptr);
  Db db(raw);
  if (src != SQLITE_OK) return SEC_E_IO;
  ::chmod(path.c_str(), 0600);
  sqlite3_busy_timeout(db.get(), kBusyMs);
  if (sqlite3_exec(
          db.get(),
          "CREATE TABLE IF NOT EXISTS host_tokens(name TEXT PRIMARY KEY NOT NULL, token BLOB NOT NULL)",
          nullptr, nullptr, nullptr) != SQLITE_OK)
    return SEC_E_IO;
  out = std::move(db);
  return SEC_S_OK;
}

int prepare(sqlite3* db, const char* sql, Stmt& out) {
  sqlite3_stmt* raw = nullptr;
  if (sqlite3_prepare_v2(db, sql, -1, &raw, nullptr) != SQLITE_OK) return SEC_E_IO;
  out.reset(raw);
  return SEC_S_OK;
}

}  // namespace
}  // namespace qv_sec

using namespace qv_sec;

extern "C" int sec_store_host_token(const char* hostname, sec_buffer_t token) {
  if (!acceptableName(hostname)) return SEC_E_ARG;
  if (token == nullptr || token->length <= 0 || token->length > kMaxToken || token->value == nullptr)
    return SEC_E_ARG;
  Db db;
  int rc = openStore(db);
  if (rc != SEC_S_OK) return rc;
  Stmt st;
  // the same token again (a server registered under several names that are
  // one, or registered anew): nothing to write
  if (prepare(db.get(), "SELECT 1 FROM host_tokens WHERE name = ?1 AND token = ?2", st) != SEC_S_OK)
    return SEC_E_IO;
  sqlite3_bind_text(st.get(), 1, hostname, -1, SQLITE_TRANSIENT);
  sqlite3_bind_blob(st.get(), 2, token->value, token->length, SQLITE_TRANSIENT);
  const int same = sqlite3_step(st.get());
  if (same == SQLITE_ROW) return SEC_S_OK;
  if (same != SQLITE_DONE) return SEC_E_IO;
  if (prepare(db.get(), "INSERT OR REPLACE INTO host_tokens(name, token) VALUES(?1, ?2)", st) != SEC_S_OK)
    return SEC_E_IO;
  sqlite3_bind_text(st.get(), 1, hostname, -1, SQLITE_TRANSIENT);
  sqlite3_bind_blob(st.get(), 2, token->value, token->length, SQLITE_TRANSIENT);
  return sqlite3_step(st.get()) == SQLITE_DONE ? SEC_S_OK : SEC_E_IO;
}

extern "C" int sec_delete_host_token(const char* hostname) {
  if (!acceptableName(hostname)) return SEC_E_ARG;
  Db db;
  int rc = openStore(db);
  if (rc != SEC_S_OK) return rc;
  Stmt st;
  if (prepare(db.get(), "DELETE FROM host_tokens WHERE name = ?1", st) != SEC_S_OK) return SEC_E_IO;
  sqlite3_bind_text(st.get(), 1, hostname, -1, SQLITE_TRANSIENT);
  if (sqlite3_step(st.get()) != SQLITE_DONE) return SEC_E_IO;
  return sqlite3_changes(db.get()) > 0 ? SEC_S_OK : SEC_E_NOTFOUND;
}

extern "C" int sec_get_host_token(const char* hostname, sec_buffer_t token) {
  if (token == nullptr) return SEC_E_ARG;
  token->length = 0;
  token->value = nullptr;
  if (!acceptableName(hostname)) return SEC_E_ARG;
  Db db;
  int rc = openStore(db);
  if (rc != SEC_S_OK) return rc;
  Stmt st;
  if (prepare(db.get(), "SELECT token FROM host_tokens WHERE name = ?1", st) != SEC_S_OK) return SEC_E_IO;
  sqlite3_bind_text(st.get(), 1, hostname, -1, SQLITE_TRANSIENT);
  int step = sqlite3_step(st.get());
  if (step == SQLITE_DONE) return SEC_E_NOTFOUND;
  if (step != SQLITE_ROW) return SEC_E_IO;
  const void* blob = sqlite3_column_blob(st.get(), 0);
  int n = sqlite3_column_bytes(st.get(), 0);
  return fillBuffer(token, static_cast<const unsigned char*>(blob), n > 0 ? static_cast<size_t>(n) : 0);
}
