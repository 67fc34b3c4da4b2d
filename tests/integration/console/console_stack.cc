// The console stack; see console_stack.h.
#include "console_stack.h"

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

namespace consoletest {

namespace {

using J = nlohmann::ordered_json;

// The redirection is appended to the text, so in a compound command it would cover just the last
// part; callers pass one simple command each. The result is -1 when the shell could not be started
// or was ended by a signal.
int sh(const std::string& cmd) {
  const int rc = std::system((cmd + " >/dev/null 2>&1").c_str());
  return WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
}

std::string nodeProfile(const StackOptions& o) {
  J nodes = J::array();
  for (const auto& [name, state] : o.peer_nodes) nodes.push_back({{"Name", name}, {"OpState", state}});
  J cls = {{"persistent", {{"Name", "QV_CHAR_PTR"}}}, {"dynamic", {{"OpState", "QV_UINT32"}}}};
  J domain = cls;
  // The braces make this the JSON array [1]; a plain 1 would be stored as a number. The same goes
  // for the peer's scopes.
  domain["scopes"] = {1};
  domain["resources"] = J::array({{{"Name", kSfid}, {"OpState", o.domain_state}}});
  J peer = cls;
  peer["scopes"] = {2};
  peer["resources"] = nodes;
  J lp = {{"persistent", {{"Name", "QV_CHAR_PTR"}}},
          {"acls", {{"class", ""}}},
          {"resources", J::array({{{"Name", "cmd1"}}})}};
  return J{{"node_id", "0x00000000000000a1"},
           {"cluster", "IW"},
           {"rm_classes", {"ZARN.ManagementServer"}},
           {"classes", {{"ZARN.LPCommands", lp}, {"ZARN.PeerDomain", domain}, {"ZARN.PeerNode", peer}}}}
      .dump();
}

// A simulated ppc64 partition with firmware slots, a peer domain to keep
// and a storage facility ID.
void simulatePartition(const qvtest::TempRoot& r) {
  r.writeFile("/etc/qv/simulated-machine", "sysname=Linux\nmachine=ppc64\nrelease=5.14.0-sim\n");
  // String properties in a device tree end with a NUL byte. It is added explicitly because
  // building a std::string from a literal drops the terminator.
  r.writeFile("/proc/device-tree/system-id", std::string("IBM,02ABCDEFG") + '\0');
  r.writeFile("/proc/device-tree/model", std::string("IBM,9117-MMA") + '\0');
  r.writeFile("/proc/device-tree/zarn,partition-no", "5");
  r.writeFile("/proc/device-tree/rtas/zarn,get-system-parameter", "");
  r.writeFile("/proc/device-tree/zarn,mm-partition", "1");
  r.writeFile("/proc/device-tree/zarn,storage-facility-id", kSfid);
  r.writeFile("/var/qv/lck/.keep", "");
  r.writeFile("/opt/vesk/veskbin/setacls", "#!/bin/sh\nexit 0\n");
  chmod(r.file("/opt/vesk/veskbin/setacls").c_str(), 0755);
}

// With ns "a" and argv {"/b/d", "-x"} the result is /usr/sbin/ip netns exec a /b/d -x. An empty ns
// leaves the command as it is, to run in the test's own namespace.
std::vector<std::string> inNs(const std::string& ns, std::vector<std::string> argv) {
  if (ns.empty()) return argv;
  argv.insert(argv.begin(), {"/usr/sbin/ip", "netns", "exec", ns});  // started with execve: no PATH search
  return argv;
}

}  // namespace

std::string readAll(const std::string& path) {
  // A file that cannot be opened reads as an empty string, so callers can poll for files that do
  // not exist yet. Binary mode and the string result keep NUL bytes.
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

bool waitFor(const std::function<bool()>& done, int seconds) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  while (std::chrono::steady_clock::now() < deadline) {
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  // The condition may have come true during the last sleep, so it is checked once more after the
  // deadline. With seconds at 0 this is the only check.
  return done();
}

std::string netnsUnavailable() {
  if (::geteuid() != 0) return "needs root to create network namespaces";
  // Being root is not enough in some containers, so a namespace is really made and removed. The
  // process id in its name keeps parallel test programs apart.
  const std::string probe = "qvk" + std::to_string(::getpid()) + "p";
  if (sh("ip netns add " + probe) != 0) return "ip netns add is not available here";
  sh("ip netns del " + probe);
  return "";
}

NetnsPair::NetnsPair() {
  // The serial separates several pairs of one process: process 1234 gets qvk1234s0n and qvk1234s0c
  // first, then qvk1234s1n and qvk1234s1c. The names also serve as interface names, which Linux
  // limits to 15 characters, so the prefix has to stay short.
  static std::atomic<int> serial{0};
  const std::string p = "qvk" + std::to_string(::getpid()) + "s" + std::to_string(serial++);
  node_ = p + "n";
  console_ = p + "c";
  // The order matters. Both namespaces must exist before the veth ends move into them, and moving
  // an interface takes it down and drops its addresses, so addresses and "up" come after the move.
  const std::vector<std::string> steps = {
      "ip netns add " + node_,
      "ip netns add " + console_,
      "ip link add " + node_ + " type veth peer name " + console_,
      "ip link set " + node_ + " netns " + node_,
      "ip link set " + console_ + " netns " + console_,
      "ip -n " + node_ + " addr add 198.18.0.1/24 dev " + node_,
      "ip -n " + console_ + " addr add 198.18.0.2/24 dev " + console_,
      "ip -n " + node_ + " link set " + node_ + " up",
      "ip -n " + console_ + " link set " + console_ + " up",
      "ip -n " + node_ + " link set lo up",
      "ip -n " + console_ + " link set lo up",
  };
  for (const auto& s : steps) {
    if (sh(s) != 0) {
      // A constructor that throws gets no destructor call, so the cleanup is done here. Deleting a
      // namespace that was not made yet just fails quietly in sh(), and a veth end inside a
      // deleted one goes with it.
      sh("ip netns del " + node_);
      sh("ip netns del " + console_);
      throw std::runtime_error("network namespace step failed: " + s);
    }
  }
  // "ip netns exec" shows /etc/netns/NAME/hosts as /etc/hosts inside: the
  // node's address has host names there (its own name and this machine's,
  // which the daemon takes for its primary name), as a console that takes
  // names needs
  char self[256] = {0};
  ::gethostname(self, sizeof self - 1);
  for (const std::string& ns : {node_, console_}) {
    const std::string dir = "/etc/netns/" + ns;
    ::mkdir("/etc/netns", 0755);
    ::mkdir(dir.c_str(), 0755);
    // The temporary stream is closed at the end of this statement, so the file is complete before
    // a process is started in the namespace.
    std::ofstream(dir + "/hosts") << "127.0.0.1 localhost\n198.18.0.1 " << kNodeName << " " << self
                                  << "\n198.18.0.2 " << kConsoleName << "\n";
  }
}

NetnsPair::~NetnsPair() {
  sh("ip netns del " + node_);  // takes the veth pair with it
  sh("ip netns del " + console_);
  // rmdir removes only empty directories, so the hosts file goes first. /etc/netns itself stays,
  // since other namespaces may have entries there.
  for (const std::string& ns : {node_, console_}) {
    ::unlink(("/etc/netns/" + ns + "/hosts").c_str());
    ::rmdir(("/etc/netns/" + ns).c_str());
  }
}

ConsoleStack::ConsoleStack(const StackOptions& o) : netns_(o.netns) {
  // If a later step throws, ~ConsoleStack does not run, but the members already built are
  // destroyed in reverse order of declaration. ns_ is declared before the processes and therefore
  // goes after them.
  if (netns_) ns_ = std::make_unique<NetnsPair>();
  // The console comes first because the rest depends on it: the port it settles on goes into the
  // daemon's environment, and its root is needed for the trust between the two sides.
  startSim(o);
  qvtest::Tolvd::Options t;
  t.profile_json = nodeProfile(o);
  if (!o.trace_spec.empty()) t.env["QV_TOLVD_TRACE"] = o.trace_spec;
  qvtest::Tolvd::Access access;
  access.acl_file = "ZARN.ManagementServer\nDEFAULT\n";
  if (o.node_trusts_console) {
    access.acl_file += std::string("\troot@") + kSimAddress + "\t* rw\n";
    access.trust.push_back({kSimAddress, simRoot() + "/server"});
  }
  node_ = std::make_unique<qvtest::Tolvd>(t, access);
  const qvtest::TempRoot& r = node_->tempRoot();
  // The simulated firmware lies in the root that node_ has just made, and it has to be in place
  // before the daemon starts, so that its first look already finds the partition and slot H0.
  simulatePartition(r);
  r.writeFile(kH0, slotText(o.key, "console"));
  // the console trusts the node's key where the node's sessions reach it
  // from: the node's address in the namespaces, else loopback
  qvtest::trustHost(simRoot() + "/server", netns_ ? "198.18.0.1" : "127.0.0.1", node_->root());

  qvtest::Env env = node_->env();
  env["QV_PORT"] = std::to_string(port_);
  env["QV_LOOPBACK_NODE"] = "1";
  env["QV_MCP_TABLE_DELAY"] = "1";
  if (!o.trace_spec.empty()) env["QV_TRACE_SPEC"] = o.trace_spec;
  daemon_.start(inNs(netns_ ? ns_->node() : "", {qvtest::binPath("ZARN.VESKAgentRMd")}), env,
                node_->root() + "/daemon.log");
  if (!waitFor(
          [&] {
            // Asks through node_ and not through this class's tolv(), so the failed tries during
            // start-up are not added to outputs_.
            return node_->tolv({"list", "ZARN.ManagementServer", "ResourceHandle"}).exit_code == 0;
          },
          30))
    throw std::runtime_error("the daemon did not serve its class:\n" +
                             readAll(node_->root() + "/daemon.log"));
}

void ConsoleStack::startSim(const StackOptions& o) {
  for (int attempt = 0; attempt < 5; ++attempt) {
    // Each attempt gets a new directory, so a ready file from an earlier one cannot be mistaken
    // for this one's.
    simDir_ = std::make_unique<qvtest::TempRoot>();
    // A copy, so that a port chosen below does not stay in the options and the next attempt draws
    // another. A port set by the test itself is used in all five attempts.
    J cfg = o.sim;
    // In the namespaces the console listens on its own address: a host
    // proof binds the endpoint the node reached, so no relay may stand in
    // between.
    cfg["address"] = netns_ ? kConsoleInNs : kSimAddress;
    // a fresh namespace has every port free; on loopback another run may hold one
    if (!cfg.contains("port")) cfg["port"] = qvtest::freePort(kSimAddress);
    cfg["root"] = simDir_->path() + "/server";
    simDir_->writeFile("/sim.json", cfg.dump());
    qvtest::Env env;
    if (!o.trace_spec.empty()) {
      env["QV_TRACE_SPEC"] = o.trace_spec;
      env["QV_TOLVD_TRACE"] = o.trace_spec;  // for the console's own tolvd
    }
    sim_.start(inNs(netns_ ? ns_->console() : "", {qvtest::binPath("mgmt-sim"), "--config", simConfigPath()}),
               env, simDir_->file("/mgmt-sim.log"));
    const std::string ready = simDir_->path() + "/server/var/mgmt-sim/ready";
    // Ends early when the simulator exits, for example on a taken port, rather than waiting out
    // the 30 seconds. Its result is ignored because the ready file, checked next, decides.
    waitFor([&] { return !sim_.running() || access(ready.c_str(), F_OK) == 0; }, 30);
    if (access(ready.c_str(), F_OK) == 0) {
      port_ = cfg["port"].get<uint16_t>();
      return;
    }
    sim_.stop();
  }
  throw std::runtime_error("mgmt-sim did not start:\n" + simLog());
}

ConsoleStack::~ConsoleStack() { stopAll(); }

void ConsoleStack::stopAll() {
  // The daemon uses both tolvd and the console, so it is stopped before them. The directories
  // stay, and traces and logs can still be read afterwards.
  daemon_.stop();
  if (node_) node_->stop();
  sim_.stop();
}

std::string ConsoleStack::slotText(const std::string& key, const std::string& name) const {
  const std::string a = consoleAddress();
  // Two hex digits make one byte, so a key text of 32 characters gives TOLVKeyLength=16.
  return "OxelIPAddr=" + a + ";OxelHostName=" + a + ";TOLVKey=" + key +
         ";TOLVKeyLength=" + std::to_string(key.size() / 2) + ";PelkStat=0;OxelName=" + name;
}

std::string ConsoleStack::simLog() const {
  return readAll(simDir_->file("/mgmt-sim.log")) +
         readAll(simDir_->path() + "/server/var/mgmt-sim/tolvd.log");
}

qvtest::Tolvd::TolvResult ConsoleStack::tolv(const std::vector<std::string>& args) {
  auto r = node_->tolv(args);
  std::string line = "tolv";
  for (const auto& a : args) line += " " + a;
  // Kept whatever the exit status, under the command line as its label, so a test can later search
  // everything tolv printed, error messages included.
  outputs_.push_back({line + " (stdout)", r.out});
  outputs_.push_back({line + " (stderr)", r.err});
  return r;
}

nlohmann::json ConsoleStack::consoles() {
  auto r = tolv({"list", "ZARN.ManagementServer", "-s", "ManagerType==\"PELK\""});
  // A failed call or an answer that is no array becomes an empty array, so callers can use size()
  // directly but cannot tell an error from having no consoles.
  return r.json.is_array() ? r.json : nlohmann::json::array();
}

bool ConsoleStack::setPolling(unsigned seconds) {
  return tolv({"action", "ZARN.ManagementServer", "SetRTASPollingInterval",
               "Seconds:QV_UINT32=" + std::to_string(seconds)})
             .exit_code == 0;
}

std::string ConsoleStack::daemonTrace() const {
  return readAll(node_->root() + "/var/qv/log/ZARN.VESKAgentRM/trace");
}

nlohmann::json ConsoleStack::consoleDoc() const {
  auto d =
      nlohmann::json::parse(readAll(simDir_->path() + "/server/var/mgmt-sim/console.json"), nullptr, false);
  // The simulator may not have written the file yet, or may be writing it now. An empty object
  // lets a polling caller look up members such as "grants" and simply find nothing.
  return d.is_discarded() ? nlohmann::json::object() : d;
}

}  // namespace consoletest
