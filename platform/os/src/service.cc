// Readiness messages to the service manager through libsystemd's sd_notify.
#include <systemd/sd-daemon.h>

#include <string>

#include "qv_service.h"

namespace qv_os {

int notifyReady(const char* status) {
  std::string msg = "READY=1";
  if (status != nullptr) msg += std::string("\nSTATUS=") + status;
  // NOTIFY_SOCKET stays set, so that a later call still reaches the manager
  return sd_notify(0, msg.c_str());
}

int notifyStopping() { return sd_notify(0, "STOPPING=1"); }

}  // namespace qv_os
