// Quoting of SQL identifiers, shared by the select compiler and the registry
// so that both name a column the same way. Thread-safety: pure function.
#ifndef QV_SQL_IDENT_H
#define QV_SQL_IDENT_H

#include <string>

namespace qv_select {

// name as an SQL identifier: wrapped in double quotes, each double quote in
// it doubled. Any text, also an empty one, yields a valid identifier that
// cannot end the quoting early.
inline std::string quoteIdent(const std::string& name) {
  std::string q = "\"";
  for (char c : name) {
    if (c == '"') q.push_back('"');
    q.push_back(c);
  }
  q.push_back('"');
  return q;
}

}  // namespace qv_select

#endif  // QV_SQL_IDENT_H
