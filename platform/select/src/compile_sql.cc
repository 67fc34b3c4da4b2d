// Compilation of a select string to an SQL boolean expression. Column names
// come only from the caller's list (quoted as identifiers); every value from
// the select string or a variable becomes a bound parameter; the only other
// text is fixed SQL and small integer codes of this file.
// Thread-safety: reads only the immutable tree.
#include <cstdint>

#include "internal.h"
#include "qv_sql_ident.h"

namespace qv_select {

namespace {

using Node = Expression::Node;

const char* sqlOp(Op op) {
  switch (op) {
    case Op::kEq:
      return "=";
    case Op::kNe:
      return "!=";
    case Op::kLt:
      return "<";
    case Op::kGt:
      return ">";
    case Op::kLe:
      return "<=";
    case Op::kGe:
      return ">=";
  }
  return "=";
}

class Compiler {
 public:
  Compiler(std::span<const Column> columns, std::span<const Field> vars, std::string* error)
      : _columns(columns), _vars(vars), _error(error) {}

  bool node(const Node& n) {
    switch (n.kind) {
      case Node::Kind::kAnd:
      case Node::Kind::kOr: {
        _out.sql += "(";
        for (size_t i = 0; i < n.children.size(); ++i) {
          if (i) _out.sql += n.kind == Node::Kind::kAnd ? " AND " : " OR ";
          if (!node(*n.children[i])) return false;
        }
        _out.sql += ")";
        return true;
      }
      case Node::Kind::kNot:
        // "IS 1" turns SQL's NULL (no value) into false before negating, so
        // that "!(a == 1)" holds for a row without a value, as evaluate() says.
        _out.sql += "(NOT (";
        if (!node(*n.children[0])) return false;
        _out.sql += " IS 1))";
        return true;
      case Node::Kind::kCompare:
        return compare(n);
    }
    return false;
  }

  SqlWhere take() { return std::move(_out); }

 private:
  void bindNum(const Num& num) {
    SqlParam p;
    switch (num.kind) {
      case Num::Kind::kSigned:
        p.kind = SqlParam::Kind::kInt64;
        p.i = num.s;
        break;
      case Num::Kind::kUnsigned:
        p.kind = SqlParam::Kind::kInt64;
        p.i = static_cast<int64_t>(num.u);
        break;
      case Num::Kind::kFloat:
        p.kind = SqlParam::Kind::kDouble;
        p.d = num.d;
        break;
    }
    _out.params.push_back(std::move(p));
  }
  void bindInt(int64_t v) {
    SqlParam p;
    p.kind = SqlParam::Kind::kInt64;
    p.i = v;
    _out.params.push_back(std::move(p));
  }
  void bindBytes(const Plan& plan) {
    SqlParam p;
    p.kind = plan.cat == Plan::Cat::kStr ? SqlParam::Kind::kText : SqlParam::Kind::kBlob;
    p.bytes = plan.bytes;
    _out.params.push_back(std::move(p));
  }
  // Operand kind code of the SQL functions (qv_select_sqlite.h).
  static int kindCode(const Plan& plan) {
    if (plan.cat == Plan::Cat::kStr) return 3;
    if (plan.cat == Plan::Cat::kBytes) return 4;
    switch (plan.num.kind) {
      case Num::Kind::kSigned:
        return 0;
      case Num::Kind::kUnsigned:
        return 1;
      case Num::Kind::kFloat:
        return 2;
    }
    return 0;
  }
  void bindOperand(const Plan& plan) {
    if (plan.cat == Plan::Cat::kNum)
      bindNum(plan.num);
    else
      bindBytes(plan);
  }

  bool compare(const Node& n) {
    const Column* col = nullptr;
    for (const Column& c : _columns)
      if (c.name == n.attr) {
        col = &c;
        break;
      }
    if (col == nullptr) {
      if (_error) *_error = errorAt("unknown attribute \"" + n.attr + "\"", n.offset);
      return false;
    }
    Plan plan;
    if (makePlan(n, col->type, _vars, &plan, _error) != 0) return false;
    const std::string c = quoteIdent(col->name);
    const std::string opc = std::to_string(static_cast<int>(plan.op));
    const std::string kind = std::to_string(kindCode(plan));
    if (plan.shape == Plan::Shape::kAny) {
      _out.sql += "qv_any(" + c + ", " + opc + ", " + kind + ", ?)";
      bindOperand(plan);
      return true;
    }
    if (plan.shape == Plan::Shape::kIndexed) {
      _out.sql += "qv_elem(" + c + ", ?, " + opc + ", " + kind + ", ?)";
      bindInt(plan.index);
      bindOperand(plan);
      return true;
    }
    if (plan.cat != Plan::Cat::kNum) {
      _out.sql += "(" + c + " " + sqlOp(plan.op) + " ?)";
      bindBytes(plan);
      return true;
    }
    const bool integerOperand =
        plan.num.kind == Num::Kind::kUnsigned || (plan.num.kind == Num::Kind::kSigned);
    const bool fitsInt64 = plan.num.kind == Num::Kind::kSigned ||
                           (plan.num.kind == Num::Kind::kUnsigned && plan.num.u <= INT64_MAX);
    const bool nonNegative =
        plan.num.kind == Num::Kind::kUnsigned || (plan.num.kind == Num::Kind::kSigned && plan.num.s >= 0);
    if (isFloatType(col->type) || (col->type != QV_UINT64 && integerOperand && fitsInt64)) {
      // SQLite compares INTEGER and REAL by value: exact for these cases.
      _out.sql += "(" + c + " " + sqlOp(plan.op) + " ?)";
      bindNum(plan.num);
      return true;
    }
    if (col->type == QV_UINT64 && integerOperand && nonNegative) {
      // The column holds the bit pattern: equality is exact, order needs an
      // unsigned comparison.
      if (plan.op == Op::kEq || plan.op == Op::kNe) {
        _out.sql += "(" + c + " " + sqlOp(plan.op) + " ?)";
      } else {
        _out.sql += "(qv_ucmp(" + c + ", ?) " + sqlOp(plan.op) + " 0)";
      }
      bindNum(plan.num.kind == Num::Kind::kSigned ? Num::ofUnsigned(static_cast<uint64_t>(plan.num.s))
                                                  : plan.num);
      return true;
    }
    // Out of the column's range or a float against integers: exact rules in C.
    _out.sql += "qv_ncmp(" + c + ", " + std::to_string(static_cast<int>(col->type)) + ", " + opc + ", " +
                kind + ", ?)";
    bindNum(plan.num);
    return true;
  }

  std::span<const Column> _columns;
  std::span<const Field> _vars;
  std::string* _error;
  SqlWhere _out;
};

}  // namespace

int compileToSql(const Expression& expr, std::span<const Column> columns, std::span<const Field> vars,
                 SqlWhere* out, std::string* error) {
  Compiler comp(columns, vars, error);
  if (!comp.node(expr.root())) return -1;
  *out = comp.take();
  return 0;
}

}  // namespace qv_select
