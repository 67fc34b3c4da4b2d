// SQL functions that compiled select clauses call (qv_any, qv_elem, qv_ncmp,
// qv_ucmp), for an SQLite connection. Part of library qv_select_sqlite.
// Thread-safety: registration is per connection; the functions keep no state.
#ifndef QV_SELECT_SQLITE_H
#define QV_SELECT_SQLITE_H

struct sqlite3;

namespace qv_select {

// Adds to db the functions that compiled clauses call; each compares with
// the same rules as Expression::evaluate. In them op is 0 ==, 1 !=, 2 <, 3 >,
// 4 <=, 5 >=, and (kind, v) is the operand: kind 0 v is a signed integer,
// 1 v is the bit pattern of an unsigned 64-bit integer, 2 v is a float,
// 3 v is text, 4 v is a blob.
//   qv_any(blob, op, kind, v)    1 when some element of the array column
//                                (qv_column_codec.h form) satisfies it, else 0;
//   qv_elem(blob, n, op, kind, v) 1 when element n exists and satisfies it;
//   qv_ncmp(x, ctype, op, kind, v) 1/0 comparing a scalar numeric column of
//                                qv type ctype with the operand; NULL for NULL x;
//   qv_ucmp(a, b)                -1, 0 or 1 comparing two integers as
//                                unsigned 64-bit values; NULL for NULL input.
// A NULL or malformed blob satisfies nothing (0).
// All are deterministic. Returns the SQLite result code (SQLITE_OK on success).
int registerSqliteFunctions(sqlite3* db);

}  // namespace qv_select

#endif  // QV_SELECT_SQLITE_H
