// The session gate; see gate.h.
// Thread-safety: see gate.h.
#include "gate.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "sim_trace.h"

namespace mgmtsim {

namespace {

// Accepts TCP clients and relays each one to a target port, applying the configured fault to the
// sessions it selects. listen() must succeed before start(), whose thread runs acceptLoop(); that
// loop numbers connections from 0 and gives each a thread in serve(), which connects to the target
// and stays in relay() until one side ends. Sockets in use are kept in _open so that stop() can
// shut them down. The byte stop() writes to _wake is not read by anyone, so it ends the polls of
// all threads, not just one.
bool resolve(const std::string& address, uint16_t port, sockaddr_storage* ss, socklen_t* len) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_NUMERICHOST | AI_NUMERICSERV;
  addrinfo* res = nullptr;
  if (getaddrinfo(address.c_str(), std::to_string(port).c_str(), &hints, &res) != 0 || res == nullptr)
    return false;
  std::memcpy(ss, res->ai_addr, res->ai_addrlen);
  *len = res->ai_addrlen;
  freeaddrinfo(res);
  return true;
}

// Counts the frames (4-byte big-endian length, then the payload) of one
// direction of a session, to pass on only the first `limit` of them.
class FrameCut {
 public:
  explicit FrameCut(uint32_t limit) : _limit(limit) {}
  // How many of the n bytes at p belong to the first `limit` frames; cut()
  // turns true when a byte after them was seen.
  size_t passable(const unsigned char* p, size_t n) {
    // The state lives in members, so a header or payload split over several reads carries on. With
    // limit 1 and the bytes 00 00 00 02 41 42 00, the first four give length 2, the next two
    // complete the frame, and the seventh sets _cut, so 6 is returned.
    size_t i = 0;
    while (i < n) {
      if (_payloadLeft > 0) {
        const size_t take = std::min<uint64_t>(_payloadLeft, n - i);
        i += take;
        _payloadLeft -= take;
        if (_payloadLeft == 0) ++_frames;
        continue;
      }
      // Tested only where a header would begin: a frame already started passes whole, and a client
      // that sends exactly _limit frames is not cut.
      if (_headerGot == 0 && _frames >= _limit) {
        _cut = true;
        break;
      }
      _length = (_length << 8) | p[i++];
      if (++_headerGot == 4) {
        _payloadLeft = _length;
        _length = 0;
        _headerGot = 0;
        // An empty frame never reaches the payload branch above, so it is counted here.
        if (_payloadLeft == 0) ++_frames;
      }
    }
    return i;
  }
  bool cut() const { return _cut; }

 private:
  uint32_t _limit;
  uint64_t _frames = 0;
  uint64_t _payloadLeft = 0;
  uint32_t _length = 0;
  int _headerGot = 0;
  bool _cut = false;
};

bool writeAll(int fd, const char* p, size_t n) {
  while (n > 0) {
    // MSG_NOSIGNAL turns a write to a closed peer into an error return instead of a SIGPIPE.
    // send() may take only part of the data, hence the loop.
    ssize_t w = ::send(fd, p, n, MSG_NOSIGNAL);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) return false;
    p += w;
    n -= static_cast<size_t>(w);
  }
  return true;
}

}  // namespace

uint16_t freePortOn(const std::string& address) {
  sockaddr_storage ss{};
  socklen_t len = 0;
  if (!resolve(address, 0, &ss, &len)) return 0;
  int fd = ::socket(ss.ss_family, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return 0;
  uint16_t port = 0;
  // Binding to port 0 makes the kernel choose a port, which getsockname() then reads back. The
  // socket is closed before returning so that another process can bind the port.
  if (::bind(fd, reinterpret_cast<sockaddr*>(&ss), len) == 0 &&
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&ss), &len) == 0) {
    port = ntohs(ss.ss_family == AF_INET ? reinterpret_cast<sockaddr_in*>(&ss)->sin_port
                                         : reinterpret_cast<sockaddr_in6*>(&ss)->sin6_port);
  }
  ::close(fd);
  return port;
}

bool SessionGate::listen(const std::string& address, uint16_t port, std::string* why) {
  sockaddr_storage ss{};
  socklen_t len = 0;
  if (!resolve(address, port, &ss, &len)) {
    *why = "bad address " + address;
    return false;
  }
  int fd = ::socket(ss.ss_family, SOCK_STREAM | SOCK_CLOEXEC, 0);
  int one = 1;
  // Lets a restarted server bind while old connections on the port are still in TIME_WAIT.
  if (fd >= 0) ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof(one));
  if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&ss), len) != 0 || ::listen(fd, 128) != 0) {
    *why = "cannot listen on " + address + ":" + std::to_string(port) + ": " + std::strerror(errno);
    if (fd >= 0) ::close(fd);
    return false;
  }
  if (::pipe2(_wake, O_CLOEXEC) != 0) {
    *why = std::string("pipe: ") + std::strerror(errno);
    ::close(fd);
    return false;
  }
  // Set last, because stop() takes a negative _listenFd to mean there is nothing to end; the
  // failure paths above therefore close fd themselves.
  _listenFd = fd;
  return true;
}

void SessionGate::start(const std::string& address, uint16_t target_port) {
  _address = address;
  _targetPort = target_port;
  // Address and port are stored before the thread exists, so the session threads can read them
  // without the lock.
  _acceptThread = std::thread([this] { acceptLoop(); });
}

// A descriptor must be removed here before it is closed. Otherwise its number could be reused and
// stop() would shut down an unrelated one.
void SessionGate::track(int fd, bool add) {
  std::lock_guard<std::mutex> g(_mutex);
  if (add) {
    _open.push_back(fd);
  } else {
    _open.erase(std::remove(_open.begin(), _open.end(), fd), _open.end());
  }
}

void SessionGate::acceptLoop() {
  uint64_t n = 0;
  while (!_stopping.load()) {
    pollfd fds[2] = {{_listenFd, POLLIN, 0}, {_wake[0], POLLIN, 0}};
    int r = ::poll(fds, 2, -1);
    if (r < 0 && errno == EINTR) continue;
    if (r < 0 || (fds[1].revents & POLLIN)) break;
    if (!(fds[0].revents & POLLIN)) continue;
    int c = ::accept4(_listenFd, nullptr, nullptr, SOCK_CLOEXEC);
    if (c < 0) continue;
    uint64_t session = n++;
    // Called before the lock below is taken, since track() locks the same non-recursive mutex.
    track(c, true);
    std::lock_guard<std::mutex> g(_mutex);
    // connections that ended are joined here, so threads do not pile up
    for (auto it = _threads.begin(); it != _threads.end();) {
      // The flag is set as the thread's last step, so this join hardly waits and the accept loop
      // is not held up by a live session.
      if (it->done->load()) {
        it->thread.join();
        it = _threads.erase(it);
      } else {
        ++it;
      }
    }
    // Shared by the thread and its Conn, so the flag stays at one address when the vector moves
    // its entries.
    auto done = std::make_shared<std::atomic<bool>>(false);
    _threads.push_back(Conn{std::thread([this, c, session, done] {
                              serve(c, session);
                              done->store(true);
                            }),
                            done});
  }
}

void SessionGate::serve(int client, uint64_t n) {
  if (_fault.selects(n)) {
    switch (_fault.mode) {
      case SessionMode::Close:
        SIM_INFO("session %llu: closed at once", static_cast<unsigned long long>(n));
        track(client, false);
        ::close(client);
        return;
      case SessionMode::Hang: {
        SIM_INFO("session %llu: left unanswered", static_cast<unsigned long long>(n));
        // read and drop until the client leaves or mgmt-sim stops
        char buf[4096];
        for (;;) {
          pollfd fds[2] = {{client, POLLIN, 0}, {_wake[0], POLLIN, 0}};
          int r = ::poll(fds, 2, -1);
          if (r < 0 && errno == EINTR) continue;
          if (r < 0 || (fds[1].revents & POLLIN)) break;
          ssize_t got = ::recv(client, buf, sizeof(buf), 0);
          if (got <= 0 && !(got < 0 && errno == EINTR)) break;
        }
        track(client, false);
        ::close(client);
        return;
      }
      case SessionMode::Delay:
        SIM_INFO("session %llu: handed to tolvd after %u ms", static_cast<unsigned long long>(n),
                 _fault.delay_ms);
        // A false return ends the session without contacting the target.
        if (!_stop->sleepFor(_fault.delay_ms)) {
          track(client, false);
          ::close(client);
          return;
        }
        break;
      case SessionMode::Cut:
        SIM_INFO("session %llu: cut after %u frames of the client", static_cast<unsigned long long>(n),
                 _fault.frames);
        // Nothing is done yet; the frame limit is handed to relay() below.
        break;
      case SessionMode::None:
        break;
    }
  }
  sockaddr_storage ss{};
  socklen_t len = 0;
  int server = -1;
  if (resolve(_address, _targetPort, &ss, &len)) {
    server = ::socket(ss.ss_family, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (server >= 0 && ::connect(server, reinterpret_cast<sockaddr*>(&ss), len) != 0) {
      ::close(server);
      server = -1;
    }
  }
  if (server < 0) {
    SIM_ERR("session %llu: tolvd does not answer on port %u", static_cast<unsigned long long>(n),
            _targetPort);
    track(client, false);
    ::close(client);
    return;
  }
  // Turns off Nagle's algorithm on both sides, so small frames are not held back on their way
  // through.
  int one = 1;
  ::setsockopt(server, IPPROTO_TCP, TCP_NODELAY, &one, sizeof(one));
  ::setsockopt(client, IPPROTO_TCP, TCP_NODELAY, &one, sizeof(one));
  // If stop() has already walked _open by now, the unread wake byte still ends relay() at its
  // first poll.
  track(server, true);
  // A cutAfter of 0 means no limit, so frames are not counted for the other modes.
  relay(client, server, _fault.selects(n) && _fault.mode == SessionMode::Cut ? _fault.frames : 0);
  track(client, false);
  track(server, false);
  ::close(client);
  ::close(server);
}

void SessionGate::relay(int client, int server, uint32_t cutAfter) {
  char buf[65536];
  FrameCut fromClient(cutAfter);
  for (;;) {
    pollfd fds[3] = {{client, POLLIN, 0}, {server, POLLIN, 0}, {_wake[0], POLLIN, 0}};
    int r = ::poll(fds, 3, -1);
    if (r < 0 && errno == EINTR) continue;
    if (r < 0 || (fds[2].revents & POLLIN)) return;
    for (int i = 0; i < 2; ++i) {
      // POLLHUP and POLLERR are included so that recv() reports the end or the error. Either side
      // ending stops both directions.
      if (!(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
      ssize_t got = ::recv(fds[i].fd, buf, sizeof(buf), 0);
      if (got < 0 && errno == EINTR) continue;
      if (got <= 0) return;
      size_t pass = static_cast<size_t>(got);
      if (i == 0 && cutAfter > 0) pass = fromClient.passable(reinterpret_cast<unsigned char*>(buf), pass);
      // The allowed bytes go out before the cut is tested, so the last permitted frame arrives
      // whole. When pass is 0, nothing is sent.
      if (!writeAll(fds[1 - i].fd, buf, pass)) return;
      if (fromClient.cut()) {
        SIM_INFO("session cut: the client sent more than %u frames", cutAfter);
        return;
      }
    }
  }
}

void SessionGate::stop() {
  // The exchange lets only the first call through, so the destructor may call stop() again.
  if (_listenFd < 0 || _stopping.exchange(true)) return;
  char c = 0;
  if (::write(_wake[1], &c, 1) < 0) {
    // the pipe cannot be full or closed here; shut the sockets down anyway
  }
  {
    std::lock_guard<std::mutex> g(_mutex);
    // Shut down but not closed: this wakes a thread blocked in send() or recv(), while serve()
    // remains the one that closes the descriptor.
    for (int fd : _open) ::shutdown(fd, SHUT_RDWR);
  }
  // Joined before the swap below, so no session thread can be added after the list is taken.
  if (_acceptThread.joinable()) _acceptThread.join();
  std::vector<Conn> threads;
  {
    std::lock_guard<std::mutex> g(_mutex);
    threads.swap(_threads);
  }
  // Joined without the mutex, because serve() needs it in track() to finish.
  for (auto& t : threads) t.thread.join();
  ::close(_listenFd);
  ::close(_wake[0]);
  ::close(_wake[1]);
}

}  // namespace mgmtsim
