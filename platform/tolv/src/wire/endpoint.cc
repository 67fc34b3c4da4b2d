// Numeric endpoint texts of connected sockets. Thread-safety: see endpoint.h.
#include "endpoint.h"

#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>

namespace tolv::io {

namespace {

// Turns a socket's address into normalized "host:port" text and takes the host back out of such
// text. localEndpoint and peerEndpoint fetch the raw address and share endpointText for the
// formatting; failures give an empty string.
std::string endpointText(const sockaddr_storage& ss, socklen_t len) {
  if (ss.ss_family != AF_INET && ss.ss_family != AF_INET6) return "";
  char host[NI_MAXHOST];
  char port[NI_MAXSERV];
  if (getnameinfo(reinterpret_cast<const sockaddr*>(&ss), len, host, sizeof host, port, sizeof port,
                  NI_NUMERICHOST | NI_NUMERICSERV) != 0)
    return "";
  std::string h = host;
  const size_t scope = h.find('%');
  if (scope != std::string::npos) h.resize(scope);
  if (h.rfind("::ffff:", 0) == 0 && h.find('.') != std::string::npos) h = h.substr(7);
  if (h.find(':') != std::string::npos) h = "[" + h + "]";
  return h + ":" + port;
}

}  // namespace

std::string localEndpoint(int fd) {
  sockaddr_storage ss{};
  socklen_t len = sizeof ss;
  if (getsockname(fd, reinterpret_cast<sockaddr*>(&ss), &len) != 0) return "";
  return endpointText(ss, len);
}

std::string peerEndpoint(int fd) {
  sockaddr_storage ss{};
  socklen_t len = sizeof ss;
  if (getpeername(fd, reinterpret_cast<sockaddr*>(&ss), &len) != 0) return "";
  return endpointText(ss, len);
}

std::string endpointAddress(const std::string& endpoint) {
  const size_t colon = endpoint.rfind(':');
  if (colon == std::string::npos || colon == 0) return "";
  // For "[::1]:657" the last colon is at 5, so 3 characters from index 1 give "::1".
  if (endpoint[0] == '[')
    return colon >= 2 && endpoint[colon - 1] == ']' ? endpoint.substr(1, colon - 2) : "";
  return endpoint.substr(0, colon);
}

}  // namespace tolv::io
