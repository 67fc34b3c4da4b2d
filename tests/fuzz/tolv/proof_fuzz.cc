// Fuzz target: tolvd's checks of a remote host's proof (authenticateRemote)
// against a client over loopback TCP that answers the challenge as the input
// says: raw bytes, a proof with the input's names and signature bytes, or
// one signed with this node's key or a trusted host's key (rightly, or over
// a changed nonce, node ID, endpoint reached or claim list). Whatever the input, a session is
// authenticated only for a proof rightly signed by one of those keys, under
// names that key is trusted for and that belong to the peer; a rightly
// signed proof with well-formed names is accepted.
//
// Host names resolve through a fixed table (getaddrinfo is replaced below):
// a fuzz target never sends a query to a name server.
#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <openssl/evp.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "endpoint.h"
#include "host_proof.h"
#include "identity.h"
#include "io.h"
#include "sec.h"
#include "wire.h"

namespace {

constexpr uint64_t kNodeId = 0x00000000000000a1ull;
// tolvd listens on kNear, this node's own address. A client connects from
// kNear (this node) or from kFar, an address that is not this node's (the
// loopback interface lists 127.0.0.1 only).
constexpr const char* kNear = "127.0.0.1";
constexpr const char* kFar = "127.0.0.2";
// Names the trusted host's key is stored under: both addresses, a name of
// each, and a node ID.
constexpr const char* kTrustedNames[] = {kNear, kFar, "near.fuzz", "far.fuzz", "0x00000000000000b2"};

// The resolver's table: names of each address, with and without a trusted
// key.
struct Known {
  const char* name;
  const char* addr;
} const kKnown[] = {{"near.fuzz", kNear}, {"self.fuzz", kNear}, {"far.fuzz", kFar}, {"other.fuzz", kFar}};

// The address a name resolves to by the table (or is); empty when none.
std::string resolved(const std::string& n) {
  if (n == kNear || n == kFar) return n;
  for (const auto& k : kKnown)
    if (n == k.name) return k.addr;
  return "";
}

}  // namespace

extern "C" int getaddrinfo(const char* node, const char* /*service*/, const addrinfo* /*hints*/,
                           addrinfo** res) {
  if (node == nullptr || res == nullptr) return EAI_NONAME;
  const char* addr = nullptr;
  in_addr a{};
  if (inet_pton(AF_INET, node, &a) == 1) addr = node;
  for (const auto& k : kKnown)
    if (strcmp(node, k.name) == 0) addr = k.addr;
  if (addr == nullptr || inet_pton(AF_INET, addr, &a) != 1) return EAI_NONAME;
  auto* ai = static_cast<addrinfo*>(calloc(1, sizeof(addrinfo) + sizeof(sockaddr_in)));
  if (ai == nullptr) return EAI_MEMORY;
  auto* sin = reinterpret_cast<sockaddr_in*>(ai + 1);
  sin->sin_family = AF_INET;
  sin->sin_addr = a;
  ai->ai_family = AF_INET;
  ai->ai_socktype = SOCK_STREAM;
  ai->ai_addr = reinterpret_cast<sockaddr*>(sin);
  ai->ai_addrlen = sizeof(sockaddr_in);
  *res = ai;
  return 0;
}

extern "C" void freeaddrinfo(addrinfo* ai) {
  while (ai != nullptr) {
    addrinfo* next = ai->ai_next;
    free(ai);
    ai = next;
  }
}

namespace {

enum class Mode { Raw, Bytes, NodeKey, HostKey };

// What the client does with the challenge, read from the input.
struct Plan {
  Mode mode = Mode::Raw;
  bool far = false;  // the client connects from kFar
  bool other_nonce = false, other_node = false, other_claims = false, other_endpoint = false;
  std::vector<std::string> names;  // user, then claimed host names
  std::string rest;                // raw bytes or signature bytes
  bool rightlySigned() const {
    return (mode == Mode::NodeKey || mode == Mode::HostKey) && !names.empty() && !other_nonce &&
           !other_node && !other_claims && !other_endpoint;
  }
};

Plan readPlan(const uint8_t* data, size_t size) {
  Plan p;
  size_t at = 0;
  auto byte = [&]() -> uint8_t { return at < size ? data[at++] : 0; };
  const uint8_t m = byte();
  p.mode = static_cast<Mode>(m % 4);
  p.other_nonce = (m & 0x10) != 0;
  p.other_node = (m & 0x20) != 0;
  p.other_claims = (m & 0x40) != 0;
  p.other_endpoint = (m & 0x08) != 0;
  p.far = (m & 0x04) != 0;
  if (p.mode != Mode::Raw) {
    const size_t count = byte() % 20;
    for (size_t i = 0; i < count && at < size; ++i) {
      const uint8_t b = byte();
      const size_t len = std::min<size_t>(b == 255 ? 300 : b, size - at);
      p.names.emplace_back(reinterpret_cast<const char*>(data + at), len);
      at += len;
    }
  }
  p.rest.assign(reinterpret_cast<const char*>(data + at), size - at);
  return p;
}

struct Fixture {
  std::string own_key;           // this node's public key (DER)
  EVP_PKEY* host_key = nullptr;  // the trusted host's key pair
  int listener = -1;
  sockaddr_in where{};
};

std::string publicDer(EVP_PKEY* k) {
  unsigned char* der = nullptr;
  const int n = i2d_PUBKEY(k, &der);
  if (n <= 0) abort();
  std::string s(reinterpret_cast<char*>(der), static_cast<size_t>(n));
  OPENSSL_free(der);
  return s;
}

const Fixture& fixture() {
  static const Fixture f = [] {
    Fixture x;
    static char tmpl[] = "/tmp/qv-proof-fuzz-XXXXXX";
    if (mkdtemp(tmpl) == nullptr) abort();
    setenv("QV_ROOT", tmpl, 1);
    // The node key and trusted-host list live only as long as the process.
    atexit([] { std::filesystem::remove_all(tmpl); });
    sec_buffer_desc pub{0, nullptr};
    if (sec_get_localhost_token(SEC_TOKEN_PUBLIC, &pub) != SEC_S_OK) abort();
    x.own_key.assign(static_cast<const char*>(pub.value), static_cast<size_t>(pub.length));
    sec_release_buffer(&pub);
    EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new_id(EVP_PKEY_RSA, nullptr);
    if (ctx == nullptr || EVP_PKEY_keygen_init(ctx) <= 0 ||
        EVP_PKEY_CTX_set_rsa_keygen_bits(ctx, 1024) <= 0 || EVP_PKEY_keygen(ctx, &x.host_key) <= 0)
      abort();
    EVP_PKEY_CTX_free(ctx);
    std::string der = publicDer(x.host_key);
    sec_buffer_desc tok{static_cast<int32_t>(der.size()), der.data()};
    for (const char* n : kTrustedNames)
      if (sec_store_host_token(n, &tok) != SEC_S_OK) abort();
    x.listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    x.where.sin_family = AF_INET;
    inet_pton(AF_INET, kNear, &x.where.sin_addr);
    socklen_t len = sizeof x.where;
    if (bind(x.listener, reinterpret_cast<sockaddr*>(&x.where), sizeof x.where) != 0 ||
        listen(x.listener, 8) != 0 ||
        getsockname(x.listener, reinterpret_cast<sockaddr*>(&x.where), &len) != 0)
      abort();
    return x;
  }();
  return f;
}

// Connections end with a reset rather than in TIME_WAIT: thousands a second
// would otherwise use up the loopback's ephemeral ports within a minute.
void closeAbortively(int fd) {
  const linger l{1, 0};
  setsockopt(fd, SOL_SOCKET, SO_LINGER, &l, sizeof l);
}

// A loopback connection from the given address to tolvd's listener;
// aborts (a fault of the fixture, reported as such) when none is made.
void connectPair(const Fixture& f, const char* from_addr, int* cfd, int* sfd) {
  *cfd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in from{};
  from.sin_family = AF_INET;
  inet_pton(AF_INET, from_addr, &from.sin_addr);
  const int one = 1;  // the port is chosen at connect, for this destination
  if (*cfd < 0 || setsockopt(*cfd, IPPROTO_IP, IP_BIND_ADDRESS_NO_PORT, &one, sizeof one) != 0 ||
      bind(*cfd, reinterpret_cast<const sockaddr*>(&from), sizeof from) != 0 ||
      connect(*cfd, reinterpret_cast<const sockaddr*>(&f.where), sizeof f.where) != 0) {
    perror("proof fuzz fixture: connect");
    abort();
  }
  *sfd = accept4(f.listener, nullptr, nullptr, SOCK_CLOEXEC);
  if (*sfd < 0) {
    perror("proof fuzz fixture: accept");
    abort();
  }
}

std::string signWithHostKey(EVP_PKEY* k, const std::string& data) {
  EVP_MD_CTX* md = EVP_MD_CTX_new();
  size_t n = 0;
  std::string sig;
  if (md != nullptr && EVP_DigestSignInit(md, nullptr, EVP_sha256(), nullptr, k) > 0 &&
      EVP_DigestSign(md, nullptr, &n, reinterpret_cast<const unsigned char*>(data.data()), data.size()) > 0) {
    sig.resize(n);
    if (EVP_DigestSign(md, reinterpret_cast<unsigned char*>(sig.data()), &n,
                       reinterpret_cast<const unsigned char*>(data.data()), data.size()) <= 0)
      abort();
    sig.resize(n);
  }
  EVP_MD_CTX_free(md);
  return sig;
}

std::string signWithNodeKey(const std::string& data) {
  sec_buffer_desc in{static_cast<int32_t>(data.size()), const_cast<char*>(data.data())};
  sec_buffer_desc sig{0, nullptr};
  if (sec_sign_with_node_key(&in, &sig) != SEC_S_OK) abort();
  std::string s(static_cast<const char*>(sig.value), static_cast<size_t>(sig.length));
  sec_release_buffer(&sig);
  return s;
}

// The client's side: reads the challenge, answers as planned, then waits
// until tolvd's side closes.
void client(int fd, const Plan& p, const Fixture& f) {
  tolv::io::Channel ch(fd);
  tolv::wire::Message challenge;
  std::string why;
  const bool got = ch.read(&challenge, tolv::io::deadlineIn(10000), &why) == tolv::io::ReadStatus::Ok;
  if (p.mode == Mode::Raw) {
    if (!ch.sendFrame(p.rest, tolv::io::deadlineIn(10000))) return;
  } else if (got) {
    tolv::wire::Message proof;
    proof.kind = tolv::wire::Kind::Proof;
    proof.names = p.names;
    if (p.mode == Mode::Bytes || p.names.empty()) {
      proof.acl = p.rest;
    } else {
      std::string nonce = challenge.acl;
      if (p.other_nonce && !nonce.empty()) nonce[0] = static_cast<char>(nonce[0] ^ 1);
      std::vector<std::string> claims(p.names.begin() + 1, p.names.end());
      if (p.other_claims) claims.push_back(p.far ? kFar : kNear);
      // The endpoint the client reached; another one is what a relay signs.
      const std::string reached = p.other_endpoint ? "127.0.0.2:657" : tolv::io::peerEndpoint(fd);
      const std::string data = tolv::wire::hostProofData(nonce, challenge.node_id ^ (p.other_node ? 1 : 0),
                                                         reached, p.names[0], claims);
      proof.acl = p.mode == Mode::NodeKey ? signWithNodeKey(data) : signWithHostKey(f.host_key, data);
    }
    if (!ch.send(proof, tolv::io::deadlineIn(10000))) return;
  }
  shutdown(fd, SHUT_WR);
  char buf[256];
  while (read(fd, buf, sizeof buf) > 0) {
  }
  closeAbortively(fd);
}

bool validUser(const std::string& u) {
  if (u.empty() || u.size() > 255 || u[0] == '-') return false;
  for (unsigned char c : u)
    if (c <= ' ' || c == 0x7f || c == '@') return false;
  return true;
}

bool isTrustedName(const std::string& n) {
  for (const char* t : kTrustedNames)
    if (n == t) return true;
  return false;
}

bool isNodeIdText(const std::string& n) {
  if (n.size() != 18 || n[0] != '0' || (n[1] != 'x' && n[1] != 'X')) return false;
  return n.find_first_not_of("0123456789abcdefABCDEF", 2) == std::string::npos;
}

// A name of the peer: its address, a node ID, or a name resolving to it.
bool belongsTo(const std::string& n, const std::string& peer) {
  return isNodeIdText(n) || resolved(n) == peer;
}

// Claims of the peer that need no look-up: its address and node IDs.
bool plainClaim(const std::string& n, const std::string& peer) { return n == peer || isNodeIdText(n); }

void check(const Plan& p, bool ok, const tolvd::Identity& id) {
  const std::string peer = p.far ? kFar : kNear;
  if (ok) {
    // No proof passes without one of the keys over this challenge's data.
    if (!p.rightlySigned()) abort();
    if (!id.authenticated || id.local_root || id.hosts.empty()) abort();
    if (p.names.empty() || id.user != p.names[0] || !validUser(id.user)) abort();
    const std::vector<std::string> claims(p.names.begin() + 1, p.names.end());
    for (const auto& h : id.hosts) {
      if (h == tolvd::kLocalHost) {
        // This node's key proves this node only from its own address: from
        // another one it is a relayed challenge.
        if (p.mode != Mode::NodeKey || p.far) abort();
        continue;
      }
      // Another host's name: only the trusted host's key, under a name it is
      // trusted for, that belongs to the peer and that the client claimed or
      // that is its address.
      if (p.mode != Mode::HostKey || !isTrustedName(h) || !belongsTo(h, peer)) abort();
      bool claimed = h == peer;
      for (const auto& c : claims) claimed = claimed || c == h;
      if (!claimed) abort();
    }
    if (p.mode == Mode::NodeKey && id.hosts[0] != tolvd::kLocalHost) abort();
    return;
  }
  // A rightly signed proof of a valid user, claiming the peer's plain names
  // only (none to look up), is accepted; not this node's key from afar.
  if (!p.rightlySigned() || p.names.size() > 17 || !validUser(p.names[0])) return;
  if (p.mode == Mode::NodeKey && p.far) return;
  for (size_t i = 1; i < p.names.size(); ++i)
    if (!plainClaim(p.names[i], peer)) return;
  abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const Fixture& f = fixture();
  const Plan plan = readPlan(data, size);
  int cfd = -1, sfd = -1;
  connectPair(f, plan.far ? kFar : kNear, &cfd, &sfd);
  std::thread peer(client, cfd, std::cref(plan), std::cref(f));
  tolvd::Identity id;
  std::string why;
  bool ok = false;
  {
    tolv::io::Channel ch(sfd);
    ok = tolvd::authenticateRemote(ch, sfd, kNodeId, f.own_key, &id, &why);
    closeAbortively(sfd);
  }
  peer.join();
  check(plan, ok, id);
  return 0;
}
