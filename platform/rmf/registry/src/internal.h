// Private to qv_registry: the tree's database (connection, lock, statement
// cache), column definitions, value binding and reading, and the two table
// kinds. Lock order: a table operation takes Db::mu and nothing else.
#ifndef RMF_REGISTRY_INTERNAL_H
#define RMF_REGISTRY_INTERNAL_H

#include <sqlite3.h>

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "qv_column_codec.h"
#include "qv_select.h"
#include "rmf/RMRegistry.h"
#include "trace.h"

namespace tessel_rmf {

tessel_base::TraceComponent* registryTrace();
#define RGY_TRACE(cat, ...)                                       \
  do {                                                            \
    if (TR_ON(::tessel_rmf::registryTrace(), (cat), 1))           \
      ::tessel_rmf::registryTrace()->recordf((cat), __VA_ARGS__); \
  } while (0)

// Traces and throws RMRegistryError(text, code).
[[noreturn]] void throwRegistry(const std::string& text, int code);
// The same with SQLite's message for db appended.
[[noreturn]] void throwSqlite(sqlite3* db, const std::string& what, int code);
[[noreturn]] void throwSelect(const std::string& text);

struct RMTree::Db {
  sqlite3* db = nullptr;
  std::string file;
  std::mutex mu;                               // guards db, stmts and every table's row numbering
  std::map<std::string, sqlite3_stmt*> stmts;  // cache of prepared statements

  ~Db();
  // A cached prepared statement for sql, reset and unbound. REQUIRES: mu held.
  sqlite3_stmt* prepare(const std::string& sql);
};

// Resets and unbinds a cached statement when the scope ends.
class StmtUse {
 public:
  explicit StmtUse(sqlite3_stmt* st) : _st(st) {}
  ~StmtUse() {
    sqlite3_reset(_st);
    sqlite3_clear_bindings(_st);
  }
  sqlite3_stmt* get() const { return _st; }
  StmtUse(const StmtUse&) = delete;
  StmtUse& operator=(const StmtUse&) = delete;

 private:
  sqlite3_stmt* _st;
};

// BEGIN IMMEDIATE ... COMMIT; rolled back when not committed.
class Txn {
 public:
  explicit Txn(sqlite3* db);
  ~Txn();
  void commit();

 private:
  sqlite3* _db;
  bool _done = false;
};

// A value owned as one malloc'ed block (pointer types) or held inline.
struct OwnedValue {
  int32_t type = QV_NONE;
  qv_value_t v{};
  OwnedValue() = default;
  OwnedValue(OwnedValue&& o) noexcept : type(o.type), v(o.v) { o.v = qv_value_t{}; }
  OwnedValue& operator=(OwnedValue&& o) noexcept;
  OwnedValue(const OwnedValue&) = delete;
  OwnedValue& operator=(const OwnedValue&) = delete;
  ~OwnedValue();
};

struct ColumnDef {
  std::string name;
  int32_t type = QV_NONE;
  bool hasDefault = false;
  OwnedValue def;
};

// SQL storage type of a qv type ("INTEGER", "REAL", "TEXT", "BLOB").
const char* sqlType(int32_t type);
std::string quoteIdent(const std::string& name);
// Binds (type, v) at idx in the column storage form. Throws RMRegistryError
// for a value that cannot be stored.
void bindValue(sqlite3_stmt* st, int idx, int32_t type, const qv_value_t& v);
// Binds a compiled select clause's parameters from idx on; returns the next
// free index.
int bindParams(sqlite3_stmt* st, int idx, const std::vector<qv_select::SqlParam>& params);
// Reads result column col as a value of type `type` (one block for pointer
// types). Throws RMRegistryError(SQLITE_CORRUPT) for a stored value that does
// not fit the type.
qv_value_t readValue(sqlite3_stmt* st, int col, int32_t type, const std::string& colName);
// Frees a value read by readValue / copied by copyValue.
void freeValue(int32_t type, qv_value_t* v);
// Name of a type code for messages.
std::string typeName(int32_t type);

// Frees the values already read into cols[0..n-1] (after a failure).
void freeColumns(RMColumnValue* cols, unsigned n);

// Makes the table object; see RMCreateClassTable / RMCreateResourceTable.
RMTable* openStoredTable(RMTree* tree, const char* path, const tessel_rmf2v::RMPersAttrDefs* defs, unsigned n,
                         const char* key, const char* selectString, bool classTable);

// A read-only snapshot: columns and owned rows.
RMTable* makeSelection(std::string path, std::vector<qv_select::Column> columns,
                       std::vector<std::vector<OwnedValue>> rows);

// Variables of a select string as the select library takes them.
std::vector<qv_select::Field> toFields(const RMColumnValue* vars, unsigned n);

}  // namespace tessel_rmf

#endif  // RMF_REGISTRY_INTERNAL_H
