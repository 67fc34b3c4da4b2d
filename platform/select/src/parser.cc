// Recursive-descent parser of select strings. Recursion happens only at "("
// and "!", and is cut at kMaxSelectDepth; "&&" and "||" chains are built as
// n-ary nodes in a loop, so no input can exhaust the stack.
// Thread-safety: one Parser per parse.
#include <algorithm>

#include "internal.h"
#include "lexer.h"

namespace qv_select {

using Node = Expression::Node;

// Keeps one token of lookahead in _tok: each parse method starts with _tok on its first token and,
// on success, leaves it on the first token after its part. parseOr calls parseAnd, which calls
// parseUnary, so "&&" binds tighter than "||": "a == 1 || b == 2 && c == 3" becomes Or(a, And(b,
// c)). A null or false result means failure and is passed straight up.
class Parser {
 public:
  Parser(std::string_view text, Expression* expr) : _lex(text), _expr(expr) {}

  std::unique_ptr<Node> parseAll(std::string* error) {
    _error = error;
    if (!advance()) return nullptr;
    // Text of blanks alone also ends up here.
    if (_tok.kind == Token::Kind::kEnd) return failNull("empty select string");
    auto root = parseOr(0);
    if (!root) return nullptr;
    // parseOr stops at the first token it cannot use, so anything left over is an error: "(a ==
    // 1))" leaves the second ")".
    if (_tok.kind != Token::Kind::kEnd) {
      if (_tok.kind == Token::Kind::kRParen) return failNull("unbalanced ')'");
      return failNull("expected '&&', '||' or the end");
    }
    return root;
  }

 private:
  // On failure the lexer has already set the error, so callers return without writing their own.
  bool advance() { return _lex.next(&_tok, _error); }

  // Reports at the current token, so call it before advancing past the offending one.
  std::unique_ptr<Node> failNull(std::string_view why) {
    if (_error) *_error = errorAt(why, _tok.offset);
    return nullptr;
  }

  std::unique_ptr<Node> parseOr(unsigned depth) {
    auto first = parseAnd(depth);
    if (!first) return nullptr;
    // A lone operand is returned unwrapped, which keeps the rule that a kOr node has at least two
    // children.
    if (_tok.kind != Token::Kind::kOr) return first;
    auto node = std::make_unique<Node>();
    node->kind = Node::Kind::kOr;
    // Must be read before first is moved into the children.
    node->offset = first->offset;
    node->children.push_back(std::move(first));
    while (_tok.kind == Token::Kind::kOr) {
      if (!advance()) return nullptr;
      // Passes the same depth on: a long chain adds children, not nesting.
      auto next = parseAnd(depth);
      if (!next) return nullptr;
      node->children.push_back(std::move(next));
    }
    return node;
  }

  // Works as parseOr does, one level tighter, with the same rule of two or more children.
  std::unique_ptr<Node> parseAnd(unsigned depth) {
    auto first = parseUnary(depth);
    if (!first) return nullptr;
    if (_tok.kind != Token::Kind::kAnd) return first;
    auto node = std::make_unique<Node>();
    node->kind = Node::Kind::kAnd;
    node->offset = first->offset;
    node->children.push_back(std::move(first));
    while (_tok.kind == Token::Kind::kAnd) {
      if (!advance()) return nullptr;
      auto next = parseUnary(depth);
      if (!next) return nullptr;
      node->children.push_back(std::move(next));
    }
    return node;
  }

  // depth counts the "!" and "(" already open around this point. Each one adds a level, so "!(a ==
  // 1)" uses two.
  std::unique_ptr<Node> parseUnary(unsigned depth) {
    if (_tok.kind == Token::Kind::kNot || _tok.kind == Token::Kind::kLParen) {
      if (depth + 1 > kMaxSelectDepth) return failNull("nesting too deep");
    }
    if (_tok.kind == Token::Kind::kNot) {
      auto node = std::make_unique<Node>();
      node->kind = Node::Kind::kNot;
      node->offset = _tok.offset;
      if (!advance()) return nullptr;
      // Calls parseUnary, not parseOr, so "!" covers just the next comparison or group: "!a == 1
      // && b == 2" is And(Not(a == 1), b == 2).
      auto inner = parseUnary(depth + 1);
      if (!inner) return nullptr;
      node->children.push_back(std::move(inner));
      return node;
    }
    if (_tok.kind == Token::Kind::kLParen) {
      if (!advance()) return nullptr;
      auto inner = parseOr(depth + 1);
      if (!inner) return nullptr;
      if (_tok.kind != Token::Kind::kRParen) return failNull("expected ')'");
      if (!advance()) return nullptr;
      // Parentheses leave no node of their own; the shape of the tree keeps the grouping.
      return inner;
    }
    return parseCompare();
  }

  // One side of a comparison: an attribute reference or a value.
  struct Side {
    bool isAttr = false;
    std::string attr;
    bool indexed = false;
    uint32_t index = 0;
    Operand value;
  };

  // Fills *side from an attribute, with an optional index, or from a value. Every false return has
  // an error reported, by the lexer or by failNull.
  bool parseSide(Side* side) {
    switch (_tok.kind) {
      case Token::Kind::kName:
        side->isAttr = true;
        side->attr = _tok.text;
        if (!advance()) return false;
        if (_tok.kind == Token::Kind::kLBracket) {
          if (!advance()) return false;
          // Both integer kinds must be handled, since the lexer makes "3" signed and "0x3"
          // unsigned. A float is refused even when whole, such as 1.0.
          if (_tok.kind != Token::Kind::kNumber || _tok.num.kind == Num::Kind::kFloat ||
              (_tok.num.kind == Num::Kind::kSigned && _tok.num.s < 0) ||
              (_tok.num.kind == Num::Kind::kSigned ? static_cast<uint64_t>(_tok.num.s) : _tok.num.u) >
                  static_cast<uint64_t>(INT32_MAX)) {
            failNull("an index is a whole number from 0 to 2147483647");
            return false;
          }
          side->indexed = true;
          side->index = static_cast<uint32_t>(_tok.num.kind == Num::Kind::kSigned ? _tok.num.s : _tok.num.u);
          if (!advance()) return false;
          if (_tok.kind != Token::Kind::kRBracket) {
            failNull("expected ']'");
            return false;
          }
          if (!advance()) return false;
        }
        return true;
      case Token::Kind::kString:
        side->value.kind = Operand::Kind::kString;
        side->value.text = _tok.text;
        return advance();
      case Token::Kind::kNumber:
        side->value.kind = Operand::Kind::kNumber;
        side->value.num = _tok.num;
        return advance();
      case Token::Kind::kVariable:
        side->value.kind = Operand::Kind::kVariable;
        side->value.text = _tok.text;
        return advance();
      case Token::Kind::kEnd:
        failNull("unexpected end, expected an attribute or a value");
        return false;
      default:
        failNull("expected an attribute or a value");
        return false;
    }
  }

  // Gives the operator that holds when the sides are swapped: "5 < a" becomes "a > 5". Equality
  // and inequality are symmetric and stay as they are.
  static Op mirror(Op op) {
    switch (op) {
      case Op::kLt:
        return Op::kGt;
      case Op::kGt:
        return Op::kLt;
      case Op::kLe:
        return Op::kGe;
      case Op::kGe:
        return Op::kLe;
      default:
        return op;
    }
  }

  // Accepts the attribute on either side and stores it as the left one, so users of the node see a
  // single form.
  std::unique_ptr<Node> parseCompare() {
    auto node = std::make_unique<Node>();
    node->kind = Node::Kind::kCompare;
    // Taken before parseSide moves on, so that errors point at the start of the comparison.
    node->offset = _tok.offset;
    Side left, right;
    if (!parseSide(&left)) return nullptr;
    if (_tok.kind != Token::Kind::kCompare) return failNull("expected a comparison operator");
    Op op = _tok.op;
    if (!advance()) return nullptr;
    if (!parseSide(&right)) return nullptr;
    // Equal flags mean two attributes or two values; past this check exactly one side is the
    // attribute.
    if (left.isAttr == right.isAttr) {
      if (_error)
        *_error = errorAt(left.isAttr ? "a comparison of two attributes is not supported"
                                      : "a comparison needs an attribute on one side",
                          node->offset);
      return nullptr;
    }
    // Counts over the whole string, whatever the nesting, and is not reset between groups.
    if (++_terms > kMaxSelectTerms) {
      if (_error) *_error = errorAt("too many comparisons", node->offset);
      return nullptr;
    }
    Side& attr = left.isAttr ? left : right;
    Side& value = left.isAttr ? right : left;
    node->op = left.isAttr ? op : mirror(op);
    node->attr = attr.attr;
    node->indexed = attr.indexed;
    node->index = attr.index;
    node->operand = std::move(value.value);
    // Names are recorded during parsing, in order of first appearance and without duplicates.
    remember(&_expr->_attributes, node->attr);
    if (node->operand.kind == Operand::Kind::kVariable) remember(&_expr->_variables, node->operand.text);
    return node;
  }

  // The linear search stays cheap because each comparison adds at most one name to a list, and
  // kMaxSelectTerms limits the comparisons.
  static void remember(std::vector<std::string>* list, const std::string& name) {
    if (std::find(list->begin(), list->end(), name) == list->end()) list->push_back(name);
  }

  Lexer _lex;
  Expression* _expr;
  Token _tok;
  std::string* _error = nullptr;
  unsigned _terms = 0;
};

Expression::Expression(std::string text) : _text(std::move(text)) {}
Expression::~Expression() = default;

const std::string& Expression::text() const { return _text; }
const std::vector<std::string>& Expression::attributes() const { return _attributes; }
const std::vector<std::string>& Expression::variables() const { return _variables; }

// Returns a complete expression or null. The length is checked before the text is copied.
std::unique_ptr<Expression> Expression::parse(std::string_view text, std::string* error) {
  if (text.size() > kMaxSelectLength) {
    if (error) *error = "select string: longer than " + std::to_string(kMaxSelectLength) + " bytes";
    return nullptr;
  }
  // A NUL is refused anywhere, even inside a quoted string.
  if (text.find('\0') != std::string_view::npos) {
    if (error) *error = errorAt("NUL byte", text.find('\0'));
    return nullptr;
  }
  std::unique_ptr<Expression> expr(new Expression(std::string(text)));
  // The lexer keeps only a view, so it reads the copy owned by expr, which outlives the parser.
  Parser parser(expr->_text, expr.get());
  expr->_root = parser.parseAll(error);
  // Dropping expr here also discards the names collected before the failure.
  if (!expr->_root) return nullptr;
  return expr;
}

}  // namespace qv_select
