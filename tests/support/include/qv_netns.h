// Network namespaces for integration tests: a pair of namespaces the test
// makes itself, joined by a veth pair, so that processes inside talk over
// non-loopback addresses and nothing can leave.
// Thread-safety: one test thread uses a pair.
#ifndef QV_NETNS_H
#define QV_NETNS_H

#include <string>
#include <vector>

namespace qvtest {

// Empty when network namespaces can be made here, else why not (not root,
// no iproute2, no permission).
std::string netnsUnavailable();

// The namespaces' layout: the node's end of the pair holds node_address,
// the peer's end every peer address (/24 each, one subnet). With hosts, each
// namespace gets /etc/netns/NAME/hosts naming node_address node_name (and
// this machine's host name) and the first peer address peer_name.
struct NetnsLayout {
  std::string node_address = "198.18.0.1";
  std::vector<std::string> peer_addresses = {"198.18.0.2"};
  bool hosts = false;
  std::string node_name = "node1.qvtest";
  std::string peer_name = "console1.qvtest";
};

// Two namespaces ("node" and "peer") joined by a veth pair, both with lo
// up. The destructor removes them (and with them the pair and the hosts
// files).
class NetnsPair {
 public:
  // Throws std::runtime_error naming the step that failed.
  explicit NetnsPair(const NetnsLayout& layout);
  ~NetnsPair();
  NetnsPair(const NetnsPair&) = delete;
  NetnsPair& operator=(const NetnsPair&) = delete;

  const std::string& node() const { return node_; }
  const std::string& peer() const { return peer_; }
  // argv run inside namespace ns (`ip netns exec`, which executes the
  // program in place: the process id stays the program's, so a stop reaches
  // it). ns empty: argv itself.
  static std::vector<std::string> inNs(const std::string& ns, std::vector<std::string> argv);

 private:
  std::string node_, peer_;
  bool hosts_ = false;
  void remove();
};

}  // namespace qvtest

#endif  // QV_NETNS_H
