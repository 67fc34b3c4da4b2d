// One request at a time changes a resource: undefine and refresh claim the
// resource's handle before they look its object up and hold the claim until
// they are done with it, so that two undefines (or a refresh and an
// undefine) of one server never use or delete the same object at once.
// Thread-safety: any thread; a claim waits while another thread holds one
// for the same handle. Leaf lock.
#ifndef VESK_MS_CLAIMS_H
#define VESK_MS_CLAIMS_H

#include <string>

#include "qv_types.h"

namespace ms_define {

class ResourceClaim {
 public:
  // Waits until no other claim holds h, then holds it.
  explicit ResourceClaim(const qv_resource_handle& h);
  ~ResourceClaim();
  ResourceClaim(const ResourceClaim&) = delete;
  ResourceClaim& operator=(const ResourceClaim&) = delete;

 private:
  std::string key_;
};

}  // namespace ms_define

#endif  // VESK_MS_CLAIMS_H
