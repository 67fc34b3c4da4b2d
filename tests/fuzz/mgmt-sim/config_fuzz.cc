// Fuzz target: the mgmt-sim configuration parser on arbitrary text; what it
// accepts also goes through the profile it makes for its tolvd.
#include <cstdint>
#include <string>

#include "config.h"
#include "tolvd_child.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string text(reinterpret_cast<const char*>(data), size);
  mgmtsim::SimConfig cfg;
  std::string why;
  if (mgmtsim::parseConfig(text, "/tmp/fuzz-root", 0, &cfg, &why)) {
    (void)mgmtsim::tolvdProfile(cfg);
    (void)cfg.listenText();
  }
  return 0;
}
