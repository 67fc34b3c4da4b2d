// Selection of profile resources by a select string: the one place where
// tolvd meets the select-string language (qv_select). Parsed texts are
// shared through SelectCache.
// Thread-safety: a Selector is used by one thread; callers hold
// State::mutex while they match resources.
#ifndef QV_TOLVD_SELECTOR_H
#define QV_TOLVD_SELECTOR_H

#include <memory>
#include <string>
#include <vector>

#include "qv_select.h"
#include "state.h"

namespace tolvd {

class Selector {
 public:
  Selector();
  ~Selector();
  // Prepares the select text for class c (has_select false or an empty text:
  // every resource). Returns false with *err (TOLV_EBADSELECT for text that
  // does not parse, TOLV_EATTRNOTDEF for an attribute the class lacks).
  bool compile(const ClassInfo& c, bool has_select, const std::string& text, tolv::wire::ErrorInfo* err);
  // True when r (a resource of compile()'s class) matches. A comparison
  // that cannot mean anything (type mismatch) gives false with *err set to
  // TOLV_EBADSELECT.
  bool match(const Resource& r, tolv::wire::ErrorInfo* err) const;

 private:
  std::shared_ptr<const qv_select::Expression> expr_;
  // The attributes the text names (each a class attribute or the handle):
  // a row holds only these, and is reused by each match.
  std::vector<const std::string*> names_;
  mutable std::vector<qv_select::Field> row_;
};

}  // namespace tolvd

#endif  // QV_TOLVD_SELECTOR_H
