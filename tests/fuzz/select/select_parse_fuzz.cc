// Fuzz target: any bytes as a select string. Parsing never crashes; a parsed
// expression evaluates and compiles without crashing, and the compiled SQL
// selects on an in-memory table exactly the rows the evaluator selects.
#include <sqlite3.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "qv_column_codec.h"
#include "qv_select.h"
#include "qv_select_sqlite.h"

using namespace qv_select;

namespace {

// Keeps the same two rows in two forms, as qv values for the evaluator and as records in an
// in-memory SQLite table. The fuzz target parses the input once, evaluates it on both rows into a
// bit mask, then compiles it to SQL and builds a second mask from the rows the query returns. The
// masks must be equal, so a change to one form of the rows needs the same change in the other.
struct Fixture {
  sqlite3* db = nullptr;
  std::vector<Column> columns = {{"Name", QV_CHAR_PTR},
                                 {"NodeIDs", QV_UINT64_ARRAY},
                                 {"MgmtSvrNodeID", QV_UINT64},
                                 {"HAState", QV_INT32},
                                 {"ResourceHandle", QV_RSRC_HANDLE_PTR}};
  // Two rows, as qv values and as SQL rows.
  char names[2][4] = {"a", "b'"};
  qv_array_t* ids[2] = {nullptr, nullptr};
  uint64_t svr[2] = {0xa1, 0xffffffffffffffff};
  int32_t ha[2] = {-1, 7};
  qv_resource_handle_t handles[2] = {{1, 2, 3, 4, 5}, {0xffffffff, 0, 0, 0, 1}};

  Fixture() {
    sqlite3_open(":memory:", &db);
    registerSqliteFunctions(db);
    sqlite3_exec(db,
                 "CREATE TABLE t(\"Name\" TEXT, \"NodeIDs\" BLOB, \"MgmtSvrNodeID\" INTEGER, \"HAState\" "
                 "INTEGER, \"ResourceHandle\" BLOB)",
                 nullptr, nullptr, nullptr);
    for (int r = 0; r < 2; ++r) {
      ids[r] = static_cast<qv_array_t*>(std::calloc(1, QV_ARRAY_SIZE(2)));
      // The first row's list has one element, the second row's has two, the last of them 0; the
      // allocation has room for two in both cases.
      ids[r]->element_count = r + 1;
      ids[r]->elements[0].val_uint64 = svr[r];
      if (r) ids[r]->elements[1].val_uint64 = 0;
      std::string blob;
      qv_value_t v{};
      v.ptr_array = ids[r];
      encodeValue(QV_UINT64_ARRAY, v, &blob);
      sqlite3_stmt* st;
      sqlite3_prepare_v2(db, "INSERT INTO t VALUES(?,?,?,?,?)", -1, &st, nullptr);
      sqlite3_bind_text(st, 1, names[r], -1, SQLITE_STATIC);
      sqlite3_bind_blob(st, 2, blob.data(), static_cast<int>(blob.size()), SQLITE_TRANSIENT);
      // SQLite integers are signed 64-bit, so the second row's 0xffffffffffffffff is stored as -1,
      // while row() hands the evaluator the unsigned number.
      sqlite3_bind_int64(st, 3, static_cast<sqlite3_int64>(svr[r]));
      sqlite3_bind_int(st, 4, ha[r]);
      unsigned char hb[20];
      const uint32_t w[5] = {handles[r].header, handles[r].id1, handles[r].id2, handles[r].id3,
                             handles[r].id4};
      // Writes the five words high byte first: header 1 becomes 00 00 00 01, with i = 3 shifting
      // by 0.
      for (int i = 0; i < 20; ++i) hb[i] = static_cast<unsigned char>(w[i / 4] >> (24 - 8 * (i % 4)));
      sqlite3_bind_blob(st, 5, hb, 20, SQLITE_TRANSIENT);
      sqlite3_step(st);
      sqlite3_finalize(st);
    }
  }

  // The fields borrow pointers into the fixture, so they are valid only while it lives and must
  // not be freed.
  std::vector<Field> row(int r) {
    qv_value_t n{}, i{}, s{}, h{}, rh{};
    rh.ptr_rsrc_handle = &handles[r];
    n.ptr_char = names[r];
    i.ptr_array = ids[r];
    s.val_uint64 = svr[r];
    h.val_int32 = ha[r];
    return {{"Name", QV_CHAR_PTR, n},
            {"NodeIDs", QV_UINT64_ARRAY, i},
            {"MgmtSvrNodeID", QV_UINT64, s},
            {"HAState", QV_INT32, h},
            {"ResourceHandle", QV_RSRC_HANDLE_PTR, rh}};
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // Built on the first call and reused; the queries only read, so later inputs meet the same rows.
  static Fixture fx;
  std::string err;
  auto e = Expression::parse(std::string_view(reinterpret_cast<const char*>(data), size), &err);
  if (!e) {
    if (err.empty()) std::abort();  // every refusal has a reason
    return 0;
  }
  qv_value_t nv{};
  // N equals the second row's HAState, so a comparison of the two can match.
  nv.val_uint32 = 7;
  const Field vars[] = {{"N", QV_UINT32, nv}};
  // Bit r stands for row r: a match on the second row alone gives 2, on both 3. An error on either
  // row turns the mask into -1, and it stays so whatever the other row answers.
  int mask = 0;
  for (int r = 0; r < 2; ++r) {
    auto fields = fx.row(r);
    Match m = e->evaluate(fields, vars, &err);
    if (m == Match::kError) mask = -1;
    if (mask >= 0 && m == Match::kYes) mask |= 1 << r;
  }
  SqlWhere w;
  if (compileToSql(*e, fx.columns, vars, &w, &err) != 0) {
    if (mask != -1) std::abort();  // both paths agree on what is an error
    return 0;
  }
  // The reverse check: once compilation has succeeded, evaluation must not have failed on either
  // row.
  if (mask == -1) std::abort();
  sqlite3_stmt* st = nullptr;
  std::string sql = "SELECT rowid FROM t WHERE " + w.sql;
  // After a failed prepare st is null, so there is nothing to finalize on this return.
  if (sqlite3_prepare_v2(fx.db, sql.c_str(), -1, &st, nullptr) != SQLITE_OK) return 0;
  for (size_t i = 0; i < w.params.size(); ++i) {
    const SqlParam& p = w.params[i];
    // SQLite numbers parameters from 1, the vector from 0, so params must be in placeholder order.
    int k = static_cast<int>(i + 1);
    if (p.kind == SqlParam::Kind::kInt64) sqlite3_bind_int64(st, k, p.i);
    if (p.kind == SqlParam::Kind::kDouble) sqlite3_bind_double(st, k, p.d);
    if (p.kind == SqlParam::Kind::kText)
      sqlite3_bind_text(st, k, p.bytes.data(), static_cast<int>(p.bytes.size()), SQLITE_TRANSIENT);
    if (p.kind == SqlParam::Kind::kBlob)
      sqlite3_bind_blob(st, k, p.bytes.data(), static_cast<int>(p.bytes.size()), SQLITE_TRANSIENT);
  }
  // The inserts into the new table got rowids 1 and 2, so subtracting 1 gives the evaluator's bit
  // positions, and the order in which rows arrive does not matter.
  int sqlMask = 0;
  while (sqlite3_step(st) == SQLITE_ROW) sqlMask |= 1 << (sqlite3_column_int(st, 0) - 1);
  sqlite3_finalize(st);
  if (sqlMask != mask) std::abort();  // SQL and evaluation select the same rows
  return 0;
}
