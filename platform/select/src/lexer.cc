// Tokens of the select language. Every read is bounds-checked against the
// text; numbers that do not fit 64 bits are errors, not wrapped.
// Thread-safety: one Lexer per parse.
#include "lexer.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>

namespace qv_select {

namespace {

// Plain ASCII ranges, independent of the locale: outside quotes, a byte of 0x80 or above belongs
// to no token.
bool isNameStart(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_'; }
// A dot may follow the first character, so "a.b" is one name. number() also uses this test to
// refuse a number that runs straight into a name, such as "12ab".
bool isNameChar(char c) { return isNameStart(c) || (c >= '0' && c <= '9') || c == '.'; }
bool isDigit(char c) { return c >= '0' && c <= '9'; }
int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

// Skips blanks, then picks the token from one character and one of lookahead. _pos passes a token
// only when it is read successfully; at the end each further call gives kEnd again. After a false
// return *tok may be half filled and must not be used.
bool Lexer::next(Token* tok, std::string* error) {
  while (_pos < _text.size() &&
         (_text[_pos] == ' ' || _text[_pos] == '\t' || _text[_pos] == '\n' || _text[_pos] == '\r'))
    ++_pos;
  *tok = Token();
  tok->offset = _pos;
  if (_pos >= _text.size()) return true;  // kEnd
  const char c = _text[_pos];
  // The NUL stands in past the last character and matches no second operator character, so the
  // cases below need no bounds check of their own.
  const char c2 = _pos + 1 < _text.size() ? _text[_pos + 1] : '\0';
  auto two = [&](Token::Kind k, Op op = Op::kEq) {
    tok->kind = k;
    tok->op = op;
    _pos += 2;
    return true;
  };
  auto one = [&](Token::Kind k, Op op = Op::kEq) {
    tok->kind = k;
    tok->op = op;
    _pos += 1;
    return true;
  };
  switch (c) {
    case '(':
      return one(Token::Kind::kLParen);
    case ')':
      return one(Token::Kind::kRParen);
    case '[':
      return one(Token::Kind::kLBracket);
    case ']':
      return one(Token::Kind::kRBracket);
    case '=':
      if (c2 == '=') return two(Token::Kind::kCompare, Op::kEq);
      if (error) *error = errorAt("'=' is not an operator (use '==')", _pos);
      return false;
    case '!':
      if (c2 == '=') return two(Token::Kind::kCompare, Op::kNe);
      return one(Token::Kind::kNot);
    case '<':
      if (c2 == '=') return two(Token::Kind::kCompare, Op::kLe);
      return one(Token::Kind::kCompare, Op::kLt);
    case '>':
      if (c2 == '=') return two(Token::Kind::kCompare, Op::kGe);
      return one(Token::Kind::kCompare, Op::kGt);
    // "&" and "&&" give the same token, whereas a single "|" is an error.
    case '&':
      if (c2 == '&') return two(Token::Kind::kAnd);
      return one(Token::Kind::kAnd);
    case '|':
      if (c2 == '|') return two(Token::Kind::kOr);
      if (error) *error = errorAt("'|' is not an operator (use '||')", _pos);
      return false;
    case '"':
    case '\'':
      return quoted(tok, error);
    case '$': {
      size_t p = _pos + 1;
      if (p >= _text.size() || !isNameStart(_text[p])) {
        if (error) *error = errorAt("'$' must be followed by a variable name", _pos);
        return false;
      }
      while (p < _text.size() && isNameChar(_text[p])) ++p;
      tok->kind = Token::Kind::kVariable;
      // The "$" is left out: for "$ab" at 4, p ends at 7 and the length is 7 - 4 - 1 = 2.
      tok->text.assign(_text.substr(_pos + 1, p - _pos - 1));
      _pos = p;
      return true;
    }
    default:
      break;
  }
  // There is no minus operator: "-" is accepted only as the sign of a number, so "-x" ends at
  // "unexpected character" below.
  if (isDigit(c) || (c == '-' && (isDigit(c2) || c2 == '.')) || (c == '.' && isDigit(c2)))
    return number(tok, error);
  if (isNameStart(c)) {
    size_t p = _pos;
    while (p < _text.size() && isNameChar(_text[p])) ++p;
    tok->kind = Token::Kind::kName;
    tok->text.assign(_text.substr(_pos, p - _pos));
    _pos = p;
    return true;
  }
  if (error) *error = errorAt("unexpected character", _pos);
  return false;
}

// A backslash is dropped and the character after it is kept as it is, so \n yields the letter n,
// not a newline. The other kind of quote needs no escape. Errors point at the opening quote.
bool Lexer::quoted(Token* tok, std::string* error) {
  const char q = _text[_pos];
  size_t p = _pos + 1;
  std::string out;
  while (true) {
    if (p >= _text.size()) {
      if (error) *error = errorAt("unterminated string", _pos);
      return false;
    }
    char ch = _text[p];
    if (ch == q) break;
    if (ch == '\\') {
      if (p + 1 >= _text.size()) {
        if (error) *error = errorAt("unterminated string", _pos);
        return false;
      }
      // Stepping onto the escaped character here carries it past the closing-quote test above.
      ch = _text[++p];
    }
    out.push_back(ch);
    ++p;
  }
  tok->kind = Token::Kind::kString;
  tok->text = std::move(out);
  _pos = p + 1;
  return true;
}

// Tries hexadecimal first, then scans a decimal and decides between integer and float. The sign is
// handled apart from the magnitude, which is gathered unsigned.
bool Lexer::number(Token* tok, std::string* error) {
  const size_t start = _pos;
  size_t p = _pos;
  bool neg = false;
  if (_text[p] == '-') {
    neg = true;
    ++p;
  }
  auto fail = [&](const char* why) {
    if (error) *error = errorAt(why, start);
    return false;
  };
  tok->kind = Token::Kind::kNumber;
  if (p + 1 < _text.size() && _text[p] == '0' && (_text[p + 1] == 'x' || _text[p + 1] == 'X')) {
    p += 2;
    uint64_t mag = 0;
    size_t digits = 0;
    for (; p < _text.size() && hexValue(_text[p]) >= 0; ++p, ++digits) {
      // Once any of the top four bits is set, the next shift would lose it. Testing the value
      // rather than counting digits leaves leading zeros free.
      if (mag >> 60) return fail("hexadecimal number does not fit 64 bits");
      mag = (mag << 4) | static_cast<uint64_t>(hexValue(_text[p]));
    }
    if (digits == 0) return fail("hexadecimal number without digits");
    if (p < _text.size() && isNameChar(_text[p])) return fail("bad character in number");
    if (!neg) {
      // Hexadecimal without a sign is kUnsigned even when small: 0x10 is unsigned 16, while
      // decimal 16 is signed.
      tok->num = Num::ofUnsigned(mag);
    } else {
      if (mag > (uint64_t{1} << 63)) return fail("negative number does not fit 64 bits");
      // The magnitude 2^63 is valid only as INT64_MIN and is handled apart, because its positive
      // counterpart does not exist in int64_t.
      tok->num = Num::ofSigned(mag == (uint64_t{1} << 63) ? INT64_MIN : -static_cast<int64_t>(mag));
    }
    _pos = p;
    return true;
  }
  size_t q = p;
  bool isFloat = false;
  while (q < _text.size() && isDigit(_text[q])) ++q;
  if (q < _text.size() && _text[q] == '.') {
    isFloat = true;
    ++q;
    while (q < _text.size() && isDigit(_text[q])) ++q;
  }
  // The exponent is taken only when a digit follows. For "1e" or "1e+", q stays on the "e" and the
  // check below refuses the number.
  if (q < _text.size() && (_text[q] == 'e' || _text[q] == 'E')) {
    size_t e = q + 1;
    if (e < _text.size() && (_text[e] == '+' || _text[e] == '-')) ++e;
    if (e < _text.size() && isDigit(_text[e])) {
      isFloat = true;
      q = e;
      while (q < _text.size() && isDigit(_text[q])) ++q;
    }
  }
  // A dot counts as a name character, so "1.2.3" fails here at its second dot.
  if (q < _text.size() && isNameChar(_text[q])) return fail("bad character in number");
  if (isFloat) {
    // strtod needs a terminated copy; the token is bounded by the text.
    std::string copy(_text.substr(start, q - start));
    // strtod leaves errno alone on success, so an old ERANGE would otherwise be mistaken for its
    // own.
    errno = 0;
    char* end = nullptr;
    double d = std::strtod(copy.c_str(), &end);
    // Catches text without any digit: "-." passes the scan, but strtod converts nothing.
    if (end != copy.c_str() + copy.size()) return fail("bad number");
    // Only overflow is refused, as in 1e999. Underflow may also set ERANGE, but its result is
    // finite and is kept.
    if (errno == ERANGE && std::isinf(d)) return fail("number out of range");
    tok->num = Num::ofFloat(d);
    _pos = q;
    return true;
  }
  uint64_t mag = 0;
  for (size_t i = p; i < q; ++i) {
    uint64_t digit = static_cast<uint64_t>(_text[i] - '0');
    // Tests before multiplying, so mag never wraps. With mag 1844674407370955161, a next digit 5
    // gives exactly UINT64_MAX and passes, while 6 lowers the limit to 1844674407370955160 and
    // fails.
    if (mag > (UINT64_MAX - digit) / 10) return fail("number does not fit 64 bits");
    mag = mag * 10 + digit;
  }
  if (!neg) {
    // A decimal is signed whenever it fits; only values above INT64_MAX become kUnsigned.
    tok->num = mag <= static_cast<uint64_t>(INT64_MAX) ? Num::ofSigned(static_cast<int64_t>(mag))
                                                       : Num::ofUnsigned(mag);
  } else {
    if (mag > (uint64_t{1} << 63)) return fail("negative number does not fit 64 bits");
    tok->num = Num::ofSigned(mag == (uint64_t{1} << 63) ? INT64_MIN : -static_cast<int64_t>(mag));
  }
  _pos = q;
  return true;
}

// Inverse of Lexer::quoted(): the result reads back as the same text. A single quote stays bare
// because the literal is delimited by double quotes.
std::string quoteLiteral(std::string_view s) {
  std::string out;
  out.reserve(s.size() + 2);
  out.push_back('"');
  for (char c : s) {
    if (c == '"' || c == '\\') out.push_back('\\');
    out.push_back(c);
  }
  out.push_back('"');
  return out;
}

}  // namespace qv_select
