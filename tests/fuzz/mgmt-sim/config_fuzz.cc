// Fuzz target: the mgmt-sim configuration parser on arbitrary text; what it
// accepts also goes through the profile it makes for its tolvd, which tolvd
// must load, with the "ZARN.ManagedNode" class a console's nodes define
// their resources in exactly when the configuration asks for it.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "config.h"
#include "profile.h"
#include "tolvd_child.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string text(reinterpret_cast<const char*>(data), size);
  mgmtsim::SimConfig cfg;
  std::string why;
  if (mgmtsim::parseConfig(text, "/tmp/fuzz-root", 0, &cfg, &why)) {
    (void)cfg.listenText();
    tolvd::State st;
    qv::WriterLock hold(st.mutex);
    if (!tolvd::loadProfileText(mgmtsim::tolvdProfile(cfg), &st, &why)) std::abort();
    const bool managedNode = cfg.manager_type == mgmtsim::ManagerType::PELK && !cfg.managed_node_absent;
    if ((st.find("ZARN.ManagedNode") != nullptr) != managedNode) std::abort();
  }
  return 0;
}
