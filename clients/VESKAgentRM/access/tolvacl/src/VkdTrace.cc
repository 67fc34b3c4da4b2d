// The "_VKD" trace component for the Tolv ACL update.
#include "VkdTrace.h"

namespace vesk_tolvacl {

tessel_base::TraceComponent* vkdTrace() {
  static const tessel_base::tr_category_description kCats[] = {{0, "Errors", 1, 0}, {1, "Info", 1, 0}};
  static tessel_base::TraceComponent* comp =
      tessel_base::TraceManager::instance().newComponent("_VKD", kCats, 2);
  return comp;
}

}  // namespace vesk_tolvacl
