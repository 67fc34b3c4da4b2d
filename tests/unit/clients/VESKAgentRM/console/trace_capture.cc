// TraceCapture: the trace file of one test.
#include "trace_capture.h"

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "VESKAgentRMErrors.h"
#include "trace.h"

// Redirects the process-wide trace to a private file, which text() reads back and the destructor
// closes and removes. The component must exist before its detail levels are set, and a component
// that already exists is reused.
TraceCapture::TraceCapture() {
  if (pTrace == nullptr)
    pTrace = tessel_base::TraceManager::instance().newComponent("_VKD", traceCategories, numberOfCategories);
  pTrace->setDetailLevel(0, 1);
  pTrace->setDetailLevel(1, 1);
  char tmpl[] = "/tmp/console_trace_XXXXXX";
  if (mkdtemp(tmpl) != nullptr) dir_ = tmpl;
  path_ = dir_ + "/trace";
  tessel_base::TraceManager::instance().openFile(path_, 64u << 20, 128u << 20);
}

TraceCapture::~TraceCapture() {
  tessel_base::TraceManager::instance().closeFile();
  std::error_code ec;
  std::filesystem::remove_all(dir_, ec);
}

std::string TraceCapture::text() {
  // Flushed first, so records still buffered are in the file when it is read.
  tessel_base::TraceManager::instance().flush();
  std::ifstream in(path_);
  std::stringstream s;
  s << in.rdbuf();
  std::string all = s.str();
  return skip_ < all.size() ? all.substr(skip_) : std::string();
}

// Moves the start offset; the file itself keeps its records.
void TraceCapture::clear() { skip_ += text().size(); }

int TraceCapture::count(const std::string& needle) {
  const std::string t = text();
  int n = 0;
  // Counts matches that do not overlap, so two in one record count twice.
  for (size_t p = t.find(needle); p != std::string::npos; p = t.find(needle, p + needle.size())) ++n;
  return n;
}
