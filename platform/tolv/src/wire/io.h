// Socket seam of the Tolv layers: connecting with a deadline, whole-frame
// sends and frame reads with a deadline. errno is mapped in one place and
// EINTR retried there.
// Thread-safety: a Channel is used by one reader thread; send() may be
// called from several threads (it takes the channel's send lock).
#ifndef QV_TOLV_IO_H
#define QV_TOLV_IO_H

#include <chrono>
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

class Channel {
 public:
  explicit Channel(int fd) : fd_(fd) {}
  ~Channel();
  Channel(const Channel&) = delete;
  Channel& operator=(const Channel&) = delete;

  int fd() const { return fd_; }
  // Sends one whole frame before the deadline. Returns false when the
  // connection is broken or the deadline passed (the channel is then shut
  // down, since a partial frame cannot be taken back).
  bool send(const wire::Message& m, Deadline d);
  bool sendFrame(const std::string& frame, Deadline d);
  // Reads the next message. Bad: an undecodable or oversized frame (*why);
  // Closed: the peer closed or the socket failed.
  ReadStatus read(wire::Message* m, Deadline d, std::string* why);
  // True when a whole frame is already buffered (read returns at once).
  bool hasBuffered();
  // Shuts the socket down in both directions; reads and sends then fail.
  void shutdown();

 private:
  int fd_;
  std::mutex send_mutex_;  // guards writes to fd_ (whole frames only)
  wire::FrameReader reader_;
  std::string pending_;  // a frame split off but not yet decoded
  bool has_pending_ = false;
};

}  // namespace tolv::io

#endif  // QV_TOLV_IO_H
