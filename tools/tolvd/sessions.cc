// Admission of sessions by kind and peer, their deadlines, and the writing
// of queued event frames, on one housekeeping thread.
// Thread-safety: see sessions.h.
#include "sessions.h"

#include <poll.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>

#include "qv_os.h"

namespace tolvd {

using Clock = std::chrono::steady_clock;

struct SessionTable::Slot {
  PeerKind peer;
  std::weak_ptr<tolv::io::Channel> channel;
  bool started = false;
  bool busy = false;
  size_t subscriptions = 0;
  bool released = false;
  Clock::time_point start_deadline;
  Clock::time_point idle_since;
};

namespace {

// A whole-number setting of at least min, def when unset or malformed.
size_t envSize(const char* name, size_t def, size_t min) {
  const char* e = getenv(name);
  if (e == nullptr || *e == '\0') return def;
  char* end = nullptr;
  long long v = strtoll(e, &end, 10);
  if (*end != '\0' || v < static_cast<long long>(min)) return def;
  return static_cast<size_t>(v);
}

constexpr int kSweepMs = 500;  // the longest wait between deadline checks

}  // namespace

SessionLimits SessionLimits::fromEnv() {
  SessionLimits l;
  l.max_sessions = envSize("QV_TOLVD_MAX_SESSIONS", l.max_sessions, 1);
  l.local_reserve = envSize("QV_TOLVD_LOCAL_SESSIONS", std::min(l.local_reserve, l.max_sessions / 2), 0);
  l.local_reserve = std::min(l.local_reserve, l.max_sessions);
  l.max_starting = envSize("QV_TOLVD_START_SESSIONS", l.max_starting, 1);
  l.per_peer = envSize("QV_TOLVD_PEER_SESSIONS", l.per_peer, 1);
  l.start_timeout_ms =
      static_cast<int>(envSize("QV_TOLVD_START_TIMEOUT", l.start_timeout_ms / 1000, 1) * 1000);
  l.idle_timeout_ms = static_cast<int>(envSize("QV_TOLVD_IDLE_TIMEOUT", l.idle_timeout_ms / 1000, 1) * 1000);
  return l;
}

SessionTable::SessionTable(const SessionLimits& limits) : limits_(limits) {
  wake_fd_ = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  epoll_fd_ = epoll_create1(EPOLL_CLOEXEC);
  thread_ = std::thread([this] { housekeep(); });
}

SessionTable::~SessionTable() {
  stop();
  if (wake_fd_ >= 0) close(wake_fd_);
  if (epoll_fd_ >= 0) close(epoll_fd_);
}

void SessionTable::onTick(std::function<void()> tick) {
  qv::MutexLock lock(mutex_);
  tick_ = std::move(tick);
}

bool SessionTable::arm(uint64_t id, Input& in) {
  auto ch = in.channel.lock();
  if (!ch) return false;
  // Only the thread that has the input's reads arms it, so partial() is
  // safe to ask here.
  const bool loop = in.pool == nullptr || in.pool->epollFd() < 0 || ch->partial();
  const int target = loop ? epoll_fd_ : in.pool->epollFd();
  epoll_event ev{};
  ev.events = EPOLLIN | EPOLLRDHUP | EPOLLONESHOT;
  ev.data.u64 = id;
  const int fd = ch->fd();
  auto reg = registered_.find(fd);
  int rc = -1;
  if (reg != registered_.end() && reg->second == target) {
    rc = epoll_ctl(target, EPOLL_CTL_MOD, fd, &ev);
  } else if (reg != registered_.end()) {
    epoll_ctl(reg->second, EPOLL_CTL_DEL, fd, nullptr);  // fails when stale: nothing to take out
  }
  if (rc != 0) rc = epoll_ctl(target, EPOLL_CTL_ADD, fd, &ev);
  if (rc != 0 && errno == EEXIST) rc = epoll_ctl(target, EPOLL_CTL_MOD, fd, &ev);
  if (rc != 0) {
    if (reg != registered_.end()) registered_.erase(reg);
    return false;
  }
  registered_[fd] = target;
  in.armed = true;
  in.on_loop = loop;
  return true;
}

void SessionTable::watchInput(const std::shared_ptr<tolv::io::Channel>& ch, Ready ready, WorkerPool* pool) {
  // A peer with answers still queued is read again once it took them (the
  // loop then resumes it); frames that arrived with earlier ones are not
  // announced by the socket, so they are handed on at once.
  const bool written = ch->flush();
  if (written && ch->hasBuffered()) {
    ready(tolv::io::ReadStatus::Ok, "");
    return;
  }
  Ready refused;  // set when the connection cannot be watched
  {
    qv::MutexLock lock(mutex_);
    const uint64_t id = next_input_++;
    Input& in = inputs_[id];
    in.channel = ch;
    in.ready = std::move(ready);
    in.pool = pool;
    if (written && !arm(id, in)) {
      refused = std::move(in.ready);
      inputs_.erase(id);
    }
  }
  if (refused) {
    refused(tolv::io::ReadStatus::Closed, "the connection cannot be watched");
    return;
  }
  // An armed input wakes its reader through its epoll set; one waiting for
  // its output is polled by the loop, which must learn of it.
  if (!written) wake();
}

void SessionTable::resumeInput(uint64_t id) {
  std::shared_ptr<tolv::io::Channel> ch;
  {
    qv::MutexLock lock(mutex_);
    auto it = inputs_.find(id);
    if (it == inputs_.end()) return;
    ch = it->second.channel.lock();
  }
  // Frames that arrived with earlier ones are not announced by the socket.
  if (ch && ch->hasBuffered()) {
    finishInput(id, tolv::io::ReadStatus::Ok, "");
    return;
  }
  bool armed = false;
  {
    qv::MutexLock lock(mutex_);
    auto it = inputs_.find(id);
    if (it == inputs_.end()) return;
    armed = arm(id, it->second);
  }
  if (!armed) finishInput(id, tolv::io::ReadStatus::Closed, "the connection cannot be watched");
}

void SessionTable::finishInput(uint64_t id, tolv::io::ReadStatus st, const std::string& why) {
  Ready ready;
  {
    qv::MutexLock lock(mutex_);
    auto it = inputs_.find(id);
    if (it == inputs_.end()) return;
    // The socket stays in its epoll set, disarmed (its event was taken), for
    // its next frame; one still armed reports to an input that is gone.
    ready = std::move(it->second.ready);
    inputs_.erase(it);
  }
  if (ready) ready(st, why);
}

void SessionTable::readInput(uint64_t id, const std::shared_ptr<tolv::io::Channel>& ch) {
  std::string why;
  const tolv::io::ReadStatus st = ch->pump(&why);
  if (st != tolv::io::ReadStatus::Timeout) {
    finishInput(id, st, why);
    return;
  }
  bool rearmed = true;
  {
    qv::MutexLock lock(mutex_);
    auto it = inputs_.find(id);
    rearmed = it == inputs_.end() || arm(id, it->second);
  }
  if (!rearmed) finishInput(id, tolv::io::ReadStatus::Closed, "the connection cannot be watched");
}

void SessionTable::poolInput(uint64_t id) {
  std::shared_ptr<tolv::io::Channel> ch;
  {
    qv::MutexLock lock(mutex_);
    auto it = inputs_.find(id);
    if (it == inputs_.end()) return;  // a report for an input that ended
    ch = it->second.channel.lock();
    if (!ch) {
      inputs_.erase(it);
      return;
    }
  }
  readInput(id, ch);
}

void SessionTable::readInputs() {
  epoll_event evs[64];
  const int n = epoll_wait(epoll_fd_, evs, 64, 0);
  for (int i = 0; i < n; ++i) {
    const uint64_t id = evs[i].data.u64;
    std::shared_ptr<tolv::io::Channel> ch;
    {
      qv::MutexLock lock(mutex_);
      auto it = inputs_.find(id);
      if (it == inputs_.end()) continue;
      ch = it->second.channel.lock();
      if (!ch) {
        inputs_.erase(it);
        continue;
      }
    }
    readInput(id, ch);
  }
}

void SessionTable::checkPartial() {
  std::vector<std::pair<uint64_t, std::shared_ptr<tolv::io::Channel>>> partial;
  {
    qv::MutexLock lock(mutex_);
    // Only the loop reads inputs armed in its set; the others are a
    // worker's to read, and hold no partial frame while armed.
    for (const auto& [id, in] : inputs_) {
      if (!in.armed || !in.on_loop) continue;
      if (auto ch = in.channel.lock(); ch && ch->partial()) partial.emplace_back(id, std::move(ch));
    }
  }
  for (const auto& [id, ch] : partial) {
    std::string why;
    const tolv::io::ReadStatus st = ch->pump(&why);
    if (st != tolv::io::ReadStatus::Timeout) finishInput(id, st, why);
  }
}

void SessionTable::stop() {
  {
    qv::MutexLock lock(mutex_);
    stopping_ = true;
  }
  wake();
  if (thread_.joinable() && thread_.get_id() != std::this_thread::get_id()) thread_.join();
}

void SessionTable::wake() {
  uint64_t one = 1;
  ssize_t n = write(wake_fd_, &one, sizeof(one));
  (void)n;  // a full counter already wakes the thread
}

std::shared_ptr<SessionTable::Slot> SessionTable::admit(const PeerKind& peer,
                                                        const std::shared_ptr<tolv::io::Channel>& ch,
                                                        std::string* why, bool* at_cap) {
  qv::MutexLock lock(mutex_);
  const size_t all = slots_.size();
  *at_cap = true;
  if (all >= limits_.max_sessions) {
    *why = "tolvd serves at most " + std::to_string(limits_.max_sessions) +
           " sessions at once (QV_TOLVD_MAX_SESSIONS)";
    return nullptr;
  }
  if (!peer.local) {
    const size_t remote_cap = limits_.max_sessions - limits_.local_reserve;
    if (remote_ >= remote_cap) {
      *why = "tolvd serves at most " + std::to_string(remote_cap) + " remote sessions at once (" +
             std::to_string(limits_.local_reserve) + " of its " + std::to_string(limits_.max_sessions) +
             " sessions are kept for local administration, QV_TOLVD_LOCAL_SESSIONS)";
      return nullptr;
    }
    *at_cap = false;
    if (starting_ >= limits_.max_starting) {
      *why = "tolvd holds at most " + std::to_string(limits_.max_starting) +
             " remote sessions that are still starting (QV_TOLVD_START_SESSIONS)";
      return nullptr;
    }
  }
  *at_cap = false;
  if (peer.bounded) {
    auto it = per_peer_.find(peer.key);
    if (it != per_peer_.end() && it->second >= limits_.per_peer) {
      *why = "tolvd serves at most " + std::to_string(limits_.per_peer) + " sessions of " + peer.key +
             " at once (QV_TOLVD_PEER_SESSIONS)";
      return nullptr;
    }
    ++per_peer_[peer.key];
  }
  auto s = std::make_shared<Slot>();
  s->peer = peer;
  s->channel = ch;
  const auto now = Clock::now();
  s->start_deadline = now + std::chrono::milliseconds(limits_.start_timeout_ms);
  s->idle_since = now;
  if (!peer.local) {
    ++remote_;
    ++starting_;
  }
  slots_.push_back(s);
  return s;
}

void SessionTable::started(Slot& s) {
  qv::MutexLock lock(mutex_);
  if (s.started || s.released) return;
  s.started = true;
  if (!s.peer.local) --starting_;
}

void SessionTable::activity(Slot& s, bool busy, size_t subscriptions) {
  qv::MutexLock lock(mutex_);
  s.busy = busy;
  s.subscriptions = subscriptions;
  s.idle_since = Clock::now();
}

void SessionTable::release(Slot& s) {
  qv::MutexLock lock(mutex_);
  if (s.released) return;
  s.released = true;
  if (!s.peer.local) {
    --remote_;
    if (!s.started) --starting_;  // remote sessions only are counted
  }
  if (s.peer.bounded) {
    auto it = per_peer_.find(s.peer.key);
    if (it != per_peer_.end() && --it->second == 0) per_peer_.erase(it);
  }
  slots_.erase(std::remove_if(slots_.begin(), slots_.end(), [&](const auto& p) { return p.get() == &s; }),
               slots_.end());
}

void SessionTable::counts(size_t* all, size_t* remote, size_t* starting) {
  qv::MutexLock lock(mutex_);
  *all = slots_.size();
  *remote = remote_;
  *starting = starting_;
}

void SessionTable::watchOutput(const std::shared_ptr<tolv::io::Channel>& ch) {
  {
    qv::MutexLock lock(mutex_);
    for (const auto& w : output_)
      if (w.lock() == ch) return;
    output_.push_back(ch);
  }
  wake();
}

int SessionTable::expire() {
  std::vector<std::shared_ptr<tolv::io::Channel>> cut;
  const auto now = Clock::now();
  {
    qv::MutexLock lock(mutex_);
    for (const auto& s : slots_) {
      const bool late = !s->started && now >= s->start_deadline;
      const bool idle = !s->peer.local && s->started && !s->busy && s->subscriptions == 0 &&
                        now - s->idle_since >= std::chrono::milliseconds(limits_.idle_timeout_ms);
      if (!late && !idle) continue;
      if (auto ch = s->channel.lock()) cut.push_back(std::move(ch));
    }
  }
  // Shut down outside the lock; the session's own thread then ends it and
  // gives its place back.
  for (const auto& ch : cut) ch->shutdown();
  return kSweepMs;
}

void SessionTable::housekeep() {
  for (;;) {
    // Output to write: queued events, and the answers of sessions whose
    // next request is read once their peer took them.
    std::vector<std::shared_ptr<tolv::io::Channel>> out;
    std::vector<uint64_t> resume;  // inputs waiting for their output, by out index
    std::function<void()> tick;
    {
      qv::MutexLock lock(mutex_);
      if (stopping_) return;
      tick = tick_;
      for (const auto& w : output_)
        if (auto ch = w.lock()) {
          out.push_back(std::move(ch));
          resume.push_back(0);
        }
      for (const auto& [id, in] : inputs_)
        if (auto ch = in.channel.lock(); ch && !in.armed) {
          out.push_back(std::move(ch));
          resume.push_back(id);
        }
    }
    std::vector<pollfd> fds;
    fds.push_back({wake_fd_, POLLIN, 0});
    fds.push_back({epoll_fd_, POLLIN, 0});
    for (const auto& ch : out) fds.push_back({ch->fd(), POLLOUT, 0});
    int r = qv_os::retryEintr([&] { return poll(fds.data(), fds.size(), kSweepMs); });
    if (r > 0 && (fds[0].revents & POLLIN) != 0) {
      uint64_t n = 0;
      ssize_t got = read(wake_fd_, &n, sizeof(n));
      (void)got;
    }
    if (r > 0 && (fds[1].revents & POLLIN) != 0) readInputs();
    // Channels written empty (or broken) leave the watch list; a session
    // waiting for its output is read again.
    std::vector<tolv::io::Channel*> done, broken;
    for (size_t i = 0; i < out.size(); ++i) {
      const short ev = fds[i + 2].revents;
      const bool gone = (ev & (POLLERR | POLLHUP | POLLNVAL)) != 0;
      if (resume[i] != 0) {
        if (gone) {
          finishInput(resume[i], tolv::io::ReadStatus::Closed, "connection closed by peer");
        } else if (ev != 0 && out[i]->flush()) {
          resumeInput(resume[i]);
        }
        continue;
      }
      if (gone)
        broken.push_back(out[i].get());
      else if (ev != 0 && out[i]->flush())
        done.push_back(out[i].get());
    }
    {
      qv::MutexLock lock(mutex_);
      output_.erase(std::remove_if(output_.begin(), output_.end(),
                                   [&](const std::weak_ptr<tolv::io::Channel>& w) {
                                     auto ch = w.lock();
                                     if (!ch) return true;
                                     if (std::find(broken.begin(), broken.end(), ch.get()) != broken.end())
                                       return true;
                                     // Asked again under the lock, so that a frame queued
                                     // meanwhile keeps its channel watched.
                                     return std::find(done.begin(), done.end(), ch.get()) != done.end() &&
                                            ch->flush();
                                   }),
                    output_.end());
    }
    checkPartial();
    expire();
    if (tick) tick();
  }
}

}  // namespace tolvd
