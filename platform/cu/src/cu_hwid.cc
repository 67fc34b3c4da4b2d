// Hardware identifier of the machine, from the machine-id file.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "cu.h"
#include "qv_os.h"

// Packs the first 16 characters of the machine-id file, read as hex digits, into 64 bits and
// ignores the rest; failure answers -1, leaving *hwid 0 unless hwid is null.
extern "C" int cu_get_hwid(uint64_t* hwid) {
  if (hwid == nullptr) return -1;
  *hwid = 0;
  std::string path = qv_os::rootPath("/etc/machine-id");
  FILE* f = std::fopen(path.c_str(), "r");
  if (f == nullptr) return -1;
  char buf[17] = {0};
  size_t n = std::fread(buf, 1, 16, f);
  std::fclose(f);
  if (n != 16) return -1;
  uint64_t v = 0;
  for (size_t i = 0; i < 16; ++i) {
    char c = buf[i];
    int d = (c >= '0' && c <= '9')   ? c - '0'
            : (c >= 'a' && c <= 'f') ? c - 'a' + 10
            : (c >= 'A' && c <= 'F') ? c - 'A' + 10
                                     : -1;
    if (d < 0) return -1;
    // Earlier digits end up higher: "1f" gives 0x1, then 0x1f; sixteen digits fill v exactly.
    v = (v << 4) | static_cast<uint64_t>(d);
  }
  *hwid = v;
  return 0;
}
