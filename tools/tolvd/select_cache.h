// Parsed select strings kept for their next use, so that clients repeating
// a query do not pay for its parse each time. The texts come from clients:
// the cache holds at most kMaxEntries texts of at most kMaxText bytes each
// (with their parsed trees, under a MiB however chosen), and forgets the
// least recently used one to take a new one.
// Thread-safety: every member may be called from any thread (the cache
// locks itself, a leaf lock); the expressions it hands out are immutable.
#ifndef QV_TOLVD_SELECT_CACHE_H
#define QV_TOLVD_SELECT_CACHE_H

#include <cstddef>
#include <list>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>

#include "qv_mutex.h"
#include "qv_select.h"

namespace tolvd {

class SelectCache {
 public:
  static constexpr size_t kMaxEntries = 64;
  static constexpr size_t kMaxText = 512;  // longer texts are parsed for each use

  // The expression text parses to: the kept one, or a fresh parse (kept
  // when text is short enough). Null with *why when text does not parse
  // (failures are not kept).
  std::shared_ptr<const qv_select::Expression> get(std::string_view text, std::string* why) EXCLUDES(mutex_);
  // How many texts are kept now.
  size_t size() const EXCLUDES(mutex_);

  // The cache shared by tolvd's workers.
  static SelectCache& shared();

 private:
  struct Entry {
    std::string text;
    std::shared_ptr<const qv_select::Expression> expr;
  };
  mutable qv::Mutex mutex_;
  std::list<Entry> lru_ GUARDED_BY(mutex_);  // most recently used first
  // Keyed by views of the texts the list holds.
  std::unordered_map<std::string_view, std::list<Entry>::iterator> by_text_ GUARDED_BY(mutex_);
};

}  // namespace tolvd

#endif  // QV_TOLVD_SELECT_CACHE_H
