// Socket seam of the Tolv layers: connecting with a deadline, whole-frame
// sends and frame reads with a deadline. errno is mapped in one place and
// EINTR retried there.
// Thread-safety: a Channel is used by one reader thread (read and the
// set* calls); send(), queueFrame() and flush() may be called from several
// threads (they take the channel's send and queue locks).
#ifndef QV_TOLV_IO_H
#define QV_TOLV_IO_H

#include <chrono>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "wire.h"

namespace tolv::io {

using Clock = std::chrono::steady_clock;
using Deadline = Clock::time_point;

inline Deadline deadlineIn(int ms) { return Clock::now() + std::chrono::milliseconds(ms); }
// Milliseconds left until d, at least 0; -1 for Deadline::max().
int msLeft(Deadline d);

// "strerror(errno)" text of the current errno.
std::string errnoText(const char* what);

// Connects to a Unix socket path or a TCP host:port (any address getaddrinfo
// gives, tried in order). Returns a blocking-mode fd with CLOEXEC set, or -1
// with *why set.
int connectUnix(const std::string& path, Deadline d, std::string* why);
int connectTcp(const std::string& host, uint16_t port, Deadline d, std::string* why);

// Resolves "ADDR[:PORT]" / "[v6]:PORT" into host and port (default_port when
// absent). Returns false for a malformed text.
bool splitHostPort(const std::string& text, uint16_t default_port, std::string* host, uint16_t* port);

// The QV_PORT setting (657 when unset or not a port number).
uint16_t tolvPort();
// $QV_ROOT joined with an absolute path ("/var/qv/..." -> "$QV_ROOT/var/qv/...").
std::string rootPath(const std::string& abs_path);

enum class ReadStatus { Ok, Timeout, Closed, Bad };

// Memory shared by the channels of one daemon for the frames they are
// still receiving and the messages they decode. take() answers false when
// the budget cannot cover n more bytes (nothing is taken then); give()
// returns bytes taken earlier. Two bounds guard it against one kind of peer
// taking it all: the last `reserve` bytes go only to reserved takers (local
// and authenticated sessions), and one peer key (a remote address) holds at
// most per_peer bytes (0: no such bound; an empty key has none).
// Thread-safety: both may be called from any thread.
class FrameBudget {
 public:
  explicit FrameBudget(size_t bytes, size_t reserve = 0, size_t per_peer = 0)
      : left_(bytes), reserve_(reserve < bytes ? reserve : bytes), per_peer_(per_peer) {}
  bool take(size_t n, const std::string& peer = std::string(), bool reserved = true);
  void give(size_t n, const std::string& peer = std::string());

 private:
  std::mutex mutex_;
  size_t left_;  // guarded by mutex_
  const size_t reserve_;
  const size_t per_peer_;
  std::map<std::string, size_t> held_;  // by peer key, guarded by mutex_
};

class Channel {
 public:
  explicit Channel(int fd) : fd_(fd) {}
  ~Channel();
  Channel(const Channel&) = delete;
  Channel& operator=(const Channel&) = delete;

  int fd() const { return fd_; }
  // Gives up the socket: the caller owns (and closes) the returned fd.
  int release() {
    int fd = fd_;
    fd_ = -1;
    return fd;
  }
  // Sends one whole frame before the deadline, after the frames queued
  // before it. Returns false when the connection is broken or the deadline
  // passed (the channel is then shut down, since a partial frame cannot be
  // taken back).
  bool send(const wire::Message& m, Deadline d);
  bool sendFrame(const std::string& frame, Deadline d);
  // Reads the next message. Bad: an undecodable or oversized frame (*why);
  // Closed: the peer closed or the socket failed.
  ReadStatus read(wire::Message* m, Deadline d, std::string* why);
  // True when a whole frame is already buffered (read returns at once).
  bool hasBuffered();
  // Reads what the socket holds now, never waiting: Ok once a whole frame
  // is buffered (read then returns it at once), Timeout while more is
  // needed; Closed and Bad (*why) as read answers them, also for a frame
  // past its deadline. For an event loop that reads for many channels.
  ReadStatus pump(std::string* why);
  // True while part of a frame is buffered (its deadline runs).
  bool partial() const { return !has_pending_ && reader_.buffered() > 0; }
  // Shuts the socket down in both directions; reads and sends then fail.
  void shutdown();

  // Bounds for a peer that may be hostile: once the first byte of a frame
  // has arrived, the whole frame must arrive within frame_timeout_ms (0: no
  // bound besides the read's deadline), and what a partial frame holds past
  // the first kFreeBytes, and what decoding a frame builds past the first
  // kFreeDecoded, is taken from budget (null: unbounded). A read that
  // passes either bound answers Bad with *why. Call before the first read.
  static constexpr size_t kFreeBytes = 64 * 1024;
  static constexpr size_t kFreeDecoded = 64 * 1024;
  void setBounds(int frame_timeout_ms, std::shared_ptr<FrameBudget> budget);
  // Whose budget this channel draws: the peer key it counts under (empty:
  // no bound per peer) and whether it may use the reserve. May change
  // between reads (a session that authenticates becomes reserved).
  void setAccount(const std::string& peer_key, bool reserved);
  // The longest frame read accepts from now on (at most wire::kMaxFrame).
  void setMaxFrame(uint32_t max) { reader_.setMaxFrame(max); }
  // Whether decoded messages count against the budget (default true); a
  // trusted local peer's answers may be many times their frame's size.
  void setDecodeMetered(bool on) { decode_metered_ = on; }

  // Queues a frame to be written without waiting for the peer: false when
  // it and the bounded frames still queued would pass max_queued bytes
  // (nothing is queued then); kUnbounded queues it whatever is queued, and
  // it does not count against the others' bound. What the socket takes at
  // once is written; the rest waits for flush() or the next send().
  static constexpr size_t kUnbounded = static_cast<size_t>(-1);
  bool queueFrame(std::string frame, size_t max_queued);
  // Writes what the socket takes now of the queued frames, unless a send
  // is in progress (which writes them itself). True when none is left.
  bool flush();

 private:
  // Takes or gives back budget so that it covers what the reader holds.
  bool settleBudget(std::string* why);
  // Returns the budget the last decoded message was counted with.
  void releaseDecoded();
  // Writes queued frames (REQUIRES send_mutex_): waiting for the socket
  // until d when wait, else only what it takes now. False when the
  // connection broke, or (wait) the deadline passed.
  bool drainQueue(Deadline d, bool wait);
  class Meter;

  int fd_;
  int frame_timeout_ms_ = 0;
  std::shared_ptr<FrameBudget> budget_;
  std::string peer_key_;
  bool reserved_ = true;
  bool decode_metered_ = true;
  size_t budget_held_ = 0;
  size_t decoded_held_ = 0;  // budget of the last decoded message
  Deadline frame_started_{};
  std::mutex send_mutex_;                         // guards writes to fd_ (whole frames only)
  std::mutex queue_mutex_;                        // guards out_, out_off_, out_bytes_ (a leaf)
  std::deque<std::pair<std::string, bool>> out_;  // frames, and whether each is bounded
  size_t out_off_ = 0;                            // bytes of out_.front() already written
  size_t out_bytes_ = 0;                          // bytes of bounded frames queued and not yet written whole
  wire::FrameReader reader_;
  std::string pending_;  // a frame split off but not yet decoded
  bool has_pending_ = false;
};

}  // namespace tolv::io

#endif  // QV_TOLV_IO_H
