// The trace component of mgmt-sim.
// Thread-safety: the component is made once (static initialisation).
#include "sim_trace.h"

namespace mgmtsim {

tessel_base::TraceComponent* simTrace() {
  static const tessel_base::tr_category_description cats[] = {{0, "Errors", 1, 1}, {1, "Info", 1, 1}};
  static tessel_base::TraceComponent* comp =
      tessel_base::TraceManager::instance().newComponent("_MSM", cats, 2);
  return comp;
}

}  // namespace mgmtsim
