// SQL functions that compiled select clauses call (qv_any, qv_at, qv_ucmp),
// for an SQLite connection. Part of library qv_select_sqlite.
// Thread-safety: registration is per connection; the functions keep no state.
#ifndef QV_SELECT_SQLITE_H
#define QV_SELECT_SQLITE_H

struct sqlite3;

namespace qv_select {

// Adds to db:
//   qv_at(blob, n)        element n of an array column (qv_column_codec.h
//                         form) as an SQL value in the column storage form of
//                         compileToSql, or NULL when absent or not an array;
//   qv_any(blob, op, v)   1 when some element e of the array satisfies
//                         "e op v" (op: 0 ==, 1 !=, 2 <, 3 >, 4 <=, 5 >=),
//                         else 0 (also for NULL or a malformed blob);
//   qv_ucmp(a, b)         -1, 0 or 1 comparing two integers as unsigned
//                         64-bit values; NULL when either is NULL.
// All are deterministic. Returns the SQLite result code (SQLITE_OK on success).
int registerSqliteFunctions(sqlite3* db);

}  // namespace qv_select

#endif  // QV_SELECT_SQLITE_H
