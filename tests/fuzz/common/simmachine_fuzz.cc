// The simulated-machine file parser: any text is accepted or refused
// without overrunning a uname field; accepted fields stay terminated.
#include <sys/utsname.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "SimulatedMachine.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  struct utsname u;
  std::memset(&u, 0, sizeof u);
  std::string why;
  if (parseSimulatedMachine(reinterpret_cast<const char*>(data), size, u, &why)) {
    for (const char* f : {u.sysname, u.nodename, u.release, u.version, u.machine})
      if (std::strlen(f) > 64) std::abort();
  } else if (why.empty()) {
    std::abort();
  }
  return 0;
}
