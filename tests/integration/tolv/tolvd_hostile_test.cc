// tolvd against hostile clients that write raw frames: amplified greetings,
// held and idle sessions, one address taking every place, subscriptions
// that outlive access, subscribers that never read, unbounded
// subscriptions and partial frames. Each case ends with tolvd alive, its
// RSS within the case's bound, local root's `tolv list` answered, and the
// attacker refused or cut off.
// Thread-safety: one test thread.
#include <arpa/inet.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <pwd.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "lv.h"
#include "qv_test_support.h"
#include "qv_values.h"
#include "sec.h"
#include "wire.h"

namespace {

using qvtest::Tolvd;
using tolv::wire::Kind;
using tolv::wire::Message;
using tolv::wire::Op;

const char* kProfile = R"({
  "node_id": 162,
  "classes": {"T.Local": {"persistent": {"Name": "QV_CHAR_PTR", "Note": "QV_CHAR_PTR"},
                          "resources": [{"Name": "x", "Note": ""}]}}
})";

constexpr long kKiB = 1;  // RSS is read in kB
constexpr long kMiB = 1024 * kKiB;

// See tolvd_bounds_test.cc: a sanitizer's heap says nothing of tolvd's own
// bounds, and its processes start slowly.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define QV_TEST_SANITIZED_HEAP 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define QV_TEST_SANITIZED_HEAP 1
#endif
#endif
#ifdef QV_TEST_SANITIZED_HEAP
constexpr bool kSizeMeaningful = false;
constexpr auto kLiveness = std::chrono::seconds(5);
#else
constexpr bool kSizeMeaningful = true;
constexpr auto kLiveness = std::chrono::seconds(1);
#endif

long rssOf(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(in, line))
    if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
  return -1;
}

qv::Value text(const std::string& s) {
  qv_value_t v;
  v.ptr_char = qv_string_dup(s.c_str());
  return qv::Value(QV_CHAR_PTR, v);
}

// A raw connection to tolvd: frames written and read by the test itself.
struct Raw {
  int fd = -1;
  tolv::wire::FrameReader reader;

  ~Raw() {
    if (fd >= 0) close(fd);
  }
  static std::unique_ptr<Raw> local(const Tolvd& t) {
    auto r = std::make_unique<Raw>();
    r->fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un sa{};
    sa.sun_family = AF_UNIX;
    std::string path = t.root() + "/var/qv/soc/tolvd.sock";
    strncpy(sa.sun_path, path.c_str(), sizeof(sa.sun_path) - 1);
    if (connect(r->fd, reinterpret_cast<sockaddr*>(&sa), sizeof(sa)) != 0) return nullptr;
    r->bounded();
    return r;
  }
  // Over TCP from the loopback address from.
  static std::unique_ptr<Raw> tcp(const Tolvd& t, const char* from) {
    auto r = std::make_unique<Raw>();
    r->fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in src{}, dst{};
    src.sin_family = dst.sin_family = AF_INET;
    inet_pton(AF_INET, from, &src.sin_addr);
    inet_pton(AF_INET, "127.0.0.1", &dst.sin_addr);
    dst.sin_port = htons(t.port());
    if (bind(r->fd, reinterpret_cast<sockaddr*>(&src), sizeof(src)) != 0 ||
        connect(r->fd, reinterpret_cast<sockaddr*>(&dst), sizeof(dst)) != 0)
      return nullptr;
    r->bounded();
    return r;
  }
  void bounded() {
    timeval tv{5, 0};  // a send tolvd no longer reads ends, never hangs the test
    setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof(tv));
  }
  bool bytes(const std::string& b) {
    size_t off = 0;
    while (off < b.size()) {
      ssize_t n = ::send(fd, b.data() + off, b.size() - off, MSG_NOSIGNAL);
      if (n <= 0) return false;
      off += static_cast<size_t>(n);
    }
    return true;
  }
  bool send(const Message& m) { return bytes(tolv::wire::encodeFrame(m)); }
  // The next message within timeout_ms: 1, 0 on time out, -1 when closed.
  int read(Message* m, int timeout_ms) {
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    for (;;) {
      std::string payload, why;
      auto st = reader.next(&payload, &why);
      if (st == tolv::wire::FrameReader::Status::Frame)
        return tolv::wire::decodePayload(payload.data(), payload.size(), m, &why) ? 1 : -1;
      if (st == tolv::wire::FrameReader::Status::Bad) return -1;
      auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
      if (left.count() <= 0) return 0;
      pollfd p{fd, POLLIN, 0};
      if (poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
      char buf[65536];
      ssize_t n = recv(fd, buf, sizeof(buf), MSG_DONTWAIT);
      if (n == 0 || (n < 0 && errno != EAGAIN && errno != EINTR)) return -1;
      if (n > 0) reader.feed(buf, static_cast<size_t>(n));
    }
  }
  // Greets with mechanism mech (local: acting as user when not empty);
  // true when tolvd answered HelloOk.
  bool greet(const std::string& mech, const std::string& user = "") {
    Message hello;
    hello.kind = Kind::Hello;
    hello.op = tolv::wire::kProtocolVersion;
    hello.name = mech;
    if (!user.empty()) hello.names.push_back(user);
    Message ok;
    return send(hello) && read(&ok, 10000) == 1 && ok.kind == Kind::HelloOk;
  }
  // Sends req and reads up to its answer; events before it go to *events.
  bool call(Message req, Message* rsp, std::vector<Message>* events = nullptr) {
    static uint64_t next_id = 1;
    req.kind = Kind::Request;
    req.id = next_id++;
    if (!send(req)) return false;
    for (;;) {
      if (read(rsp, 10000) != 1) return false;
      if (rsp->kind == Kind::Response && rsp->id == req.id) return true;
      if (events != nullptr) events->push_back(*rsp);
    }
  }
  // True when tolvd closed the connection within timeout_s (what it sent
  // before is read and dropped).
  bool cutOff(int timeout_s) {
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(timeout_s);
    char buf[65536];
    while (std::chrono::steady_clock::now() < end) {
      pollfd p{fd, POLLIN, 0};
      if (poll(&p, 1, 200) <= 0) continue;
      ssize_t n = recv(fd, buf, sizeof(buf), MSG_DONTWAIT);
      if (n == 0 || (n < 0 && errno != EAGAIN && errno != EINTR)) return true;
    }
    return false;
  }
  // True when tolvd refused the session (a Refused answer naming text, or
  // the close) though it greeted as a client without proof would.
  bool refused(const std::string& text) {
    Message hello;
    hello.kind = Kind::Hello;
    hello.op = tolv::wire::kProtocolVersion;
    hello.name = "none";
    send(hello);  // a refused peer may find the connection closed already
    Message m;
    int r = read(&m, 10000);
    if (r == 1 && m.kind == Kind::Refused) return m.error.msg.find(text) != std::string::npos;
    return r == -1;
  }
};

Message request(Op op, const std::string& cls = "T.Local") {
  Message m;
  m.op = static_cast<uint32_t>(op);
  m.cls = cls;
  return m;
}

Message setNote(const std::string& value) {
  Message m = request(Op::SetAttrs);
  tolv::wire::Attr a;
  a.name = "Note";
  a.value = text(value);
  m.attrs.push_back(std::move(a));
  return m;
}

// The first error text of an answer ("" when it has none).
std::string errorOf(const Message& rsp) {
  for (const auto& it : rsp.items)
    if (it.error.errnum != 0) return it.error.msg;
  return rsp.error.msg;
}

// A Hello whose items are n empty maps: n + 12 bytes of frame.
std::string amplifiedHello(uint32_t n) {
  std::string p = {'\x83', '\x01', '\x01', '\x03', '\x01', '\x15', '\xdd'};
  for (int s = 24; s >= 0; s -= 8) p.push_back(static_cast<char>((n >> s) & 0xff));
  p.append(n, '\x80');
  std::string f;
  const uint32_t len = static_cast<uint32_t>(p.size());
  for (int s = 24; s >= 0; s -= 8) f.push_back(static_cast<char>((len >> s) & 0xff));
  return f + p;
}

// The length prefix of a frame of total bytes and sent bytes of it.
std::string partialFrame(uint32_t total, size_t sent) {
  std::string f;
  for (int s = 24; s >= 0; s -= 8) f.push_back(static_cast<char>((total >> s) & 0xff));
  return f + std::string(sent, '\x91');
}

using Conns = std::vector<std::unique_ptr<Raw>>;

// Greets tolvd from a child process running as "nobody", acting as as ("":
// as itself): 0 HelloOk, 1 refused, 2 the child could not be set up.
int greetAsNobody(const Tolvd& t, const std::string& as) {
  const passwd* pw = getpwnam("nobody");
  if (pw == nullptr) return 2;
  const uid_t uid = pw->pw_uid;
  const gid_t gid = pw->pw_gid;
  // The child reaches the socket through its folder, which it may search.
  const std::string soc = t.root() + "/var/qv/soc";
  if (chmod(soc.c_str(), 0711) != 0) return 2;
  const pid_t pid = fork();
  if (pid < 0) return 2;
  if (pid == 0) {
    if (chdir(soc.c_str()) != 0 || setgroups(0, nullptr) != 0 || setgid(gid) != 0 || setuid(uid) != 0)
      _exit(2);
    Raw r;
    r.fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un sa{};
    sa.sun_family = AF_UNIX;
    strncpy(sa.sun_path, "tolvd.sock", sizeof(sa.sun_path) - 1);
    if (connect(r.fd, reinterpret_cast<sockaddr*>(&sa), sizeof(sa)) != 0) _exit(2);
    r.bounded();
    _exit(r.greet("", as) ? 0 : 1);
  }
  int status = 0;
  if (waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return 2;
  return WEXITSTATUS(status);
}

struct Case {
  const char* name;
  qvtest::Env env;
  std::string acl_file;  // empty: none
  long rss_bound;        // growth of tolvd's RSS the attack may cause, kB
  // Attacks, leaving its connections open in *held; EXPECTs that the
  // attacker is refused or cut off.
  std::function<void(Tolvd&, Conns* held)> attack;
};

const std::string kGuestAcl = "DEFAULT\n\tguest@LOCALHOST\t* r\n";

const std::vector<Case> kCases = {
    {.name = "a greeting of 4 Mi empty items over TCP is cut off at its length",
     .env = {},
     .acl_file = "",
     .rss_bound = 4 * kMiB,
     .attack =
         [](Tolvd& t, Conns* held) {
           auto c = Raw::tcp(t, "127.0.0.2");
           ASSERT_TRUE(c);
           c->bytes(amplifiedHello(4u << 20));
           EXPECT_TRUE(c->cutOff(10));
           held->push_back(std::move(c));
         }},
    {.name = "a greeting of 4 Mi empty items on the local socket decodes within the frame memory",
     .env = {{"QV_TOLVD_FRAME_MEMORY", "32"}},
     .acl_file = "",
     .rss_bound = 24 * kMiB,
     .attack =
         [](Tolvd& t, Conns* held) {
           auto c = Raw::local(t);
           ASSERT_TRUE(c);
           c->bytes(amplifiedHello(4u << 20));
           EXPECT_TRUE(c->cutOff(10));
           held->push_back(std::move(c));
         }},
    {.name = "connections that never greet are refused past their bound and cut at their deadline",
     .env = {{"QV_TOLVD_START_SESSIONS", "4"}, {"QV_TOLVD_START_TIMEOUT", "2"}},
     .acl_file = "",
     .rss_bound = 4 * kMiB,
     .attack =
         [](Tolvd& t, Conns* held) {
           for (int i = 0; i < 4; ++i) held->push_back(Raw::tcp(t, "127.0.0.2"));
           auto extra = Raw::tcp(t, "127.0.0.3");
           ASSERT_TRUE(extra);
           EXPECT_TRUE(extra->refused("still starting"));
           // The deadline is 2 s, well before the 10 s a greeting may take.
           for (auto& c : *held) EXPECT_TRUE(c && c->cutOff(6));
         }},
    {.name = "idle remote sessions cannot take the local reserve and are cut when idle",
     .env = {{"QV_TOLVD_MAX_SESSIONS", "8"},
             {"QV_TOLVD_LOCAL_SESSIONS", "4"},
             {"QV_TOLVD_IDLE_TIMEOUT", "2"}},
     .acl_file = "",
     .rss_bound = 4 * kMiB,
     .attack =
         [](Tolvd& t, Conns* held) {
           for (int i = 0; i < 4; ++i) {
             held->push_back(Raw::tcp(t, "127.0.0.2"));
             ASSERT_TRUE(held->back() && held->back()->greet("none"));
           }
           auto extra = Raw::tcp(t, "127.0.0.3");
           ASSERT_TRUE(extra);
           EXPECT_TRUE(extra->refused("kept for local administration"));
           // Local sessions still have their reserve.
           auto local = Raw::local(t);
           EXPECT_TRUE(local && local->greet(""));
           for (auto& c : *held) EXPECT_TRUE(c->cutOff(10));
         }},
    {.name = "one address cannot take the places of the others",
     .env = {{"QV_TOLVD_PEER_SESSIONS", "2"}},
     .acl_file = "",
     .rss_bound = 4 * kMiB,
     .attack =
         [](Tolvd& t, Conns* held) {
           for (int i = 0; i < 2; ++i) {
             held->push_back(Raw::tcp(t, "127.0.0.2"));
             ASSERT_TRUE(held->back() && held->back()->greet("none"));
           }
           auto extra = Raw::tcp(t, "127.0.0.2");
           ASSERT_TRUE(extra);
           EXPECT_TRUE(extra->refused("sessions of 127.0.0.2"));
           auto other = Raw::tcp(t, "127.0.0.3");
           EXPECT_TRUE(other && other->greet("none"));
         }},
    {.name = "a local client that is not root acts as no other user",
     .env = {},
     .acl_file = kGuestAcl,
     .rss_bound = 4 * kMiB,
     .attack =
         [](Tolvd& t, Conns* /*held*/) {
           EXPECT_EQ(greetAsNobody(t, ""), 0) << "nobody as itself";
           EXPECT_EQ(greetAsNobody(t, "nobody"), 0) << "nobody naming itself";
           EXPECT_EQ(greetAsNobody(t, "root"), 1) << "nobody as root";
           EXPECT_EQ(greetAsNobody(t, "guest"), 1) << "nobody as a user the ACL file names";
         }},
    {.name = "a subscription gets no event once the ACL file withdrew its access",
     .env = {},
     .acl_file = kGuestAcl,
     .rss_bound = 4 * kMiB,
     .attack =
         [](Tolvd& t, Conns* held) {
           auto guest = Raw::local(t);
           auto root = Raw::local(t);
           ASSERT_TRUE(guest && guest->greet("", "guest") && root && root->greet(""));
           Message rsp;
           ASSERT_TRUE(guest->call(request(Op::Subscribe), &rsp));
           ASSERT_EQ(errorOf(rsp), "");
           std::vector<Message> events;
           // Before: the change arrives (read up to a later answer).
           ASSERT_TRUE(root->call(setNote("one"), &rsp));
           ASSERT_TRUE(guest->call(request(Op::Ping), &rsp, &events));
           ASSERT_EQ(events.size(), 1u) << "the subscription works while access lasts";
           std::ofstream(t.root() + "/var/qv/cfg/qvtolv.acls") << "DEFAULT\n\tnobody@LOCALHOST\t* r\n";
           ASSERT_TRUE(root->call(request(Op::Refresh), &rsp));
           events.clear();
           ASSERT_TRUE(root->call(setNote("two"), &rsp));
           // Events are queued before the writer is answered, so one would
           // come before this answer.
           ASSERT_TRUE(guest->call(request(Op::Ping), &rsp, &events));
           EXPECT_TRUE(events.empty()) << "an event reached a session whose access was withdrawn";
           held->push_back(std::move(guest));
         }},
    {.name = "a subscriber that never reads is cut off and never holds up the writer",
     .env = {{"QV_TOLVD_EVENT_QUEUE", "64"}},
     .acl_file = "",
     .rss_bound = 8 * kMiB,
     .attack =
         [](Tolvd& t, Conns* /*held*/) {
           auto sub = Raw::local(t);
           auto writer = Raw::local(t);
           ASSERT_TRUE(sub && sub->greet("") && writer && writer->greet(""));
           Message rsp;
           ASSERT_TRUE(sub->call(request(Op::Subscribe), &rsp));
           ASSERT_EQ(errorOf(rsp), "");
           // 40 changes of 64 KiB each: far more than the socket buffers and
           // the queue hold. Each is answered while the subscriber sleeps.
           for (int i = 0; i < 40; ++i) {
             auto start = std::chrono::steady_clock::now();
             ASSERT_TRUE(
                 writer->call(setNote(std::string(64 * 1024, static_cast<char>('a' + i % 26))), &rsp));
             EXPECT_EQ(errorOf(rsp), "");
             EXPECT_LT(std::chrono::steady_clock::now() - start, kLiveness) << "change " << i;
           }
           EXPECT_TRUE(sub->cutOff(10));
         }},
    {.name = "subscriptions per session and names per subscription are bounded",
     .env = {{"QV_TOLVD_MAX_SUBSCRIPTIONS", "4"}, {"QV_TOLVD_SUBSCRIPTION_NAMES", "8"}},
     .acl_file = "",
     .rss_bound = 4 * kMiB,
     .attack =
         [](Tolvd& t, Conns* held) {
           auto c = Raw::local(t);
           ASSERT_TRUE(c && c->greet(""));
           Message many = request(Op::Subscribe), rsp;
           for (int i = 0; i < 9; ++i) many.names.push_back("Note");
           ASSERT_TRUE(c->call(many, &rsp));
           EXPECT_NE(errorOf(rsp).find("at most 8 attributes"), std::string::npos) << errorOf(rsp);
           for (int i = 0; i < 4; ++i) {
             ASSERT_TRUE(c->call(request(Op::Subscribe), &rsp));
             EXPECT_EQ(errorOf(rsp), "");
           }
           ASSERT_TRUE(c->call(request(Op::Subscribe), &rsp));
           EXPECT_NE(errorOf(rsp).find("at most 4 subscriptions"), std::string::npos) << errorOf(rsp);
           held->push_back(std::move(c));
         }},
    {.name = "partial frames before the session start take no frame memory from local root",
     .env = {{"QV_TOLVD_FRAME_MEMORY", "32"}},
     .acl_file = "",
     .rss_bound = 8 * kMiB,
     .attack =
         [](Tolvd& t, Conns* held) {
           for (int i = 0; i < 8; ++i) {
             auto c = Raw::tcp(t, "127.0.0.2");
             ASSERT_TRUE(c);
             c->bytes(partialFrame((16u << 20) - 1, 256 * 1024));
             EXPECT_TRUE(c->cutOff(10)) << "connection " << i;
             held->push_back(std::move(c));
           }
           // A 1 MiB define of local root still finds memory for its frame.
           auto root = Raw::local(t);
           ASSERT_TRUE(root && root->greet(""));
           Message def = request(Op::Define), rsp;
           tolv::wire::Attr name, note;
           name.name = "Name";
           name.value = text("big");
           note.name = "Note";
           note.value = text(std::string(1 << 20, 'n'));
           def.attrs = {name, note};
           ASSERT_TRUE(root->call(def, &rsp));
           EXPECT_EQ(errorOf(rsp), "");
         }},
};

class Hostile : public testing::TestWithParam<size_t> {};

TEST_P(Hostile, TolvdStaysAliveAndServesLocalRoot) {
  const Case& c = kCases[GetParam()];
  SCOPED_TRACE(c.name);
  Tolvd host({kProfile, "127.0.0.1", c.env}, {c.acl_file, {}});
  const pid_t pid = host.pid();
  ASSERT_GT(pid, 0);
  const long rss0 = rssOf(pid);
  Conns held;
  c.attack(host, &held);
  ASSERT_TRUE(host.running()) << host.log();
  const long rss1 = rssOf(pid);
  if (kSizeMeaningful) {
    EXPECT_LT(rss1 - rss0, c.rss_bound) << "RSS grew from " << rss0 << " kB to " << rss1 << " kB";
  }
  const auto start = std::chrono::steady_clock::now();
  auto l = host.tolv({"list", "T.Local"});
  EXPECT_EQ(l.exit_code, 0) << l.out << l.err << host.log();
  EXPECT_LT(std::chrono::steady_clock::now() - start, kLiveness) << "local root's list is answered";
}

INSTANTIATE_TEST_SUITE_P(Cases, Hostile, testing::Range<size_t>(0, kCases.size()));

// Over TCP with the client library, as a host the daemon trusts: the
// session ends once the host's key leaves the trusted-host list.
TEST(HostileTrust, ASessionWhoseHostIsNoLongerTrustedIsClosed) {
  qvtest::TempRoot ms;
  Tolvd host({kProfile, "127.0.0.1", {}}, {"DEFAULT\n\troot@127.0.0.3\t* rw\n", {{"127.0.0.3", ms.path()}}});
  lv_sess_hndl_t s = nullptr;
  {
    qvtest::ScopedEnv root("QV_ROOT", ms.path());
    qvtest::ScopedEnv from("QV_SOURCE_ADDR", "127.0.0.3");
    std::string addr = "127.0.0.1";
    qv_contact_t c{};
    c.type = QV_CONTACT_IP;
    c.point.ip.name = addr.data();
    c.point.ip.port = host.port();
    ASSERT_EQ(lv_start_session(&c, 1, LV_SESSION_OPTS_LOCAL_SCOPE, &s), 0);
  }
  lv_qdef_attrs_rsp_t* rsp = nullptr;
  uint32_t n = 0;
  ASSERT_EQ(lv_qdef_attrs_bp(s, &rsp, &n, "T.Local"), 0) << "served while trusted";
  lv_free_response(rsp);
  rsp = nullptr;
  {
    qvtest::ScopedEnv root("QV_ROOT", host.root());
    ASSERT_EQ(sec_delete_host_token("127.0.0.3"), SEC_S_OK);
  }
  EXPECT_NE(lv_qdef_attrs_bp(s, &rsp, &n, "T.Local"), 0) << "the session ends with its host's trust";
  if (rsp != nullptr) lv_free_response(rsp);
  lv_end_session(s);
  ASSERT_TRUE(host.running());
  EXPECT_EQ(host.tolv({"list", "T.Local"}).exit_code, 0);
}

// A client that writes a long burst of requests without reading: each is
// answered, in order, and tolvd serves the burst one frame after another
// (never one request inside the serving of the one before, which would
// grow a worker's stack with the burst).
TEST(HostileBurst, APipelinedBurstIsAnsweredInOrder) {
  // tolvd's threads get stacks of 512 KiB (glibc sizes them from the stack
  // limit the process starts with), which a nesting per request overflows.
  rlimit old{};
  ASSERT_EQ(getrlimit(RLIMIT_STACK, &old), 0);
  rlimit small = old;
  small.rlim_cur = 512 * 1024;
  ASSERT_EQ(setrlimit(RLIMIT_STACK, &small), 0);
  std::unique_ptr<Tolvd> started;
  try {
    started = std::make_unique<Tolvd>(Tolvd::Options{kProfile, "127.0.0.1", {}});
  } catch (const std::exception& e) {
    ADD_FAILURE() << e.what();
  }
  setrlimit(RLIMIT_STACK, &old);
  ASSERT_TRUE(started);
  Tolvd& host = *started;
  auto c = Raw::local(host);
  ASSERT_TRUE(c && c->greet(""));
  constexpr uint64_t kBurst = 20000;
  std::string burst;
  for (uint64_t id = 1; id <= kBurst; ++id) {
    Message ping = request(Op::Ping);
    ping.kind = Kind::Request;
    ping.id = id;
    burst += tolv::wire::encodeFrame(ping);
  }
  // Written while the answers are read: tolvd reads a session's next
  // requests only once it took the answers so far.
  std::thread writer([&] { c->bytes(burst); });
  uint64_t answered = 0;
  Message rsp;
  while (answered < kBurst && c->read(&rsp, 10000) == 1) {
    if (rsp.kind != Kind::Response || rsp.id != answered + 1) break;
    ++answered;
  }
  writer.join();
  EXPECT_EQ(answered, kBurst) << host.log();
  ASSERT_TRUE(host.running()) << host.log();
  EXPECT_EQ(host.tolv({"list", "T.Local"}).exit_code, 0);
}

}  // namespace
