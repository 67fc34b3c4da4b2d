// Trace components, trace settings, the rotating trace file and the journal.
#include "trace.h"

#include <spdlog/sinks/rotating_file_sink.h>
#include <spdlog/spdlog.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

#include "cu.h"
#include "cu_name.h"
#include "journal.h"

namespace tessel_base {

namespace {
// Turns trace calls into single text lines and hands them to up to three outputs: the journal, a
// rotating file and standard error. A component formats its record and passes it to the one
// TraceManager, whose writeRecord cleans the text and picks the outputs. Levels are not tested on
// that path; settings change them through applySpec, which also keeps its entries for components
// made later. One mutex guards the shared state, while levels and the start-up and dirty flags are
// atomics. File records that are not flushed at once set the dirty flag, which wakes a background
// thread started by openFile.
struct SpecEntry {
  std::string component;
  std::string category;
  uint32_t level;
};
}  // namespace

// Longest time a record other than an error or start-up one stays buffered.
constexpr auto kFlushPeriod = std::chrono::seconds(1);

struct TraceManager::Impl {
  std::mutex mutex;  // guards components, specs, the sinks and the flusher fields
  std::map<std::string, std::unique_ptr<TraceComponent>> components;
  std::vector<SpecEntry> specs;
  std::shared_ptr<spdlog::sinks::rotating_file_sink_mt> file;
  bool toStderr = false;
  // Atomic because writeRecord reads it without holding the mutex.
  std::atomic<bool> startingUp{true};
  const bool toJournal = journal::stderrIsJournal();  // decided once, when the manager is made
  std::atomic<bool> dirty{false};                     // records written since the last flush
  std::condition_variable wake;                       // dirty became true
  pid_t flusherPid = 0;                               // process whose flusher thread runs (none after a fork)

  void startFlusher();
  void flushLoop();
};

// Runs for the life of the process: wakes when records are buffered and
// writes them out kFlushPeriod later at the latest.
void TraceManager::Impl::flushLoop() {
  std::unique_lock<std::mutex> g(mutex);
  for (;;) {
    wake.wait(g, [this] { return dirty.load(); });
    // The mutex is released during this wait, so records keep arriving. They find dirty already
    // true and do not notify, so a burst shares one flush at the end of the period.
    wake.wait_for(g, kFlushPeriod);
    // Cleared before the flush, not after: a record logged while the flush runs sets dirty again
    // and gets a further round. Clearing it afterwards could leave that record buffered with
    // nobody woken for it.
    dirty.store(false);
    // The copy keeps the sink alive if closeFile or openFile replaces it once the mutex is
    // released, and lets the disk write run without blocking other users of the mutex.
    std::shared_ptr<spdlog::sinks::rotating_file_sink_mt> f = file;
    g.unlock();
    if (f) f->flush();
    g.lock();
  }
}

// REQUIRES: mutex held.
void TraceManager::Impl::startFlusher() {
  // Comparing process ids, not a plain flag, lets a forked child start its own thread on its next
  // openFile, since threads do not survive a fork. Repeated calls in one process start nothing
  // new.
  if (flusherPid == ::getpid()) return;
  flusherPid = ::getpid();
  std::thread([this] { flushLoop(); }).detach();
}

TraceComponent::TraceComponent(std::string id, const tr_category_description* cats, uint32_t n)
    : _id(std::move(id)), _count(n) {
  for (uint32_t i = 0; i < kMaxCategories; ++i) {
    _minimum[i] = 0;
    _default[i] = 0;
    _levels[i].store(0);
  }
  for (uint32_t i = 0; i < n; ++i) {
    // An id too large for the arrays falls back to the entry's position: id 40 at position 2 uses
    // slot 2.
    uint32_t c = cats[i].category_id < kMaxCategories ? cats[i].category_id : i;
    _names[c] = cats[i].category_name ? cats[i].category_name : std::to_string(c);
    _minimum[c] = cats[i].minimum_level_of_detail;
    _default[c] = cats[i].default_level_of_detail;
    _levels[c].store(cats[i].default_level_of_detail);
  }
}

const std::string& TraceComponent::categoryName(uint32_t category) const {
  // Static, so the reference returned for an unknown category stays valid.
  static const std::string kNone;
  return category < _count ? _names[category] : kNone;
}

void TraceComponent::setDetailLevel(uint32_t category, uint32_t level) {
  if (category >= _count) return;
  // With a minimum of 1, a request for level 0 stores 1. Relaxed order is enough because the level
  // is a filter and publishes no other data.
  _levels[category].store(level < _minimum[category] ? _minimum[category] : level, std::memory_order_relaxed);
}

void TraceComponent::write(uint32_t category, const std::string& text) {
  TraceManager::instance().writeRecord(_id, categoryName(category), text, nullptr);
}

void TraceComponent::vrecordf(uint32_t category, const char* fmt, va_list ap) {
  char small[512];
  va_list copy;
  // vsnprintf consumes the list it is given, so the first attempt works on a copy and ap stays
  // usable for a second one.
  va_copy(copy, ap);
  int n = std::vsnprintf(small, sizeof small, fmt, copy);
  va_end(copy);
  if (n < 0) return;
  // n excludes the terminating NUL: 511 characters fit in the buffer, while 512 take the second
  // pass with a 513-byte string that is then cut back to 512.
  if (static_cast<size_t>(n) < sizeof small) {
    write(category, small);
    return;
  }
  std::string big(static_cast<size_t>(n) + 1, '\0');
  std::vsnprintf(big.data(), big.size(), fmt, ap);
  big.resize(static_cast<size_t>(n));
  write(category, big);
}

void TraceComponent::recordf(uint32_t category, const char* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  vrecordf(category, fmt, ap);
  va_end(ap);
}

void TraceComponent::recordId(uint32_t category, uint32_t id, const char* text) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "[%u]", id);
  write(category, text ? std::string(buf) + " " + text : std::string(buf));
}

void TraceComponent::recordData(uint32_t category, const char* label, const void* data, size_t len) {
  static const char* kHex = "0123456789abcdef";
  std::string s = label ? label : "";
  s += " (" + std::to_string(len) + " bytes)";
  // The label states the full length even when the dump is cut: 5000 bytes print as "(5000
  // bytes)", then 8192 hex digits and "...".
  size_t shown = len < 4096 ? len : 4096;
  if (shown > 0) s += ": ";
  const auto* p = static_cast<const unsigned char*>(data);
  for (size_t i = 0; p != nullptr && i < shown; ++i) {
    s += kHex[p[i] >> 4];
    s += kHex[p[i] & 15];
  }
  if (shown < len) s += "...";
  write(category, s);
}

void TraceComponent::recordError(uint32_t category, const char* func, int line, const cu_error_t* err) {
  char* msg = nullptr;
  cu_get_errmsg(err, &msg);
  std::string s = std::string(func ? func : "?") + ":" + std::to_string(line) + " error " +
                  std::to_string(err ? err->cu_error_id : 0) + " msg " +
                  std::to_string(err ? err->cu_msg_num : 0) + ": " + (msg ? msg : "");
  while (!s.empty() && s.back() == '\n') s.pop_back();
  // Released only after the text has been copied into s.
  cu_rel_errmsg(msg);
  if (err == nullptr) {
    write(category, s);
    return;
  }
  const journal::CatalogueMessage m{err->cu_msg_cat, err->cu_msg_set, err->cu_msg_num, err->cu_error_id};
  TraceManager::instance().writeRecord(_id, categoryName(category), s, &m);
}

TraceManager::TraceManager() : _impl(new Impl) {}

TraceManager& TraceManager::instance() {
  static TraceManager* m = new TraceManager;  // never destroyed: traces may run during exit
  return *m;
}

static bool matches(const std::string& pattern, const std::string& value) {
  return pattern == "*" || pattern == value;
}

static void applyEntry(TraceComponent& c, const SpecEntry& e) {
  if (!matches(e.component, c.id())) return;
  for (uint32_t i = 0; i < c.categoryCount(); ++i) {
    // A number is compared as text, so "3" selects category 3 but "03" does not.
    if (e.category == "*" || e.category == c.categoryName(i) || e.category == std::to_string(i))
      c.setDetailLevel(i, e.level);
  }
}

TraceComponent* TraceManager::newComponent(const char* id, const tr_category_description* cats, uint32_t n) {
  if (id == nullptr || cats == nullptr || n == 0 || n > TraceComponent::kMaxCategories) return nullptr;
  std::lock_guard<std::mutex> g(_impl->mutex);
  auto it = _impl->components.find(id);
  // For a known id the categories passed in are ignored and the first definition stands.
  if (it != _impl->components.end()) return it->second.get();
  std::unique_ptr<TraceComponent> c(new TraceComponent(id, cats, n));
  // Kept settings are applied in the order they were given, before the component can be found by
  // others, so the last matching entry decides the level.
  for (const auto& e : _impl->specs) applyEntry(*c, e);
  TraceComponent* raw = c.get();
  _impl->components.emplace(id, std::move(c));
  return raw;
}

TraceComponent* TraceManager::findComponent(const char* id) {
  std::lock_guard<std::mutex> g(_impl->mutex);
  auto it = _impl->components.find(id ? id : "");
  return it == _impl->components.end() ? nullptr : it->second.get();
}

int TraceManager::applySpec(const char* traceSetting) {
  if (traceSetting == nullptr) return -1;
  std::lock_guard<std::mutex> g(_impl->mutex);
  std::string s(traceSetting);
  size_t at = 0;
  while (at <= s.size()) {
    size_t comma = s.find(',', at);
    std::string item = s.substr(at, comma == std::string::npos ? std::string::npos : comma - at);
    // Going one past the end stops the loop after the last item. Empty items are skipped, so an
    // empty setting returns 0 and changes nothing.
    at = comma == std::string::npos ? s.size() + 1 : comma + 1;
    if (item.empty()) continue;
    size_t colon = item.find(':');
    size_t eq = item.find('=');
    // Component, category and level must all be non-empty, with the colon before the equals sign.
    // "COMP:CAT=3" has them at 4 and 8; "COMP:=3" fails because they are adjacent.
    if (colon == std::string::npos || eq == std::string::npos || eq < colon || colon == 0 ||
        eq == colon + 1 || eq + 1 >= item.size())
      return -1;
    char* end = nullptr;
    unsigned long level = std::strtoul(item.c_str() + eq + 1, &end, 10);
    if (end == nullptr || *end != '\0' || level > 0xffffffffUL) return -1;
    SpecEntry e{item.substr(0, colon), item.substr(colon + 1, eq - colon - 1), static_cast<uint32_t>(level)};
    // a later entry for the same component and category replaces the
    // earlier one, so repeated settings do not pile up
    for (auto it = _impl->specs.begin(); it != _impl->specs.end();) {
      if (it->component == e.component && it->category == e.category)
        it = _impl->specs.erase(it);
      else
        ++it;
    }
    // Appending keeps the latest setting last: "*:*=1,db:*=3" leaves db at 3, while the reverse
    // order leaves it at 1.
    _impl->specs.push_back(e);
    for (auto& kv : _impl->components) applyEntry(*kv.second, e);
  }
  return 0;
}

void TraceManager::resetToDefaults() {
  std::lock_guard<std::mutex> g(_impl->mutex);
  _impl->specs.clear();
  for (auto& kv : _impl->components)
    for (uint32_t i = 0; i < kv.second->categoryCount(); ++i)
      kv.second->setDetailLevel(i, kv.second->_default[i]);
}

int TraceManager::openFile(const std::string& path, size_t maxFileSize, size_t maxDiskSpace) {
  if (maxFileSize == 0) return -1;
  size_t files = maxDiskSpace / maxFileSize;
  // A disk limit below one file size still gives one file. With 10 MB in all and 3 MB per file,
  // the division gives 3: the current file and two rotated ones.
  if (files < 1) files = 1;
  try {
    // rotating_file_sink keeps the current file plus max_files rotated ones
    auto sink = std::make_shared<spdlog::sinks::rotating_file_sink_mt>(path, maxFileSize, files - 1);
    sink->set_pattern("%Y-%m-%d %H:%M:%S.%f %v");
    std::lock_guard<std::mutex> g(_impl->mutex);
    _impl->file = sink;
    _impl->startFlusher();
    return 0;
  } catch (const std::exception&) {
    return -1;
  }
}

void TraceManager::closeFile() {
  std::lock_guard<std::mutex> g(_impl->mutex);
  if (_impl->file) _impl->file->flush();
  _impl->file.reset();
}

void TraceManager::setStderr(bool on) {
  std::lock_guard<std::mutex> g(_impl->mutex);
  _impl->toStderr = on;
}

void TraceManager::flush() {
  std::lock_guard<std::mutex> g(_impl->mutex);
  if (_impl->file) _impl->file->flush();
}

void TraceManager::startUpDone() {
  // Cleared before the flush, so records that were buffered up to here go out now and later ones
  // follow the normal rules.
  _impl->startingUp.store(false);
  flush();
}

bool TraceManager::journalOn() const { return _impl->toJournal; }

void TraceManager::write(const std::string& component, const std::string& category, const std::string& text) {
  writeRecord(component, category, text, nullptr);
}

void TraceManager::writeRecord(const std::string& component, const std::string& category,
                               const std::string& raw, const journal::CatalogueMessage* msg) {
  // One record is one line whatever its inserts hold: a newline from a
  // server's text must not forge a record, nor an escape sequence reach the
  // reader's terminal. Trailing newlines of a format end the record.
  std::string_view body(raw);
  while (!body.empty() && body.back() == '\n') body.remove_suffix(1);
  const std::string text = cuPrintable(body);
  if (_impl->toJournal)
    journal::send(journal::fields(program_invocation_short_name, component, category, text, msg));
  std::shared_ptr<spdlog::sinks::rotating_file_sink_mt> file;
  bool toStderr;
  {
    std::lock_guard<std::mutex> g(_impl->mutex);
    // Copied under the mutex so that logging can run outside it; the sink has its own lock, and
    // the copy keeps it alive if the file is closed meanwhile.
    file = _impl->file;
    toStderr = _impl->toStderr;
  }
  if (!file && !toStderr) return;
  long tid = static_cast<long>(::syscall(SYS_gettid));
  std::string line = "[" + std::to_string(tid) + "] " + component + ":" + category + " " + text;
  if (file) {
    spdlog::details::log_msg msg(spdlog::string_view_t(), spdlog::level::info, line);
    file->log(msg);
    if (category == "Errors" || _impl->startingUp.load()) {
      // exchange returns the old value, so of several threads writing at once only the one that
      // turns dirty from false to true takes the mutex and notifies.
      file->flush();
    } else if (!_impl->dirty.exchange(true)) {
      // the flusher may sleep in its wait; take the mutex so the wake-up
      // cannot fall between its test of dirty and its wait
      std::lock_guard<std::mutex> g(_impl->mutex);
      _impl->wake.notify_one();
    }
  }
  if (toStderr) std::fprintf(stderr, "%s\n", line.c_str());
}

}  // namespace tessel_base
