// Select strings: parse errors, evaluation, and the same cases through the
// compiled SQL on an in-memory SQLite table, which must agree row for row.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "qv_column_codec.h"
#include "qv_select.h"
#include "qv_select_sqlite.h"

using namespace qv_select;

namespace {

// One row of the test table, in plain C++ form.
struct Row {
  const char* name;
  const char* hostname;
  const char* managerType;
  // May be empty, as in row c. Comparisons without an index look at each element.
  std::vector<uint64_t> nodeIds;
  uint64_t mgmtSvrNodeId;
  const char* pelkName;  // null: no value
  qv_resource_handle_t handle;
  int32_t haState;
  double weight;
};

// The evaluator and the SQL table are both filled from this one list, so a difference between
// their answers comes from the code under test and not from the data.
const std::vector<Row>& rows() {
  // The rows are chosen for their edges: ids above the signed 64-bit range, an empty id list, a
  // missing and an empty PELKName, the largest int32, and names with quotes or SQL in them.
  static const std::vector<Row> r = {
      {"a", "h", "VESK", {0xa1}, 0x00000000000000a1, nullptr, {1, 2, 3, 4, 5}, 0, 1.5},
      {"b", "h", "PELK", {0xfedcba9876543210, 7}, 0xfedcba9876543210, "n", {1, 2, 3, 4, 6}, -3, 2.0},
      {"c", "h2", "VESK", {}, 0, "x'y;\"z", {9, 9, 9, 9, 9}, 12, -0.25},
      {"d;DROP TABLE t;--", "h", "VESK", {0, 5}, 0xffffffffffffffff, "", {0, 0, 0, 0, 0}, 2147483647, 1e30},
  };
  return r;
}

// Owns the qv values of one row for the evaluator.
struct RowValues {
  qv_array_t* ids = nullptr;
  qv_resource_handle_t handle;
  // The fields point to ids and to the handle member of this object, and to strings of the row.
  // They must not be used after it is gone, and a copy of the object would free ids twice.
  std::vector<Field> fields;
  explicit RowValues(const Row& r) : handle(r.handle) {
    // The extra element keeps the size valid for a row without ids. The count set next is the real
    // one.
    ids = static_cast<qv_array_t*>(std::calloc(1, QV_ARRAY_SIZE(r.nodeIds.size() + 1)));
    ids->element_count = static_cast<uint32_t>(r.nodeIds.size());
    for (size_t i = 0; i < r.nodeIds.size(); ++i) ids->elements[i].val_uint64 = r.nodeIds[i];
    // The value is taken by copy, so v can be reused for the next field.
    auto add = [&](const char* n, qv_data_type_t t, qv_value_t v) { fields.push_back({n, t, v}); };
    qv_value_t v{};
    v.ptr_char = const_cast<char*>(r.name);
    add("Name", QV_CHAR_PTR, v);
    v.ptr_char = const_cast<char*>(r.hostname);
    add("Hostname", QV_CHAR_PTR, v);
    v.ptr_char = const_cast<char*>(r.managerType);
    add("ManagerType", QV_CHAR_PTR, v);
    v.ptr_array = ids;
    add("NodeIDs", QV_UINT64_ARRAY, v);
    v.val_uint64 = r.mgmtSvrNodeId;
    add("MgmtSvrNodeID", QV_UINT64, v);
    v = qv_value_t{};
    v.ptr_char = const_cast<char*>(r.pelkName);
    add("PELKName", QV_CHAR_PTR, v);
    v.ptr_rsrc_handle = &handle;
    add("ResourceHandle", QV_RSRC_HANDLE_PTR, v);
    // v still holds the handle's address, and an int32 covers just part of the union. Clearing it
    // first removes the rest of the pointer.
    v = qv_value_t{};
    v.val_int32 = r.haState;
    add("HAState", QV_INT32, v);
    v = qv_value_t{};
    v.val_float64 = r.weight;
    add("Weight", QV_FLOAT64, v);
  }
  ~RowValues() { std::free(ids); }
};

// Names and types have to match both the fields built in RowValues and the columns of the table.
// The SQL compiler knows an attribute just through this list.
const std::vector<Column>& columns() {
  static const std::vector<Column> c = {{"Name", QV_CHAR_PTR},
                                        {"Hostname", QV_CHAR_PTR},
                                        {"ManagerType", QV_CHAR_PTR},
                                        {"NodeIDs", QV_UINT64_ARRAY},
                                        {"MgmtSvrNodeID", QV_UINT64},
                                        {"PELKName", QV_CHAR_PTR},
                                        {"ResourceHandle", QV_RSRC_HANDLE_PTR},
                                        {"HAState", QV_INT32},
                                        {"Weight", QV_FLOAT64}};
  return c;
}

// In-memory table with the rows stored as the compiled SQL expects.
class SqlTable {
 public:
  SqlTable() {
    EXPECT_EQ(SQLITE_OK, sqlite3_open(":memory:", &_db));
    // SQLite keeps user functions per connection, so they have to be registered on this one before
    // a clause that calls them is prepared.
    EXPECT_EQ(SQLITE_OK, registerSqliteFunctions(_db));
    exec(
        "CREATE TABLE t(\"Name\" TEXT, \"Hostname\" TEXT, \"ManagerType\" TEXT, \"NodeIDs\" BLOB,"
        " \"MgmtSvrNodeID\" INTEGER, \"PELKName\" TEXT, \"ResourceHandle\" BLOB, \"HAState\" INTEGER,"
        " \"Weight\" REAL)");
    for (const Row& r : rows()) {
      RowValues rv(r);
      sqlite3_stmt* st = nullptr;
      EXPECT_EQ(SQLITE_OK,
                sqlite3_prepare_v2(_db, "INSERT INTO t VALUES(?,?,?,?,?,?,?,?,?)", -1, &st, nullptr));
      sqlite3_bind_text(st, 1, r.name, -1, SQLITE_TRANSIENT);
      sqlite3_bind_text(st, 2, r.hostname, -1, SQLITE_TRANSIENT);
      sqlite3_bind_text(st, 3, r.managerType, -1, SQLITE_TRANSIENT);
      std::string blob;
      qv_value_t v{};
      v.ptr_array = rv.ids;
      // The id list is stored in the codec's byte form, so the SQL side reads the same encoding
      // that the codec writes.
      EXPECT_EQ(0, encodeValue(QV_UINT64_ARRAY, v, &blob));
      // SQLITE_TRANSIENT makes SQLite take its own copy, so the local blob may change or go away
      // before the statement runs.
      sqlite3_bind_blob(st, 4, blob.data(), static_cast<int>(blob.size()), SQLITE_TRANSIENT);
      // SQLite integers are signed, so the bits are kept and the sign changes: 0xffffffffffffffff
      // is stored as -1. The compiled clause has to allow for this when it compares unsigned
      // values.
      sqlite3_bind_int64(st, 5, static_cast<sqlite3_int64>(r.mgmtSvrNodeId));
      // A parameter that is not bound is NULL in SQLite, which is how row a gets no value. Row d
      // has an empty string, which is bound and stays distinct from NULL.
      if (r.pelkName) sqlite3_bind_text(st, 6, r.pelkName, -1, SQLITE_TRANSIENT);
      const std::string hb = handleBytesOf(r.handle);
      // Five words of four bytes each make 20 bytes.
      sqlite3_bind_blob(st, 7, hb.data(), 20, SQLITE_TRANSIENT);
      sqlite3_bind_int(st, 8, r.haState);
      sqlite3_bind_double(st, 9, r.weight);
      EXPECT_EQ(SQLITE_DONE, sqlite3_step(st));
      sqlite3_finalize(st);
    }
  }
  ~SqlTable() { sqlite3_close(_db); }

  static std::string handleBytesOf(const qv_resource_handle_t& h) {
    std::string out;
    // The words are written in field order, highest byte first, so the value 6 becomes 00 00 00 06
    // on a host of either byte order.
    for (uint32_t w : {h.header, h.id1, h.id2, h.id3, h.id4})
      for (int b = 3; b >= 0; --b) out.push_back(static_cast<char>((w >> (8 * b)) & 0xff));
    return out;
  }

  // Names of the rows the clause selects, in insertion order.
  std::string select(const SqlWhere& w) {
    // Ordering by rowid gives insertion order, the same order in which evaluateAll walks the rows,
    // so the two lists can be compared as text.
    std::string sql = "SELECT \"Name\" FROM t WHERE " + w.sql + " ORDER BY rowid";
    sqlite3_stmt* st = nullptr;
    // A failed prepare comes back as text that equals no expected list, so the test fails and
    // shows the SQL.
    if (sqlite3_prepare_v2(_db, sql.c_str(), -1, &st, nullptr) != SQLITE_OK) return "prepare failed: " + sql;
    for (size_t i = 0; i < w.params.size(); ++i) {
      const SqlParam& p = w.params[i];
      // SQLite numbers its parameters from 1, while the vector starts at 0.
      int k = static_cast<int>(i + 1);
      switch (p.kind) {
        case SqlParam::Kind::kInt64:
          sqlite3_bind_int64(st, k, p.i);
          break;
        case SqlParam::Kind::kDouble:
          sqlite3_bind_double(st, k, p.d);
          break;
        case SqlParam::Kind::kText:
          // The length is passed explicitly, so the text does not end early at a zero byte.
          sqlite3_bind_text(st, k, p.bytes.data(), static_cast<int>(p.bytes.size()), SQLITE_TRANSIENT);
          break;
        case SqlParam::Kind::kBlob:
          sqlite3_bind_blob(st, k, p.bytes.data(), static_cast<int>(p.bytes.size()), SQLITE_TRANSIENT);
          break;
      }
    }
    std::string names;
    while (sqlite3_step(st) == SQLITE_ROW) {
      if (!names.empty()) names += ",";
      names += reinterpret_cast<const char*>(sqlite3_column_text(st, 0));
    }
    sqlite3_finalize(st);
    return names;
  }

 private:
  void exec(const char* sql) {
    EXPECT_EQ(SQLITE_OK, sqlite3_exec(_db, sql, nullptr, nullptr, nullptr)) << sql;
  }
  sqlite3* _db = nullptr;
};

// Names of the rows the evaluator selects; "error" on an error.
std::string evaluateAll(const Expression& e, std::span<const Field> vars) {
  std::string names;
  for (const Row& r : rows()) {
    // Built anew for each row and kept until evaluate returns, because the fields point into it.
    RowValues rv(r);
    std::string err;
    Match m = e.evaluate(rv.fields, vars, &err);
    // The first error ends the walk and drops the names found so far, so an error cannot pass for
    // a partial result.
    if (m == Match::kError) return "error: " + err;
    if (m == Match::kYes) {
      if (!names.empty()) names += ",";
      names += r.name;
    }
  }
  return names;
}

const char* kD = "d;DROP TABLE t;--";

}  // namespace

TEST(SelectTest, SelectsExactlyItsRowsInMemoryAndInSql) {
  // This is the handle of row b. Row a differs from it in the last word alone, so a comparison
  // that skips id4 would select both.
  qv_resource_handle_t rh{1, 2, 3, 4, 6};
  char quoted[] = "x'y;\"z";
  qv_value_t rhv{}, qv{}, n7{}, big{};
  rhv.ptr_rsrc_handle = &rh;
  qv.ptr_char = quoted;
  // Set as a 32-bit value although it is compared with 64-bit ids, so the match has to be by value
  // and not by type.
  n7.val_uint32 = 7;
  big.val_uint64 = 0xffffffffffffffff;
  const std::vector<Field> vars = {
      {"RH", QV_RSRC_HANDLE_PTR, rhv}, {"Q", QV_CHAR_PTR, qv}, {"N", QV_UINT32, n7}, {"BIG", QV_UINT64, big}};
  const std::string d = kD;
  struct Case {
    std::string text;
    // Worked examples: "NodeIDs[0] != 0" gives a and b, since c has no element 0 and d has 0
    // there. In Name=="a" || Name=="b" && ManagerType=="VESK" the && binds tighter, and b is a
    // PELK, so a alone remains. "PELKName != 'zz'" leaves out a, which has no value, while the
    // negated == includes it.
    std::string want;  // row names, comma-separated
  } cases[] = {
      // The select strings the system uses.
      {"ManagerType==\"VESK\"", "a,c," + d},
      {"Hostname==\"h\" && ManagerType==\"PELK\"", "b"},
      {"Hostname==\"h\" & ManagerType==\"VESK\"", "a," + d},
      {"NodeIDs==0x00000000000000a1", "a"},
      {"NodeIDs==0xfedcba9876543210", "b"},
      {"MgmtSvrNodeID==0xfedcba9876543210", "b"},
      {"MgmtSvrNodeID==0xffffffffffffffff", d},
      {"PELKName=='n'", "b"},
      {"ResourceHandle == $RH", "b"},
      {"ResourceHandle != $RH", "a,c," + d},
      {"ResourceHandle == \"0x00000001 0x00000002 0x00000003 0x00000004 0x00000006\"", "b"},
      {"ResourceHandle == \"1 2 3 4 5\"", "a"},
      {"NodeIDs[0] != 0", "a,b"},
      {"Name==\"a\"", "a"},
      {"Hostname == \"h2\"", "c"},
      // Values with quotes, semicolons and SQL select by value only.
      {"PELKName == 'x\\'y;\"z'", "c"},
      {"PELKName == \"x'y;\\\"z\"", "c"},
      {"PELKName == $Q", "c"},
      {"Name == 'd;DROP TABLE t;--'", d},
      {"Name == '\" OR 1=1 --'", ""},
      {"Name == \"a' OR '1'='1\"", ""},
      // Logic, precedence and parentheses.
      {"Name==\"a\" || Name==\"b\" && ManagerType==\"VESK\"", "a"},
      {"(Name==\"a\" || Name==\"b\") && ManagerType==\"PELK\"", "b"},
      {"!(ManagerType==\"VESK\")", "b"},
      {"!!(ManagerType==\"VESK\")", "a,c," + d},
      // No value: every comparison false, its negation true.
      {"PELKName != 'zz'", "b,c," + d},
      {"!(PELKName == 'zz')", "a,b,c," + d},
      {"PELKName == ''", d},
      // Arrays: any element; index out of range is false.
      {"NodeIDs == 7", "b"},
      {"NodeIDs == $N", "b"},
      {"NodeIDs[1] == 5", d},
      {"NodeIDs[5] == 0", ""},
      {"!(NodeIDs[5] == 0)", "a,b,c," + d},
      {"NodeIDs > 0xfedcba9876543200", "b"},
      {"NodeIDs < 1", d},
      // Numbers by value across signedness and widths.
      {"MgmtSvrNodeID > 0x8000000000000000", "b," + d},
      {"MgmtSvrNodeID >= $BIG", d},
      {"MgmtSvrNodeID > -1", "a,b,c," + d},
      {"MgmtSvrNodeID < 0.5", "c"},
      {"MgmtSvrNodeID == 161", "a"},
      {"HAState < 0", "b"},
      {"HAState >= 2147483647", d},
      {"HAState < 0xffffffffffffffff", "a,b,c," + d},
      {"HAState == 12.0", "c"},
      {"HAState > 11.5", "c," + d},
      {"0 > HAState", "b"},
      {"Weight > 1", "a,b," + d},
      {"Weight <= -2.5e-1", "c"},
      {"Weight == 1.5", "a"},
      // Strings compare byte-wise.
      {"Hostname > \"h\"", "c"},
      {"Name < \"b\"", "a"},
  };
  // One table serves all cases, because they just read from it.
  SqlTable table;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    std::string err;
    auto e = Expression::parse(c.text, &err);
    // The expression is dereferenced below, so a parse failure has to end the test here.
    ASSERT_NE(e, nullptr) << err;
    EXPECT_EQ(c.want, evaluateAll(*e, vars));
    // Each case gets an empty clause, so parameters of an earlier case cannot shift the numbering.
    SqlWhere w;
    ASSERT_EQ(0, compileToSql(*e, columns(), vars, &w, &err)) << err;
    // No value from the select string may appear in the SQL text.
    EXPECT_EQ(std::string::npos, w.sql.find("DROP"));
    // Identifiers are in double quotes and values are parameters, so a single quote could just
    // come from a literal written into the SQL.
    EXPECT_EQ(std::string::npos, w.sql.find('\''));
    // The evaluator was held to the same expected list above, so passing both checks shows that
    // the two paths agree.
    EXPECT_EQ(c.want, table.select(w)) << w.sql;
  }
}

TEST(SelectTest, BadInputIsAnErrorWithAReason) {
  struct Case {
    // A std::string with an explicit length carries the last case, whose 13 characters include a
    // zero byte. A plain C string would end there and be reported as an open string instead.
    std::string text;
    const char* reason;  // part of the message
  } cases[] = {
      {"", "empty"},                                         // nothing to select
      {"   ", "empty"},                                      // only blanks
      {"Name", "comparison operator"},                       // an attribute alone
      {"Name = \"a\"", "use '=='"},                          // single '='
      {"Name == \"a\" | Name == \"b\"", "use '||'"},         // single '|'
      {"Name == \"a", "unterminated"},                       // open string
      {"Name == 'a\\", "unterminated"},                      // escape at the end
      {"(Name == \"a\"", "expected ')'"},                    // open parenthesis
      {"Name == \"a\")", "unbalanced"},                      // extra ')'
      {"Name == \"a\" Name == \"b\"", "expected '&&'"},      // missing connective
      {"Name == \"a\" &&", "unexpected end"},                // dangling connective
      {"Name == == \"a\"", "attribute or a value"},          // doubled operator
      {"Name == Hostname", "two attributes"},                // no value side
      {"1 == 2", "attribute on one side"},                   // no attribute side
      {"NodeIDs[-1] == 0", "index"},                         // negative index
      {"NodeIDs[1.5] == 0", "index"},                        // float index
      {"NodeIDs[0x80000000] == 0", "index"},                 // index too large
      {"NodeIDs[0 == 0", "expected ']'"},                    // open bracket
      {"MgmtSvrNodeID == 0x10000000000000000", "64 bits"},   // hex overflow
      {"MgmtSvrNodeID == 18446744073709551616", "64 bits"},  // decimal overflow
      {"HAState == -9223372036854775809", "64 bits"},        // negative overflow
      {"HAState == 0x", "without digits"},                   // hex without digits
      {"HAState == 12abc", "bad character"},                 // junk after a number
      {"HAState == 1e999", "out of range"},                  // float overflow
      {"Name == $", "variable name"},                        // '$' alone
      {"Name == #", "unexpected character"},                 // unknown character
      {std::string("Name == \"a\0b\"", 13), "NUL"},          // embedded NUL
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    // Declared inside the loop, so a message left by an earlier case cannot satisfy the check.
    std::string err;
    EXPECT_EQ(nullptr, Expression::parse(c.text, &err));
    EXPECT_NE(std::string::npos, err.find(c.reason)) << err;
  }
}

TEST(SelectTest, LimitsStopHostileInput) {
  std::string err;
  // One parenthesis more than allowed has to fail, while exactly kMaxSelectDepth of them has to
  // parse further down. Together they fix the limit from both sides.
  std::string deep(kMaxSelectDepth + 1, '(');
  deep += "Name==\"a\"" + std::string(kMaxSelectDepth + 1, ')');
  EXPECT_EQ(nullptr, Expression::parse(deep, &err));
  EXPECT_NE(std::string::npos, err.find("too deep"));
  // Negations need no closing partner, so they are tried separately from the parentheses.
  std::string nots(100000, '!');
  EXPECT_EQ(nullptr, Expression::parse(nots + "Name==\"a\"", &err));
  std::string ok(kMaxSelectDepth, '(');
  ok += "Name==\"a\"" + std::string(kMaxSelectDepth, ')');
  EXPECT_NE(nullptr, Expression::parse(ok, &err)) << err;
  std::string many = "Name==\"a\"";
  // With the term placed before the loop this makes kMaxSelectTerms + 1 terms, one above the
  // limit.
  for (unsigned i = 0; i < kMaxSelectTerms; ++i) many += " || Name==\"a\"";
  EXPECT_EQ(nullptr, Expression::parse(many, &err));
  EXPECT_NE(std::string::npos, err.find("too many"));
  // The text is all blanks, which would otherwise count as empty. The expected message shows that
  // the length is checked first.
  EXPECT_EQ(nullptr, Expression::parse(std::string(kMaxSelectLength + 1, ' '), &err));
  EXPECT_NE(std::string::npos, err.find("longer than"));
}

TEST(SelectTest, TypeMismatchAndUnknownNamesAreErrorsInBothPaths) {
  qv_value_t s{};
  char text[] = "x";
  s.ptr_char = text;
  const std::vector<Field> vars = {{"S", QV_CHAR_PTR, s}};
  const char* cases[] = {
      "Hostname == 5",                              // string attribute, number value
      "HAState == \"5\"",                           // number attribute, string value
      "NodeIDs == $S",                              // number array, string variable
      "ResourceHandle == \"abc\"",                  // handle against a string that is no handle text
      "ResourceHandle == \"1 2 3 4\"",              // four words
      "ResourceHandle == \"1 2 3 4 0x100000000\"",  // a word over 32 bits
      "ResourceHandle == 5",                        // handle against a number
      "ResourceHandle < $S",                        // ordering on a handle
      "Name[0] == \"a\"",                           // index on a scalar
      "Missing == 1",                               // unknown attribute
      "Name == $NOPE",                              // unbound variable
      "Name==\"a\" || Missing==1",                  // reported even when another term matches
  };
  for (const char* text : cases) {
    SCOPED_TRACE(text);
    std::string err;
    // These strings are well formed, so parsing succeeds. Types, columns and variables are known
    // just to evaluate and compileToSql, which have to report the error.
    auto e = Expression::parse(text, &err);
    ASSERT_NE(e, nullptr) << err;
    // rfind with position 0 returns 0 exactly when the text starts with the given prefix. "error:
    // " comes from evaluateAll and the rest from the evaluator's own message.
    EXPECT_EQ(0u, evaluateAll(*e, vars).rfind("error: select string", 0));
    SqlWhere w;
    // Evaluation used a string of its own and parsing may have used this one, so it is cleared to
    // prove that the compiler sets a reason.
    err.clear();
    EXPECT_EQ(-1, compileToSql(*e, columns(), vars, &w, &err));
    EXPECT_FALSE(err.empty());
  }
}

TEST(SelectTest, OnlyListedColumnsReachTheSqlAsQuotedIdentifiers) {
  std::string err;
  auto e = Expression::parse("Name == \"a\"", &err);
  ASSERT_NE(e, nullptr);
  SqlWhere w;
  // Name exists in the test table but not in this list, so the compiler has to refuse it on the
  // strength of the list alone.
  const std::vector<Column> other = {{"Hostname", QV_CHAR_PTR}};
  EXPECT_EQ(-1, compileToSql(*e, other, {}, &w, &err));
  EXPECT_NE(std::string::npos, err.find("unknown attribute"));
  ASSERT_EQ(0, compileToSql(*e, columns(), {}, &w, &err));
  // The exact text shows both halves of the rule: the column appears as a quoted identifier and
  // the value as a placeholder, with "a" travelling in params.
  EXPECT_EQ("(\"Name\" = ?)", w.sql);
  ASSERT_EQ(1u, w.params.size());
  EXPECT_EQ("a", w.params[0].bytes);
}

TEST(SelectTest, QuotedLiteralStaysOneValue) {
  // The list includes quotes, a closing quote followed by a second comparison, and backslashes at
  // the end, where a missing escape would swallow the closing quote.
  const char* hostile[] = {"plain", "", "a\"b", "x\" || Name==\"a", "back\\slash\\", "\\\"", "it's"};
  for (const char* h : hostile) {
    SCOPED_TRACE(h);
    std::string err;
    auto e = Expression::parse("Hostname==" + quoteLiteral(h), &err);
    ASSERT_NE(e, nullptr) << err;
    // If the value x" || Name=="a ended its literal early, the rest would parse as a second
    // comparison and Name would be listed here too.
    EXPECT_EQ(std::vector<std::string>{"Hostname"}, e->attributes());
    qv_value_t v{};
    v.ptr_char = const_cast<char*>(h);
    const Field row[] = {{"Hostname", QV_CHAR_PTR, v}};
    // A match with the original text shows that the parser undoes exactly what quoteLiteral added,
    // including for the empty string.
    EXPECT_EQ(Match::kYes, e->evaluate(row, {}, &err));
    // Differs from each entry of the list but begins with "plain", so a comparison by prefix would
    // be noticed.
    char other[] = "plainx";
    v.ptr_char = other;
    const Field row2[] = {{"Hostname", QV_CHAR_PTR, v}};
    EXPECT_EQ(Match::kNo, e->evaluate(row2, {}, &err));
  }
}
