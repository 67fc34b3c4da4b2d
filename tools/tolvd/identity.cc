// Session identities: peer credentials on the local socket, and the
// challenge and host proof over TCP.
// Thread-safety: see identity.h.
#include "identity.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <netdb.h>
#include <pwd.h>
#include <sys/random.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>

#include "cu_name.h"
#include "endpoint.h"
#include "host_proof.h"
#include "sec.h"

namespace tolvd {

using tolv::wire::Kind;
using tolv::wire::Message;

namespace {

constexpr int kProofTimeoutMs = 10000;
constexpr size_t kMaxName = 255;
constexpr size_t kMaxClaims = 16;
// Claimed host names resolved per session, only after their key verified
// the proof.
constexpr size_t kMaxResolved = 4;

bool validUser(const std::string& u) { return cuNameIsSafe(u, kMaxName) && u.find('@') == std::string::npos; }

std::string userName(uid_t uid) {
  passwd pw{};
  passwd* found = nullptr;
  char buf[1024];
  if (getpwuid_r(uid, &pw, buf, sizeof buf, &found) == 0 && found != nullptr) return found->pw_name;
  return std::to_string(uid);
}

// The numeric address of the peer ("127.0.0.3"; an IPv4-mapped IPv6
// address as IPv4); empty when it cannot be read.
std::string peerAddress(int fd) { return tolv::io::endpointAddress(tolv::io::peerEndpoint(fd)); }

bool isNodeIdText(const std::string& n) {
  if (n.size() != 18 || n[0] != '0' || (n[1] != 'x' && n[1] != 'X')) return false;
  for (size_t i = 2; i < n.size(); ++i)
    if (!isxdigit(static_cast<unsigned char>(n[i]))) return false;
  return true;
}

bool isNumericAddress(const std::string& n) {
  unsigned char buf[sizeof(in6_addr)];
  return inet_pton(AF_INET, n.c_str(), buf) == 1 || inet_pton(AF_INET6, n.c_str(), buf) == 1;
}

// A host name belongs to the peer when it resolves to the peer's address.
bool resolvesTo(const std::string& name, const std::string& addr) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* res = nullptr;
  if (getaddrinfo(name.c_str(), nullptr, &hints, &res) != 0) return false;
  bool found = false;
  for (addrinfo* ai = res; ai != nullptr && !found; ai = ai->ai_next) {
    char host[NI_MAXHOST];
    if (getnameinfo(ai->ai_addr, ai->ai_addrlen, host, sizeof host, nullptr, 0, NI_NUMERICHOST) == 0)
      found = addr == host;
  }
  freeaddrinfo(res);
  return found;
}

// Is addr an address of this node: the one the connection arrived at, or
// one configured on an interface here (127.0.0.1 and ::1 among them)?
bool isOwnAddress(const std::string& addr, const std::string& reached) {
  if (addr == tolv::io::endpointAddress(reached)) return true;
  ifaddrs* all = nullptr;
  if (getifaddrs(&all) != 0) return false;
  bool own = false;
  for (ifaddrs* i = all; i != nullptr && !own; i = i->ifa_next) {
    if (i->ifa_addr == nullptr) continue;
    const int family = i->ifa_addr->sa_family;
    if (family != AF_INET && family != AF_INET6) continue;
    char host[NI_MAXHOST];
    const socklen_t len = family == AF_INET ? sizeof(sockaddr_in) : sizeof(sockaddr_in6);
    if (getnameinfo(i->ifa_addr, len, host, sizeof host, nullptr, 0, NI_NUMERICHOST) != 0) continue;
    std::string h = host;
    const size_t scope = h.find('%');
    if (scope != std::string::npos) h.resize(scope);
    own = h == addr;
  }
  freeifaddrs(all);
  return own;
}

bool verifies(const std::string& key, const std::string& data, const std::string& sig) {
  sec_buffer_desc k{static_cast<int32_t>(key.size()), const_cast<char*>(key.data())};
  sec_buffer_desc d{static_cast<int32_t>(data.size()), const_cast<char*>(data.data())};
  sec_buffer_desc s{static_cast<int32_t>(sig.size()), const_cast<char*>(sig.data())};
  return sec_verify_signature(&k, &d, &s) == SEC_S_OK;
}

// The trusted key of name; false when there is none.
bool trustedKey(const std::string& name, std::string* key) {
  sec_buffer_desc tok{0, nullptr};
  if (sec_get_host_token(name.c_str(), &tok) != SEC_S_OK) return false;
  key->assign(static_cast<const char*>(tok.value), static_cast<size_t>(tok.length));
  sec_release_buffer(&tok);
  return true;
}

// Fills buf with n bytes from the kernel's random source (no file to open).
bool randomBytes(char* buf, size_t n) {
  size_t got = 0;
  while (got < n) {
    ssize_t r = getrandom(buf + got, n - got, 0);
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) return false;
    got += static_cast<size_t>(r);
  }
  return true;
}

}  // namespace

void setIdentity(Identity* id, const std::string& user, std::vector<std::string> hosts) {
  id->authenticated = true;
  id->user = user;
  id->hosts = std::move(hosts);
  id->names.clear();
  for (const auto& h : id->hosts) id->names.push_back(user + "@" + h);
  for (const auto& h : id->hosts) id->names.push_back(h);
}

bool authenticateLocal(int fd, const Message& hello, Identity* id, std::string* why) {
  ucred cred{};
  socklen_t cl = sizeof cred;
  if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &cl) != 0) {
    *why = "the peer's credentials cannot be read";
    return false;
  }
  std::string user = userName(cred.uid);
  if (!hello.names.empty()) {
    const std::string& as = hello.names[0];
    if (!validUser(as)) {
      *why = "the user to act as is empty, too long or holds blanks, control characters or '@'";
      return false;
    }
    if (cred.uid != 0 && as != user) {
      *why = "user " + user + " may not act as " + as + " (root only)";
      return false;
    }
    user = as;
  }
  setIdentity(id, user, {kLocalHost});
  id->local_root = user == "root";
  return true;
}

namespace {

// A claimed host name, checked for its form and, where that needs no
// look-up, for belonging to the peer's address.
struct Claim {
  std::string name;
  bool needs_lookup = false;  // a host name: it belongs when it resolves to the address
};

// Checks the form of every claim before any key or name is looked up. False
// with *why for a malformed claim or a numeric one of another address.
bool readClaims(const std::vector<std::string>& names, const std::string& addr, std::vector<Claim>* out,
                std::string* why) {
  for (const auto& n : names) {
    if (!cuNameIsSafe(n, kMaxName)) {
      *why = "a claimed host name is empty, too long or holds blanks or control characters";
      return false;
    }
    Claim c{n, false};
    if (isNumericAddress(n)) {
      if (n != addr) {
        *why = "host name " + n + " does not belong to address " + addr;
        return false;
      }
    } else if (!isNodeIdText(n)) {
      c.needs_lookup = true;
    }
    out->push_back(std::move(c));
  }
  return true;
}

// The names under which the proof verified with a trusted key: the claims
// (in their order), then the peer's address unless the host is this node.
// Only a name whose key verified the proof is resolved, at most
// kMaxResolved of them; a verified name that does not resolve to the
// address fails the session (a forged name). False with *why.
bool verifiedNames(const std::vector<Claim>& claims, const std::string& addr, bool local,
                   const std::string& data, const std::string& sig, std::vector<std::string>* hosts,
                   bool* any_key, std::string* why) {
  std::vector<Claim> candidates = claims;
  if (!local) candidates.push_back({addr, false});
  size_t resolved = 0;
  for (const auto& c : candidates) {
    std::string key;
    if (!trustedKey(c.name, &key)) continue;
    *any_key = true;
    if (!verifies(key, data, sig)) continue;
    if (c.needs_lookup) {
      if (resolved == kMaxResolved) continue;  // beyond the bound: no alias, no look-up
      ++resolved;
      if (!resolvesTo(c.name, addr)) {
        *why = "host name " + c.name + " does not belong to address " + addr;
        return false;
      }
    }
    hosts->push_back(c.name);
  }
  return true;
}

// Sends a fresh challenge bound to the endpoint the client reached and reads
// the proof. False with *why.
bool challengeAndRead(tolv::io::Channel& ch, uint64_t node_id, const std::string& reached, Message* challenge,
                      Message* proof, std::string* why) {
  challenge->kind = Kind::Challenge;
  challenge->node_id = node_id;
  challenge->name = reached;
  challenge->acl.resize(tolv::wire::kNonceLen);
  // A fresh nonce per session: a proof recorded from another session
  // signs other bytes and does not verify here.
  if (!randomBytes(challenge->acl.data(), challenge->acl.size())) {
    *why = "no random bytes for the challenge";
    return false;
  }
  if (!ch.send(*challenge, tolv::io::deadlineIn(kProofTimeoutMs))) {
    *why = "the challenge could not be sent";
    return false;
  }
  std::string rwhy;
  if (ch.read(proof, tolv::io::deadlineIn(kProofTimeoutMs), &rwhy) != tolv::io::ReadStatus::Ok ||
      proof->kind != Kind::Proof) {
    *why = "no proof of the host came back" + (rwhy.empty() ? std::string() : ": " + rwhy);
    return false;
  }
  return true;
}

}  // namespace

bool authenticateRemote(tolv::io::Channel& ch, int fd, uint64_t node_id, const std::string& own_key,
                        Identity* id, std::string* why) {
  const std::string addr = peerAddress(fd);
  const std::string reached = tolv::io::localEndpoint(fd);
  if (addr.empty() || reached.empty()) {
    *why = "the peer's or this end's address cannot be read";
    return false;
  }
  Message challenge, proof;
  if (!challengeAndRead(ch, node_id, reached, &challenge, &proof, why)) return false;
  if (proof.names.empty() || proof.names.size() > kMaxClaims + 1 || !validUser(proof.names[0])) {
    *why = "the proof names no valid user, or too many host names";
    return false;
  }
  const std::string user = proof.names[0];
  std::vector<Claim> claims;
  if (!readClaims({proof.names.begin() + 1, proof.names.end()}, addr, &claims, why)) return false;
  std::vector<std::string> claimed(proof.names.begin() + 1, proof.names.end());
  const std::string data = tolv::wire::hostProofData(challenge.acl, node_id, reached, user, claimed);

  // This node's own key proves LOCALHOST only from this node's own
  // addresses. From anywhere else it is a relay of a challenge to one of
  // this node's own clients.
  std::vector<std::string> hosts;
  if (!own_key.empty() && verifies(own_key, data, proof.acl)) {
    if (!isOwnAddress(addr, reached)) {
      *why = "a proof made with this node's key came from " + addr + ", not from this node";
      return false;
    }
    hosts.push_back(kLocalHost);
  }
  bool any_key = false;
  if (!verifiedNames(claims, addr, !hosts.empty(), data, proof.acl, &hosts, &any_key, why)) return false;
  if (hosts.empty()) {
    *why = any_key ? "the proof of host " + addr + " does not verify with its trusted key"
                   : "host " + addr + " is not trusted: no key for it in the trusted-host list" +
                         (own_key.empty() ? std::string()
                                          : ", and the proof does not verify with this node's key");
    return false;
  }
  setIdentity(id, user, std::move(hosts));
  id->local_root = false;
  return true;
}

}  // namespace tolvd
