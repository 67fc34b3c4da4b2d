// The bounded cache of parsed select strings.
// Thread-safety: see select_cache.h.
#include "select_cache.h"

namespace tolvd {

std::shared_ptr<const qv_select::Expression> SelectCache::get(std::string_view text, std::string* why) {
  const bool keep = text.size() <= kMaxText;
  if (keep) {
    qv::MutexLock lock(mutex_);
    auto it = by_text_.find(text);
    if (it != by_text_.end()) {
      lru_.splice(lru_.begin(), lru_, it->second);
      return it->second->expr;
    }
  }
  // Parsed without the lock: a slow text holds up no other worker.
  std::shared_ptr<const qv_select::Expression> expr = qv_select::Expression::parse(text, why);
  if (!expr || !keep) return expr;
  qv::MutexLock lock(mutex_);
  if (by_text_.count(text) != 0) return expr;  // another worker kept it meanwhile
  if (lru_.size() >= kMaxEntries) {
    by_text_.erase(lru_.back().text);
    lru_.pop_back();
  }
  lru_.push_front(Entry{std::string(text), expr});
  by_text_.emplace(lru_.front().text, lru_.begin());
  return expr;
}

size_t SelectCache::size() const {
  qv::MutexLock lock(mutex_);
  return lru_.size();
}

SelectCache& SelectCache::shared() {
  static SelectCache* cache = new SelectCache();  // never destroyed: workers may outlive exit's destructors
  return *cache;
}

}  // namespace tolvd
