// Readiness messages to the service manager: one datagram to the socket
// $NOTIFY_SOCKET names (a path, or an abstract name written with a leading
// '@'), which is all the manager's notification protocol asks of a sender.
// Thread-safety: no state; every call uses a socket of its own.
#include <errno.h>
#include <stddef.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <string>

#include "qv_os.h"
#include "qv_service.h"

namespace qv_os {

namespace {

int notify(const std::string& msg) {
  const char* where = getenv("NOTIFY_SOCKET");
  if (where == nullptr || *where == '\0') return 0;
  // only Unix sockets: a manager giving another kind (vsock) is not ours
  if (where[0] != '/' && where[0] != '@') return -EAFNOSUPPORT;
  sockaddr_un sa{};
  sa.sun_family = AF_UNIX;
  const size_t n = strlen(where);
  if (n >= sizeof(sa.sun_path)) return -EINVAL;
  memcpy(sa.sun_path, where, n);
  // an abstract name is the bytes after a NUL, without a terminating one
  if (where[0] == '@') sa.sun_path[0] = '\0';
  const socklen_t len =
      static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + n + (where[0] == '/' ? 1 : 0));
  const int fd = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -errno;
  const ssize_t sent = retryEintr([&] {
    return sendto(fd, msg.data(), msg.size(), MSG_NOSIGNAL, reinterpret_cast<const sockaddr*>(&sa), len);
  });
  const int e = errno;
  close(fd);
  return sent < 0 ? -e : 1;
}

}  // namespace

int notifyReady(const char* status) {
  std::string msg = "READY=1";
  if (status != nullptr) msg += std::string("\nSTATUS=") + status;
  // NOTIFY_SOCKET stays set, so that a later call still reaches the manager
  return notify(msg);
}

int notifyStopping() { return notify("STOPPING=1"); }

}  // namespace qv_os
