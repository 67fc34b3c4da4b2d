// Trace settings come from the environment and from the controller:
// any text must parse or be refused without harm, and levels stay within
// each category's minimum.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "trace.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using tessel_base::TraceManager;
  static const tessel_base::tr_category_description kCats[] = {{0, "Errors", 1, 1}, {1, "Info", 1, 0}};
  auto& tm = TraceManager::instance();
  tessel_base::TraceComponent* c = tm.newComponent("_FUZ", kCats, 2);
  std::string traceSetting(reinterpret_cast<const char*>(data), size);
  tm.applySpec(traceSetting.c_str());
  if (c->getDetailLevel(0) < 1) std::abort();  // never below the minimum
  tm.resetToDefaults();
  if (c->getDetailLevel(0) != 1 || c->getDetailLevel(1) != 1) std::abort();
  return 0;
}
