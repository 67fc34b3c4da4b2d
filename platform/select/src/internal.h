// Private to qv_select: the syntax tree, the checked comparison plan shared
// by evaluation and SQL compilation, and the numeric comparison rules.
// Thread-safety: plain data and pure functions.
#ifndef QV_SELECT_INTERNAL_H
#define QV_SELECT_INTERNAL_H

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "qv_column_codec.h"
#include "qv_select.h"

namespace qv_select {

enum class Op : uint8_t { kEq = 0, kNe = 1, kLt = 2, kGt = 3, kLe = 4, kGe = 5 };

// A number with its exact value: a signed or unsigned 64-bit integer or a
// double.
struct Num {
  enum class Kind : uint8_t { kSigned, kUnsigned, kFloat };
  Kind kind = Kind::kSigned;
  int64_t s = 0;
  uint64_t u = 0;
  double d = 0;

  static Num ofSigned(int64_t v) {
    Num n;
    n.kind = Kind::kSigned;
    n.s = v;
    return n;
  }
  static Num ofUnsigned(uint64_t v) {
    Num n;
    n.kind = Kind::kUnsigned;
    n.u = v;
    return n;
  }
  static Num ofFloat(double v) {
    Num n;
    n.kind = Kind::kFloat;
    n.d = v;
    return n;
  }
  double asDouble() const;
};

// Three-way comparison: -1, 0, 1, or 2 when unordered (a NaN is involved).
int compareNum(const Num& a, const Num& b);
// Applies op to a three-way result (unordered: only != holds).
bool opHolds(Op op, int cmp);
// memcmp order with the shorter prefix first.
int compareBytes(std::string_view a, std::string_view b);

// True for the scalar numeric type codes (INT32 .. FLOAT64).
inline bool isNumericType(qv_data_type_t t) { return t >= QV_INT32 && t <= QV_FLOAT64; }
inline bool isFloatType(qv_data_type_t t) { return t == QV_FLOAT32 || t == QV_FLOAT64; }
// The number held by a scalar numeric value of type t.
Num numOf(qv_data_type_t t, const qv_value_t& v);
// The 20 bytes of a handle (header, id1..id4 big-endian).
std::string handleBytes(const qv_resource_handle_t& h);

// One operand of a comparison that is not the attribute.
struct Operand {
  enum class Kind : uint8_t { kString, kNumber, kVariable };
  Kind kind = Kind::kNumber;
  std::string text;  // kString: the unescaped text; kVariable: the name
  Num num;           // kNumber
};

struct Expression::Node {
  enum class Kind : uint8_t { kAnd, kOr, kNot, kCompare };
  Kind kind = Kind::kCompare;
  std::vector<std::unique_ptr<Node>> children;  // kAnd, kOr: 2 or more; kNot: 1
  // kCompare: attr op operand (the parser puts the attribute on the left).
  Op op = Op::kEq;
  std::string attr;
  bool indexed = false;
  uint32_t index = 0;
  Operand operand;
  size_t offset = 0;  // where the comparison starts in the text
};

// A comparison after its types are checked against the attribute's type.
struct Plan {
  enum class Cat : uint8_t { kNum, kStr, kBytes };
  enum class Shape : uint8_t { kScalar, kIndexed, kAny };
  Cat cat = Cat::kNum;
  Shape shape = Shape::kScalar;
  Op op = Op::kEq;
  qv_data_type_t elemType = QV_UNKNOWN;  // type of the compared scalar
  uint32_t index = 0;
  Num num;            // kNum: operand (already a double for a float attribute)
  std::string bytes;  // kStr, kBytes: operand
};

// Checks a comparison node against the attribute type attrType and the
// bound variables. Returns 0 with *plan filled, or -1 with *error set.
int makePlan(const Expression::Node& n, qv_data_type_t attrType, std::span<const Field> vars, Plan* plan,
             std::string* error);

// Whether one scalar value of plan.elemType satisfies the plan's comparison.
// A null pointer value satisfies nothing.
bool scalarMatches(const Plan& plan, const qv_value_t& v);

// Parses handle text: five 32-bit hexadecimal numbers (with or without
// "0x") separated by blanks. False when the text is anything else.
bool parseHandleText(std::string_view text, qv_resource_handle_t* h);

// Whether a number or a byte string satisfies the plan's comparison.
bool numMatches(const Plan& plan, const Num& x);
bool bytesMatches(const Plan& plan, std::string_view x);

// "select string: <what> at offset N".
std::string errorAt(std::string_view what, size_t offset);

}  // namespace qv_select

#endif  // QV_SELECT_INTERNAL_H
