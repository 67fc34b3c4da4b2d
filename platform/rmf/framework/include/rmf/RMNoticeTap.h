// Test seam: an observer of every notification a class or resource control
// point sends (the notify* calls, and so report* without a response), seen
// before the link to tolvd is asked, so that a test without tolvd sees what
// would have been sent. Nothing in the product installs one.
// Thread-safety: setNoticeTap may be called from any thread; the tap runs on
// the notifying thread, one call at a time, and must not call setNoticeTap.
#ifndef RMF_RMNOTICETAP_H
#define RMF_RMNOTICETAP_H

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "qv_types.h"
#include "rmf/RMValue.h"

namespace tessel_rmf2v {

// Kinds of notification (the values the link sends).
enum RMNoticeKind : uint32_t {
  RM_NOTICE_RESOURCES_DEFINED = 1,
  RM_NOTICE_RESOURCES_UNDEFINED = 2,
  RM_NOTICE_PERS_CLASS_ATTRS = 3,
  RM_NOTICE_DYN_CLASS_ATTRS = 4,
  RM_NOTICE_PERS_RESOURCE_ATTRS = 5,
  RM_NOTICE_DYN_RESOURCE_ATTRS = 6,
};

// One notification, with deep copies of its handles and values.
struct RMNotice {
  uint32_t kind = 0;  // RMNoticeKind
  std::string className;
  std::vector<qv_resource_handle> handles;
  std::vector<RMAttrValue> values;
};

using RMNoticeTap = std::function<void(const RMNotice&)>;

// Installs tap (an empty function removes it) and returns the one it
// replaces. While a tap is installed every notification is copied for it,
// whether or not a link is up; sending is unchanged.
RMNoticeTap setNoticeTap(RMNoticeTap tap);

}  // namespace tessel_rmf2v

#endif  // RMF_RMNOTICETAP_H
