// SQL functions called by compiled select clauses. They apply the same
// comparison code as Expression::evaluate, so SQL and in-memory selection
// agree row for row. Thread-safety: stateless; SQLite may call them on any
// connection's thread.
#include <sqlite3.h>

#include <cstdlib>
#include <cstring>

#include "internal.h"
#include "qv_column_codec.h"
#include "qv_select_sqlite.h"

namespace qv_select {

namespace {

// Lets SQLite statements test encoded array blobs and single numbers against an operand passed as
// a (kind, value) pair. operandOf turns the pair into a Plan, arrayCompare checks that plan
// against the blob's element type, and scanArray decodes the elements one at a time for a visitor
// that does the comparing. Scalars skip the blob path: fnNcmp goes straight to compareNum, and
// fnUcmp orders two integers as unsigned. A bad operator, operand or blob gives 0 rather than an
// SQL error. registerSqliteFunctions must run on a connection before its statements can name these
// functions.
bool validOp(int op) { return op >= 0 && op <= 5; }

// Fills plan's operand from (kind, v); false when they do not fit together.
bool operandOf(int kind, sqlite3_value* v, Plan* plan) {
  switch (kind) {
    case 0:
      plan->cat = Plan::Cat::kNum;
      plan->num = Num::ofSigned(sqlite3_value_int64(v));
      return true;
    case 1:
      plan->cat = Plan::Cat::kNum;
      // SQLite integers are signed 64-bit, so a large unsigned operand arrives as a negative
      // number with the same bits; -1 becomes 18446744073709551615.
      plan->num = Num::ofUnsigned(static_cast<uint64_t>(sqlite3_value_int64(v)));
      return true;
    case 2:
      plan->cat = Plan::Cat::kNum;
      plan->num = Num::ofFloat(sqlite3_value_double(v));
      return true;
    case 3:
    case 4: {
      plan->cat = kind == 3 ? Plan::Cat::kStr : Plan::Cat::kBytes;
      // The pointer is fetched before the byte count because sqlite3_value_text may convert the
      // value, and the count must describe the converted form.
      const void* p = kind == 3 ? static_cast<const void*>(sqlite3_value_text(v)) : sqlite3_value_blob(v);
      int n = sqlite3_value_bytes(v);
      // A null pointer, which SQLite gives for NULL or an empty blob, becomes an empty operand;
      // the explicit length keeps embedded zero bytes.
      plan->bytes.assign(p ? static_cast<const char*>(p) : "", p ? static_cast<size_t>(n) : 0);
      return true;
    }
    default:
      return false;
  }
}

bool catFits(const Plan& plan, qv_data_type_t elem) {
  switch (plan.cat) {
    case Plan::Cat::kNum:
      return isNumericType(elem);
    case Plan::Cat::kStr:
      return elem == QV_CHAR_PTR;
    case Plan::Cat::kBytes:
      return elem == QV_RSRC_HANDLE_PTR || elem == QV_BINARY_PTR;
  }
  return false;
}

uint32_t be32(const unsigned char* p) {
  return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | p[3];
}

// Walks the elements of an array blob in place (no allocation), calling
// match(i, element) -> bool until it answers true. Answers whether some call
// did; a malformed blob matches nothing.
template <typename Match>
bool scanArray(const unsigned char* p, size_t len, qv_data_type_t elem, Match match) {
  // p is past the version and type bytes.
  if (len < 4) return false;
  // The count comes from the blob and is not checked against len here; the length checks inside
  // the loop stop a count larger than the data.
  const uint32_t n = be32(p);
  p += 4;
  len -= 4;
  if (n == 0xffffffffu) return false;  // null array
  for (uint32_t i = 0; i < n; ++i) {
    switch (elem) {
      case QV_INT32:
      case QV_UINT32:
      case QV_FLOAT32: {
        if (len < 4) return false;
        qv_value_t v{};
        // Elements are stored big-endian: bytes 00 00 01 02 give 258 on any host, and numOf then
        // interprets the copied bits according to elem.
        uint32_t bits = be32(p);
        std::memcpy(&v, &bits, 4);
        if (match(i, numOf(elem, v))) return true;
        p += 4;
        len -= 4;
        break;
      }
      case QV_INT64:
      case QV_UINT64:
      case QV_FLOAT64: {
        if (len < 8) return false;
        qv_value_t v{};
        uint64_t bits = (uint64_t{be32(p)} << 32) | be32(p + 4);
        std::memcpy(&v, &bits, 8);
        if (match(i, numOf(elem, v))) return true;
        p += 8;
        len -= 8;
        break;
      }
      case QV_CHAR_PTR:
      case QV_BINARY_PTR: {
        if (len < 4) return false;
        const uint32_t m = be32(p);
        p += 4;
        len -= 4;
        // The break leaves the switch, not the loop, so a null element still uses up its index and
        // later elements keep their positions for qv_elem.
        if (m == 0xffffffffu) break;  // null element: matches nothing
        if (len < m) return false;
        if (match(i, std::string_view(reinterpret_cast<const char*>(p), m))) return true;
        p += m;
        len -= m;
        break;
      }
      case QV_RSRC_HANDLE_PTR: {
        if (len < 1) return false;
        // A handle starts with a presence byte: 0 stands alone, 1 is followed by 20 bytes, and
        // other values end the scan.
        const unsigned char present = *p++;
        --len;
        if (present == 0) break;
        if (present != 1 || len < 20) return false;
        if (match(i, std::string_view(reinterpret_cast<const char*>(p), 20))) return true;
        p += 20;
        len -= 20;
        break;
      }
      default:
        return false;
    }
  }
  return false;
}

// Shared body of qv_any and qv_elem: argv = blob, [index,] op, kind, v.
void arrayCompare(sqlite3_context* ctx, int argc, sqlite3_value** argv, bool indexed) {
  // base is the position of op: 1 without an index argument and 2 with one, so the full count is 4
  // or 5.
  const int base = indexed ? 2 : 1;
  if (argc != base + 3 || sqlite3_value_type(argv[0]) != SQLITE_BLOB) {
    sqlite3_result_int(ctx, 0);
    return;
  }
  const int op = sqlite3_value_int(argv[base]);
  Plan plan;
  if (!validOp(op) || !operandOf(sqlite3_value_int(argv[base + 1]), argv[base + 2], &plan)) {
    sqlite3_result_int(ctx, 0);
    return;
  }
  plan.op = static_cast<Op>(op);
  const auto* blob = static_cast<const unsigned char*>(sqlite3_value_blob(argv[0]));
  const size_t len = static_cast<size_t>(sqlite3_value_bytes(argv[0]));
  if (blob == nullptr || len < 2 || blob[0] != kCodecVersion) {
    sqlite3_result_int(ctx, 0);
    return;
  }
  const auto type = static_cast<qv_data_type_t>(blob[1]);
  plan.elemType = arrayElementType(type);
  if (!catFits(plan, plan.elemType)) {
    sqlite3_result_int(ctx, 0);
    return;
  }
  // An integer operand is converted once, before the scan, so float elements are compared with a
  // float operand.
  if (isFloatType(plan.elemType) && plan.num.kind != Num::Kind::kFloat)
    plan.num = Num::ofFloat(plan.num.asDouble());
  const sqlite3_int64 want = indexed ? sqlite3_value_int64(argv[1]) : -1;
  // scanArray is compiled for both element forms, so both overloads must exist; catFits has
  // already ensured that the one reached suits plan.cat.
  struct Visit {
    const Plan& plan;
    bool indexed;
    sqlite3_int64 want;
    // The index is widened instead of narrowing want, since 4294967296 cut to 32 bits would become
    // 0 and select the first element.
    bool wanted(uint32_t i) const { return !indexed || static_cast<sqlite3_int64>(i) == want; }
    bool operator()(uint32_t i, const Num& x) const { return wanted(i) && numMatches(plan, x); }
    bool operator()(uint32_t i, std::string_view x) const { return wanted(i) && bytesMatches(plan, x); }
  } visit{plan, indexed, want};
  const bool yes = (!indexed || want >= 0) && scanArray(blob + 2, len - 2, plan.elemType, visit);
  sqlite3_result_int(ctx, yes ? 1 : 0);
}

void fnAny(sqlite3_context* ctx, int argc, sqlite3_value** argv) { arrayCompare(ctx, argc, argv, false); }
void fnElem(sqlite3_context* ctx, int argc, sqlite3_value** argv) { arrayCompare(ctx, argc, argv, true); }

void fnNcmp(sqlite3_context* ctx, int argc, sqlite3_value** argv) {
  // A NULL left side gives NULL, not 0, so neither the test nor its NOT selects the row.
  if (argc != 5 || sqlite3_value_type(argv[0]) == SQLITE_NULL) {
    sqlite3_result_null(ctx);
    return;
  }
  const int ctype = sqlite3_value_int(argv[1]);
  const int op = sqlite3_value_int(argv[2]);
  Plan plan;
  if (!validOp(op) || !operandOf(sqlite3_value_int(argv[3]), argv[4], &plan) || plan.cat != Plan::Cat::kNum ||
      !isNumericType(static_cast<qv_data_type_t>(ctype))) {
    sqlite3_result_int(ctx, 0);
    return;
  }
  Num x;
  // The stored type is checked before ctype, because reading a REAL as an integer would drop its
  // fraction.
  if (sqlite3_value_type(argv[0]) == SQLITE_FLOAT)
    x = Num::ofFloat(sqlite3_value_double(argv[0]));
  else if (ctype == QV_UINT64)
    x = Num::ofUnsigned(static_cast<uint64_t>(sqlite3_value_int64(argv[0])));
  else
    x = Num::ofSigned(sqlite3_value_int64(argv[0]));
  sqlite3_result_int(ctx, opHolds(static_cast<Op>(op), compareNum(x, plan.num)) ? 1 : 0);
}

void fnUcmp(sqlite3_context* ctx, int argc, sqlite3_value** argv) {
  if (argc != 2 || sqlite3_value_type(argv[0]) == SQLITE_NULL || sqlite3_value_type(argv[1]) == SQLITE_NULL) {
    sqlite3_result_null(ctx);
    return;
  }
  const uint64_t a = static_cast<uint64_t>(sqlite3_value_int64(argv[0]));
  const uint64_t b = static_cast<uint64_t>(sqlite3_value_int64(argv[1]));
  // Comparing avoids a subtraction that would wrap; arguments -1 and 1 give 1, since -1 is the
  // largest unsigned value.
  sqlite3_result_int(ctx, a < b ? -1 : (a > b ? 1 : 0));
}

}  // namespace

int registerSqliteFunctions(sqlite3* db) {
  // These flags promise results that depend on the arguments alone and no side effects, so a
  // function that breaks this must not join the table.
  const int flags = SQLITE_UTF8 | SQLITE_DETERMINISTIC | SQLITE_INNOCUOUS;
  struct Fn {
    const char* name;
    int argc;
    void (*fn)(sqlite3_context*, int, sqlite3_value**);
  } fns[] = {{"qv_any", 4, fnAny}, {"qv_elem", 5, fnElem}, {"qv_ncmp", 5, fnNcmp}, {"qv_ucmp", 2, fnUcmp}};
  for (const Fn& f : fns) {
    int rc = sqlite3_create_function_v2(db, f.name, f.argc, flags, nullptr, f.fn, nullptr, nullptr, nullptr);
    // Stops at the first failure; functions registered before it stay on the connection.
    if (rc != SQLITE_OK) return rc;
  }
  return SQLITE_OK;
}

}  // namespace qv_select
