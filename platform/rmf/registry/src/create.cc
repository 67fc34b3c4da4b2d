// Opening and creating tables: checks the path and the attribute definitions,
// creates the SQL table (or adds columns defined since), records the columns'
// qv types, and gives a class table its one row. One transaction, so a table
// is created whole or not at all.
// Thread-safety: takes Db::mu for the whole creation.
#include <algorithm>
#include <cstring>

#include "cu_name.h"
#include "internal.h"
#include "qv_column_codec.h"
#include "stored_table.h"

namespace tessel_rmf {

namespace {

// Builds a table object in stages. Arguments are checked, definitions copied into ColumnDefs and
// the select string parsed before the database lock is taken. One transaction then compares the
// definitions with qv_registry_columns and creates or extends the SQL table, and the StoredTable
// is made only after the commit. Failures leave by exception, with the statements, the transaction
// and the lock released in that order by their scope objects.
bool validPath(const char* p) {
  // The safe-name rule, and: absolute, at least one character after the
  // '/', ASCII only (a path names database tables).
  if (p == nullptr || p[0] != '/' || !cuNameIsSafe(p, 255) || std::strlen(p) < 2) return false;
  // The cast matters where char is signed: a byte such as 0xC3 would be negative there and pass a
  // plain comparison with 0x80.
  for (const char* c = p; *c; ++c)
    if (static_cast<unsigned char>(*c) >= 0x80) return false;
  return true;
}

// Digits and dots count only after the first character: "a.1" passes, "1a" and ".a" do not. Names
// longer than 128 characters are refused too.
bool validName(const char* s) {
  if (s == nullptr || !*s) return false;
  if (std::strncmp(s, "_qv", 3) == 0) return false;  // reserved for the registry's own columns
  for (const char* c = s; *c; ++c) {
    bool ok = (*c >= 'A' && *c <= 'Z') || (*c >= 'a' && *c <= 'z') || *c == '_' ||
              (c != s && ((*c >= '0' && *c <= '9') || *c == '.'));
    if (!ok) return false;
  }
  return std::strlen(s) <= 128;
}

// The default of a definition as a value: pDefaultValue holds the value in
// its C form (see RMCreateClassTable).
void defaultOf(const tessel_rmf2v::RMPersAttrDefs& d, ColumnDef* c) {
  // hasDefault stays false here, so the first row of a class table leaves this column out and
  // stores NULL.
  if (d.pDefaultValue == nullptr || d.numDefaults == 0) return;
  qv_value_t v{};
  switch (d.dataType) {
    case QV_INT32:
    case QV_UINT32:
    case QV_FLOAT32:
      // Exactly four bytes: copying eight would read past the end of a 32-bit default.
      std::memcpy(&v, d.pDefaultValue, 4);
      break;
    case QV_INT64:
    case QV_UINT64:
    case QV_FLOAT64:
      std::memcpy(&v, d.pDefaultValue, 8);
      break;
    case QV_NONE:
    case QV_UNKNOWN:
      return;
    default:
      // For the remaining types the pointer itself is the value. It is only borrowed at this
      // point; copyValue below makes the copy that the ColumnDef owns.
      v.ptr_char = const_cast<char*>(static_cast<const char*>(d.pDefaultValue));
      break;
  }
  c->def.type = d.dataType;
  if (qv_select::copyValue(static_cast<qv_data_type_t>(d.dataType), v, &c->def.v) != 0)
    throwRegistry("default of attribute " + c->name + " cannot be copied", SQLITE_MISMATCH);
  // Set last, so that only a completed copy counts as a default.
  c->hasDefault = true;
}

// For statements without parameters. Identifiers become part of the SQL text, so callers pass them
// through quoteIdent first.
void exec(sqlite3* db, const std::string& sql, const std::string& what) {
  char* msg = nullptr;
  int rc = sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &msg);
  if (rc != SQLITE_OK) {
    // The message belongs to SQLite: it is copied before sqlite3_free, because throwRegistry does
    // not return.
    std::string m = msg ? msg : sqlite3_errstr(rc);
    sqlite3_free(msg);
    throwRegistry(what + ": " + m, rc);
  }
}

}  // namespace

// The caller owns the returned table and gives it back through RMTree::closeTable. classTable adds
// the step that guarantees a row.
RMTable* openStoredTable(RMTree* tree, const char* path, const tessel_rmf2v::RMPersAttrDefs* defs, unsigned n,
                         const char* key, const char* selectString, bool classTable) {
  if (tree == nullptr) throwRegistry("no registry tree", SQLITE_MISUSE);
  if (!validPath(path))
    throwRegistry(std::string("table path not valid: ") + (path ? path : "(null)"), SQLITE_MISUSE);
  const std::string p = path;
  if (defs == nullptr || n == 0) throwRegistry("table " + p + ": no attribute definitions", SQLITE_MISUSE);
  std::vector<ColumnDef> cols(n);
  // n is no valid index and stands for "key not found". A null key never matches a column, so it
  // ends in the same error.
  size_t keyIndex = n;
  for (unsigned i = 0; i < n; ++i) {
    if (!validName(defs[i].pName))
      throwRegistry(
          "table " + p + ": attribute name not valid: " + (defs[i].pName ? defs[i].pName : "(null)"),
          SQLITE_MISUSE);
    // Checked before defaultOf, which chooses by this type how to read the default.
    if (defs[i].dataType <= QV_NONE || defs[i].dataType >= QV_TYPE_COUNT)
      throwRegistry("table " + p + ": attribute " + defs[i].pName + " has no storable type", SQLITE_MISUSE);
    for (unsigned j = 0; j < i; ++j)
      if (cols[j].name == defs[i].pName)
        throwRegistry("table " + p + ": attribute " + cols[j].name + " twice", SQLITE_MISUSE);
    cols[i].name = defs[i].pName;
    cols[i].type = defs[i].dataType;
    defaultOf(defs[i], &cols[i]);
    if (key && cols[i].name == key) keyIndex = i;
  }
  if (keyIndex == n)
    throwRegistry("table " + p + ": key column " + (key ? key : "(null)") + " is not defined", SQLITE_MISUSE);

  // Parsed before the lock and the transaction, so a syntax error leaves the database untouched. A
  // null tableSelect means no restriction.
  std::unique_ptr<qv_select::Expression> tableSelect;
  if (selectString && *selectString) {
    std::string err;
    tableSelect = qv_select::Expression::parse(selectString, &err);
    if (!tableSelect) throwSelect(err);
  }

  // This shared reference is handed on to the StoredTable, which keeps the connection alive after
  // the tree is unmounted.
  std::shared_ptr<RMTree::Db> db = tree->database();
  std::lock_guard<std::mutex> lock(db->mu);
  const std::string q = quoteIdent(p);
  // BEGIN IMMEDIATE takes SQLite's write lock before the stored columns are read, so no other
  // process can create or extend the same table between that check and the changes below. Declared
  // after the lock guard, it also rolls back while the mutex is still held.
  Txn txn(db->db);
  // Stored columns of this table, if it exists.
  std::vector<std::pair<std::string, int32_t>> stored;
  {
    StmtUse st(db->prepare("SELECT name, type FROM qv_registry_columns WHERE path = ? ORDER BY position"));
    sqlite3_bind_text(st.get(), 1, p.c_str(), -1, SQLITE_TRANSIENT);
    int rc;
    // The text SQLite returns is valid only until the next step, so each name is copied into a
    // string. rc outlives the loop to tell the normal end from a read error.
    while ((rc = sqlite3_step(st.get())) == SQLITE_ROW)
      stored.emplace_back(reinterpret_cast<const char*>(sqlite3_column_text(st.get(), 0)),
                          sqlite3_column_int(st.get(), 1));
    if (rc != SQLITE_DONE) throwSqlite(db->db, "reading the columns of " + p, rc);
  }
  // Each call gets the same cached statement; StmtUse resets it at the end of the call, which
  // SQLite requires before new values can be bound.
  auto record = [&](const ColumnDef& c, int position) {
    StmtUse st(
        db->prepare("INSERT INTO qv_registry_columns(path, position, name, type) VALUES (?, ?, ?, ?)"));
    sqlite3_bind_text(st.get(), 1, p.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_int(st.get(), 2, position);
    sqlite3_bind_text(st.get(), 3, c.name.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_int(st.get(), 4, c.type);
    int rc = sqlite3_step(st.get());
    if (rc != SQLITE_DONE) throwSqlite(db->db, "recording the columns of " + p, rc);
  };
  // No records means a new table: n is at least 1, and creation records its columns in the same
  // transaction.
  if (stored.empty()) {
    // AUTOINCREMENT keeps SQLite from giving a deleted row's id to a later row, so ascending
    // _qv_row stays the order of addition.
    std::string sql = "CREATE TABLE " + q + " (_qv_row INTEGER PRIMARY KEY AUTOINCREMENT";
    for (const ColumnDef& c : cols) sql += ", " + quoteIdent(c.name) + " " + sqlType(c.type);
    sql += ")";
    exec(db->db, sql, "creating table " + p);
    // The index makes SQLite refuse a second row with the same key. NULL keys do not collide in a
    // unique index, so a class row may lack a key default.
    exec(db->db,
         "CREATE UNIQUE INDEX " + quoteIdent(p + "#key") + " ON " + q + " (" +
             quoteIdent(cols[keyIndex].name) + ")",
         "indexing table " + p);
    for (unsigned i = 0; i < n; ++i) record(cols[i], static_cast<int>(i));
    RGY_TRACE(1, "created registry table %s with %u columns, key %s", p.c_str(), n,
              cols[keyIndex].name.c_str());
  } else {
    // Positions run from 0, so new columns continue at the stored count: with three stored, the
    // next two get 3 and 4.
    int position = static_cast<int>(stored.size());
    for (const ColumnDef& c : cols) {
      // Matched by name, so definitions may come in another order than the stored columns.
      auto it = std::find_if(stored.begin(), stored.end(), [&](const auto& s) { return s.first == c.name; });
      if (it != stored.end()) {
        // Compares qv types, not SQL storage types: two types stored alike still conflict, since
        // the bytes would be read back differently.
        if (it->second != c.type)
          throwRegistry("table " + p + ": column " + c.name + " is stored as " + typeName(it->second) +
                            " but defined as " + typeName(c.type),
                        SQLITE_MISMATCH);
        continue;
      }
      // The clause names no default, so rows already in the table hold NULL in the new column.
      exec(db->db, "ALTER TABLE " + q + " ADD COLUMN " + quoteIdent(c.name) + " " + sqlType(c.type),
           "adding column " + c.name + " to " + p);
      record(c, position++);
      RGY_TRACE(1, "added column %s to registry table %s", c.name.c_str(), p.c_str());
    }
  }
  if (classTable) {
    // A class table always has its one row: made from the defaults when the
    // table is new or was left empty.
    int64_t rows = 0;
    {
      StmtUse st(db->prepare("SELECT count(*) FROM " + q));
      if (sqlite3_step(st.get()) != SQLITE_ROW) throwSqlite(db->db, "counting rows of " + p, SQLITE_ERROR);
      rows = sqlite3_column_int64(st.get(), 0);
    }
    if (rows == 0) {
      std::string names, marks;
      std::vector<const ColumnDef*> given;
      // Builds column names and placeholders in step: with defaults for a and c but not b, names
      // lists a and c, marks is "?, ?" and given points to those two definitions.
      for (const ColumnDef& c : cols) {
        if (!c.hasDefault) continue;
        names += (given.empty() ? "" : ", ") + quoteIdent(c.name);
        marks += given.empty() ? "?" : ", ?";
        given.push_back(&c);
      }
      // SQL does not allow an empty column list, so a table without defaults needs the DEFAULT
      // VALUES form.
      const std::string sql = given.empty() ? "INSERT INTO " + q + " DEFAULT VALUES"
                                            : "INSERT INTO " + q + " (" + names + ") VALUES (" + marks + ")";
      StmtUse st(db->prepare(sql));
      // SQLite numbers parameters from 1, the vector from 0.
      for (size_t i = 0; i < given.size(); ++i)
        bindValue(st.get(), static_cast<int>(i + 1), given[i]->type, given[i]->def.v);
      int rc = sqlite3_step(st.get());
      if (rc != SQLITE_DONE) throwSqlite(db->db, "adding the row of class table " + p, rc);
    }
  }
  // An exception before this point undoes the table, its column records and the class row
  // together.
  txn.commit();
  auto* table = new StoredTable(db, p, std::move(cols), keyIndex, std::move(tableSelect));
  return table;
}

RMTable* RMCreateClassTable(RMTree* tree, const char* path, const tessel_rmf2v::RMPersAttrDefs* defs,
                            unsigned int n, const char* key) {
  return openStoredTable(tree, path, defs, n, key, nullptr, true);
}

RMTable* RMCreateResourceTable(RMTree* tree, const char* path, const tessel_rmf2v::RMPersAttrDefs* defs,
                               unsigned int n, const char* key, const char* selectString, int cached) {
  (void)cached;
  // Unlike a class table, a new resource table starts empty.
  return openStoredTable(tree, path, defs, n, key, selectString, false);
}

}  // namespace tessel_rmf
