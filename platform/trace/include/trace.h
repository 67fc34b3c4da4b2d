// Trace components with categories and detail levels, and the trace file.
// A caller tests the level of a category (one atomic load) before it builds a
// record, so disabled tracing costs one comparison. Records of a category
// named "Errors", and every record until start-up is declared done, reach the
// file at once; the others within a second, so a killed process loses none
// older than that. A process whose standard error is the journal's stream
// (a systemd service) sends every record to the journal as well, with its
// component, category, priority and, for a packaged error, the message id.
// Thread-safety: every member may be called from any thread.
#ifndef QV_TRACE_H
#define QV_TRACE_H

#include <atomic>
#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

struct cu_error;

namespace tessel_base {

namespace journal {
struct CatalogueMessage;
}

struct tr_category_description {
  uint32_t category_id;
  const char* category_name;
  uint32_t default_level_of_detail;
  uint32_t minimum_level_of_detail;
};

class TraceManager;

class TraceComponent {
 public:
  static constexpr uint32_t kMaxCategories = 32;

  const std::string& id() const { return _id; }
  uint32_t categoryCount() const { return _count; }
  const std::string& categoryName(uint32_t category) const;

  // Current detail level of a category; 0 for an unknown category.
  uint32_t getDetailLevel(uint32_t category) const {
    return category < _count ? _levels[category].load(std::memory_order_relaxed) : 0;
  }
  bool isOn(uint32_t category, uint32_t level = 1) const { return getDetailLevel(category) >= level; }
  // Sets the level, never below the category's minimum.
  void setDetailLevel(uint32_t category, uint32_t level);

  // Free-form record (printf format). Written whatever the level: the caller
  // has tested it.
  void recordf(uint32_t category, const char* fmt, ...) __attribute__((format(printf, 3, 4)));
  void vrecordf(uint32_t category, const char* fmt, va_list ap);
  // Record identified by a number, with an optional text.
  void recordId(uint32_t category, uint32_t id, const char* text = nullptr);
  // Record with a label and the bytes in hex (at most 4 KiB shown).
  void recordData(uint32_t category, const char* label, const void* data, size_t len);
  // Record of a packaged error: function, line, identifier and message text.
  void recordError(uint32_t category, const char* func, int line, const struct cu_error* err);

 private:
  friend class TraceManager;
  TraceComponent(std::string id, const tr_category_description* cats, uint32_t n);
  void write(uint32_t category, const std::string& text);

  std::string _id;
  uint32_t _count;
  std::string _names[kMaxCategories];
  uint32_t _minimum[kMaxCategories];
  uint32_t _default[kMaxCategories];
  std::atomic<uint32_t> _levels[kMaxCategories];
};

class TraceManager {
 public:
  static TraceManager& instance();

  // Creates the component, or returns the existing one with that id. Null
  // when n is 0 or above kMaxCategories. The manager owns the component for
  // the life of the process.
  TraceComponent* newComponent(const char* id, const tr_category_description* cats, uint32_t n);
  TraceComponent* findComponent(const char* id);

  // Applies a trace setting "COMP:CAT=LEVEL,..." where COMP and CAT
  // may be "*" and CAT may be a name or a number. Entries for components
  // created later are kept and applied when they appear. Returns 0, or -1
  // when an entry does not parse (the entries before it stay applied).
  int applySpec(const char* traceSetting);
  // Restores every component's default levels and forgets applied specs.
  void resetToDefaults();

  // Sends records to a file, rotated at maxFileSize bytes, keeping at most
  // maxDiskSpace bytes in all (at least one file). Starts the background
  // flush that writes buffered records out within a second. Returns 0 or -1.
  int openFile(const std::string& path, size_t maxFileSize, size_t maxDiskSpace);
  void closeFile();
  // Copies records to standard error as well (off by default).
  void setStderr(bool on);
  // Writes buffered records to the file now.
  void flush();
  // Ends the start-up phase: from now on only "Errors" records are written
  // through at once. Until then every record is, so the reason of a failed
  // start is in the file whatever way the process ends.
  void startUpDone();

  void write(const std::string& component, const std::string& category, const std::string& text);
  // True when records go to the journal too (decided once, when the manager
  // is made: standard error is the journal's stream).
  bool journalOn() const;

 private:
  friend class TraceComponent;
  void writeRecord(const std::string& component, const std::string& category, const std::string& text,
                   const journal::CatalogueMessage* msg);
  TraceManager();
  struct Impl;
  Impl* _impl;  // lives for the process
};

// True when the category is at or above the level; comp may be null.
inline bool tr_on(const TraceComponent* comp, uint32_t category, uint32_t level) {
  return comp != nullptr && comp->getDetailLevel(category) >= level;
}

}  // namespace tessel_base

#define TR_ON(comp, cat, lvl) (::tessel_base::tr_on((comp), (cat), (lvl)))

#endif  // QV_TRACE_H
