// The notification tap: one optional observer, guarded by its own mutex.
// Thread-safety: see RMNoticeTap.h.
#include "rmf/RMNoticeTap.h"

#include <mutex>
#include <utility>

#include "internal.h"

namespace tessel_rmf2v {

namespace {

// Keeps one observer for the process and hands it an owned copy of each notice. Swapping and
// calling share one mutex, so setNoticeTap returns only after a running call has ended. A tap must
// therefore call neither function on its own thread.
std::mutex& tapMutex() {
  static std::mutex m;
  return m;
}
// Guarded by tapMutex().
RMNoticeTap& currentTap() {
  static RMNoticeTap tap;
  return tap;
}

}  // namespace

RMNoticeTap setNoticeTap(RMNoticeTap tap) {
  std::lock_guard<std::mutex> g(tapMutex());
  std::swap(currentTap(), tap);
  return tap;
}

void rmcpTapNotice(uint32_t kind, const char* className, const qv_resource_handle* handles,
                   unsigned int handleCount, const rm_attribute_value* values, unsigned int valueCount) {
  std::lock_guard<std::mutex> g(tapMutex());
  // Tested before any copying, so a notice without a tap costs just the lock.
  if (!currentTap()) return;
  RMNotice n;
  n.kind = kind;
  n.className = className ? className : "";
  if (handles != nullptr) n.handles.assign(handles, handles + handleCount);
  for (unsigned int i = 0; values != nullptr && i < valueCount; ++i)
    n.values.push_back(
        RMAttrValue{values[i].rm_attribute_id, RMValueHolder(values[i].rm_data_type, values[i].rm_value)});
  currentTap()(n);
}

}  // namespace tessel_rmf2v
