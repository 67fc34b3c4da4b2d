// The session gate: when session faults are configured, mgmt-sim itself
// listens on the server's address and hands each accepted TCP connection to
// its tolvd (listening on another port of the same address), except the
// sessions the fault selects, which are closed at once, left unanswered, or
// handed over late. Without session faults there is no gate: tolvd listens
// on the server's address itself.
// Thread-safety: start() and stop() from one thread; the gate runs one
// accepting thread and one thread per connection.
#ifndef MGMT_SIM_GATE_H
#define MGMT_SIM_GATE_H

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "config.h"
#include "node_auth.h"

namespace mgmtsim {

class SessionGate {
 public:
  SessionGate(const SessionFault& fault, StopSignal* stop) : _fault(fault), _stop(stop) {}
  ~SessionGate() { stop(); }
  SessionGate(const SessionGate&) = delete;
  SessionGate& operator=(const SessionGate&) = delete;

  // Binds and listens on address:port. Returns false with *why.
  bool listen(const std::string& address, uint16_t port, std::string* why);
  // Starts accepting; connections that pass go to address:target_port.
  void start(const std::string& address, uint16_t target_port);
  // Stops accepting, ends every connection and joins the threads. Idempotent.
  void stop();

 private:
  void acceptLoop();
  void serve(int client, uint64_t n);
  // Relays both ways; with cutAfter > 0, ends once the client starts its
  // frame number cutAfter + 1 (that frame is not passed on).
  void relay(int client, int server, uint32_t cutAfter);
  void track(int fd, bool add);

  SessionFault _fault;
  StopSignal* _stop;
  std::string _address;
  uint16_t _targetPort = 0;
  int _listenFd = -1;
  int _wake[2] = {-1, -1};  // written by stop() to end every poll
  std::thread _acceptThread;
  std::atomic<bool> _stopping{false};
  struct Conn {
    std::thread thread;
    std::shared_ptr<std::atomic<bool>> done;
  };
  std::mutex _mutex;  // guards _threads and _open
  std::vector<Conn> _threads;
  std::vector<int> _open;
};

// A port of address that was free a moment ago, or 0.
uint16_t freePortOn(const std::string& address);

}  // namespace mgmtsim

#endif  // MGMT_SIM_GATE_H
