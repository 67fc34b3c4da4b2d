// A host of the test's own that relays host proofs, as a host a node's root
// contacts could: for each connection it accepts (a visitor) it opens an
// authenticated session of its own to a target daemon, from its own
// address, hands the target's Challenge to the visitor (as sent, or with the
// endpoint rewritten to the one the visitor reached), hands the visitor's
// Proof back to the target and records how the target answered. Raw frames
// of the wire library throughout.
// Thread-safety: the proxy serves each visitor on a thread of its own;
// outcomes() may be called from the test thread at any time.
#ifndef QV_TESTS_RELAY_PROXY_H
#define QV_TESTS_RELAY_PROXY_H

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include "io.h"
#include "qv_mutex.h"
#include "wire.h"

namespace relaytest {

enum class Mode {
  Verbatim,   // the target's challenge as it came
  Rewritten,  // its endpoint replaced by the one the visitor reached
};

struct Outcome {
  std::string visitor_mech;     // the sec mech of the visitor's Hello
  bool challenged = false;      // the target sent a challenge that went to the visitor
  bool proof_came = false;      // the visitor answered it
  bool target_session = false;  // the target answered the relayed proof with HelloOk
  std::string target_answer;    // the target's error text when it refused
};

class RelayProxy {
 public:
  // Listens on address:port (port 0: a free one) and relays to
  // target_host:target_port. Throws std::runtime_error when it cannot
  // listen.
  // With listen_ns, the proxy listens inside that network namespace (made
  // with `ip netns add`); with target_ns, it reaches the target from inside
  // that one (from whatever source address the kernel picks there).
  RelayProxy(const std::string& address, uint16_t port, const std::string& target_host, uint16_t target_port,
             Mode mode, const std::string& listen_ns = "", const std::string& target_ns = "");
  ~RelayProxy();
  RelayProxy(const RelayProxy&) = delete;
  RelayProxy& operator=(const RelayProxy&) = delete;

  uint16_t port() const { return port_; }
  // "address:port" for tolv --host.
  std::string hostPort() const { return address_ + ":" + std::to_string(port_); }
  // One record per visitor accepted so far, each once its handshake is
  // over (waits at most 10 s for those still being served).
  std::vector<Outcome> outcomes();

 private:
  void acceptLoop();
  void serve(int fd);
  // The handshake of one visitor whose Hello came; fills *out.
  void relay(tolv::io::Channel& visitor, const tolv::wire::Message& hello, Outcome* out);
  std::string address_, target_host_, target_ns_;
  uint16_t port_ = 0, target_port_ = 0;
  Mode mode_;
  int listen_fd_ = -1;
  std::atomic<bool> stop_{false};
  std::thread acceptor_;
  qv::Mutex mutex_;
  std::vector<std::thread> visitors_ GUARDED_BY(mutex_);
  std::vector<Outcome> outcomes_ GUARDED_BY(mutex_);
  size_t accepted_ GUARDED_BY(mutex_) = 0;
  std::condition_variable served_;  // an outcome was added
};

}  // namespace relaytest

#endif  // QV_TESTS_RELAY_PROXY_H
