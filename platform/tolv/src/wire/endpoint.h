// The numeric text of a connected socket's two ends, the same on both sides
// of a connection: what a host proof binds the session to.
// Thread-safety: pure functions of the socket.
#ifndef QV_TOLV_ENDPOINT_H
#define QV_TOLV_ENDPOINT_H

#include <string>

namespace tolv::io {

// "127.0.0.2:657" or "[::1]:657" for the local (localEndpoint) or remote
// (peerEndpoint) end of the connected socket fd. An IPv4-mapped IPv6
// address is written as IPv4 and an IPv6 scope is dropped, so that a
// dual-stack listener and its IPv4 client write the same text. Empty when
// the end cannot be read or is not an IP end.
std::string localEndpoint(int fd);
std::string peerEndpoint(int fd);

// The address of an endpoint text ("127.0.0.2", "::1"); empty for an empty
// or malformed text.
std::string endpointAddress(const std::string& endpoint);

}  // namespace tolv::io

#endif  // QV_TOLV_ENDPOINT_H
