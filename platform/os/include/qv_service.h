// Readiness of a process that a service manager (systemd, Type=notify) waits
// for. Without $NOTIFY_SOCKET, as when started by hand or by a test that does
// not listen, every call does nothing.
// Thread-safety: every call is safe on any thread.
#ifndef QV_SERVICE_H
#define QV_SERVICE_H

namespace qv_os {

// Tells the service manager that the process now serves its clients
// ("READY=1", with "STATUS=<status>" when status is not null). Called again
// (after a lost link is restored, say) it repeats the message, which the
// manager ignores. Returns 1 when the message was sent, 0 when no manager
// listens, a negative errno value when sending failed.
int notifyReady(const char* status);

// Tells the service manager the process is stopping ("STOPPING=1"); same
// results as notifyReady.
int notifyStopping();

}  // namespace qv_os

#endif  // QV_SERVICE_H
