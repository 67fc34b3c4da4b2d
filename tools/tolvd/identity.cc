// Session identities: peer credentials on the local socket, and the
// challenge and host proof over TCP.
// Thread-safety: see identity.h.
#include "identity.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <pwd.h>
#include <sys/random.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>

#include "cu_name.h"
#include "host_proof.h"
#include "sec.h"

namespace tolvd {

using tolv::wire::Kind;
using tolv::wire::Message;

namespace {

constexpr int kProofTimeoutMs = 10000;
constexpr size_t kMaxName = 255;
constexpr size_t kMaxClaims = 16;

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
std::string peerAddress(int fd) {
  sockaddr_storage ss{};
  socklen_t len = sizeof ss;
  if (getpeername(fd, reinterpret_cast<sockaddr*>(&ss), &len) != 0) return "";
  char host[NI_MAXHOST];
  if (getnameinfo(reinterpret_cast<sockaddr*>(&ss), len, host, sizeof host, nullptr, 0, NI_NUMERICHOST) != 0)
    return "";
  std::string h = host;
  if (h.rfind("::ffff:", 0) == 0 && h.find('.') != std::string::npos) h = h.substr(7);
  return h;
}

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

bool authenticateRemote(tolv::io::Channel& ch, int fd, uint64_t node_id, const std::string& own_key,
                        Identity* id, std::string* why) {
  const std::string addr = peerAddress(fd);
  if (addr.empty()) {
    *why = "the peer's address cannot be read";
    return false;
  }
  Message challenge;
  challenge.kind = Kind::Challenge;
  challenge.node_id = node_id;
  challenge.acl.resize(tolv::wire::kNonceLen);
  // A fresh nonce per session: a proof recorded from another session
  // signs other bytes and does not verify here.
  if (!randomBytes(challenge.acl.data(), challenge.acl.size())) {
    *why = "no random bytes for the challenge";
    return false;
  }
  if (!ch.send(challenge, tolv::io::deadlineIn(kProofTimeoutMs))) {
    *why = "the challenge could not be sent";
    return false;
  }
  Message proof;
  std::string rwhy;
  if (ch.read(&proof, tolv::io::deadlineIn(kProofTimeoutMs), &rwhy) != tolv::io::ReadStatus::Ok ||
      proof.kind != Kind::Proof) {
    *why = "no proof of the host came back" + (rwhy.empty() ? std::string() : ": " + rwhy);
    return false;
  }
  if (proof.names.empty() || proof.names.size() > kMaxClaims + 1 || !validUser(proof.names[0])) {
    *why = "the proof names no valid user, or too many host names";
    return false;
  }
  const std::string user = proof.names[0];
  std::vector<std::string> claims(proof.names.begin() + 1, proof.names.end());
  const std::string data = tolv::wire::hostProofData(challenge.acl, node_id, user, claims);

  std::vector<std::string> hosts;
  if (!own_key.empty() && verifies(own_key, data, proof.acl)) hosts.push_back(kLocalHost);
  std::vector<std::string> candidates;
  for (const auto& n : claims) {
    if (!cuNameIsSafe(n, kMaxName)) {
      *why = "a claimed host name is empty, too long or holds blanks or control characters";
      return false;
    }
    bool ok = isNodeIdText(n) || (isNumericAddress(n) ? n == addr : resolvesTo(n, addr));
    if (!ok) {
      *why = "host name " + n + " does not belong to address " + addr;
      return false;
    }
    candidates.push_back(n);
  }
  // A client of this node itself is known as LOCALHOST; the address is
  // looked up only for other hosts (a look-up opens the trusted-host list).
  if (hosts.empty()) candidates.push_back(addr);
  bool any_key = false;
  for (const auto& n : candidates) {
    std::string key;
    if (!trustedKey(n, &key)) continue;
    any_key = true;
    if (verifies(key, data, proof.acl)) hosts.push_back(n);
  }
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
