// tolvd's client sessions from connect to end: admission (or a wait at the
// cap), the event loop's hand-over of each whole frame to a worker, the
// greeting, each request and its answer, and the end.
// Thread-safety: see server.h. A Session is used by one thread at a time:
// the loop while it waits for a frame, then the worker it is handed to (a
// request suspended for a manager's answer goes on on a worker of the same
// pool; the session waits for no frame meanwhile).
#include <sys/socket.h>
#include <unistd.h>

#include "lv.h"
#include "sec.h"
#include "server.h"
#include "subscriptions.h"

namespace tolvd {

using tolv::io::Channel;
using tolv::io::ReadStatus;
using tolv::wire::Kind;
using tolv::wire::Message;

struct Server::Session {
  std::shared_ptr<Channel> channel;
  std::shared_ptr<SessionTable::Slot> slot;
  std::string peer;
  bool greeted = false;
  ClientConn client;
};

namespace {

constexpr int kSendTimeoutMs = 10000;

// Steps running on this thread (0 or 1): a frame found while one runs is
// served by a later task, not by a nested step.
thread_local int tl_step_depth = 0;

// Before a remote session is authenticated its frames are a greeting and a
// proof (a few hundred bytes each): anything longer is refused.
constexpr uint32_t kPreAuthFrame = 16 * 1024;

// The address of a "host:port" peer name (the port changes per connection).
std::string peerAddress(const std::string& peer) {
  size_t colon = peer.rfind(':');
  return colon == std::string::npos ? peer : peer.substr(0, colon);
}

// How admission counts the peer of fd: remote by address; local by user,
// root and tolvd's own user being the node's administration, never bounded
// per peer.
PeerKind peerKindOf(int fd, const std::string& peer) {
  PeerKind k;
  if (peer != "local") {
    k.key = peerAddress(peer);
    return k;
  }
  k.local = true;
  ucred cred{};
  socklen_t cl = sizeof(cred);
  if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &cl) != 0) {
    k.key = "uid ?";
    return k;
  }
  k.key = "uid " + std::to_string(cred.uid);
  k.bounded = cred.uid != 0 && cred.uid != geteuid();
  return k;
}

// Tells a peer past a session bound so, without a thread: the answer fits
// the fresh socket's buffer, and the write side is shut so that the peer
// reads it and then the end. The fd is closed later (see closing_).
void refuseSession(int fd, const std::string& peer, const std::string& why) {
  TD_ERR("connection from %s refused: %s", peer.c_str(), why.c_str());
  Message no;
  no.kind = Kind::Refused;
  no.error = makeError(TOLV_EBUSY, why + "; try again later");
  std::string frame = tolv::wire::encodeFrame(no);
  ssize_t n = ::send(fd, frame.data(), frame.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
  (void)n;  // a peer that cannot take it learns from the closed connection
  ::shutdown(fd, SHUT_WR);
}

// Refused connections kept open at most this long, and this many, so that
// the peer can send its greeting and read the refusal before the close.
constexpr auto kRefusedLinger = std::chrono::seconds(2);
constexpr size_t kMaxRefusedOpen = 64;

void refuseGreeting(Channel& ch, const std::string& peer, int32_t errnum, const std::string& why) {
  TD_ERR("session from %s refused: %s", peer.c_str(), why.c_str());
  Message no;
  no.kind = Kind::Refused;
  no.error = makeError(errnum, why);
  ch.send(no, tolv::io::deadlineIn(kSendTimeoutMs));
}

}  // namespace

void Server::accept(int fd, const std::string& peer) {
  qv::MutexLock lock(threads_mutex_);
  if (stopping_) {
    ::close(fd);
    return;
  }
  // Threads of ended managers are joined here, so their stacks do not pile
  // up in a daemon that sees many managers come and go.
  for (auto it = workers_.begin(); it != workers_.end();) {
    if (it->done->load()) {
      it->thread.join();
      it = workers_.erase(it);
    } else {
      ++it;
    }
  }
  const auto now = std::chrono::steady_clock::now();
  while (!closing_.empty() &&
         (closing_.size() >= kMaxRefusedOpen || now - closing_.front().second > kRefusedLinger)) {
    ::close(closing_.front().first);
    closing_.pop_front();
  }
  const PeerKind kind = peerKindOf(fd, peer);
  auto ch = std::make_shared<Channel>(fd);
  ch->setBounds(frame_timeout_ms_, frame_budget_);
  // A remote peer draws from the unreserved frame memory, under its
  // address, with short frames, until it has proved who it is.
  ch->setAccount(kind.bounded ? kind.key : std::string(), kind.local);
  if (!kind.local) ch->setMaxFrame(kPreAuthFrame);
  std::string why;
  bool at_cap = false;
  std::shared_ptr<SessionTable::Slot> slot = sessions_->admit(kind, ch, &why, &at_cap);
  if (slot) {
    start(ch, peer, slot);
    return;
  }
  // At the cap a place may free soon: the connection waits a short while.
  if (at_cap && waiting_.size() < wait_queue_) {
    waiting_.push_back({ch, peer, kind, why, now + std::chrono::milliseconds(wait_ms_)});
    return;
  }
  refuse(ch->release(), peer, why);
}

void Server::refuse(int fd, const std::string& peer, const std::string& why) {
  refuseSession(fd, peer, why);
  closing_.emplace_back(fd, std::chrono::steady_clock::now());
}

void Server::admitWaiting() {
  qv::MutexLock lock(threads_mutex_);
  for (auto it = waiting_.begin(); it != waiting_.end();) {
    std::string why;
    bool at_cap = false;
    auto slot = sessions_->admit(it->kind, it->channel, &why, &at_cap);
    if (!slot && at_cap) {
      ++it;
      continue;
    }
    if (slot)
      start(it->channel, it->peer, slot);
    else
      refuse(it->channel->release(), it->peer, why);
    it = waiting_.erase(it);
  }
}

void Server::expireWaiting() {
  qv::MutexLock lock(threads_mutex_);
  const auto now = std::chrono::steady_clock::now();
  while (!waiting_.empty() && waiting_.front().until <= now) {
    Waiting& w = waiting_.front();
    refuse(w.channel->release(), w.peer,
           w.why + ", and no place freed within " + std::to_string(wait_ms_) + " ms (QV_TOLVD_WAIT_MS)");
    waiting_.pop_front();
  }
}

void Server::start(const std::shared_ptr<Channel>& ch, const std::string& peer,
                   const std::shared_ptr<SessionTable::Slot>& slot) {
  auto s = std::make_shared<Session>();
  s->channel = ch;
  s->slot = slot;
  s->peer = peer;
  channels_.insert(ch);
  rearm(s);
}

void Server::rearm(const std::shared_ptr<Session>& s) {
  // A remote greeting waits for the peer's proof: it runs on the workers
  // for greetings, so that slow provers never hold up requests; local
  // sessions run on workers remote ones cannot take.
  WorkerPool& pool = s->peer == "local" ? *local_pool_ : !s->greeted ? *start_pool_ : *pool_;
  sessions_->watchInput(
      s->channel,
      [this, s, &pool](ReadStatus st, const std::string& why) {
        // The worker that read the frame serves it (no hand-off); from
        // elsewhere, or from within a step (frames that came together),
        // the frame waits for a worker, so that steps never nest.
        if (pool.onWorker() && tl_step_depth == 0)
          step(s, st, why);
        else
          pool.post([this, s, st, why] { step(s, st, why); });
      },
      &pool);
}

void Server::step(const std::shared_ptr<Session>& s, ReadStatus st, const std::string& why_ready) {
  ++tl_step_depth;
  stepFrame(s, st, why_ready);
  --tl_step_depth;
}

void Server::stepFrame(const std::shared_ptr<Session>& s, ReadStatus st, const std::string& why_ready) {
  Message m;
  std::string why = why_ready;
  if (st == ReadStatus::Ok) st = s->channel->read(&m, tolv::io::deadlineIn(0), &why);
  if (st == ReadStatus::Bad)
    TD_ERR("session from %s: bad frame (%s), closing it", s->peer.c_str(), why.c_str());
  if (st != ReadStatus::Ok) {
    finish(s);
    return;
  }
  if (!s->greeted && m.kind == Kind::Register) {
    // A manager keeps a thread for its connection's life.
    sessions_->started(*s->slot);
    spawn([this, s, m] {
      serveManager(s->channel, m, s->peer);
      s->channel->shutdown();
      {
        qv::MutexLock lock(threads_mutex_);
        channels_.erase(s->channel);
      }
      sessions_->release(*s->slot);
      admitWaiting();
    });
    return;
  }
  if (s->greeted) {
    runRequest(s, std::move(m));
    return;
  }
  const bool go_on = m.kind == Kind::Hello && greet(*s, m);
  if (m.kind != Kind::Hello)
    TD_ERR("connection from %s: first message is %s, not Hello or Register; closing it", s->peer.c_str(),
           tolv::wire::kindName(m.kind));
  s->greeted = go_on;
  if (!go_on) {
    finish(s);
    return;
  }
  sessions_->activity(*s->slot, false, s->client.subscriptions.size());
  rearm(s);
}

bool Server::greet(Session& s, const Message& hello) {
  Channel& ch = *s.channel;
  const std::string& peer = s.peer;
  if (hello.flags > LV_SESSION_OPTS_SR_SCOPE) {
    refuseGreeting(ch, peer, TOLV_EBADARG, "unknown session scope " + std::to_string(hello.flags));
    return false;
  }
  if (hello.op != tolv::wire::kProtocolVersion) {
    refuseGreeting(ch, peer, TOLV_EBADARG,
                   "protocol version " + std::to_string(hello.op) + " is not supported");
    return false;
  }
  ClientConn& client = s.client;
  client.channel = s.channel;
  client.sec_mech = hello.name;
  client.scope = hello.flags == 0 ? LV_SESSION_OPTS_LOCAL_SCOPE : hello.flags;
  client.peer = peer;
  if (client.sec_mech != "none") {
    std::string why;
    uint64_t nodeId = 0;
    {
      qv::ReaderLock g(st_->mutex);
      nodeId = st_->node_id;
    }
    bool ok = peer == "local" ? authenticateLocal(ch.fd(), hello, &client.identity, &why)
                              : authenticateRemote(ch, ch.fd(), nodeId, ownKey(), &client.identity, &why);
    if (!ok) {
      refuseGreeting(ch, peer, TOLV_EAUTHFAIL1, "authentication failed: " + why);
      return false;
    }
  }
  // Started: whole frames from now on, and the reserved frame memory for a
  // remote peer that proved who it is.
  sessions_->started(*s.slot);
  if (peer != "local") {
    ch.setMaxFrame(tolv::wire::kMaxFrame);
    ch.setAccount(peerAddress(peer), client.identity.authenticated);
  }
  Message ok;
  ok.kind = Kind::HelloOk;
  {
    qv::ReaderLock lock(st_->mutex);
    ok.node_id = st_->node_id;
    ok.cluster = st_->cluster;
  }
  if (!ch.send(ok, tolv::io::deadlineIn(kSendTimeoutMs))) return false;
  TD_INFO(2, "session from %s as %s (mechanism \"%s\", scope %u)", peer.c_str(),
          client.identity.text().c_str(), client.sec_mech.c_str(), client.scope);
  return true;
}

Detached Server::runRequest(std::shared_ptr<Session> s, Message req) {
  WorkerPool& pool = s->peer == "local" ? *local_pool_ : *pool_;
  const bool go_on = co_await serveRequest(*s, req, pool);
  if (!go_on) {
    finish(s);
    co_return;
  }
  sessions_->activity(*s->slot, false, s->client.subscriptions.size());
  rearm(s);
}

Task<bool> Server::serveRequest(Session& s, const Message& req, WorkerPool& pool) {
  ClientConn& client = s.client;
  const std::string& peer = s.peer;
  if (req.kind != Kind::Request) {
    TD_ERR("session from %s: unexpected %s message, closing it", peer.c_str(),
           tolv::wire::kindName(req.kind));
    co_return false;
  }
  if (!hostTrusted(client.identity)) {
    TD_ERR("session from %s as %s closed: the host is no longer trusted", peer.c_str(),
           client.identity.text().c_str());
    co_return false;
  }
  sessions_->activity(*s.slot, true, client.subscriptions.size());
  Message rsp;
  rsp.kind = Kind::Response;
  rsp.id = req.id;
  rsp.op = req.op;
  co_await handle(req, client, &rsp, pool);
  std::string frame = tolv::wire::encodeFrame(rsp);
  if (frame.empty()) {
    // The answer does not fit one frame: the client gets an error instead
    // of a dropped connection.
    TD_ERR("answer to %s from %s is over the frame limit", tolv::wire::opName(req.op), peer.c_str());
    Message too_big;
    too_big.kind = Kind::Response;
    too_big.id = req.id;
    too_big.op = req.op;
    tolv::wire::Item it;
    it.error = makeError(TOLV_EINTERNAL, "the answer is larger than 16 MiB; select fewer resources");
    too_big.items.push_back(std::move(it));
    frame = tolv::wire::encodeFrame(too_big);
  }
  // Queued, never waited for: the loop reads this session's next request
  // once its peer has taken the answer, so at most one answer waits.
  co_return s.channel->queueFrame(std::move(frame), Channel::kUnbounded);
}

void Server::finish(const std::shared_ptr<Session>& s) {
  endSubscriptions(s->client.subscriptions);
  s->channel->shutdown();
  {
    qv::MutexLock lock(threads_mutex_);
    channels_.erase(s->channel);
  }
  sessions_->release(*s->slot);
  if (s->greeted) TD_INFO(2, "session from %s ended", s->peer.c_str());
  admitWaiting();
}

bool Server::hostTrusted(const Identity& id) {
  if (!id.authenticated || id.hosts.empty() || id.hosts[0] == kLocalHost) return true;
  for (const auto& h : id.hosts) {
    sec_buffer_desc tok{0, nullptr};
    const bool known = sec_get_host_token(h.c_str(), &tok) == SEC_S_OK;
    sec_release_buffer(&tok);
    if (known) return true;
  }
  return false;
}

}  // namespace tolvd
