// Sockets with deadlines for the Tolv layers.
// Thread-safety: see io.h.
#include "io.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "cu.h"
#include "qv_os.h"

namespace tolv::io {

int msLeft(Deadline d) {
  // poll() takes a negative timeout as no limit, so an unlimited deadline ends up waiting for as
  // long as it takes.
  if (d == Deadline::max()) return -1;
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(d - Clock::now()).count();
  if (left <= 0) return 0;
  // The cast truncates, so 0.9 ms left counts as 0 and poll() checks once without sleeping. The
  // cap keeps a far deadline within poll()'s int, about 24.8 days.
  return left > 0x7fffffff ? 0x7fffffff : static_cast<int>(left);
}

std::string errnoText(const char* what) { return std::string(what) + ": " + strerror(errno); }

namespace {

// poll() on one fd, EINTR retried with the remaining time. 1 ready, 0 time
// out, -1 error.
int waitFd(int fd, short events, Deadline d) {
  struct pollfd p = {fd, events, 0};
  int r = qv_os::retryEintr([&] { return poll(&p, 1, msLeft(d)); });
  if (r < 0) return -1;
  // Ready covers POLLERR and POLLHUP too, which poll() reports unasked. The caller's next send,
  // recv or SO_ERROR check finds the actual failure.
  return r == 0 ? 0 : 1;
}

// Connects in non-blocking mode so that the wait can end at the deadline, then puts the fd into
// blocking mode. After -1 the fd is still open, and the caller closes it.
int finishConnect(int fd, const sockaddr* sa, socklen_t len, Deadline d, std::string* why) {
  int fl = fcntl(fd, F_GETFL);
  fcntl(fd, F_SETFL, fl | O_NONBLOCK);
  int r = connect(fd, sa, len);
  // An interrupted connect goes on in the kernel, so EINTR is waited out like EINPROGRESS instead
  // of calling connect() again.
  if (r != 0 && errno != EINPROGRESS && errno != EINTR && errno != EAGAIN) {
    *why = errnoText("connect");
    return -1;
  }
  if (r != 0) {
    int w = waitFd(fd, POLLOUT, d);
    if (w == 0) {
      *why = "connect: timed out";
      return -1;
    }
    // Writable only means that the attempt has ended. SO_ERROR tells how: 0 is connected, anything
    // else is the reason it failed.
    int err = 0;
    socklen_t el = sizeof(err);
    if (w < 0 || getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &el) != 0 || err != 0) {
      // SO_ERROR delivers the error as a value, so it is copied to errno for errnoText. When
      // poll() or getsockopt() itself failed, err is still 0 and errno already holds the reason.
      errno = err ? err : errno;
      *why = errnoText("connect");
      return -1;
    }
  }
  fcntl(fd, F_SETFL, fl & ~O_NONBLOCK);
  return 0;
}

}  // namespace

int connectUnix(const std::string& path, Deadline d, std::string* why) {
  sockaddr_un sa{};
  sa.sun_family = AF_UNIX;
  // The >= keeps room for the NUL that the memcpy below copies along: with a 108-byte sun_path,
  // 107 characters fit and 108 are refused.
  if (path.size() >= sizeof(sa.sun_path)) {
    *why = "socket path too long: " + path;
    return -1;
  }
  memcpy(sa.sun_path, path.c_str(), path.size() + 1);
  int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    *why = errnoText("socket");
    return -1;
  }
  if (finishConnect(fd, reinterpret_cast<sockaddr*>(&sa), sizeof(sa), d, why) != 0) {
    *why = path + ": " + *why;
    ::close(fd);
    return -1;
  }
  return fd;
}

namespace {
// Binds fd to QV_SOURCE_ADDR when it is set (a numeric address), so that a
// host simulated on a loopback address connects from that address. False
// with *why when the address does not parse or cannot be bound.
bool bindSource(int fd, int family, std::string* why) {
  const char* src = getenv("QV_SOURCE_ADDR");
  if (src == nullptr || *src == '\0') return true;
  sockaddr_storage ss{};
  // len stays 0 until inet_pton accepts the text for this family, so it doubles as the mark of a
  // failed parse. An IPv4 source therefore fails for an IPv6 candidate, and connectTcp goes on to
  // the next one. The port stays 0, which lets the kernel choose it.
  socklen_t len = 0;
  if (family == AF_INET) {
    auto* a = reinterpret_cast<sockaddr_in*>(&ss);
    a->sin_family = AF_INET;
    if (inet_pton(AF_INET, src, &a->sin_addr) == 1) len = sizeof(*a);
  } else if (family == AF_INET6) {
    auto* a = reinterpret_cast<sockaddr_in6*>(&ss);
    a->sin6_family = AF_INET6;
    if (inet_pton(AF_INET6, src, &a->sin6_addr) == 1) len = sizeof(*a);
  }
  if (len == 0) {
    *why = std::string("QV_SOURCE_ADDR ") + src + " is not a numeric address of the contact's family";
    return false;
  }
  if (::bind(fd, reinterpret_cast<sockaddr*>(&ss), len) != 0) {
    *why = errnoText((std::string("bind to QV_SOURCE_ADDR ") + src).c_str());
    return false;
  }
  return true;
}

// The address text to connect to: host itself, or its address from the
// hosts file of a test process (cu.h); false when that file lacks it.
bool connectTarget(const std::string& host, std::string* target) {
  *target = host;
  in6_addr v6{};
  // An IPv6 literal needs no lookup and goes to getaddrinfo as it is.
  if (inet_pton(AF_INET6, host.c_str(), &v6) == 1) return true;
  in_addr a{};
  const int known = cu_hosts_file_address(host.c_str(), &a);
  if (known == 0) return false;
  char text[INET_ADDRSTRLEN];
  if (known == 1 && inet_ntop(AF_INET, &a, text, sizeof text) != nullptr) *target = text;
  return true;
}

}  // namespace

int connectTcp(const std::string& host, uint16_t port, Deadline d, std::string* why) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* res = nullptr;
  std::string service = std::to_string(port);
  std::string target;
  if (!connectTarget(host, &target)) {
    *why = host + ": " + gai_strerror(EAI_NONAME);
    return -1;
  }
  int g = getaddrinfo(target.c_str(), service.c_str(), &hints, &res);
  if (g != 0) {
    *why = host + ": " + gai_strerror(g);
    return -1;
  }
  // fd is -1 again after each failed attempt, so running off the end of the list returns -1 with
  // *why from the last address tried. The attempts share one deadline: an address that uses it up
  // leaves the later ones a poll() that does not wait.
  int fd = -1;
  for (addrinfo* ai = res; ai != nullptr; ai = ai->ai_next) {
    fd = socket(ai->ai_family, ai->ai_socktype | SOCK_CLOEXEC, ai->ai_protocol);
    if (fd < 0) {
      *why = errnoText("socket");
      continue;
    }
    if (!bindSource(fd, ai->ai_family, why)) {
      ::close(fd);
      fd = -1;
      continue;
    }
    if (finishConnect(fd, ai->ai_addr, ai->ai_addrlen, d, why) == 0) {
      int one = 1;
      // Without this, Nagle's algorithm could hold back a small frame until earlier data is
      // acknowledged. The result is ignored because the connection works either way.
      setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof(one));
      break;
    }
    *why = host + ":" + service + ": " + *why;
    ::close(fd);
    fd = -1;
  }
  freeaddrinfo(res);
  return fd;
}

bool splitHostPort(const std::string& text, uint16_t default_port, std::string* host, uint16_t* port) {
  std::string h = text, p;
  if (!text.empty() && text[0] == '[') {
    size_t close = text.find(']');
    if (close == std::string::npos) return false;
    // For "[::1]:700" the bracket closes at index 4, so the host is the 3 characters "::1" and the
    // port text is "700".
    h = text.substr(1, close - 1);
    if (close + 1 < text.size()) {
      if (text[close + 1] != ':') return false;
      p = text.substr(close + 2);
    }
  } else {
    size_t colon = text.find(':');
    if (colon != std::string::npos && text.find(':', colon + 1) == std::string::npos) {
      h = text.substr(0, colon);
      p = text.substr(colon + 1);
    }
  }
  if (h.empty()) return false;
  *host = h;
  *port = default_port;
  // "host:" is refused instead of getting the default port. The outputs are already written at
  // this point, so they mean nothing after a false return.
  if (!text.empty() && (text.back() == ':')) return false;
  if (!p.empty()) {
    char* end = nullptr;
    long v = strtol(p.c_str(), &end, 10);
    // strtol stops at the first character it cannot use, so "70x" fails on *end. A number too big
    // for long is clamped to its limit and fails the range check. Port 0 passes here, unlike in
    // tolvPort.
    if (*end != '\0' || v < 0 || v > 65535) return false;
    *port = static_cast<uint16_t>(v);
  }
  return true;
}

uint16_t tolvPort() {
  const char* e = getenv("QV_PORT");
  if (e == nullptr || *e == '\0') return 657;
  char* end = nullptr;
  long v = strtol(e, &end, 10);
  // A bad setting is not reported: "0", "70000" and "65x" all give 657.
  if (*end != '\0' || v <= 0 || v > 65535) return 657;
  return static_cast<uint16_t>(v);
}

std::string rootPath(const std::string& abs_path) { return qv_os::rootPath(abs_path); }

bool FrameBudget::take(size_t n, const std::string& peer, bool reserved) {
  std::lock_guard<std::mutex> lock(mutex_);
  const size_t floor = reserved ? 0 : reserve_;
  // Comparing n with left_ first keeps the subtraction from wrapping. With 100 bytes left and a
  // reserve of 30, an unreserved taker gets 70 but not 71, while a reserved one may take all 100.
  if (n > left_ || left_ - n < floor) return false;
  if (!peer.empty() && per_peer_ > 0) {
    size_t& held = held_[peer];
    if (n > per_peer_ - std::min(held, per_peer_)) {
      // The lookup above created an entry for a peer that held nothing. Dropping it on refusal
      // keeps the map to peers that really hold bytes.
      if (held == 0) held_.erase(peer);
      return false;
    }
    held += n;
  }
  left_ -= n;
  return true;
}

// n and peer must match an earlier take(). The peer's share is clamped at 0, but left_ is not
// checked against the starting size, so giving back too much would enlarge the budget for
// everyone.
void FrameBudget::give(size_t n, const std::string& peer) {
  std::lock_guard<std::mutex> lock(mutex_);
  left_ += n;
  if (peer.empty() || per_peer_ == 0) return;
  auto it = held_.find(peer);
  if (it == held_.end()) return;
  it->second -= std::min(it->second, n);
  if (it->second == 0) held_.erase(it);
}

// Counts a decode against the channel's budget: the first kFreeDecoded
// bytes are free, more is drawn in steps so that a big message does not
// take the budget's lock for every item.
class Channel::Meter : public wire::DecodeMeter {
 public:
  // A Meter lives for one decode, so every message starts with its free bytes anew.
  explicit Meter(Channel& ch) : DecodeMeter(kFreeDecoded), ch_(ch) {}

 private:
  // Raises limit_ by at least what used_ is over it: 10 bytes over draws a full 256 KiB, 300 KiB
  // over draws exactly 300 KiB. Each step is added to decoded_held_, so it is returned later even
  // when the decode fails halfway.
  bool more() override {
    constexpr size_t kStep = 256 * 1024;
    const size_t need = used_ - limit_;
    const size_t step = need > kStep ? need : kStep;
    if (!ch_.budget_->take(step, ch_.peer_key_, ch_.reserved_)) return false;
    ch_.decoded_held_ += step;
    limit_ += step;
    return true;
  }
  Channel& ch_;
};

Channel::~Channel() {
  if (budget_ && budget_held_ + decoded_held_ > 0) budget_->give(budget_held_ + decoded_held_, peer_key_);
  if (fd_ >= 0) ::close(fd_);
}

void Channel::setBounds(int frame_timeout_ms, std::shared_ptr<FrameBudget> budget) {
  frame_timeout_ms_ = frame_timeout_ms;
  budget_ = std::move(budget);
}

void Channel::setAccount(const std::string& peer_key, bool reserved) {
  if (budget_ && peer_key != peer_key_ && budget_held_ + decoded_held_ > 0) {
    // What is held moves to the new key: give back, take again (never
    // failing for a reserved taker with what was just returned).
    const size_t held = budget_held_ + decoded_held_;
    // This has to use the old key, so peer_key_ changes only after the move.
    budget_->give(held, peer_key_);
    if (!budget_->take(held, peer_key, true)) {
      // After a refusal nothing is held under either key. Counts left standing would make a later
      // give() return bytes that were never taken.
      budget_held_ = 0;
      decoded_held_ = 0;
    }
  }
  peer_key_ = peer_key;
  reserved_ = reserved;
}

void Channel::releaseDecoded() {
  if (budget_ && decoded_held_ > 0) budget_->give(decoded_held_, peer_key_);
  decoded_held_ = 0;
}

// Compares what the reader holds past the free bytes with what was drawn before, and moves only
// the difference. With 100 KiB buffered, 36 KiB is held; at 164 KiB another 64 KiB is taken; once
// the frame is split off and 10 KiB remain, all 100 KiB go back. A refusal leaves budget_held_ as
// it was.
bool Channel::settleBudget(std::string* why) {
  if (!budget_) return true;
  const size_t held = reader_.buffered();
  const size_t want = held > kFreeBytes ? held - kFreeBytes : 0;
  if (want < budget_held_) {
    budget_->give(budget_held_ - want, peer_key_);
    budget_held_ = want;
  } else if (want > budget_held_) {
    if (!budget_->take(want - budget_held_, peer_key_, reserved_)) {
      *why = "the memory for incoming frames is in use by other connections (" + std::to_string(held) +
             " bytes of a frame held)";
      return false;
    }
    budget_held_ = want;
  }
  return true;
}

void Channel::shutdown() {
  // The fd stays open until the destructor, so a thread still polling or sending on it wakes up
  // with an error and cannot hit a reused descriptor number.
  if (fd_ >= 0) ::shutdown(fd_, SHUT_RDWR);
}

bool Channel::send(const wire::Message& m, Deadline d) {
  std::string frame = wire::encodeFrame(m);
  // An empty frame never reaches the socket, so this false leaves the connection open, unlike a
  // false from sendFrame.
  if (frame.empty()) return false;
  return sendFrame(frame, d);
}

bool Channel::drainQueue(Deadline d, bool wait) {
  for (;;) {
    {
      // Held only around the non-blocking send and released before waitFd, so that queueFrame can
      // add frames while a sender waits for the peer.
      std::lock_guard<std::mutex> q(queue_mutex_);
      if (out_.empty()) return true;
      const std::string& f = out_.front().first;
      ssize_t n = qv_os::retryEintr(
          [&] { return ::send(fd_, f.data() + out_off_, f.size() - out_off_, MSG_NOSIGNAL | MSG_DONTWAIT); });
      if (n > 0) {
        // A partial write is remembered here, and whichever thread drains next goes on from that
        // byte, so the stream never has a gap or a repeat.
        out_off_ += static_cast<size_t>(n);
        if (out_off_ == f.size()) {
          // A bounded frame counts in full until its last byte is written, which matches the full
          // size added in queueFrame.
          if (out_.front().second) out_bytes_ -= f.size();
          out_.pop_front();
          out_off_ = 0;
        }
        continue;
      }
      if (n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK)) {
        ::shutdown(fd_, SHUT_RDWR);
        return false;
      }
    }
    if (!wait) return true;
    if (waitFd(fd_, POLLOUT, d) != 1) {
      ::shutdown(fd_, SHUT_RDWR);
      return false;
    }
  }
}

bool Channel::queueFrame(std::string frame, size_t max_queued) {
  {
    std::lock_guard<std::mutex> q(queue_mutex_);
    const bool bounded = max_queued != kUnbounded;
    // With 900 bounded bytes queued and a bound of 1000, a frame of 100 is queued and one of 101
    // is refused.
    if (bounded && out_bytes_ + frame.size() > max_queued) return false;
    if (bounded) out_bytes_ += frame.size();
    out_.emplace_back(std::move(frame), bounded);
  }
  // Runs after the block above has released queue_mutex_, because flush() takes that lock itself.
  // Its answer is dropped: true from queueFrame means queued, not written.
  flush();
  return true;
}

bool Channel::flush() {
  // Only tries the lock, because a sendFrame holding it may be waiting for a slow peer. The lock
  // order is send_mutex_ before queue_mutex_, as in sendFrame, and reversing it anywhere could
  // deadlock.
  std::unique_lock<std::mutex> lock(send_mutex_, std::try_to_lock);
  if (lock.owns_lock()) drainQueue(Deadline::max(), false);
  std::lock_guard<std::mutex> q(queue_mutex_);
  return out_.empty();
}

bool Channel::sendFrame(const std::string& frame, Deadline d) {
  std::lock_guard<std::mutex> lock(send_mutex_);
  // The front of the queue may be half written, so it has to be finished before a byte of this
  // frame goes out. send_mutex_ stays held throughout, which keeps frames of different threads
  // from mixing.
  if (!drainQueue(d, true)) return false;
  size_t off = 0;
  while (off < frame.size()) {
    ssize_t n = qv_os::retryEintr(
        [&] { return ::send(fd_, frame.data() + off, frame.size() - off, MSG_NOSIGNAL | MSG_DONTWAIT); });
    if (n > 0) {
      off += static_cast<size_t>(n);
      continue;
    }
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      if (waitFd(fd_, POLLOUT, d) == 1) continue;
    }
    // Broken, or the deadline passed mid-frame: the stream cannot be resumed.
    ::shutdown(fd_, SHUT_RDWR);
    return false;
  }
  return true;
}

bool Channel::hasBuffered() {
  if (has_pending_) return true;
  std::string why;
  auto st = reader_.next(&pending_, &why);
  if (st == wire::FrameReader::Status::Frame) {
    has_pending_ = true;
    return true;
  }
  // A bad frame also answers true, so that the caller goes on to read(), which reports errors; the
  // reason found here is dropped.
  return st == wire::FrameReader::Status::Bad;
}

ReadStatus Channel::pump(std::string* why) {
  for (;;) {
    if (has_pending_) return ReadStatus::Ok;
    auto st = reader_.next(&pending_, why);
    if (st == wire::FrameReader::Status::Bad) return ReadStatus::Bad;
    if (st == wire::FrameReader::Status::Frame) {
      has_pending_ = true;
      frame_started_ = Clock::now();  // bytes left over start the next frame's clock
      return ReadStatus::Ok;
    }
    // Checked before recv, so a late frame is refused even if its remaining bytes already wait in
    // the socket.
    if (reader_.buffered() > 0 && frame_timeout_ms_ > 0 &&
        Clock::now() >= frame_started_ + std::chrono::milliseconds(frame_timeout_ms_)) {
      *why = "a frame was not completed within " + std::to_string(frame_timeout_ms_) + " ms";
      return ReadStatus::Bad;
    }
    char buf[65536];
    ssize_t n = qv_os::retryEintr([&] { return ::recv(fd_, buf, sizeof(buf), MSG_DONTWAIT); });
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return ReadStatus::Timeout;
    if (n <= 0) {
      *why = n == 0 ? "connection closed by peer" : errnoText("recv");
      return ReadStatus::Closed;
    }
    // Only the first bytes of a frame start its clock. Restarting it on every recv would let a
    // peer hold a frame open by trickling bytes.
    if (reader_.buffered() == 0) frame_started_ = Clock::now();
    reader_.feed(buf, static_cast<size_t>(n));
    if (!settleBudget(why)) return ReadStatus::Bad;
  }
}

ReadStatus Channel::read(wire::Message* m, Deadline d, std::string* why) {
  // The caller is done with the message read before: its budget returns.
  releaseDecoded();
  for (;;) {
    if (!has_pending_) {
      auto st = reader_.next(&pending_, why);
      if (st == wire::FrameReader::Status::Bad) return ReadStatus::Bad;
      has_pending_ = (st == wire::FrameReader::Status::Frame);
      // Bytes left over start the next frame's clock now.
      if (has_pending_) frame_started_ = Clock::now();
    }
    if (has_pending_) {
      has_pending_ = false;
      bool ok;
      if (budget_ && decode_metered_) {
        Meter meter(*this);
        ok = wire::decodePayload(pending_.data(), pending_.size(), m, why, &meter);
      } else {
        ok = wire::decodePayload(pending_.data(), pending_.size(), m, why);
      }
      if (pending_.capacity() > kFreeBytes) std::string().swap(pending_);  // no idle copy of a big frame
      // The frame has left the reader, so its share of the budget can go back. Settling comes
      // first in the condition so that it also happens after a failed decode.
      if (!settleBudget(why) || !ok) return ReadStatus::Bad;
      return ReadStatus::Ok;
    }
    Deadline wait_until = d;
    const bool partial = reader_.buffered() > 0;
    if (partial && frame_timeout_ms_ > 0) {
      Deadline frame_end = frame_started_ + std::chrono::milliseconds(frame_timeout_ms_);
      if (frame_end < wait_until) wait_until = frame_end;
    }
    int w = waitFd(fd_, POLLIN, wait_until);
    // wait_until differs from d only when the frame's own deadline comes first. With d 5 s away
    // and a 3000 ms frame begun 1 s ago, the wait ends in 2 s and answers Bad. When d runs out
    // instead, Timeout keeps the partial frame for the next read.
    if (w == 0 && wait_until != d) {
      *why = "a frame was not completed within " + std::to_string(frame_timeout_ms_) + " ms";
      return ReadStatus::Bad;
    }
    if (w == 0) return ReadStatus::Timeout;
    if (w < 0) {
      *why = errnoText("poll");
      return ReadStatus::Closed;
    }
    char buf[65536];
    ssize_t n = qv_os::retryEintr([&] { return ::recv(fd_, buf, sizeof(buf), MSG_DONTWAIT); });
    // poll() can report data that recv then does not find, so this waits again under the same
    // deadlines.
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) continue;
    if (n <= 0) {
      *why = n == 0 ? "connection closed by peer" : errnoText("recv");
      return ReadStatus::Closed;
    }
    if (reader_.buffered() == 0) frame_started_ = Clock::now();
    reader_.feed(buf, static_cast<size_t>(n));
    if (!settleBudget(why)) return ReadStatus::Bad;
  }
}

}  // namespace tolv::io
