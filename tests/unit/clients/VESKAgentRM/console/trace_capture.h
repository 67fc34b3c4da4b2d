// Test helper: sends the process's trace records to a file of its own while
// it lives, so a test can read what was traced.
// Thread-safety: one test thread; one capture at a time.
#ifndef VESK_CONSOLE_TRACE_CAPTURE_H
#define VESK_CONSOLE_TRACE_CAPTURE_H

#include <string>

class TraceCapture {
 public:
  // Makes the "_VKD" component when needed, sets Info to 1 and opens a
  // fresh file in a temporary folder.
  TraceCapture();
  ~TraceCapture();
  TraceCapture(const TraceCapture&) = delete;
  TraceCapture& operator=(const TraceCapture&) = delete;
  // Everything traced since construction (or the last clear()).
  std::string text();
  void clear();
  // Number of records holding needle.
  int count(const std::string& needle);

 private:
  std::string dir_;
  std::string path_;
  size_t skip_ = 0;
};

#endif  // VESK_CONSOLE_TRACE_CAPTURE_H
