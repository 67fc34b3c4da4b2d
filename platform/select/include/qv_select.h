// Select strings: parsing, evaluation against a row of qv_* values, and
// compilation to an SQL WHERE clause whose values travel only as bound
// parameters. Shared by tolvd (profile classes) and the registry.
// Thread-safety: an Expression is immutable after parse; any number of threads
// may evaluate or compile the same Expression at once.
#ifndef QV_SELECT_H
#define QV_SELECT_H

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "qv_types.h"

namespace qv_select {

// The language:
//   expr    := or
//   or      := and { "||" and }
//   and     := unary { ("&&" | "&") unary }
//   unary   := "!" unary | "(" expr ")" | compare
//   compare := operand op operand      op: == != < > <= >=
//   operand := NAME | NAME "[" index "]" | literal | "$" NAME
//   literal := "..." | '...' | integer (decimal, optional "-", or 0x hex)
//            | decimal float (1.5, -2e3)
// Exactly one side of a comparison names an attribute; the other side is a
// literal or a variable. "a < 5" and "5 > a" mean the same. Inside quotes a
// backslash escapes the next character (\" \' \\); nothing else is special.
// NAME is [A-Za-z_][A-Za-z0-9_.]*.
//
// Meaning:
//   - Strings compare byte-wise (memcmp order, shorter prefix first).
//   - Numbers compare by mathematical value across every integer type: a
//     UINT64 of 0xffffffffffffffff is greater than any INT64, and -1 is less
//     than any unsigned value. Against a float attribute the operand is
//     taken as a double; a float operand against an integer attribute
//     compares exactly.
//   - An array attribute compared with a scalar matches when any element
//     does; an empty array matches nothing. NAME[n] is element n; when the
//     array has no element n the comparison is false.
//   - A resource handle or binary attribute compares only with == and !=,
//     against a variable of the same type (bytes equal); a handle also
//     against a string holding its text, five 32-bit hexadecimal words
//     separated by blanks ("0x00010a2b 0x00000000 0x000000a1 0x00000001
//     0x5f3e2a10", "0x" optional).
//   - An attribute that has no value in a row (null pointer, QV_NONE) makes
//     every comparison on it false, so "!(a == 1)" is then true.
//   - A type mismatch (a string attribute against a number, an ordering
//     operator on a handle, an index on a scalar, any comparison of
//     structured data or a byte string, an unknown attribute or
//     variable) is an error for the caller, never a silent false: a select
//     string that cannot mean anything is reported, not answered empty.

// Bounds that keep hostile input harmless: the text length and the nesting
// depth of "(" and "!" (the parser's recursion is bounded by it).
inline constexpr size_t kMaxSelectLength = 64 * 1024;
inline constexpr unsigned kMaxSelectDepth = 64;
// At most this many comparisons in one select string, so that a compiled
// clause stays within SQLite's expression and parameter limits.
inline constexpr unsigned kMaxSelectTerms = 256;

// A named typed value: a row's attribute, or a variable's binding. The value
// is borrowed: pointed-to data must stay live for the call that receives it.
struct Field {
  std::string_view name;
  qv_data_type_t type;
  qv_value_t value;
};

enum class Match { kNo = 0, kYes = 1, kError = 2 };

class Expression {
 public:
  // Parses text (at most kMaxSelectLength bytes, no NUL byte, nesting at
  // most kMaxSelectDepth, at most kMaxSelectTerms comparisons). Returns the expression, or null with *error
  // set to a message naming the position ("select string: expected ')' at offset 12"). Never throws for bad
  // input; error may be null.
  static std::unique_ptr<Expression> parse(std::string_view text, std::string* error);

  ~Expression();
  Expression(const Expression&) = delete;
  Expression& operator=(const Expression&) = delete;

  // The text that was parsed.
  const std::string& text() const;
  // Attribute names referred to, each once, in order of first use.
  const std::vector<std::string>& attributes() const;
  // Variable names referred to (without "$"), each once, in order of first use.
  const std::vector<std::string>& variables() const;

  // Evaluates against one row. row: the row's attributes (looked up by
  // name; first match wins). vars: bindings of the variables. kError sets
  // *error (may be null) to the reason: unknown attribute or variable, or a
  // type mismatch.
  Match evaluate(std::span<const Field> row, std::span<const Field> vars, std::string* error) const;

  struct Node;  // private to the implementation
  const Node& root() const { return *_root; }

 private:
  explicit Expression(std::string text);
  std::string _text;
  std::vector<std::string> _attributes;
  std::vector<std::string> _variables;
  std::unique_ptr<Node> _root;
  friend class Parser;
};

// The select-string literal that stands for exactly the text s: s between
// double quotes, with '"' and '\' escaped by a backslash. Building a select
// string from outside data with it (or with a $NAME variable) keeps that data
// a value: "Hostname==" + quoteLiteral(name) can never add a condition.
std::string quoteLiteral(std::string_view s);

// A column the SQL may name, with the qv type its values have.
struct Column {
  std::string name;
  qv_data_type_t type;
};

// One bound parameter of a compiled clause.
struct SqlParam {
  enum class Kind { kInt64, kDouble, kText, kBlob };
  Kind kind;
  int64_t i = 0;      // kInt64 (a UINT64 travels as its 64-bit pattern)
  double d = 0;       // kDouble
  std::string bytes;  // kText, kBlob
};

struct SqlWhere {
  std::string sql;               // boolean SQL expression, placeholders "?"
  std::vector<SqlParam> params;  // one per "?", in text order
};

// Compiles expr to a boolean SQL expression over the given columns. Column
// names appear only from `columns`, quoted as identifiers; every literal and
// variable value appears only as a parameter. The result is true for exactly
// the rows for which evaluate() answers kYes, given that the columns are
// stored as follows:
//   INT32/UINT32/INT64 as INTEGER; UINT64 as INTEGER holding its bit
//   pattern; FLOAT32/FLOAT64 as REAL; CHAR_PTR as TEXT; BINARY_PTR as BLOB of
//   its bytes; RSRC_HANDLE_PTR as BLOB of 20 bytes (header, id1..id4, each
//   big-endian); arrays as BLOB in the form of qv_column_codec.h; no value
//   as NULL.
// The SQL calls the functions qv_any, qv_elem, qv_ncmp and qv_ucmp, which the
// connection must have (qv_select_register_sqlite_functions in
// qv_select_sqlite.h). Returns 0, or -1 with *error set (may be null) for an
// unknown column or variable or a type mismatch; *out is then unchanged.
int compileToSql(const Expression& expr, std::span<const Column> columns, std::span<const Field> vars,
                 SqlWhere* out, std::string* error);

}  // namespace qv_select

#endif  // QV_SELECT_H
