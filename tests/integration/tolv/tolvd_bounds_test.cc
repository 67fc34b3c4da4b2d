// tolvd's bounds per client against hostile connections: half-sent large
// frames share a fixed memory budget and are closed at the frame deadline,
// sessions past the limit are refused, and tolvd goes on serving.
// Thread-safety: one test thread.
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "lv.h"
#include "qv_test_support.h"
#include "wire.h"

namespace {

using qvtest::Tolvd;

const char* kProfile = R"({
  "node_id": 161,
  "classes": {"T.Local": {"persistent": {"Name": "QV_CHAR_PTR"}, "resources": [{"Name": "x"}]}}
})";

constexpr size_t kMiB = 1u << 20;

// AddressSanitizer keeps freed memory in quarantine and ignores mallopt, and
// ThreadSanitizer's allocator ignores it too, so the daemon's size says
// nothing about its own bounds in such a build. ThreadSanitizer also runs a
// thread of its own in the daemon.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define QV_TEST_SANITIZED_HEAP 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define QV_TEST_SANITIZED_HEAP 1
#endif
#endif
#if defined(__SANITIZE_THREAD__)
#define QV_TEST_TSAN 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define QV_TEST_TSAN 1
#endif
#endif
#ifdef QV_TEST_SANITIZED_HEAP
constexpr bool kSizeMeaningful = false;
#else
constexpr bool kSizeMeaningful = true;
#endif
#ifdef QV_TEST_TSAN
constexpr long kToolThreads = 1;
#else
constexpr long kToolThreads = 0;
#endif

// A field of /proc/PID/status ("VmRSS" in kB, "Threads"), -1 when absent.
long procStatus(pid_t pid, const std::string& field) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(in, line))
    if (line.rfind(field + ":", 0) == 0) return std::stol(line.substr(field.size() + 1));
  return -1;
}

// A connection to tolvd's local socket, closed by the destructor.
struct Conn {
  int fd = -1;
  explicit Conn(const std::string& path) {
    fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un sa{};
    sa.sun_family = AF_UNIX;
    strncpy(sa.sun_path, path.c_str(), sizeof(sa.sun_path) - 1);
    if (connect(fd, reinterpret_cast<sockaddr*>(&sa), sizeof(sa)) != 0) {
      close(fd);
      fd = -1;
    }
    timeval tv{5, 0};  // a send tolvd no longer reads ends, never hangs the test
    setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof(tv));
  }
  ~Conn() {
    if (fd >= 0) close(fd);
  }
  Conn(const Conn&) = delete;
  Conn& operator=(const Conn&) = delete;

  // Starts a client session (greeting and its answer), so that from now on
  // only the frame deadline bounds how long tolvd waits for this peer.
  bool greet() {
    tolv::wire::Message hello;
    hello.kind = tolv::wire::Kind::Hello;
    hello.op = tolv::wire::kProtocolVersion;
    std::string f = tolv::wire::encodeFrame(hello);
    if (send(fd, f.data(), f.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(f.size())) return false;
    char buf[4096];
    pollfd p{fd, POLLIN, 0};
    return poll(&p, 1, 10000) == 1 && recv(fd, buf, sizeof(buf), 0) > 0;
  }
  // Sends the length prefix of a frame of total bytes, then only sent bytes
  // of it. Errors are ignored: tolvd may close the connection meanwhile.
  void halfFrame(uint32_t total, size_t sent) {
    unsigned char hdr[4] = {static_cast<unsigned char>(total >> 24), static_cast<unsigned char>(total >> 16),
                            static_cast<unsigned char>(total >> 8), static_cast<unsigned char>(total)};
    if (send(fd, hdr, 4, MSG_NOSIGNAL) != 4) return;
    std::string chunk(64 * 1024, '\x91');
    for (size_t off = 0; off < sent; off += chunk.size())
      if (send(fd, chunk.data(), chunk.size(), MSG_NOSIGNAL) <= 0) return;
  }
  // True when tolvd closed the connection within timeout_s.
  bool closedByPeer(int timeout_s) {
    char buf[4096];
    return qvtest::waitUntil(  // each try waits up to 0.5 s for input
        [&] {
          pollfd p{fd, POLLIN, 0};
          if (poll(&p, 1, 500) <= 0) return false;
          ssize_t n = recv(fd, buf, sizeof(buf), MSG_DONTWAIT);
          return n == 0 || (n < 0 && errno != EAGAIN && errno != EINTR);
        },
        std::chrono::seconds(timeout_s), std::chrono::milliseconds(0));
  }
};

std::string socketOf(const Tolvd& t) { return t.root() + "/var/qv/soc/tolvd.sock"; }

}  // namespace

TEST(TolvdBounds, HalfSentFramesStayWithinTheMemoryBudget) {
  Tolvd host({kProfile, "127.0.0.1", {{"QV_TOLVD_FRAME_MEMORY", "32"}, {"QV_TOLVD_FRAME_TIMEOUT", "3"}}});
  const pid_t pid = host.pid();
  ASSERT_GT(pid, 0);
  const long rss0 = procStatus(pid, "VmRSS");
  ASSERT_GT(rss0, 0);
  // 20 connections each start a 15 MiB frame and send 6 MiB of it: 120 MiB
  // if tolvd kept them all.
  std::vector<std::unique_ptr<Conn>> hostile;
  for (int i = 0; i < 20; ++i) {
    hostile.push_back(std::make_unique<Conn>(socketOf(host)));
    ASSERT_GE(hostile.back()->fd, 0);
    ASSERT_TRUE(hostile.back()->greet());
    hostile.back()->halfFrame(15 * kMiB, 6 * kMiB);
  }
  const long rss1 = procStatus(pid, "VmRSS");
  // The stated bound: the 32 MiB budget, 64 KiB free per connection, and as
  // much again for the copy a growing buffer makes.
  if (kSizeMeaningful) {
    EXPECT_LT(rss1 - rss0, 64l * 1024) << "RSS grew from " << rss0 << " kB to " << rss1 << " kB";
  }
  auto l = host.tolv({"list", "T.Local"});
  EXPECT_EQ(l.exit_code, 0) << "still serves: " << l.out << l.err;
  // A frame that is not completed is closed at its deadline.
  EXPECT_TRUE(hostile.back()->closedByPeer(30));
  EXPECT_TRUE(hostile.front()->closedByPeer(30));
  EXPECT_EQ(host.tolv({"list", "T.Local"}).exit_code, 0);
}

TEST(TolvdBounds, SessionsPastTheLimitAreRefused) {
  Tolvd host({kProfile,
              "127.0.0.1",
              {{"QV_TOLVD_MAX_SESSIONS", "8"},
               {"QV_TOLVD_WORKERS", "1"},
               {"QV_TOLVD_START_WORKERS", "1"},
               {"QV_TOLVD_LOCAL_WORKERS", "1"}}});
  const pid_t pid = host.pid();
  ASSERT_GT(pid, 0);
  qvtest::ScopedEnv root("QV_ROOT", host.root());
  {
    // Eight sessions that each got their greeting answered: every one counts.
    std::vector<lv_sess_hndl_t> open;
    // the start-up probe of the fixture may still hold a session
    qvtest::waitUntil(
        [&] {
          lv_sess_hndl_t s = nullptr;
          while (open.size() < 8 && lv_start_session(nullptr, 0, LV_SESSION_OPTS_LOCAL_SCOPE, &s) == 0)
            open.push_back(s);
          return open.size() == 8;
        },
        std::chrono::seconds(30), std::chrono::milliseconds(50));
    ASSERT_EQ(open.size(), 8u);
    auto r = host.tolv({"list", "T.Local"});
    EXPECT_NE(r.exit_code, 0) << host.log();
    EXPECT_NE((r.out + r.err).find("at most 8 sessions"), std::string::npos) << r.out << r.err;
    // The main and trace threads, the event loop and the three workers:
    // none per session.
    EXPECT_LE(procStatus(pid, "Threads"), 3 + 3 + kToolThreads) << "threads do not grow with sessions";
    for (lv_sess_hndl_t s : open) lv_end_session(s);
  }
  // Once the idle sessions are gone, clients are served again.
  Tolvd::TolvResult r;
  qvtest::waitUntil(
      [&] {
        r = host.tolv({"list", "T.Local"});
        return r.exit_code == 0;
      },
      std::chrono::seconds(30), std::chrono::milliseconds(100));
  EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
}

namespace {

// Sends a greeting on c; the first answer's kind (HelloOk, Refused) and its
// error number, or false when none came within 10 s.
bool answerToGreeting(Conn& c, tolv::wire::Message* answer) {
  tolv::wire::Message hello;
  hello.kind = tolv::wire::Kind::Hello;
  hello.op = tolv::wire::kProtocolVersion;
  std::string f = tolv::wire::encodeFrame(hello);
  if (send(c.fd, f.data(), f.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(f.size())) return false;
  tolv::wire::FrameReader reader;
  auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (std::chrono::steady_clock::now() < end) {
    std::string payload, why;
    if (reader.next(&payload, &why) == tolv::wire::FrameReader::Status::Frame)
      return tolv::wire::decodePayload(payload.data(), payload.size(), answer, &why);
    pollfd p{c.fd, POLLIN, 0};
    if (poll(&p, 1, 200) <= 0) continue;
    char buf[4096];
    ssize_t n = recv(c.fd, buf, sizeof(buf), 0);
    if (n <= 0) return false;
    reader.feed(buf, static_cast<size_t>(n));
  }
  return false;
}

// Opens n local sessions through the client library (the fixture's own
// probe may hold a place a moment longer).
std::vector<lv_sess_hndl_t> openSessions(size_t n) {
  std::vector<lv_sess_hndl_t> open;
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (open.size() < n && std::chrono::steady_clock::now() < deadline) {
    lv_sess_hndl_t s = nullptr;
    if (lv_start_session(nullptr, 0, LV_SESSION_OPTS_LOCAL_SCOPE, &s) == 0)
      open.push_back(s);
    else
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return open;
}

}  // namespace

TEST(TolvdBounds, AtTheCapANewSessionWaitsForAPlace) {
  Tolvd host({kProfile,
              "127.0.0.1",
              {{"QV_TOLVD_MAX_SESSIONS", "2"}, {"QV_TOLVD_WAIT_QUEUE", "1"}, {"QV_TOLVD_WAIT_MS", "60000"}}});
  qvtest::ScopedEnv root("QV_ROOT", host.root());
  std::vector<lv_sess_hndl_t> open = openSessions(2);
  ASSERT_EQ(open.size(), 2u);
  // The third waits in the queue (one place); a fourth finds it full and is
  // told at once that the server is busy.
  Conn third(socketOf(host)), fourth(socketOf(host));
  ASSERT_GE(third.fd, 0);
  ASSERT_GE(fourth.fd, 0);
  tolv::wire::Message a;
  ASSERT_TRUE(answerToGreeting(fourth, &a));
  EXPECT_EQ(a.kind, tolv::wire::Kind::Refused);
  EXPECT_EQ(a.error.errnum, TOLV_EBUSY) << a.error.msg;
  // A place frees: the waiting session is served.
  lv_end_session(open[0]);
  ASSERT_TRUE(answerToGreeting(third, &a));
  EXPECT_EQ(a.kind, tolv::wire::Kind::HelloOk) << a.error.msg;
  lv_end_session(open[1]);
}

TEST(TolvdBounds, AWaitThatFindsNoPlaceIsRefusedAsBusy) {
  Tolvd host({kProfile, "127.0.0.1", {{"QV_TOLVD_MAX_SESSIONS", "2"}, {"QV_TOLVD_WAIT_MS", "300"}}});
  qvtest::ScopedEnv root("QV_ROOT", host.root());
  qvtest::ScopedEnv timeout("QV_LV_TIMEOUT", "20");
  std::vector<lv_sess_hndl_t> open = openSessions(2);
  ASSERT_EQ(open.size(), 2u);
  lv_sess_hndl_t s = nullptr;
  EXPECT_EQ(lv_start_session(nullptr, 0, LV_SESSION_OPTS_LOCAL_SCOPE, &s), LV_EBUSY)
      << "the client can tell a refusal for load from other refusals";
  EXPECT_EQ(s, nullptr);
  for (lv_sess_hndl_t o : open) lv_end_session(o);
}

TEST(TolvdBounds, RequestsSentTogetherAreAllAnswered) {
  Tolvd host({kProfile, "127.0.0.1", {}});
  Conn c(socketOf(host));
  ASSERT_GE(c.fd, 0);
  ASSERT_TRUE(c.greet());
  // Three requests in one write: the later ones arrive with the first and
  // are served without another word from the socket.
  std::string frames;
  for (uint64_t id = 1; id <= 3; ++id) {
    tolv::wire::Message ping;
    ping.kind = tolv::wire::Kind::Request;
    ping.op = static_cast<uint32_t>(tolv::wire::Op::Ping);
    ping.id = id;
    frames += tolv::wire::encodeFrame(ping);
  }
  ASSERT_EQ(send(c.fd, frames.data(), frames.size(), MSG_NOSIGNAL), static_cast<ssize_t>(frames.size()));
  tolv::wire::FrameReader reader;
  std::vector<uint64_t> answered;
  auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (answered.size() < 3 && std::chrono::steady_clock::now() < end) {
    std::string payload, why;
    if (reader.next(&payload, &why) == tolv::wire::FrameReader::Status::Frame) {
      tolv::wire::Message m;
      ASSERT_TRUE(tolv::wire::decodePayload(payload.data(), payload.size(), &m, &why)) << why;
      answered.push_back(m.id);
      continue;
    }
    pollfd p{c.fd, POLLIN, 0};
    if (poll(&p, 1, 200) <= 0) continue;
    char buf[4096];
    ssize_t n = recv(c.fd, buf, sizeof(buf), 0);
    if (n <= 0) break;
    reader.feed(buf, static_cast<size_t>(n));
  }
  EXPECT_EQ(answered, (std::vector<uint64_t>{1, 2, 3}));
}
