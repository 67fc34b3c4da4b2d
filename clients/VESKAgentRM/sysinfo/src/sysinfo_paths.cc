// Paths under QV_ROOT, the partition type and the hardware-console test.
#include <cstdio>
#include <cstdlib>

#include "SystemInfo.h"
#include "sysinfo_internal.h"
#include "trace.h"

std::atomic<int> _LPAR_TYPE{-1};
const char* const PELK_BIN_FILE = "/opt/oxel/bin/lsoxel";

int getLPARType() { return _LPAR_TYPE.load(); }

bool runningOnAnPELK() {
  std::FILE* f = std::fopen(sysinfo_internal::qvPath(PELK_BIN_FILE).c_str(), "r");
  if (f == nullptr) return false;
  std::fclose(f);
  return true;
}

namespace sysinfo_internal {

std::string qvPath(const char* p) {
  const char* root = std::getenv("QV_ROOT");
  std::string r = root ? root : "";
  while (!r.empty() && r.back() == '/') r.pop_back();
  return r + p;
}

std::string shellPath(const char* p) {
  const char* root = std::getenv("QV_ROOT");
  if (root == nullptr || *root == '\0') return p;
  std::string q = "'";
  for (char c : qvPath(p)) {
    if (c == '\'')
      q += "'\\''";
    else
      q += c;
  }
  return q + "'";
}

tessel_base::TraceComponent* traceComp() {
  return tessel_base::TraceManager::instance().findComponent("_VKD");
}

}  // namespace sysinfo_internal
