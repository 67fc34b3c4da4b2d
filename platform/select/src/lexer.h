// Private to qv_select: splits a select string into tokens.
// Thread-safety: one Lexer per parse.
#ifndef QV_SELECT_LEXER_H
#define QV_SELECT_LEXER_H

#include <cstddef>
#include <string>
#include <string_view>

#include "internal.h"

namespace qv_select {

struct Token {
  enum class Kind : uint8_t {
    kEnd,
    kName,
    kString,
    kNumber,
    kVariable,
    kLParen,
    kRParen,
    kLBracket,
    kRBracket,
    kCompare,
    kAnd,
    kOr,
    kNot
  };
  Kind kind = Kind::kEnd;
  size_t offset = 0;
  std::string text;  // kName, kVariable (without "$"), kString (unescaped)
  Num num;           // kNumber
  Op op = Op::kEq;   // kCompare
};

class Lexer {
 public:
  // text must outlive the Lexer.
  explicit Lexer(std::string_view text) : _text(text) {}
  // Reads the next token into *tok. Returns false with *error set when the
  // text there is not a token.
  bool next(Token* tok, std::string* error);

 private:
  bool number(Token* tok, std::string* error);
  bool quoted(Token* tok, std::string* error);
  std::string_view _text;
  size_t _pos = 0;
};

}  // namespace qv_select

#endif  // QV_SELECT_LEXER_H
