// SQL functions called by compiled select clauses. They apply the same
// comparison code as Expression::evaluate, so SQL and in-memory selection
// agree row for row. Thread-safety: stateless; SQLite may call them on any
// connection's thread.
#include <sqlite3.h>

#include <cstdlib>

#include "internal.h"
#include "qv_column_codec.h"
#include "qv_select_sqlite.h"

namespace qv_select {

namespace {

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
      plan->num = Num::ofUnsigned(static_cast<uint64_t>(sqlite3_value_int64(v)));
      return true;
    case 2:
      plan->cat = Plan::Cat::kNum;
      plan->num = Num::ofFloat(sqlite3_value_double(v));
      return true;
    case 3:
    case 4: {
      plan->cat = kind == 3 ? Plan::Cat::kStr : Plan::Cat::kBytes;
      const void* p = kind == 3 ? static_cast<const void*>(sqlite3_value_text(v)) : sqlite3_value_blob(v);
      int n = sqlite3_value_bytes(v);
      plan->bytes.assign(p ? static_cast<const char*>(p) : "", p ? static_cast<size_t>(n) : 0);
      return true;
    }
    default:
      return false;
  }
}

bool catFits(const Plan& plan, qv_data_type_t elem) {
  switch (plan.cat) {
    case Plan::Cat::kNum: return isNumericType(elem);
    case Plan::Cat::kStr: return elem == QV_CHAR_PTR;
    case Plan::Cat::kBytes: return elem == QV_RSRC_HANDLE_PTR || elem == QV_BINARY_PTR;
  }
  return false;
}

// Shared body of qv_any and qv_elem: argv = blob, [index,] op, kind, v.
void arrayCompare(sqlite3_context* ctx, int argc, sqlite3_value** argv, bool indexed) {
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
  qv_data_type_t type;
  qv_value_t value;
  if (decodeValue(sqlite3_value_blob(argv[0]), static_cast<size_t>(sqlite3_value_bytes(argv[0])), &type, &value) != 0) {
    sqlite3_result_int(ctx, 0);
    return;
  }
  bool yes = false;
  const qv_array_t* arr = isArrayType(type) ? value.ptr_array : nullptr;
  plan.elemType = arrayElementType(type);
  if (arr != nullptr && catFits(plan, plan.elemType)) {
    if (isFloatType(plan.elemType) && plan.num.kind != Num::Kind::kFloat) plan.num = Num::ofFloat(plan.num.asDouble());
    if (indexed) {
      const sqlite3_int64 n = sqlite3_value_int64(argv[1]);
      yes = n >= 0 && static_cast<uint64_t>(n) < arr->element_count &&
            scalarMatches(plan, arr->elements[n]);
    } else {
      for (uint32_t i = 0; i < arr->element_count && !yes; ++i) yes = scalarMatches(plan, arr->elements[i]);
    }
  }
  if (isPointerType(type)) std::free(value.ptr_array);
  sqlite3_result_int(ctx, yes ? 1 : 0);
}

void fnAny(sqlite3_context* ctx, int argc, sqlite3_value** argv) { arrayCompare(ctx, argc, argv, false); }
void fnElem(sqlite3_context* ctx, int argc, sqlite3_value** argv) { arrayCompare(ctx, argc, argv, true); }

void fnNcmp(sqlite3_context* ctx, int argc, sqlite3_value** argv) {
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
  sqlite3_result_int(ctx, a < b ? -1 : (a > b ? 1 : 0));
}

}  // namespace

int registerSqliteFunctions(sqlite3* db) {
  const int flags = SQLITE_UTF8 | SQLITE_DETERMINISTIC | SQLITE_INNOCUOUS;
  struct Fn {
    const char* name;
    int argc;
    void (*fn)(sqlite3_context*, int, sqlite3_value**);
  } fns[] = {{"qv_any", 4, fnAny}, {"qv_elem", 5, fnElem}, {"qv_ncmp", 5, fnNcmp}, {"qv_ucmp", 2, fnUcmp}};
  for (const Fn& f : fns) {
    int rc = sqlite3_create_function_v2(db, f.name, f.argc, flags, nullptr, f.fn, nullptr, nullptr, nullptr);
    if (rc != SQLITE_OK) return rc;
  }
  return SQLITE_OK;
}

}  // namespace qv_select
