// The sessions tolvd holds, by kind and by peer: which new connection may
// take a place (local administration keeps a reserve remote peers cannot
// take; remote sessions still starting, that is greeting and proving who
// they are, and each remote address have bounds of their own), the
// deadlines of sessions that start too slowly or sit idle, and the event
// frames queued for peers that read slowly. A session waiting for its next
// frame is armed in the epoll set of the worker pool that serves it, whose
// idle worker reads the frame and serves it itself; the table's own thread,
// tolvd's event loop, reads for sessions with part of a frame buffered
// (whose frame deadline it runs) and for those waiting on their output, and
// hands a session on once a whole frame is there. Sessions hold no thread
// while they wait.
// Thread-safety: every member may be called from any thread; the table
// locks itself and its housekeeping thread touches a channel only through
// its thread-safe shutdown() and flush().
#ifndef QV_TOLVD_SESSIONS_H
#define QV_TOLVD_SESSIONS_H

#include <chrono>
#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "io.h"
#include "pool.h"
#include "qv_mutex.h"

namespace tolvd {

// Bounds on sessions, read from their settings (see docs/access-control.md).
struct SessionLimits {
  size_t max_sessions = 256;     // QV_TOLVD_MAX_SESSIONS: every session
  size_t local_reserve = 32;     // QV_TOLVD_LOCAL_SESSIONS: places remote peers cannot take
  size_t max_starting = 32;      // QV_TOLVD_START_SESSIONS: remote sessions not yet started
  size_t per_peer = 32;          // QV_TOLVD_PEER_SESSIONS: sessions of one remote address or local user
  int start_timeout_ms = 10000;  // QV_TOLVD_START_TIMEOUT: connect to session started (local too)
  int idle_timeout_ms = 600000;  // QV_TOLVD_IDLE_TIMEOUT: remote session without request or subscription
  static SessionLimits fromEnv();
};

// Who a connection comes from, as admission counts it.
struct PeerKind {
  bool local = false;   // the local socket
  bool bounded = true;  // counts against the bound per peer (not local root or tolvd's user)
  std::string key;      // the remote address, or "uid N" of a local user
};

class SessionTable {
 public:
  struct Slot;  // one admitted session
  explicit SessionTable(const SessionLimits& limits);
  ~SessionTable();
  SessionTable(const SessionTable&) = delete;
  SessionTable& operator=(const SessionTable&) = delete;

  const SessionLimits& limits() const { return limits_; }

  // Takes a place for a new connection of peer, with ch to shut down at its
  // deadlines. Null with *why (the setting that refused it) when no place
  // is free for it; *at_cap then says whether the session cap (of all or of
  // remote sessions) refused it, which a later end of a session lifts.
  std::shared_ptr<Slot> admit(const PeerKind& peer, const std::shared_ptr<tolv::io::Channel>& ch,
                              std::string* why, bool* at_cap) EXCLUDES(mutex_);
  // The session has started (greeted, and proved who it is unless it asked
  // for none): it leaves the bound of starting sessions and their deadline.
  void started(Slot& s) EXCLUDES(mutex_);
  // A request is being served (busy true) or was answered (busy false); a
  // session with subscriptions is never idle.
  void activity(Slot& s, bool busy, size_t subscriptions) EXCLUDES(mutex_);
  // Gives the place back (the session ended).
  void release(Slot& s) EXCLUDES(mutex_);

  // Writes ch's queued event frames as its peer takes them.
  void watchOutput(const std::shared_ptr<tolv::io::Channel>& ch) EXCLUDES(mutex_);

  // Called once ch has a whole frame buffered, or was closed or went bad
  // (why): on a worker of the pool ch was watched for (which may serve the
  // frame there), else on the loop thread or the watching thread, where it
  // should only hand the session on.
  using Ready = std::function<void(tolv::io::ReadStatus, const std::string& why)>;
  // Reads for ch as its frames arrive (after its queued frames are written,
  // so that a peer that does not read its answers gets no more of its
  // requests served) and calls ready once: at once when a whole frame is
  // already buffered. Readiness wakes a worker of pool, whose input handler
  // must call poolInput (null: the loop reads). The caller gives up ch's
  // reads until then.
  void watchInput(const std::shared_ptr<tolv::io::Channel>& ch, Ready ready, WorkerPool* pool = nullptr)
      EXCLUDES(mutex_);
  // A pool's input handler: the input key is ready to be read.
  void poolInput(uint64_t key) EXCLUDES(mutex_);
  // Runs tick on the loop thread at every turn (at least twice a second).
  // Set once, before the first session.
  void onTick(std::function<void()> tick) EXCLUDES(mutex_);
  // How many sessions are open now (all, remote, remote still starting).
  void counts(size_t* all, size_t* remote, size_t* starting) EXCLUDES(mutex_);

  // Stops the housekeeping thread (the destructor does too).
  void stop() EXCLUDES(mutex_);

 private:
  void housekeep() EXCLUDES(mutex_);
  // Shuts the sessions past their deadlines; returns the time to wait.
  int expire() EXCLUDES(mutex_);
  void wake();
  struct Input {
    std::weak_ptr<tolv::io::Channel> channel;
    Ready ready;
    WorkerPool* pool = nullptr;  // whose workers read it (null: the loop)
    bool armed = false;          // in an epoll set (else waiting for its output)
    bool on_loop = false;        // armed in the loop's set (the loop then reads it)
  };
  // Arms the input for its next bytes: in its pool's epoll set, or in the
  // loop's while part of a frame is buffered (the loop runs frame deadlines).
  bool arm(uint64_t id, Input& in) REQUIRES(mutex_);
  // Reads what ch holds for input id (on the thread that has its reads) and
  // hands it on, or arms it again when more is needed.
  void readInput(uint64_t id, const std::shared_ptr<tolv::io::Channel>& ch) EXCLUDES(mutex_);
  // The output of input id is written (loop thread): hands it on when a
  // frame is already buffered, else arms it.
  void resumeInput(uint64_t id) EXCLUDES(mutex_);
  // Reads for the inputs epoll reported; frames or ends go to ready.
  void readInputs() EXCLUDES(mutex_);
  // Runs the deadlines of partial frames of waiting inputs.
  void checkPartial() EXCLUDES(mutex_);
  // Hands the input id on to its ready with st (removing it).
  void finishInput(uint64_t id, tolv::io::ReadStatus st, const std::string& why) EXCLUDES(mutex_);

  const SessionLimits limits_;
  // Taken before a channel's own send and queue locks, and nothing else.
  qv::Mutex mutex_;
  std::vector<std::shared_ptr<Slot>> slots_ GUARDED_BY(mutex_);
  std::map<std::string, size_t> per_peer_ GUARDED_BY(mutex_);
  size_t remote_ GUARDED_BY(mutex_) = 0;
  size_t starting_ GUARDED_BY(mutex_) = 0;
  std::vector<std::weak_ptr<tolv::io::Channel>> output_ GUARDED_BY(mutex_);
  std::map<uint64_t, Input> inputs_ GUARDED_BY(mutex_);
  // The epoll set each socket is in (kept across its frames, so that arming
  // it again for the next one is one call); a closed socket leaves its set
  // by itself, so an entry may be stale: arm() then adds it anew.
  std::map<int, int> registered_ GUARDED_BY(mutex_);
  uint64_t next_input_ GUARDED_BY(mutex_) = 1;
  std::function<void()> tick_ GUARDED_BY(mutex_);
  int epoll_fd_ = -1;
  bool stopping_ GUARDED_BY(mutex_) = false;
  int wake_fd_ = -1;  // an eventfd that interrupts the housekeeping wait
  std::thread thread_;
};

}  // namespace tolvd

#endif  // QV_TOLVD_SESSIONS_H
