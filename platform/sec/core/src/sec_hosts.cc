// The trusted-host list: public keys of other hosts keyed by host name, in
// one SQLite table ("thl.db" of the state folder) in WAL mode. Names are
// bound as text parameters, never part of a path or of SQL text; every
// change is one transaction, so a crash leaves the old or the new entries,
// and a committed one has been synced (synchronous=FULL). Storing the token
// a name already has writes nothing. Look-ups are kept per process together
// with the list's version: the file's identity and SQLite's data version,
// which moves at every commit of another connection. A look-up whose
// version differs from the kept one drops all kept answers, so a key
// removed or replaced by any process is never given out again after the
// change.
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <optional>

#include "cu_name.h"
#include "qv_mutex.h"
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

// A token that can be stored or searched for: bytes present, at most kMaxToken.
bool acceptableToken(sec_buffer_t token) {
  return token != nullptr && token->length > 0 && token->length <= kMaxToken && token->value != nullptr;
}

// The process's one connection to the store, kept between calls: in WAL
// mode with synchronous=FULL a commit costs one sync (of the log), where a
// rollback journal cost four, and the log is not checkpointed and removed
// at every close. Every call runs under gStoreMutex, which also guards the
// kept look-ups.
struct Conn {
  std::string path;
  dev_t dev = 0;  // the identity of the file the connection has open
  ino_t ino = 0;
  pid_t pid = 0;  // the process that opened it
  sqlite3* db = nullptr;
};
qv::Mutex gStoreMutex;
Conn gConn GUARDED_BY(gStoreMutex);

void dropKept() REQUIRES(gStoreMutex);

// Opens path as the store: owner-only, WAL mode, one sync per commit, the
// table made when missing.
int openStore(const std::string& path, Db& out) {
  sqlite3* raw = nullptr;
  int src = sqlite3_open_v2(path.c_str(), &raw, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr);
  Db db(raw);
  if (src != SQLITE_OK) return SEC_E_IO;
  // Owner-only; changed only when it is not.
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0 || (st.st_mode & 07777) != 0600) ::chmod(path.c_str(), 0600);
  sqlite3_busy_timeout(db.get(), kBusyMs);
  if (sqlite3_exec(
          db.get(),
          "PRAGMA journal_mode=WAL; PRAGMA synchronous=FULL; "
          "CREATE TABLE IF NOT EXISTS host_tokens(name TEXT PRIMARY KEY NOT NULL, token BLOB NOT NULL)",
          nullptr, nullptr, nullptr) != SQLITE_OK)
    return SEC_E_IO;
  out = std::move(db);
  return SEC_S_OK;
}

// The connection to the store of this process and QV_ROOT, (re)opened when
// there is none, when the file at its path is another one than the
// connection has open (removed, replaced) or when this process is a child
// made by fork (the parent's connection is never used nor closed there).
// SEC_S_OK with *db, or an error (no connection kept).
int useStore(sqlite3** db) REQUIRES(gStoreMutex) {
  int rc = ensureStateDir();
  if (rc != SEC_S_OK) return rc;
  const std::string path = stateDir() + "/thl.db";
  struct stat st {};
  const bool exists = ::stat(path.c_str(), &st) == 0;
  if (gConn.db != nullptr && gConn.pid == ::getpid() && gConn.path == path && exists &&
      st.st_dev == gConn.dev && st.st_ino == gConn.ino) {
    *db = gConn.db;
    return SEC_S_OK;
  }
  if (gConn.db != nullptr && gConn.pid == ::getpid()) sqlite3_close_v2(gConn.db);
  gConn = Conn{};
  // a file made again may have the old one's identity: nothing kept holds
  dropKept();
  Db opened;
  rc = openStore(path, opened);
  if (rc != SEC_S_OK) return rc;
  if (::stat(path.c_str(), &st) != 0) return SEC_E_IO;
  gConn = Conn{.path = path, .dev = st.st_dev, .ino = st.st_ino, .pid = ::getpid(), .db = opened.release()};
  *db = gConn.db;
  return SEC_S_OK;
}

int prepare(sqlite3* db, const char* sql, Stmt& out) {
  sqlite3_stmt* raw = nullptr;
  if (sqlite3_prepare_v2(db, sql, -1, &raw, nullptr) != SQLITE_OK) return SEC_E_IO;
  out.reset(raw);
  return SEC_S_OK;
}

// What a committed change of the store moves: the file's identity and
// SQLite's data version, which moves whenever another connection (of any
// process) commits. Changes made through this process's connection drop
// the kept answers themselves. Compared whole.
struct Version {
  dev_t dev = 0;
  ino_t ino = 0;
  sqlite3_int64 data = 0;
  bool operator==(const Version& o) const { return dev == o.dev && ino == o.ino && data == o.data; }
};

// The version of the store the connection has open; nullopt when it
// cannot be read (then nothing is kept).
std::optional<Version> versionOf(sqlite3* db) REQUIRES(gStoreMutex) {
  Stmt st;
  if (prepare(db, "PRAGMA data_version", st) != SEC_S_OK || sqlite3_step(st.get()) != SQLITE_ROW)
    return std::nullopt;
  return Version{.dev = gConn.dev, .ino = gConn.ino, .data = sqlite3_column_int64(st.get(), 0)};
}

// Answers kept for one store: a name's token, or nullopt for "no entry".
struct Kept {
  std::string path;
  Version version;
  std::map<std::string, std::optional<std::string>> answers;
};
Kept gKept GUARDED_BY(gStoreMutex);

// Drops every kept answer (after a change made here).
void dropKept() REQUIRES(gStoreMutex) {
  gKept.answers.clear();
  gKept.path.clear();
}

constexpr size_t kMaxKept = 1024;  // all are dropped when one more comes

// The store's answer for name from the database: SEC_S_OK with *token,
// SEC_E_NOTFOUND, or an error.
int lookUp(sqlite3* db, const char* hostname, std::string* token) {
  Stmt st;
  if (prepare(db, "SELECT token FROM host_tokens WHERE name = ?1", st) != SEC_S_OK) return SEC_E_IO;
  sqlite3_bind_text(st.get(), 1, hostname, -1, SQLITE_TRANSIENT);
  int step = sqlite3_step(st.get());
  if (step == SQLITE_DONE) return SEC_E_NOTFOUND;
  if (step != SQLITE_ROW) return SEC_E_IO;
  const void* blob = sqlite3_column_blob(st.get(), 0);
  int n = sqlite3_column_bytes(st.get(), 0);
  token->assign(static_cast<const char*>(blob), n > 0 && blob != nullptr ? static_cast<size_t>(n) : 0);
  return SEC_S_OK;
}

}  // namespace
}  // namespace qv_sec

using namespace qv_sec;

extern "C" int sec_store_host_token(const char* hostname, sec_buffer_t token) {
  return sec_store_host_tokens(&hostname, 1, token);
}

// All names in one transaction: one commit (three flushes) for a define,
// whatever the number of names; a crash leaves all the old entries or all
// the new ones. A name that already holds token is not written again.
extern "C" int sec_store_host_tokens(const char* const* hostnames, size_t count, sec_buffer_t token) {
  if (hostnames == nullptr || count == 0) return SEC_E_ARG;
  for (size_t i = 0; i < count; ++i)
    if (!acceptableName(hostnames[i])) return SEC_E_ARG;
  if (!acceptableToken(token)) return SEC_E_ARG;
  qv::MutexLock lock(gStoreMutex);
  sqlite3* db = nullptr;
  int rc = useStore(&db);
  if (rc != SEC_S_OK) return rc;
  Stmt same, put;
  if (prepare(db, "SELECT 1 FROM host_tokens WHERE name = ?1 AND token = ?2", same) != SEC_S_OK ||
      prepare(db, "INSERT OR REPLACE INTO host_tokens(name, token) VALUES(?1, ?2)", put) != SEC_S_OK)
    return SEC_E_IO;
  if (sqlite3_exec(db, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr) != SQLITE_OK) return SEC_E_IO;
  bool wrote = false;
  rc = SEC_S_OK;
  for (size_t i = 0; i < count && rc == SEC_S_OK; ++i) {
    sqlite3_reset(same.get());
    sqlite3_bind_text(same.get(), 1, hostnames[i], -1, SQLITE_TRANSIENT);
    sqlite3_bind_blob(same.get(), 2, token->value, token->length, SQLITE_TRANSIENT);
    const int found = sqlite3_step(same.get());
    if (found == SQLITE_ROW) continue;  // already held: nothing to write
    if (found != SQLITE_DONE) {
      rc = SEC_E_IO;
      break;
    }
    sqlite3_reset(put.get());
    sqlite3_bind_text(put.get(), 1, hostnames[i], -1, SQLITE_TRANSIENT);
    sqlite3_bind_blob(put.get(), 2, token->value, token->length, SQLITE_TRANSIENT);
    if (sqlite3_step(put.get()) != SQLITE_DONE) rc = SEC_E_IO;
    wrote = true;
  }
  same.reset();
  put.reset();
  // nothing written: the read transaction is ended without a commit
  const char* end = rc == SEC_S_OK && wrote ? "COMMIT" : "ROLLBACK";
  if (sqlite3_exec(db, end, nullptr, nullptr, nullptr) != SQLITE_OK) {
    sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
    rc = SEC_E_IO;
  }
  if (wrote) dropKept();
  return rc;
}

extern "C" int sec_delete_host_token(const char* hostname) {
  if (!acceptableName(hostname)) return SEC_E_ARG;
  qv::MutexLock lock(gStoreMutex);
  sqlite3* db = nullptr;
  int rc = useStore(&db);
  if (rc != SEC_S_OK) return rc;
  Stmt st;
  if (prepare(db, "DELETE FROM host_tokens WHERE name = ?1", st) != SEC_S_OK) return SEC_E_IO;
  sqlite3_bind_text(st.get(), 1, hostname, -1, SQLITE_TRANSIENT);
  rc = sqlite3_step(st.get()) == SQLITE_DONE ? SEC_S_OK : SEC_E_IO;
  if (rc == SEC_S_OK && sqlite3_changes(db) == 0) rc = SEC_E_NOTFOUND;
  dropKept();
  return rc;
}

extern "C" int sec_get_host_token(const char* hostname, sec_buffer_t token) {
  if (token == nullptr) return SEC_E_ARG;
  token->length = 0;
  token->value = nullptr;
  if (!acceptableName(hostname)) return SEC_E_ARG;
  qv::MutexLock lock(gStoreMutex);
  sqlite3* db = nullptr;
  int rc = useStore(&db);
  if (rc != SEC_S_OK) return rc;
  // The version is read before the look-up: a change committed after it
  // moves the version, and the next look-up asks the database again.
  const std::string& path = gConn.path;
  const std::optional<Version> version = versionOf(db);
  if (version) {
    if (gKept.path != path || !(gKept.version == *version)) {
      gKept.answers.clear();
      gKept.path = path;
      gKept.version = *version;
    }
    auto it = gKept.answers.find(hostname);
    if (it != gKept.answers.end()) {
      if (!it->second) return SEC_E_NOTFOUND;
      return fillBuffer(token, reinterpret_cast<const unsigned char*>(it->second->data()),
                        it->second->size());
    }
  }
  std::string bytes;
  rc = lookUp(db, hostname, &bytes);
  // Kept only under the version it was read at.
  if (version && gKept.path == path && gKept.version == *version &&
      (rc == SEC_S_OK || rc == SEC_E_NOTFOUND)) {
    if (gKept.answers.size() >= kMaxKept) gKept.answers.clear();
    gKept.answers[hostname] = rc == SEC_S_OK ? std::optional<std::string>(bytes) : std::nullopt;
  }
  if (rc != SEC_S_OK) return rc;
  return fillBuffer(token, reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
}

extern "C" int sec_host_names_with_token(sec_buffer_t token, char** names, size_t* length) {
  if (names == nullptr || length == nullptr) return SEC_E_ARG;
  *names = nullptr;
  *length = 0;
  if (!acceptableToken(token)) return SEC_E_ARG;
  qv::MutexLock lock(gStoreMutex);
  sqlite3* db = nullptr;
  int rc = useStore(&db);
  if (rc != SEC_S_OK) return rc;
  Stmt st;
  if (prepare(db, "SELECT name FROM host_tokens WHERE token = ?1 ORDER BY name", st) != SEC_S_OK)
    return SEC_E_IO;
  sqlite3_bind_blob(st.get(), 1, token->value, token->length, SQLITE_TRANSIENT);
  std::string all;
  int step = SQLITE_ROW;
  while ((step = sqlite3_step(st.get())) == SQLITE_ROW) {
    const unsigned char* n = sqlite3_column_text(st.get(), 0);
    if (n == nullptr) continue;
    all.append(reinterpret_cast<const char*>(n));
    all.push_back('\0');
  }
  if (step != SQLITE_DONE) return SEC_E_IO;
  if (all.empty()) return SEC_S_OK;
  char* out = static_cast<char*>(std::malloc(all.size()));
  if (out == nullptr) return SEC_E_NOMEM;
  // the names keep their own terminators: the last byte of all is NUL
  std::copy(all.begin(), all.end(), out);
  *names = out;
  *length = all.size();
  return SEC_S_OK;
}
