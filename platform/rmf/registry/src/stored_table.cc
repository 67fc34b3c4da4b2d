// A stored registry table: every operation is one SQL statement (or one
// transaction) under the database lock, limited to the rows the table's own
// select string admits. Values from callers and select strings reach SQLite
// only as bound parameters.
// Thread-safety: each operation takes Db::mu for its whole length.
#include "stored_table.h"

#include <algorithm>

namespace tessel_rmf {

namespace {

// Checks the column names of a read or write: each known, none repeated.
std::vector<const ColumnDef*> resolveColumns(const std::vector<ColumnDef>& defs, const std::string& path,
                                             const char* const* names, unsigned n) {
  // The result keeps the order of names, so entry i describes names[i] and callers can index both
  // alike. The pointers lead into defs and hold only while that vector stays unchanged; addRow
  // relies on this when it compares them with addresses in _cols.
  std::vector<const ColumnDef*> out;
  out.reserve(n);
  for (unsigned i = 0; i < n; ++i) {
    if (names[i] == nullptr) throwRegistry("table " + path + ": column name missing", SQLITE_MISUSE);
    auto it = std::find_if(defs.begin(), defs.end(), [&](const ColumnDef& d) { return d.name == names[i]; });
    if (it == defs.end()) throwRegistry("table " + path + " has no column " + names[i], SQLITE_ERROR);
    // Comparing addresses is enough, because a repeated name finds the same first match in defs.
    if (std::find(out.begin(), out.end(), &*it) != out.end())
      throwRegistry("table " + path + ": column " + names[i] + " named twice", SQLITE_MISUSE);
    out.push_back(&*it);
  }
  return out;
}

// The pointers are borrowed from cols. A null pName is passed on as it is, and resolveColumns
// refuses it.
std::vector<const char*> namesOf(const RMColumnValue* cols, unsigned n) {
  std::vector<const char*> v(n);
  for (unsigned i = 0; i < n; ++i) v[i] = cols[i].pName;
  return v;
}

}  // namespace

StoredTable::StoredTable(std::shared_ptr<RMTree::Db> db, const std::string& path, std::vector<ColumnDef> cols,
                         size_t keyIndex, std::unique_ptr<qv_select::Expression> tableSelect)
    : RMTable(path),
      _db(std::move(db)),
      _quoted(quoteIdent(path)),
      _cols(std::move(cols)),
      _key(keyIndex),
      _tableSelect(std::move(tableSelect)) {
  // _selColumns must be filled before compileToSql runs, since it supplies the column names and
  // types. The table's select is compiled once, without caller variables; if it does not compile,
  // the constructor throws and no table object comes into being.
  for (const ColumnDef& c : _cols) _selColumns.push_back({c.name, static_cast<qv_data_type_t>(c.type)});
  if (_tableSelect) {
    std::string err;
    if (qv_select::compileToSql(*_tableSelect, _selColumns, {}, &_tableWhere, &err) != 0) throwSelect(err);
  }
}

StoredTable::~StoredTable() = default;

uint32_t StoredTable::getColumnCount() const { return static_cast<uint32_t>(_cols.size()); }

// Builds the condition text and its parameter list in step. Without a table select the base is
// "1", which is true for each row. Example: a table select compiled to "a = ?" and a caller's "b =
// ? OR c = ?" give "(a = ?) AND (b = ? OR c = ?)".
qv_select::SqlWhere StoredTable::where(const char* selectString, const RMColumnValue* vars,
                                       unsigned nVars) const {
  qv_select::SqlWhere w;
  w.sql = _tableSelect ? _tableWhere.sql : "1";
  w.params = _tableWhere.params;
  // A null or empty string adds no limit beyond the table's own; deleteRows turns such strings
  // away before calling this.
  if (selectString == nullptr || *selectString == '\0') return w;
  std::string err;
  auto expr = qv_select::Expression::parse(selectString, &err);
  if (!expr) throwSelect(err);
  qv_select::SqlWhere user;
  auto fields = toFields(vars, nVars);
  if (qv_select::compileToSql(*expr, _selColumns, fields, &user, &err) != 0) throwSelect(err);
  // The parentheses keep an OR in either part from reaching across the AND. Without them a
  // caller's OR could admit rows that the table select excludes.
  w.sql = "(" + w.sql + ") AND (" + user.sql + ")";
  // The table's parameters come first because its text does; bindParams assigns them purely by
  // position.
  w.params.insert(w.params.end(), user.params.begin(), user.params.end());
  return w;
}

std::string StoredTable::columnList(const std::vector<const ColumnDef*>& cols) const {
  std::string s;
  for (size_t i = 0; i < cols.size(); ++i) {
    if (i) s += ", ";
    s += quoteIdent(cols[i]->name);
  }
  // With no columns requested, selecting the constant 1 keeps the statement valid, so a read of
  // zero columns still tells whether the row exists.
  return s.empty() ? "1" : s;
}

// Rebuilds the calling thread's map from row number to _qv_row, where the position in ascending id
// order is the row number. With ids 3, 7 and 9, rows 0, 1 and 2 stand for them in that order.
void StoredTable::refreshRowNumbers() {
  const std::string sql = "SELECT _qv_row FROM " + _quoted + " WHERE " + _tableWhere0() + " ORDER BY _qv_row";
  StmtUse st(_db->prepare(sql));
  bindParams(st.get(), 1, _tableWhere.params);
  std::vector<int64_t> ids;
  int rc;
  while ((rc = sqlite3_step(st.get())) == SQLITE_ROW) ids.push_back(sqlite3_column_int64(st.get(), 0));
  // The old list is replaced only after the walk has ended with SQLITE_DONE, so a failed read
  // leaves the previous numbering in place.
  if (rc != SQLITE_DONE) throwSqlite(_db->db, "counting rows of " + getPath(), rc);
  _rowIds[std::this_thread::get_id()] = std::move(ids);
}

std::string StoredTable::_tableWhere0() const { return _tableSelect ? _tableWhere.sql : "1"; }

// Counting also renumbers the rows for this thread, so a walk from 0 up to the returned count
// starts from the ids seen here.
uint32_t StoredTable::getRowCount() {
  std::lock_guard<std::mutex> lock(_db->mu);
  refreshRowNumbers();
  return static_cast<uint32_t>(_rowIds[std::this_thread::get_id()].size());
}

// Reuses the thread's list while row lies inside it and rereads only on first use or past its end.
// If ids 3, 7 and 9 were listed and 7 is then deleted, row 2 still means 9 and row 1 is reported
// as missing, until the next refresh. It calls refreshRowNumbers rather than getRowCount because
// the caller already holds Db::mu, and a std::mutex cannot be locked twice by one thread.
int64_t StoredTable::rowIdOf(uint32_t row) {
  auto it = _rowIds.find(std::this_thread::get_id());
  if (it == _rowIds.end() || row >= it->second.size()) {
    refreshRowNumbers();
    it = _rowIds.find(std::this_thread::get_id());
  }
  if (row >= it->second.size())
    throwRegistry("table " + getPath() + " has no row " + std::to_string(row), SQLITE_NOTFOUND);
  return it->second[row];
}

// Reads one row selected by "<cond> AND <table select>" with cond's parameter
// bound by bindCond.
template <typename BindCond>
void StoredTable::readOne(const std::string& cond, BindCond bindCond, RMColumnValue* cols, unsigned n,
                          const std::string& what) {
  auto names = namesOf(cols, n);
  auto defs = resolveColumns(_cols, getPath(), names.data(), n);
  const std::string sql =
      "SELECT " + columnList(defs) + " FROM " + _quoted + " WHERE " + cond + " AND (" + _tableWhere0() + ")";
  StmtUse st(_db->prepare(sql));
  // The condition stands before the table select in the SQL, so its parameter is bound first;
  // bindCond returns the index where the table's parameters start.
  int idx = bindCond(st.get());
  bindParams(st.get(), idx, _tableWhere.params);
  int rc = sqlite3_step(st.get());
  // A row that exists but fails the table select ends here too, so callers cannot tell it from an
  // absent one.
  if (rc == SQLITE_DONE) throwRegistry("table " + getPath() + ": no " + what, SQLITE_NOTFOUND);
  if (rc != SQLITE_ROW) throwSqlite(_db->db, "reading " + what + " of " + getPath(), rc);
  // Each value is emptied before the first one is read. If readValue throws at column 1 of 3,
  // freeColumns then meets one filled value and two empty ones, not leftovers from the caller.
  // What cols held before is overwritten without being freed.
  for (unsigned i = 0; i < n; ++i) {
    cols[i].dataType = defs[i]->type;
    cols[i].value = qv_value_t{};
  }
  try {
    for (unsigned i = 0; i < n; ++i)
      cols[i].value = readValue(st.get(), static_cast<int>(i), defs[i]->type, defs[i]->name);
  } catch (...) {
    freeColumns(cols, n);
    throw;
  }
}

template <typename BindCond>
void StoredTable::writeOne(const std::string& cond, BindCond bindCond, const RMColumnValue* cols, unsigned n,
                           const std::string& what) {
  // An update of no columns succeeds without looking for the row, since an empty SET list would
  // not be valid SQL.
  if (n == 0) return;
  auto names = namesOf(cols, n);
  auto defs = resolveColumns(_cols, getPath(), names.data(), n);
  std::string set;
  for (unsigned i = 0; i < n; ++i) {
    // The types must match exactly; nothing is converted, because the type decides which member of
    // the value is read when binding.
    if (cols[i].dataType != defs[i]->type)
      throwRegistry("table " + getPath() + ": column " + defs[i]->name + " is " + typeName(defs[i]->type) +
                        ", value is " + typeName(cols[i].dataType),
                    SQLITE_MISMATCH);
    if (i) set += ", ";
    set += quoteIdent(defs[i]->name) + " = ?";
  }
  const std::string sql =
      "UPDATE " + _quoted + " SET " + set + " WHERE " + cond + " AND (" + _tableWhere0() + ")";
  StmtUse st(_db->prepare(sql));
  // Parameter numbers follow the SQL text: the n new values, then the condition's, then the table
  // select's. With two columns, the values take 1 and 2, the condition 3, and the table select
  // starts at 4.
  for (unsigned i = 0; i < n; ++i)
    bindValue(st.get(), static_cast<int>(i + 1), cols[i].dataType, cols[i].value);
  int idx = bindCond(st.get(), static_cast<int>(n + 1));
  bindParams(st.get(), idx, _tableWhere.params);
  // One UPDATE statement: SQLite applies all its columns or none.
  int rc = sqlite3_step(st.get());
  if (rc != SQLITE_DONE) throwSqlite(_db->db, "writing " + what + " of " + getPath(), rc);
  // SQLite counts a matched row even when the new values equal the old ones, so zero means that no
  // row met the condition and the table select.
  if (sqlite3_changes(_db->db) == 0) throwRegistry("table " + getPath() + ": no " + what, SQLITE_NOTFOUND);
}

void StoredTable::getRow(uint32_t row, RMColumnValue* cols, unsigned n) {
  std::lock_guard<std::mutex> lock(_db->mu);
  const int64_t id = rowIdOf(row);
  readOne(
      "_qv_row = ?",
      [&](sqlite3_stmt* st) {
        sqlite3_bind_int64(st, 1, id);
        return 2;
      },
      cols, n, "row " + std::to_string(row));
}

void StoredTable::setRow(uint32_t row, const RMColumnValue* cols, unsigned n) {
  std::lock_guard<std::mutex> lock(_db->mu);
  const int64_t id = rowIdOf(row);
  writeOne(
      "_qv_row = ?",
      [&](sqlite3_stmt* st, int idx) {
        sqlite3_bind_int64(st, idx, id);
        return idx + 1;
      },
      cols, n, "row " + std::to_string(row));
}

// The key carries no type of its own, so it is read as the key column's type and the caller must
// have set the matching member. A null pointer key is bound as NULL, which "=" does not match, so
// the read ends as not found.
void StoredTable::getValuesByKey(const qv_value_t& key, RMColumnValue* cols, unsigned n) {
  std::lock_guard<std::mutex> lock(_db->mu);
  const ColumnDef& k = _cols[_key];
  readOne(
      quoteIdent(k.name) + " = ?",
      [&](sqlite3_stmt* st) {
        bindValue(st, 1, k.type, key);
        return 2;
      },
      cols, n, "row with that " + k.name);
}

void StoredTable::setValuesByKey(const qv_value_t& key, const RMColumnValue* cols, unsigned n) {
  std::lock_guard<std::mutex> lock(_db->mu);
  const ColumnDef& k = _cols[_key];
  writeOne(
      quoteIdent(k.name) + " = ?",
      [&](sqlite3_stmt* st, int idx) {
        bindValue(st, idx, k.type, key);
        return idx + 1;
      },
      cols, n, "row with that " + k.name);
}

void StoredTable::addRow(const RMColumnValue* cols, unsigned n) {
  std::lock_guard<std::mutex> lock(_db->mu);
  auto names = namesOf(cols, n);
  auto defs = resolveColumns(_cols, getPath(), names.data(), n);
  bool haveKey = false;
  for (unsigned i = 0; i < n; ++i) {
    if (cols[i].dataType != defs[i]->type)
      throwRegistry("table " + getPath() + ": column " + defs[i]->name + " is " + typeName(defs[i]->type) +
                        ", value is " + typeName(cols[i].dataType),
                    SQLITE_MISMATCH);
    // Pointer equality works because defs points into _cols. A key of a pointer type must be
    // non-null to count as given; for other types, naming the column is enough.
    if (defs[i] == &_cols[_key])
      haveKey = qv_select::isPointerType(static_cast<qv_data_type_t>(cols[i].dataType))
                    ? cols[i].value.ptr_char != nullptr
                    : true;
  }
  if (!haveKey)
    throwRegistry("table " + getPath() + ": a new row needs its key " + _cols[_key].name, SQLITE_MISUSE);
  // Columns given, then defaults of the others.
  std::vector<std::pair<const ColumnDef*, const qv_value_t*>> values;
  for (unsigned i = 0; i < n; ++i) values.emplace_back(defs[i], &cols[i].value);
  // A column neither given nor defaulted is left out of the INSERT. With columns k, a (default 5)
  // and b, a caller giving only k produces an insert of k and a. The pointers in values refer to
  // the caller's array and to _cols, which both outlive the binding.
  for (const ColumnDef& c : _cols)
    if (c.hasDefault && std::find(defs.begin(), defs.end(), &c) == defs.end())
      values.emplace_back(&c, &c.def.v);
  std::string names_sql, marks;
  for (size_t i = 0; i < values.size(); ++i) {
    if (i) {
      names_sql += ", ";
      marks += ", ";
    }
    names_sql += quoteIdent(values[i].first->name);
    marks += "?";
  }
  const std::string sql = "INSERT INTO " + _quoted + " (" + names_sql + ") VALUES (" + marks + ")";
  StmtUse st(_db->prepare(sql));
  for (size_t i = 0; i < values.size(); ++i)
    bindValue(st.get(), static_cast<int>(i + 1), values[i].first->type, *values[i].second);
  int rc = sqlite3_step(st.get());
  if (rc == SQLITE_CONSTRAINT)
    throwRegistry("table " + getPath() + ": a row with that " + _cols[_key].name + " exists", rc);
  if (rc != SQLITE_DONE) throwSqlite(_db->db, "adding a row to " + getPath(), rc);
}

uint32_t StoredTable::deleteRows(const char* selectString, const RMColumnValue* vars, unsigned nVars) {
  // Deleting every row needs a select string that says so; an empty one is
  // refused rather than read as "all rows".
  if (selectString == nullptr || *selectString == '\0') throwSelect("deleteRows needs a select string");
  std::lock_guard<std::mutex> lock(_db->mu);
  qv_select::SqlWhere w = where(selectString, vars, nVars);
  StmtUse st(_db->prepare("DELETE FROM " + _quoted + " WHERE " + w.sql));
  bindParams(st.get(), 1, w.params);
  int rc = sqlite3_step(st.get());
  if (rc != SQLITE_DONE) throwSqlite(_db->db, "deleting rows of " + getPath(), rc);
  // The change count belongs to the connection's latest statement, so it is read while the lock
  // still keeps other operations out.
  const uint32_t n = static_cast<uint32_t>(sqlite3_changes(_db->db));
  RGY_TRACE(1, "deleted %u rows of %s with [%s]", n, getPath().c_str(), selectString);
  return n;
}

uint32_t StoredTable::countRows(const char* selectString, const RMColumnValue* vars, unsigned nVars) {
  std::lock_guard<std::mutex> lock(_db->mu);
  qv_select::SqlWhere w = where(selectString, vars, nVars);
  StmtUse st(_db->prepare("SELECT count(*) FROM " + _quoted + " WHERE " + w.sql));
  bindParams(st.get(), 1, w.params);
  int rc = sqlite3_step(st.get());
  // count(*) yields one row even when nothing matches, so any other result is an error.
  if (rc != SQLITE_ROW) throwSqlite(_db->db, "counting rows of " + getPath(), rc);
  return static_cast<uint32_t>(sqlite3_column_int64(st.get(), 0));
}

RMTable* StoredTable::select(const char* const* columns, unsigned n, const char* selectString,
                             const RMColumnValue* vars, unsigned nVars) {
  std::lock_guard<std::mutex> lock(_db->mu);
  auto defs = resolveColumns(_cols, getPath(), columns, n);
  qv_select::SqlWhere w = where(selectString, vars, nVars);
  StmtUse st(_db->prepare("SELECT " + columnList(defs) + " FROM " + _quoted + " WHERE " + w.sql +
                          " ORDER BY _qv_row"));
  bindParams(st.get(), 1, w.params);
  std::vector<std::vector<OwnedValue>> rows;
  int rc;
  // Each value is copied out of the statement, so the rows do not depend on it after the next
  // step. The type is set before the value because OwnedValue needs it to free the value if a
  // later read throws.
  while ((rc = sqlite3_step(st.get())) == SQLITE_ROW) {
    std::vector<OwnedValue> row(n);
    for (unsigned i = 0; i < n; ++i) {
      row[i].type = defs[i]->type;
      row[i].v = readValue(st.get(), static_cast<int>(i), defs[i]->type, defs[i]->name);
    }
    rows.push_back(std::move(row));
  }
  if (rc != SQLITE_DONE) throwSqlite(_db->db, "selecting rows of " + getPath(), rc);
  std::vector<qv_select::Column> cols;
  cols.reserve(defs.size());
  for (const ColumnDef* d : defs) cols.push_back({d->name, static_cast<qv_data_type_t>(d->type)});
  return makeSelection(getPath(), std::move(cols), std::move(rows));
}

}  // namespace tessel_rmf
