// tolvd's connection handling: an event loop (the session table's thread)
// reads for every client session between its requests, and a fixed pool of
// workers serves each frame once it is whole: the first message (a client
// Hello, or a manager Register, whose connection then gets a thread of its
// own) and then each request. Requests for profile classes are answered
// from State; requests for manager classes are forwarded to the manager and
// wait (with a deadline) for its answer as a suspended coroutine, so that
// waiting requests hold no thread. At the session cap a new connection
// waits a short while in a bounded queue for a place.
// Thread-safety: Server's members may be used from every worker thread.
// The functions marked EXCLUDES(st_->mutex) take State::mutex themselves or
// talk to a peer, which is never done with it held.
#ifndef QV_TOLVD_SERVER_H
#define QV_TOLVD_SERVER_H

#include <atomic>
#include <chrono>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "acl_rules.h"
#include "deadlines.h"
#include "identity.h"
#include "idle_trim.h"
#include "pool.h"
#include "qv_mutex.h"
#include "sessions.h"
#include "state.h"
#include "task.h"
#include "trace.h"

namespace tolvd {

extern tessel_base::TraceComponent* pTr;  // "TOLVD": 0 Errors, 1 Info
#define TD_ERR(...)                                                       \
  do {                                                                    \
    if (TR_ON(::tolvd::pTr, 0, 1)) ::tolvd::pTr->recordf(0, __VA_ARGS__); \
  } while (0)
#define TD_INFO(lvl, ...)                                                   \
  do {                                                                      \
    if (TR_ON(::tolvd::pTr, 1, lvl)) ::tolvd::pTr->recordf(1, __VA_ARGS__); \
  } while (0)

struct ClientConn;
struct Subscriptions;

// The time tolvd answers a client by that waits deadline_ms from now (as
// its request says; 0: not said) for a request routed to a manager: a tenth
// of the wait, at most kMostAnswerHopMs, before the client gives up, so
// that tolvd's "did not answer in time" reaches the client first and the
// manager, told this time, stops before it. max() when the client did not
// say.
constexpr uint32_t kMostAnswerHopMs = 1000;
std::chrono::steady_clock::time_point answerLimit(uint32_t deadline_ms,
                                                  std::chrono::steady_clock::time_point now);

class Server {
 public:
  explicit Server(State* st);
  ~Server();

  // Serves one accepted connection (the server owns fd).
  void accept(int fd, const std::string& peer) EXCLUDES(threads_mutex_);
  // Shuts every connection down and waits for the workers and threads.
  void stop() EXCLUDES(threads_mutex_);

  // Re-reads $QV_ROOT/var/qv/cfg/qvtolv.acls, traces what it read and
  // enforces it from the next request on. Returns false with *why when the
  // file cannot be read; a missing file gives the rules of its default copy,
  // and without one the built-in local rules (see acl_rules.h); a file that
  // exists but cannot be read keeps the rules enforced so far.
  bool refreshAcls(std::string* why) EXCLUDES(st_->mutex);
  // Sends RefreshConfig for every class a connected manager serves, one
  // class after the other, and waits for each answer; a manager's failure
  // (or silence past the manager timeout) is one error item of *rsp naming
  // the class. Classes served by nobody are skipped.
  void refreshManagers(tolv::wire::Message* rsp) EXCLUDES(st_->mutex);

  // True when the client may make req; else false with the denial (0x40010)
  // in *rsp, traced with the identity and the operation.
  bool permitted(const tolv::wire::Message& req, const ClientConn& client, tolv::wire::Message* rsp)
      EXCLUDES(st_->mutex);

  // Operations (one file each); rsp arrives as a Response with the request
  // id. A request that waits for a manager goes on on pool. req, client and
  // rsp stay alive until the task ends.
  Task<void> handle(const tolv::wire::Message& req, ClientConn& client, tolv::wire::Message* rsp,
                    WorkerPool& pool) EXCLUDES(st_->mutex);
  // Called with State::mutex held: exclusively for an operation that writes.
  void profileOp(ClassInfo& c, const tolv::wire::Message& req, tolv::wire::Message* rsp,
                 std::vector<tolv::wire::Message>* events) REQUIRES_SHARED(st_->mutex);
  Task<void> managerOp(const ClassInfo& snapshot, std::shared_ptr<RmConn> rm, const tolv::wire::Message& req,
                       ClientConn& client, tolv::wire::Message* rsp, WorkerPool& pool) EXCLUDES(st_->mutex);
  void aclOp(const tolv::wire::Message& req, ClientConn& client, tolv::wire::Message* rsp)
      EXCLUDES(st_->mutex);
  void subscribeOp(const tolv::wire::Message& req, ClientConn& client, tolv::wire::Message* rsp)
      EXCLUDES(st_->mutex);
  // SetAcls: every ACL of the request written and stored once, or none.
  void setAclsOp(const tolv::wire::Message& req, ClientConn& client, tolv::wire::Message* rsp)
      EXCLUDES(st_->mutex);

  // Sends req to the manager and waits for its answer: the manager timeout,
  // and no longer than until limit (the client's own deadline); the request
  // tells the manager how long that is. Returns 0 with *rsp, or an error
  // number (TOLV_ERMTERM when the manager went away, TOLV_ERMTIMEOUT when
  // it did not answer in time).
  int rmCall(RmConn& rm, tolv::wire::Message req, tolv::wire::Message* rsp,
             std::chrono::steady_clock::time_point limit = std::chrono::steady_clock::time_point::max())
      EXCLUDES(st_->mutex, rm.pending_mutex);

  // The same without a thread waiting: `co_await rmAwait(rm, req, pool,
  // limit)` suspends the calling coroutine until the answer is there, the
  // manager went away or the deadline passed, and resumes it on pool.
  struct RmAnswer {
    int errnum = 0;  // 0, TOLV_ERMTERM or TOLV_ERMTIMEOUT
    tolv::wire::Message response;
  };
  class RmAwait {
   public:
    RmAwait(Server& server, std::shared_ptr<RmConn> rm, tolv::wire::Message req, WorkerPool& pool,
            std::chrono::steady_clock::time_point limit)
        : server_(server), rm_(std::move(rm)), req_(std::move(req)), pool_(pool), limit_(limit) {}
    bool await_ready();
    void await_suspend(std::coroutine_handle<> h);
    RmAnswer await_resume();

   private:
    Server& server_;
    std::shared_ptr<RmConn> rm_;
    tolv::wire::Message req_;
    WorkerPool& pool_;
    std::shared_ptr<RmConn::Pending> pending_;
    const std::chrono::steady_clock::time_point limit_;
    tolv::io::Deadline deadline_{};
    int early_errnum_ = 0;
  };
  RmAwait rmAwait(
      std::shared_ptr<RmConn> rm, tolv::wire::Message req, WorkerPool& pool,
      std::chrono::steady_clock::time_point limit = std::chrono::steady_clock::time_point::max()) {
    return RmAwait(*this, std::move(rm), std::move(req), pool, limit);
  }

  // Ends subscriptions; on manager classes, switches notification off for
  // what no remaining subscription watches.
  void endSubscriptions(const std::vector<uint64_t>& ids) EXCLUDES(st_->mutex);
  // Switches notification on again at a manager that registered classes
  // anew, for the subscriptions of those classes still running.
  void rearmSubscriptions(const std::shared_ptr<RmConn>& rm, const std::vector<std::string>& classes)
      EXCLUDES(st_->mutex);

  // Delivers events about a class to the subscribed clients.
  void publish(const std::vector<tolv::wire::Message>& events) EXCLUDES(st_->mutex);

  State& state() { return *st_; }

 private:
  struct Session;  // a client connection between its frames
  // Starts serving an admitted connection: its first frame is awaited.
  void start(const std::shared_ptr<tolv::io::Channel>& ch, const std::string& peer,
             const std::shared_ptr<SessionTable::Slot>& slot) REQUIRES(threads_mutex_);
  // Hands s to a worker once its next frame is whole.
  void rearm(const std::shared_ptr<Session>& s) EXCLUDES(st_->mutex);
  // Serves the frame s has buffered, or ends s when st is not Ok.
  void step(const std::shared_ptr<Session>& s, tolv::io::ReadStatus st, const std::string& why)
      EXCLUDES(st_->mutex, threads_mutex_);
  void stepFrame(const std::shared_ptr<Session>& s, tolv::io::ReadStatus st, const std::string& why)
      EXCLUDES(st_->mutex, threads_mutex_);
  // The greeting hello: checks, authentication, HelloOk. False: s ends.
  bool greet(Session& s, const tolv::wire::Message& hello) EXCLUDES(st_->mutex);
  // One request and its answer. False: s ends.
  // REQUIRES: req lives until the task ends (the caller's frame holds it).
  Task<bool> serveRequest(Session& s, const tolv::wire::Message& req, WorkerPool& pool) EXCLUDES(st_->mutex);
  // Serves one request of s, then waits for its next frame (or ends s).
  Detached runRequest(std::shared_ptr<Session> s, tolv::wire::Message req)
      EXCLUDES(st_->mutex, threads_mutex_);
  // Ends s: its subscriptions, its channel and its place.
  void finish(const std::shared_ptr<Session>& s) EXCLUDES(st_->mutex, threads_mutex_);
  // Admits waiting connections that fit now; refuses those that waited
  // their time.
  void admitWaiting() EXCLUDES(threads_mutex_);
  void expireWaiting() EXCLUDES(threads_mutex_);
  // Runs fn on a thread of its own that stop() waits for.
  void spawn(std::function<void()> fn) EXCLUDES(threads_mutex_);
  // The manager serving cls right now, or null.
  std::shared_ptr<RmConn> managerOf(const std::string& cls) EXCLUDES(st_->mutex);
  // Serves a manager's connection from its registration reg to its end.
  void serveManager(const std::shared_ptr<tolv::io::Channel>& ch, const tolv::wire::Message& reg,
                    const std::string& peer) EXCLUDES(st_->mutex);
  // Refuses a connection past a session bound, telling the peer why.
  void refuse(int fd, const std::string& peer, const std::string& why) REQUIRES(threads_mutex_);
  // Serves a registered manager's messages until its connection ends.
  void readManager(tolv::io::Channel& ch, const std::shared_ptr<RmConn>& rm) EXCLUDES(st_->mutex);
  // Delivers a manager's event about a class it serves.
  void managerEvent(const RmConn& rm, const tolv::wire::Message& m) EXCLUDES(st_->mutex);
  // Fails request id of rm, if it still waits, with "did not answer in time".
  static void expirePending(const std::weak_ptr<RmConn>& rm, uint64_t id, uint32_t op);
  // Unserves rm's classes and fails the requests still waiting for it.
  void dropManager(const std::shared_ptr<RmConn>& rm) EXCLUDES(st_->mutex);

  State* const st_;
  const std::unique_ptr<Subscriptions> subs_;  // locks itself
  struct Worker {
    std::thread thread;
    std::shared_ptr<std::atomic<bool>> done;
  };
  // Taken before the session table's and the pools' locks, never after.
  qv::Mutex threads_mutex_;
  std::vector<Worker> workers_ GUARDED_BY(threads_mutex_);
  // Refused connections waiting for their close, oldest first.
  std::deque<std::pair<int, std::chrono::steady_clock::time_point>> closing_ GUARDED_BY(threads_mutex_);
  std::set<std::shared_ptr<tolv::io::Channel>> channels_ GUARDED_BY(threads_mutex_);
  std::atomic<bool> stopping_{false};
  // Settings read once at construction.
  const int rm_timeout_ms_;
  // Bounds per client: the time a started frame may take, the memory all
  // partial frames and decoded messages share (which locks itself), the
  // bytes of events queued for one session, subscriptions per session and
  // names per subscription.
  const int frame_timeout_ms_;
  const std::shared_ptr<tolv::io::FrameBudget> frame_budget_;
  const size_t event_queue_bytes_;
  const size_t max_subscriptions_;
  const size_t max_subscription_names_;
  // Sessions by kind and peer, their deadlines, queued output, and the
  // event loop; the workers that serve remote sessions' frames (remote
  // greetings, which wait for a proof, on workers of their own).
  const std::unique_ptr<SessionTable> sessions_;
  const std::unique_ptr<WorkerPool> pool_;
  const std::unique_ptr<WorkerPool> start_pool_;
  // Local sessions have workers of their own: remote requests waiting for a
  // slow manager never hold up the node's local administration.
  const std::unique_ptr<WorkerPool> local_pool_;
  // Deadlines of manager requests that wait without a thread.
  const std::unique_ptr<Deadlines> deadlines_;
  // Connections waiting for a place at the session cap, oldest first.
  struct Waiting {
    std::shared_ptr<tolv::io::Channel> channel;
    std::string peer;
    PeerKind kind;
    std::string why;  // the bound that made it wait
    std::chrono::steady_clock::time_point until;
  };
  std::deque<Waiting> waiting_ GUARDED_BY(threads_mutex_);
  // Used on the event loop's thread only: the heap trimmed after bursts.
  IdleTrim idle_trim_;
  const size_t wait_queue_;
  const int wait_ms_;
  // True while a remote session's host is still trusted (its key is still
  // in the trusted-host list); local sessions always are.
  static bool hostTrusted(const Identity& id);
  // This node's public key as it is now (read for each host proof, so a
  // replaced key is the one checked): a client whose proof it verifies
  // runs here. Empty when the key cannot be read.
  std::string ownKey();
  // The ACL file rules enforced now: swapped whole by refreshAcls, read by
  // the checks under the shared hold of the state they take anyway.
  std::shared_ptr<const AclRules> rules_ GUARDED_BY(st_->mutex);
};

// A client connection as the operations see it; used by its connection's
// thread only (publish() makes copies without channel and subscriptions to
// re-check a subscriber's access).
struct ClientConn {
  std::shared_ptr<tolv::io::Channel> channel;
  std::string sec_mech;
  uint32_t scope = 1;
  std::string peer;
  Identity identity;
  std::vector<uint64_t> subscriptions;  // ids, ended with the connection
};

}  // namespace tolvd

#endif  // QV_TOLVD_SERVER_H
