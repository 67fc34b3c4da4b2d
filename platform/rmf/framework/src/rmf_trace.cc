// The framework's own trace component.
#include "internal.h"

namespace tessel_rmf {

// Creates the component on the first call and returns that pointer afterwards; threads racing on
// the first call wait for one initialisation.
tessel_base::TraceComponent* rmfTrace() {
  static const tessel_base::tr_category_description kCats[] = {{0, "Errors", 1, 0}, {1, "Info", 1, 0}};
  static tessel_base::TraceComponent* comp =
      tessel_base::TraceManager::instance().newComponent("_RMF", kCats, 2);
  return comp;
}

}  // namespace tessel_rmf
