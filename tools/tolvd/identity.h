// Who a client session is: formed once at the session start, from the peer
// credentials of a local client or from the host proof of a remote one, and
// used by every access check of the session.
// Thread-safety: an Identity is plain data owned by its session's thread;
// the authenticate functions touch only their arguments (and the
// trusted-host list, which the security library serialises).
#ifndef QV_TOLVD_IDENTITY_H
#define QV_TOLVD_IDENTITY_H

#include <string>
#include <vector>

#include "io.h"
#include "wire.h"

namespace tolvd {

// The host part of every local identity, as the ACL file names this node.
inline constexpr const char* kLocalHost = "LOCALHOST";

struct Identity {
  bool authenticated = false;
  // Root on the local socket: full access, so that the node can always be
  // administered locally.
  bool local_root = false;
  std::string user;                // empty when unauthenticated
  std::vector<std::string> hosts;  // names the host is proven under; hosts[0] names it
  // What ACL entries may name the session by, in the order the checks try
  // them: "user@host" for each host, then each bare host. Made once with
  // the identity (empty when unauthenticated).
  std::vector<std::string> names;
  // "user@host", or "unauthenticated".
  std::string text() const {
    return authenticated ? user + "@" + (hosts.empty() ? std::string("?") : hosts[0]) : "unauthenticated";
  }
};

// Sets id's user and hosts, authenticated, and the names made from them.
void setIdentity(Identity* id, const std::string& user, std::vector<std::string> hosts);

// A client on the local socket: the user of its peer credentials, host
// LOCALHOST. A name in hello.names[0] asks to act as that user, which only a
// root peer may. False with *why when the credentials cannot be read or the
// request is refused.
bool authenticateLocal(int fd, const tolv::wire::Message& hello, Identity* id, std::string* why);

// A client over TCP: sends a fresh challenge (a nonce, this node's ID and
// the endpoint the connection arrived at), reads the proof and checks it
// against this node's own key (host LOCALHOST, only for a client that
// connects from one of this node's own addresses: the one it reached or one
// of an interface here) and against the trusted-host list
// under the claimed names and under the address the client connects from.
// A claimed name must be that address, a node ID ("0x" and 16 hex digits),
// or a name that resolves to that address; names are resolved only after
// their trusted key verified the proof, and at most a few per session.
// own_key is this node's public key (DER) as it is now: a replaced key is
// the new one. False with *why (the client is then told and closed).
bool authenticateRemote(tolv::io::Channel& ch, int fd, uint64_t node_id, const std::string& own_key,
                        Identity* id, std::string* why);

}  // namespace tolvd

#endif  // QV_TOLVD_IDENTITY_H
