// Fuzz target of the console slot-string parser (MgmtSvrInfo::Parse) and its
// key-masked copy. Input: the slot text (cut at its first NUL). Checks the
// record's invariants after every parse: at most ten addresses, a null after
// the last, aliases on entry 0, key length within the key bytes, and no key
// character left in the printable copy.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "MgmtSvrInfo.h"
#include "VESKAgentRMErrors.h"
#include "trace.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (pTrace == nullptr)
    pTrace = tessel_base::TraceManager::instance().newComponent("_VKD", traceCategories, numberOfCategories);
  const std::string text(reinterpret_cast<const char*>(data), size);
  MgmtSvrInfo info;
  const int rc = info.Parse(text.c_str());
  if (rc < 0 || rc > 2) abort();
  if (info.PELK_IP_Count < 0 || info.PELK_IP_Count > 10) abort();
  for (int i = 0; i <= 10; ++i)
    if ((info.PELKIPAddrs[i] != nullptr) != (i < info.PELK_IP_Count)) abort();
  if (info.PELKIPAddr != info.PELKIPAddrs[0] || info.OxelIPAddr != info.PELKIPAddrs[0]) abort();
  if (std::strlen(info.OXELHostname) > 120 || std::strlen(info.SecretKey) > 256) abort();
  if (info.Key.length < 0 || static_cast<size_t>(info.Key.length) > std::strlen(info.SecretKey) / 2) abort();
  if (info.Key.length > 0) {
    unsigned sum = 0;  // every claimed key byte must be readable (ASan checks)
    for (int i = 0; i < info.Key.length; ++i) sum += static_cast<const unsigned char*>(info.Key.value)[i];
    if (sum == 0xffffffffu) abort();
  }
  if (info.printableSlotString[2047] != '\0') abort();
  const char* k = std::strstr(info.printableSlotString, "TOLVKey=");
  if (k != nullptr)
    for (const char* p = k + 8; *p != '\0' && *p != ';'; ++p)
      if (*p != 'x') abort();
  return 0;
}
