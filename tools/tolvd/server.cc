// tolvd's server: its settings, resource manager connections (each served
// on a thread of its own), calls to managers, event delivery and the ACL
// file.
// Thread-safety: see server.h. The session steps are in server_sessions.cc.
#include "server.h"

#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "cu_name.h"
#include "lv.h"
#include "sec.h"
#include "subscriptions.h"

namespace tolvd {

using tolv::io::Channel;
using tolv::io::ReadStatus;
using tolv::wire::Kind;
using tolv::wire::Message;
using tolv::wire::Op;

tessel_base::TraceComponent* pTr = nullptr;

std::chrono::steady_clock::time_point answerLimit(uint32_t deadline_ms,
                                                  std::chrono::steady_clock::time_point now) {
  if (deadline_ms == 0) return std::chrono::steady_clock::time_point::max();
  const uint32_t hop = std::min<uint32_t>(kMostAnswerHopMs, deadline_ms / 10);
  return now + std::chrono::milliseconds(deadline_ms - hop);
}

namespace {
constexpr int kSendTimeoutMs = 10000;

// Managers register only over the local socket, from this daemon's user or
// root: whoever serves a class receives its requests and answers for it.
bool managerPeerAllowed(int fd, std::string* why) {
  sockaddr_storage ss{};
  socklen_t len = sizeof(ss);
  if (getsockname(fd, reinterpret_cast<sockaddr*>(&ss), &len) != 0 || ss.ss_family != AF_UNIX) {
    *why = "resource managers register over the local socket only";
    return false;
  }
  ucred cred{};
  socklen_t cl = sizeof(cred);
  if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &cl) != 0) {
    *why = "the peer's credentials cannot be read";
    return false;
  }
  if (cred.uid != 0 && cred.uid != geteuid()) {
    *why = "user " + std::to_string(cred.uid) + " may not register a resource manager";
    return false;
  }
  return true;
}

// Names that go into traces, stores and routing tables: printable, no
// blanks, not starting with '-', at most 255 bytes.
bool validName(const std::string& n) { return cuNameIsSafe(std::string_view(n), 255); }

bool validDefinitions(const Message& reg, std::string* why) {
  if (!validName(reg.name)) {
    *why = "the manager name is empty or holds blanks or control characters";
    return false;
  }
  for (const auto& c : reg.classes) {
    bool ok = validName(c.name);
    for (const auto& a : c.attrs) ok = ok && validName(a.name) && qv_type_valid(a.type);
    for (const auto& a : c.actions) {
      ok = ok && validName(a.name);
      // element types are checked by the decoder already
      for (const auto* args : {&a.in, &a.out})
        for (const auto& e : *args) ok = ok && validName(e.name);
    }
    if (!ok) {
      *why = "class definition \"" + (validName(c.name) ? c.name : std::string("?")) +
             "\" has a name that is empty or holds blanks or control characters, or a bad type";
      return false;
    }
  }
  return true;
}

// A positive whole-number setting, def when unset or not positive.
int envInt(const char* name, int def) {
  const char* e = getenv(name);
  if (e == nullptr || *e == '\0') return def;
  int v = atoi(e);
  return v > 0 ? v : def;
}
int envMs(const char* name, int def_s) { return envInt(name, def_s) * 1000; }

// Defaults of the bounds per client (each overridden by its setting).
constexpr int kDefaultFrameTimeoutS = 30;        // QV_TOLVD_FRAME_TIMEOUT, seconds
constexpr int kDefaultFrameMemoryMiB = 128;      // QV_TOLVD_FRAME_MEMORY, MiB for frames and decoding
constexpr int kDefaultPeerFrameMemoryMiB = 48;   // QV_TOLVD_PEER_FRAME_MEMORY, MiB per remote address
constexpr int kDefaultEventQueueKiB = 1024;      // QV_TOLVD_EVENT_QUEUE, KiB queued per session
constexpr int kDefaultMaxSubscriptions = 64;     // QV_TOLVD_MAX_SUBSCRIPTIONS, per session
constexpr int kDefaultSubscriptionNames = 1024;  // QV_TOLVD_SUBSCRIPTION_NAMES, per subscription
constexpr int kDefaultWorkers = 8;               // QV_TOLVD_WORKERS: threads that serve requests
constexpr int kDefaultStartWorkers = 2;          // QV_TOLVD_START_WORKERS: threads for remote greetings
// QV_TOLVD_LOCAL_WORKERS: threads for local sessions, so that several
// local clients are answered side by side (requests that wait for a manager
// hold none of them).
constexpr int kDefaultLocalWorkers = 4;
constexpr int kDefaultWaitQueue = 128;  // QV_TOLVD_WAIT_QUEUE: connections waiting at the cap
constexpr int kDefaultWaitMs = 1000;    // QV_TOLVD_WAIT_MS: how long one waits for a place
// The part of the frame memory that only local and authenticated sessions
// may use (QV_TOLVD_FRAME_RESERVE, MiB; a quarter by default).
size_t frameReserve(size_t total_mib) {
  size_t r = static_cast<size_t>(envInt("QV_TOLVD_FRAME_RESERVE", static_cast<int>(total_mib / 4)));
  return (r < total_mib ? r : total_mib) << 20;
}
// Sessions armed in a pool's epoll set are read by the pool's workers.
WorkerPool::InputHandler inputHandler(SessionTable* table) {
  return [table](uint64_t key) { table->poolInput(key); };
}
}  // namespace

Server::Server(State* st)
    : st_(st),
      subs_(std::make_unique<Subscriptions>()),
      rm_timeout_ms_(envMs("QV_TOLVD_RM_TIMEOUT", 100)),
      frame_timeout_ms_(envMs("QV_TOLVD_FRAME_TIMEOUT", kDefaultFrameTimeoutS)),
      frame_budget_(std::make_shared<tolv::io::FrameBudget>(
          static_cast<size_t>(envInt("QV_TOLVD_FRAME_MEMORY", kDefaultFrameMemoryMiB)) << 20,
          frameReserve(static_cast<size_t>(envInt("QV_TOLVD_FRAME_MEMORY", kDefaultFrameMemoryMiB))),
          static_cast<size_t>(envInt("QV_TOLVD_PEER_FRAME_MEMORY", kDefaultPeerFrameMemoryMiB)) << 20)),
      event_queue_bytes_(static_cast<size_t>(envInt("QV_TOLVD_EVENT_QUEUE", kDefaultEventQueueKiB)) << 10),
      max_subscriptions_(static_cast<size_t>(envInt("QV_TOLVD_MAX_SUBSCRIPTIONS", kDefaultMaxSubscriptions))),
      max_subscription_names_(
          static_cast<size_t>(envInt("QV_TOLVD_SUBSCRIPTION_NAMES", kDefaultSubscriptionNames))),
      sessions_(std::make_unique<SessionTable>(SessionLimits::fromEnv())),
      pool_(std::make_unique<WorkerPool>(static_cast<size_t>(envInt("QV_TOLVD_WORKERS", kDefaultWorkers)),
                                         inputHandler(sessions_.get()))),
      start_pool_(std::make_unique<WorkerPool>(
          static_cast<size_t>(envInt("QV_TOLVD_START_WORKERS", kDefaultStartWorkers)),
          inputHandler(sessions_.get()))),
      local_pool_(std::make_unique<WorkerPool>(
          static_cast<size_t>(envInt("QV_TOLVD_LOCAL_WORKERS", kDefaultLocalWorkers)),
          inputHandler(sessions_.get()))),
      deadlines_(std::make_unique<Deadlines>()),
      wait_queue_(static_cast<size_t>(envInt("QV_TOLVD_WAIT_QUEUE", kDefaultWaitQueue))),
      wait_ms_(envInt("QV_TOLVD_WAIT_MS", kDefaultWaitMs)) {
  sessions_->onTick([this] {
    expireWaiting();
    idle_trim_.turn(pool_->tasksRun() + start_pool_->tasksRun() + local_pool_->tasksRun(),
                    IdleTrim::Clock::now());
  });
  // The node key is made at the first start; it is read (and a damaged one
  // traced) only when a host proof needs it, so an idle tolvd keeps none of
  // the key code resident.
  int rc = sec_make_localhost_key();
  for (int i = 0; rc == SEC_E_AGAIN && i < 50; ++i) {  // another process is making the key
    usleep(100000);
    rc = sec_make_localhost_key();
  }
  if (rc != SEC_S_OK)
    TD_ERR("the node key cannot be made (security code %d): clients on this node are known only by address",
           rc);
  std::string unused;
  refreshAcls(&unused);
}

Server::~Server() { stop(); }

void Server::spawn(std::function<void()> fn) {
  qv::MutexLock lock(threads_mutex_);
  if (stopping_) return;
  auto done = std::make_shared<std::atomic<bool>>(false);
  workers_.push_back(Worker{std::thread([fn = std::move(fn), done] {
                              fn();
                              done->store(true);
                            }),
                            done});
}

void Server::stop() {
  stopping_ = true;
  sessions_->stop();
  {
    qv::MutexLock lock(threads_mutex_);
    for (const auto& ch : channels_) ch->shutdown();
    for (const auto& w : waiting_) w.channel->shutdown();
    waiting_.clear();
  }
  // The sessions the workers hold end at once on their shut channels.
  start_pool_->stop();
  local_pool_->stop();
  pool_->stop();
  std::vector<Worker> workers;
  {
    qv::MutexLock lock(threads_mutex_);
    workers.swap(workers_);
    for (const auto& c : closing_) ::close(c.first);
    closing_.clear();
  }
  for (auto& w : workers)
    if (w.thread.joinable()) w.thread.join();
  deadlines_->stop();
}

namespace {

// Why reg cannot be taken from rm (empty: it can). All classes are checked
// before any is taken, so a refused registration changes nothing.
std::string registrationConflict(State& st, const Message& reg, const RmConn* rm) REQUIRES_SHARED(st.mutex) {
  if (reg.classes.empty()) return "registration without classes";
  for (const auto& def : reg.classes) {
    ClassInfo* c = st.find(def.name);
    if (c != nullptr && c->from_profile) return "class " + def.name + " is served by tolvd itself";
    if (c != nullptr && c->rm && c->rm.get() != rm)
      return "class " + def.name + " is already served by " + c->rm->name;
    if (c == nullptr) {
      uint16_t id = qv_class_id_of(def.name.c_str());
      auto other = st.by_id.find(id);
      if (other != st.by_id.end())
        return "class " + def.name + " has the same class identifier as " + other->second->name;
    }
  }
  return "";
}

// Makes rm the manager of every class of reg, with the definitions it sent.
void takeClasses(State& st, const Message& reg, const std::shared_ptr<RmConn>& rm) REQUIRES(st.mutex) {
  for (const auto& def : reg.classes) {
    ClassInfo* c = st.find(def.name);
    if (c == nullptr) {
      auto fresh = std::make_unique<ClassInfo>();
      fresh->name = def.name;
      c = fresh.get();
      std::string unused;
      st.add(std::move(fresh), &unused);
    }
    c->attrs = def.attrs;
    c->actions = def.actions;
    c->rm = rm;
  }
}

void refuseManager(Channel& ch, const Message& reg, const std::string& peer, const std::string& why) {
  TD_ERR("manager %s from %s refused: %s", validName(reg.name) ? reg.name.c_str() : "(bad name)",
         peer.c_str(), why.c_str());
  Message no;
  no.kind = Kind::Refused;
  no.error = makeError(TOLV_EBADARG, why);
  ch.send(no, tolv::io::deadlineIn(kSendTimeoutMs));
}

// Hands the manager's answer m to the request waiting for it.
void answerPending(RmConn& rm, Message m, Deadlines& deadlines) {
  std::function<void()> wake;
  uint64_t deadline_id = 0;
  {
    qv::MutexLock lock(rm.pending_mutex);
    auto it = rm.pending.find(m.id);
    if (it == rm.pending.end()) {
      TD_ERR("manager %s answered unknown request %llu", rm.name.c_str(),
             static_cast<unsigned long long>(m.id));
      return;
    }
    RmConn::Pending& p = *it->second;
    p.response = std::move(m);
    p.done = true;
    p.cv.notify_one();  // the one waiting request, not every one
    wake = std::move(p.wake);
    deadline_id = p.deadline_id;
    rm.pending.erase(it);
  }
  deadlines.cancel(deadline_id);
  if (wake) wake();
}

// Fails every request still waiting for rm with "terminated", and any later
// one at once. Returns how many were waiting.
size_t failPending(RmConn& rm) {
  std::vector<std::function<void()>> wakes;
  size_t failed = 0;
  {
    qv::MutexLock lock(rm.pending_mutex);
    rm.closed = true;
    for (auto& [id, p] : rm.pending) {
      p->fail_errnum = TOLV_ERMTERM;
      p->done = true;
      p->cv.notify_one();
      if (p->wake) wakes.push_back(std::move(p->wake));
      ++failed;
    }
    rm.pending.clear();
    rm.pending_cv.notify_all();
  }
  for (auto& w : wakes) w();
  return failed;
}

}  // namespace

void Server::serveManager(const std::shared_ptr<Channel>& ch, const Message& reg, const std::string& peer) {
  auto rm = std::make_shared<RmConn>();
  rm->name = reg.name;
  rm->channel = ch;
  Message answer;
  answer.kind = Kind::HelloOk;
  std::string why;
  if (managerPeerAllowed(ch->fd(), &why) && validDefinitions(reg, &why)) {
    qv::WriterLock lock(st_->mutex);
    why = registrationConflict(*st_, reg, rm.get());
    if (why.empty()) takeClasses(*st_, reg, rm);
    answer.node_id = st_->node_id;
    answer.cluster = st_->cluster;
  }
  if (!why.empty()) {
    refuseManager(*ch, reg, peer, why);
    return;
  }
  TD_INFO(1, "manager %s registered %zu classes", reg.name.c_str(), reg.classes.size());
  // A registered manager is this node's own (local, root or tolvd's user):
  // its answers may decode to many times their frame's size.
  ch->setDecodeMetered(false);
  if (ch->send(answer, tolv::io::deadlineIn(kSendTimeoutMs))) {
    {
      qv::MutexLock lock(rm->pending_mutex);
      rm->greeted = true;
    }
    rm->pending_cv.notify_all();
    // Watches that outlived an earlier connection of this manager get its
    // notifications again; their calls are answered through this thread.
    std::vector<std::string> classes;
    for (const auto& def : reg.classes) classes.push_back(def.name);
    spawn([this, rm, classes] { rearmSubscriptions(rm, classes); });
    readManager(*ch, rm);
  }
  dropManager(rm);
}

void Server::readManager(Channel& ch, const std::shared_ptr<RmConn>& rm) {
  for (;;) {
    Message m;
    std::string why;
    ReadStatus rs = ch.read(&m, tolv::io::Deadline::max(), &why);
    if (rs == ReadStatus::Bad) {
      TD_ERR("manager %s: bad frame (%s), closing its connection", rm->name.c_str(), why.c_str());
      return;
    }
    if (rs != ReadStatus::Ok) return;
    if (m.kind == Kind::Response) {
      answerPending(*rm, std::move(m), *deadlines_);
    } else if (m.kind == Kind::Event) {
      managerEvent(*rm, m);
    } else {
      TD_ERR("manager %s: unexpected %s message, closing its connection", rm->name.c_str(),
             tolv::wire::kindName(m.kind));
      return;
    }
  }
}

void Server::managerEvent(const RmConn& rm, const Message& m) {
  std::vector<Message> events;
  {
    qv::ReaderLock lock(st_->mutex);
    ClassInfo* c = st_->find(m.cls);
    if (c == nullptr || c->rm.get() != &rm) {
      TD_ERR("manager %s sent an event for class %s it does not serve", rm.name.c_str(), m.cls.c_str());
      return;
    }
    subs_->fromManagerEvent(*c, m, &events);
  }
  publish(events);
}

void Server::dropManager(const std::shared_ptr<RmConn>& rm) {
  // The manager is gone: its classes stay known but unserved, and every
  // request still waiting for it fails with "terminated".
  {
    qv::WriterLock lock(st_->mutex);
    for (auto& [name, c] : st_->classes)
      if (c->rm.get() == rm.get()) c->rm.reset();
  }
  size_t failed = failPending(*rm);
  TD_INFO(1, "manager %s disconnected, %zu outstanding requests failed", rm->name.c_str(), failed);
}

int Server::rmCall(RmConn& rm, Message req, Message* rsp, std::chrono::steady_clock::time_point limit) {
  auto p = std::make_shared<RmConn::Pending>();
  auto deadline = std::min(tolv::io::deadlineIn(rm_timeout_ms_), limit);
  {
    qv::UniqueMutexLock lock(rm.pending_mutex);
    if (!lock.waitUntil(rm.pending_cv, deadline,
                        [&]() REQUIRES(rm.pending_mutex) { return rm.greeted || rm.closed; }))
      return TOLV_ERMTIMEOUT;
    if (rm.closed) return TOLV_ERMTERM;
    req.id = rm.next_id++;
    rm.pending[req.id] = p;
  }
  req.kind = Kind::Request;
  // the manager learns how long tolvd waits, so that it gives up in time
  // rather than take effect after tolvd answered "did not answer in time"
  req.deadline_ms = static_cast<uint32_t>(std::max(1, tolv::io::msLeft(deadline)));
  uint64_t id = req.id;
  if (!rm.channel->send(req, deadline)) {
    qv::MutexLock lock(rm.pending_mutex);
    rm.pending.erase(id);
    return TOLV_ERMTERM;
  }
  // The wait may be long: the worker pool adds a thread while all of its
  // workers wait so.
  WorkerPool::Blocking blocking;
  qv::UniqueMutexLock lock(rm.pending_mutex);
  if (!lock.waitUntil(p->cv, deadline, [&] { return p->done; })) {
    rm.pending.erase(id);
    TD_ERR("manager %s did not answer request %llu (%s) in time", rm.name.c_str(),
           static_cast<unsigned long long>(id), tolv::wire::opName(req.op));
    return TOLV_ERMTIMEOUT;
  }
  if (p->fail_errnum != 0) return p->fail_errnum;
  *rsp = std::move(p->response);
  return 0;
}

void Server::expirePending(const std::weak_ptr<RmConn>& weak, uint64_t id, uint32_t op) {
  std::shared_ptr<RmConn> rm = weak.lock();
  if (!rm) return;
  std::function<void()> wake;
  {
    qv::MutexLock lock(rm->pending_mutex);
    auto it = rm->pending.find(id);
    if (it == rm->pending.end()) return;
    it->second->fail_errnum = TOLV_ERMTIMEOUT;
    it->second->done = true;
    wake = std::move(it->second->wake);
    rm->pending.erase(it);
  }
  TD_ERR("manager %s did not answer request %llu (%s) in time", rm->name.c_str(),
         static_cast<unsigned long long>(id), tolv::wire::opName(op));
  if (wake) wake();
}

bool Server::RmAwait::await_ready() {
  // Numbered here, while this coroutine still runs: a manager just
  // registering is waited for (a moment) like rmCall does.
  deadline_ = std::min(tolv::io::deadlineIn(server_.rm_timeout_ms_), limit_);
  RmConn& rm = *rm_;
  qv::UniqueMutexLock lock(rm.pending_mutex);
  if (!lock.waitUntil(rm.pending_cv, deadline_,
                      [&]() REQUIRES(rm.pending_mutex) { return rm.greeted || rm.closed; }))
    early_errnum_ = TOLV_ERMTIMEOUT;
  else if (rm.closed)
    early_errnum_ = TOLV_ERMTERM;
  else
    req_.id = rm.next_id++;
  return early_errnum_ != 0;
}

void Server::RmAwait::await_suspend(std::coroutine_handle<> h) {
  // Once the request is registered the coroutine may go on (and this
  // awaiter end) on another thread at any moment (the manager's end fails
  // it at once): from there on only locals are used, never a member.
  std::shared_ptr<RmConn> rm = rm_;
  WorkerPool& pool = pool_;
  Deadlines& deadlines = *server_.deadlines_;
  const uint64_t id = req_.id;
  const uint32_t op = req_.op;
  const tolv::io::Deadline deadline = deadline_;
  req_.kind = Kind::Request;
  // the manager learns how long tolvd waits, so that it gives up in time
  // rather than take effect after tolvd answered "did not answer in time"
  req_.deadline_ms = static_cast<uint32_t>(std::max(1, tolv::io::msLeft(deadline)));
  std::string frame = tolv::wire::encodeFrame(req_);
  auto p = std::make_shared<RmConn::Pending>();
  pending_ = p;
  p->wake = [&pool, h] {
    // After stop() no worker takes it: it goes on here and ends on its
    // shut channel.
    if (!pool.post([h] { h.resume(); })) h.resume();
  };
  std::function<void()> wake_now;
  {
    qv::MutexLock lock(rm->pending_mutex);
    if (rm->closed || frame.empty()) {
      p->fail_errnum = TOLV_ERMTERM;
      p->done = true;
      wake_now = std::move(p->wake);
    } else {
      rm->pending[id] = p;
    }
  }
  if (!wake_now) {
    // The deadline counts from when the request is waited for; an answer
    // that came first leaves nothing to expire.
    const uint64_t did =
        deadlines.add(deadline, [weak = std::weak_ptr<RmConn>(rm), id, op] { expirePending(weak, id, op); });
    bool waiting;
    {
      qv::MutexLock lock(rm->pending_mutex);
      waiting = rm->pending.count(id) != 0;
      if (waiting) p->deadline_id = did;
    }
    if (!waiting) deadlines.cancel(did);
  }
  if (!wake_now && !rm->channel->sendFrame(frame, deadline)) {
    qv::MutexLock lock(rm->pending_mutex);
    auto it = rm->pending.find(id);
    if (it != rm->pending.end()) {
      it->second->fail_errnum = TOLV_ERMTERM;
      it->second->done = true;
      wake_now = std::move(it->second->wake);
      rm->pending.erase(it);
    }
  }
  if (wake_now) wake_now();
}

Server::RmAnswer Server::RmAwait::await_resume() {
  RmAnswer a;
  if (early_errnum_ != 0) {
    a.errnum = early_errnum_;
    return a;
  }
  // The waker set done under the manager's lock before it resumed us.
  uint64_t deadline_id;
  {
    qv::MutexLock lock(rm_->pending_mutex);
    deadline_id = pending_->deadline_id;
    a.errnum = pending_->fail_errnum;
    if (a.errnum == 0) a.response = std::move(pending_->response);
  }
  server_.deadlines_->cancel(deadline_id);
  return a;
}

void Server::publish(const std::vector<Message>& events) {
  // Each event is checked against its subscriber's access as it is now and
  // queued without waiting: a subscriber that does not read loses its
  // session, never holds up the writer or manager that caused the event.
  std::vector<uint64_t> ended;
  for (const auto& ev : events) {
    Subscriptions::Delivery d;
    if (!subs_->delivery(ev.id, &d)) continue;
    if (!hostTrusted(d.who->identity)) {
      TD_ERR("session from %s as %s closed: the host is no longer trusted", d.who->peer.c_str(),
             d.who->identity.text().c_str());
      d.channel->shutdown();
      continue;
    }
    ClientConn who;
    who.identity = d.who->identity;
    who.scope = d.who->scope;
    who.peer = d.who->peer;
    who.sec_mech = d.who->sec_mech;
    Message denied;
    if (!permitted(d.request, who, &denied)) {
      TD_ERR("subscription %llu of %s ended: its holder may no longer watch class %s",
             static_cast<unsigned long long>(ev.id), d.who->identity.text().c_str(), d.request.cls.c_str());
      ended.push_back(ev.id);
      continue;
    }
    std::string frame = tolv::wire::encodeFrame(ev);
    if (frame.empty()) continue;
    if (!d.channel->queueFrame(std::move(frame), event_queue_bytes_)) {
      TD_ERR("session from %s closed: it does not read its events (%zu bytes queued, QV_TOLVD_EVENT_QUEUE)",
             d.who->peer.c_str(), event_queue_bytes_);
      d.channel->shutdown();
      continue;
    }
    if (!d.channel->flush()) sessions_->watchOutput(d.channel);
  }
  // Ending a subscription may call its manager, which must not wait on the
  // thread that reads that manager (the caller may be it).
  if (!ended.empty()) spawn([this, ended] { endSubscriptions(ended); });
}

bool Server::refreshAcls(std::string* why) {
  std::string path = tolv::io::rootPath("/var/qv/cfg/qvtolv.acls");
  std::ifstream in(path);
  if (!in) {
    *why = "cannot read " + path;
    TD_ERR("refresh: cannot read %s", path.c_str());
    if (::access(path.c_str(), F_OK) == 0) {
      // There but unreadable: the rules read before stay; at start, only
      // the built-in local ones.
      std::string source;
      {
        qv::WriterLock lock(st_->mutex);
        if (!rules_) rules_ = std::make_shared<const AclRules>(builtinAclRules());
        source = rules_->source;
      }
      TD_ERR("refresh: the rules of %s stay in force", source.c_str());
      return false;
    }
    // No file yet: the default copy's rules, else the built-in local ones.
    std::string copy = tolv::io::rootPath("/usr/sbin/tessel/cfg/qvtolv.acls");
    std::ifstream def(copy);
    std::shared_ptr<const AclRules> rules;
    if (def) {
      std::string text((std::istreambuf_iterator<char>(def)), std::istreambuf_iterator<char>());
      auto r = std::make_shared<AclRules>(parseAclRules(text, nullptr));
      r->source = copy;
      rules = std::move(r);
    } else {
      rules = std::make_shared<const AclRules>(builtinAclRules());
    }
    TD_INFO(1, "refresh: enforcing the rules of %s", rules->source.c_str());
    qv::WriterLock lock(st_->mutex);
    rules_ = std::move(rules);
    return false;
  }
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::istringstream lines_in(text);
  std::string line;
  size_t lines = 0, stanzas = 0, entries = 0;
  while (std::getline(lines_in, line) && lines < 100000) {
    ++lines;
    size_t a = line.find_first_not_of(" \t");
    if (a == std::string::npos || line[a] == '#') continue;
    std::string t = line.substr(a);
    while (!t.empty() && (t.back() == ' ' || t.back() == '\t' || t.back() == '\r')) t.pop_back();
    // A stanza name starts in column 0; entries are indented.
    if (a == 0) {
      ++stanzas;
      TD_INFO(1, "refresh: stanza %s", t.c_str());
    } else {
      ++entries;
      TD_INFO(1, "refresh:   entry %s", t.c_str());
    }
  }
  std::vector<std::string> skipped;
  auto rules = std::make_shared<AclRules>(parseAclRules(text, &skipped));
  rules->source = path;
  for (const auto& l : skipped)
    TD_ERR("refresh: entry skipped (a type or level letter the file does not use): %s", l.c_str());
  TD_INFO(1, "refresh: read %s: %zu lines, %zu stanzas, %zu entries", path.c_str(), lines, stanzas, entries);
  {
    qv::WriterLock lock(st_->mutex);
    rules_ = std::move(rules);
  }
  tessel_base::TraceManager::instance().flush();
  return true;
}

std::string Server::ownKey() {
  sec_buffer_desc pub{0, nullptr};
  const int rc = sec_get_localhost_token(SEC_TOKEN_PUBLIC, &pub);
  std::string key;
  if (rc == SEC_S_OK) key.assign(static_cast<const char*>(pub.value), static_cast<size_t>(pub.length));
  sec_release_buffer(&pub);
  // Traced when it starts failing (or fails otherwise), not for every session.
  static std::atomic<int> last_rc{SEC_S_OK};
  if (last_rc.exchange(rc) != rc && rc != SEC_S_OK)
    TD_ERR("the node key cannot be read (security code %d): clients on this node are known only by address",
           rc);
  return key;
}

}  // namespace tolvd
