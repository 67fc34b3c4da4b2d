// Parsing and applying the simulated machine's uname values.
#include "SimulatedMachine.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "qv_os.h"
#include "sysinfo_internal.h"
#include "trace.h"

namespace {

// Replaces uname fields with values from a small text file. applySimulatedMachine locates and
// reads the file, then hands the text to parseSimulatedMachine, which edits a copy of the record
// and stores it back only when every line has passed. A refused file therefore leaves the caller's
// record as it was, and the reason goes to the trace.
constexpr size_t kMaxValue = 64;  // utsname fields hold 65 bytes
constexpr size_t kMaxFile = 4096;

// Returns a pointer into uts, so the caller writes the field in place; keys match exactly,
// including case, and an unknown key gives null.
char* fieldOf(struct utsname& uts, const std::string& key) {
  if (key == "sysname") return uts.sysname;
  if (key == "nodename") return uts.nodename;
  if (key == "release") return uts.release;
  if (key == "version") return uts.version;
  if (key == "machine") return uts.machine;
  return nullptr;
}

}  // namespace

std::string simulatedMachinePath() {
  if (!qv_os::rootSet()) return "";
  return sysinfo_internal::qvPath("/etc/qv/simulated-machine");
}

bool parseSimulatedMachine(const char* text, size_t len, struct utsname& uts, std::string* why) {
  auto refuse = [why](size_t line, const std::string& reason) {
    if (why) *why = "line " + std::to_string(line) + ": " + reason;
    return false;
  };
  if (text == nullptr && len > 0) return refuse(0, "no text");
  struct utsname out = uts;
  size_t pos = 0, lineNo = 0;
  while (pos < len) {
    size_t end = pos;
    while (end < len && text[end] != '\n') ++end;
    std::string line(text + pos, end - pos);
    // For a last line without a newline this goes one past len, which also ends the loop.
    pos = end + 1;
    ++lineNo;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.empty() || line[0] == '#') continue;
    // Only the first '=' separates, so "release=a=b" sets release to "a=b".
    size_t eq = line.find('=');
    if (eq == std::string::npos) return refuse(lineNo, "no '='");
    std::string key = line.substr(0, eq), value = line.substr(eq + 1);
    char* field = fieldOf(out, key);
    if (field == nullptr) return refuse(lineNo, "unknown key");
    if (value.size() > kMaxValue) return refuse(lineNo, "value longer than 64 bytes");
    // As unsigned char, bytes from 0x80 up are not negative and pass the test; an embedded NUL is
    // refused here.
    for (unsigned char c : value)
      if (c < 0x20 || c == 0x7f) return refuse(lineNo, "control character in value");
    // Copies the terminating NUL too: 64 bytes plus the NUL exactly fill a 65-byte field. A
    // repeated key overwrites the earlier value.
    std::memcpy(field, value.c_str(), value.size() + 1);
  }
  uts = out;
  return true;
}

bool applySimulatedMachine(struct utsname& uts) {
  std::string path = simulatedMachinePath();
  if (path.empty()) return false;
  int fd = sysinfo_internal::openRegularFile(path);
  if (fd < 0) {
    tessel_base::TraceComponent* tc = sysinfo_internal::traceComp();
    if (errno == EINVAL && TR_ON(tc, 0, 1))
      tc->recordf(0, "simulated machine file %s refused: not a regular file", path.c_str());
    return false;
  }
  std::string text;
  char buf[1024];
  bool tooLarge = false;
  for (;;) {
    size_t n = 0;
    if (qv_os::env()->read(fd, buf, sizeof buf, &n) != 0 || n == 0) break;
    text.append(buf, n);
    if (text.size() > kMaxFile) {
      tooLarge = true;
      break;
    }
  }
  qv_os::env()->close(fd);
  std::string why = tooLarge ? "file larger than 4096 bytes" : "";
  if (!tooLarge && parseSimulatedMachine(text.data(), text.size(), uts, &why)) return true;
  tessel_base::TraceComponent* tc = sysinfo_internal::traceComp();
  if (TR_ON(tc, 0, 1)) tc->recordf(0, "simulated machine file %s refused: %s", path.c_str(), why.c_str());
  return false;
}
