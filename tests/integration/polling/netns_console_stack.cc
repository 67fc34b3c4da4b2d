// The two-namespace console fixture; see netns_console_stack.h.
#include "netns_console_stack.h"

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

namespace {

using qvtest::readFile;

// The node_id here is the one the polling test expects a console to record. cmd1 gives
// ZARN.LPCommands a resource in tolvd itself, and the constructor lists that class to learn that
// tolvd answers, before any daemon runs.
const char* kProfile = R"({"node_id": "0x00000000000000a1", "cluster": "IW",
  "rm_classes": ["ZARN.ManagementServer"],
  "classes": {"ZARN.LPCommands": {"persistent": {"Name": "QV_CHAR_PTR"}, "acls": {"class": ""},
                                  "resources": [{"Name": "cmd1"}]}}})";

// Tries fixed absolute paths and takes the first that is executable, so PATH plays no part. An
// empty result means none was found, which the constructor reports through why_.
std::string findIp() {
  for (const char* p : {"/usr/sbin/ip", "/sbin/ip", "/usr/bin/ip", "/bin/ip"})
    if (::access(p, X_OK) == 0) return p;
  return "";
}

// Counts matches that do not overlap, because each search resumes behind the last match: "aa" in
// "aaaa" gives 2. The piece must not be empty, or the search would never advance.
int count(const std::string& text, const std::string& piece) {
  int n = 0;
  for (size_t at = text.find(piece); at != std::string::npos; at = text.find(piece, at + piece.size())) ++n;
  return n;
}

}  // namespace

const std::vector<std::string>& NetnsConsoleStack::consoleAddresses() {
  static const std::vector<std::string> a = {"192.0.2.5", "192.0.2.6", "192.0.2.7", "192.0.2.9"};
  return a;
}

NetnsConsoleStack::NetnsConsoleStack() {
  // The early returns from here to the first netns add leave ready_ false and both namespace flags
  // unset, so a test can skip and the destructor deletes no namespace. Failures after that point
  // throw instead.
  if (::geteuid() != 0) {
    why_ = "needs root to create network namespaces";
    return;
  }
  ip_ = findIp();
  if (ip_.empty()) {
    why_ = "the ip program (iproute2) is not installed";
    return;
  }
  // The process id keeps test processes that run side by side apart. The names also serve as
  // interface names, which Linux limits to 15 characters: "qvpn" and a seven-digit id make 11.
  const std::string tag = std::to_string(::getpid());
  nodeNs_ = "qvpn" + tag;
  consoleNs_ = "qvpc" + tag;
  if (ip({"netns", "add", nodeNs_}) != 0) {
    why_ = "ip netns add fails here (no permission to make network namespaces)";
    return;
  }
  nodeNsMade_ = true;
  makeNamespaces();

  const qvtest::TempRoot& r = root_;
  r.writeFile("/profile.json", kProfile);
  // a ppc64 partition with firmware support and (so far) no console in its slots
  r.writeFile("/etc/qv/simulated-machine", "sysname=Linux\nmachine=ppc64\n");
  r.writeFile("/proc/device-tree/rtas/zarn,get-system-parameter", "");
  // The folder has to exist before the first writeSlot, which renames a file into it.
  std::filesystem::create_directories(r.file("/proc/device-tree/rtas/console-slots"));
  r.writeFile("/var/qv/cfg/qvtolv.acls", "ZARN.ManagementServer\nDEFAULT\n");
  r.writeFile("/var/qv/lck/.keep", "");
  r.writeFile("/opt/vesk/veskbin/setacls", "#!/bin/sh\nexit 0\n");
  ::chmod(r.file("/opt/vesk/veskbin/setacls").c_str(), 0755);

  // Inside fresh namespaces nothing listens yet: a port free on this host's
  // loopback is free there as well.
  port_ = qvtest::freePort("127.0.0.1");
  qvtest::Env env = {{"QV_ROOT", root()}, {"QV_PORT", std::to_string(port_)}};
  tolvd_.start(inNs(nodeNs_, {qvtest::binPath("tolvd"), "--foreground", "--profile", r.file("/profile.json"),
                              "--listen", "127.0.0.1:" + std::to_string(port_)}),
               env, r.file("/tolvd.log"));
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  // The client runs outside the namespace; network namespaces do not separate files, so QV_ROOT
  // still leads it to the node. The deadline is checked only after a failed try, and a tolvd that
  // has exited ends the wait at once.
  while (tolv({"list", "ZARN.LPCommands"}).exit_code != 0) {
    if (std::chrono::steady_clock::now() > deadline || !tolvd_.running())
      throw std::runtime_error("the node's tolvd did not start:\n" + readFile(r.file("/tolvd.log")));
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  ready_ = true;
}

void NetnsConsoleStack::makeNamespaces() {
  if (ip({"netns", "add", consoleNs_}) != 0)
    throw std::runtime_error("ip netns add " + consoleNs_ + " failed");
  consoleNsMade_ = true;
  // Order matters: the pair is made first, then each end is moved, and only then addressed and
  // brought up, since moving an interface to another namespace clears its addresses and takes it
  // down. A new namespace also starts with lo down, and tolvd listens on 127.0.0.1.
  std::vector<std::vector<std::string>> steps = {
      {"link", "add", nodeNs_, "type", "veth", "peer", "name", consoleNs_},
      {"link", "set", nodeNs_, "netns", nodeNs_},
      {"link", "set", consoleNs_, "netns", consoleNs_},
      {"-n", nodeNs_, "addr", "add", std::string(kNodeAddress) + "/24", "dev", nodeNs_},
      {"-n", nodeNs_, "link", "set", nodeNs_, "up"},
      {"-n", nodeNs_, "link", "set", "lo", "up"},
      {"-n", consoleNs_, "link", "set", consoleNs_, "up"},
      {"-n", consoleNs_, "link", "set", "lo", "up"},
  };
  for (const auto& a : consoleAddresses())
    steps.push_back({"-n", consoleNs_, "addr", "add", a + "/24", "dev", consoleNs_});
  for (const auto& s : steps) {
    if (ip(s) != 0) {
      std::string text;
      for (const auto& w : s) text += " " + w;
      throw std::runtime_error("ip" + text + " failed");
    }
  }
}

// Processes stop before the namespaces go, because deleting a namespace only removes its name
// while a process still runs inside it.
NetnsConsoleStack::~NetnsConsoleStack() {
  daemon_.stop();
  for (auto& c : consoles_) c->stop();
  tolvd_.stop();
  if (consoleNsMade_) ip({"netns", "del", consoleNs_});
  if (nodeNsMade_) ip({"netns", "del", nodeNs_});  // takes the veth pair with it
}

int NetnsConsoleStack::ip(const std::vector<std::string>& args) const {
  std::vector<std::string> argv = {ip_};
  argv.insert(argv.end(), args.begin(), args.end());
  return qvtest::run(argv, {}, 30).exit_code;
}

std::vector<std::string> NetnsConsoleStack::inNs(const std::string& ns, std::vector<std::string> argv) const {
  // ip netns exec enters the namespace and executes the program in place,
  // so the process id stays that of the program and a stop reaches it.
  std::vector<std::string> out = {ip_, "netns", "exec", ns};
  out.insert(out.end(), argv.begin(), argv.end());
  return out;
}

// cfg is taken by value, so the caller's copy stays as it was; address, port and root replace
// whatever it held under those keys.
void NetnsConsoleStack::startConsole(const std::string& address, nlohmann::json cfg, bool inNodeNamespace) {
  auto root = std::make_unique<qvtest::TempRoot>();
  cfg["address"] = address;
  cfg["port"] = port_;
  cfg["root"] = root->path() + "/server";
  root->writeFile("/sim.json", cfg.dump());
  auto p = std::make_unique<qvtest::Process>();
  p->start(inNs(inNodeNamespace ? nodeNs_ : consoleNs_,
                {qvtest::binPath("mgmt-sim"), "--config", root->file("/sim.json")}),
           {}, root->file("/sim.log"));
  const std::string ready = root->path() + "/server/var/mgmt-sim/ready";
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  // The loop can end by timeout, by an exited process or by the ready file, so the file is checked
  // once more below to tell success from failure.
  while (std::chrono::steady_clock::now() < deadline && p->running() && ::access(ready.c_str(), F_OK) != 0)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  if (::access(ready.c_str(), F_OK) != 0)
    throw std::runtime_error("mgmt-sim did not start on " + address + ":\n" +
                             readFile(root->file("/sim.log")));
  // Both vectors grow together and only after the console serves, so index i means the i-th
  // successful start in each; consoleShow relies on this.
  consoleRoots_.push_back(std::move(root));
  consoles_.push_back(std::move(p));
}

void NetnsConsoleStack::startDaemon(const qvtest::Env& extraEnv) {
  qvtest::Env env = {{"QV_ROOT", root()}, {"QV_PORT", std::to_string(port_)}, {"QV_MCP_TABLE_DELAY", "1"}};
  // Applied last, so a caller's value replaces a default of the same name.
  for (const auto& [k, v] : extraEnv) env[k] = v;
  daemon_.start(inNs(nodeNs_, {qvtest::binPath("ZARN.VESKAgentRMd")}), env, root_.file("/daemon.log"));
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (std::chrono::steady_clock::now() < deadline) {
    auto r = tolv({"list", "ZARN.ManagementServer", "ResourceHandle"});
    // An empty array counts as served: the class answers although no console is defined yet.
    if (r.exit_code == 0 && r.json.is_array()) return;
    if (!daemon_.running()) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  throw std::runtime_error("the daemon did not serve its class:\n" + readFile(root_.file("/daemon.log")) +
                           "trace:\n" + trace());
}

void NetnsConsoleStack::writeSlot(const std::string& name, const std::string& text) const {
  // written beside the folder and renamed into it, so that a polling step
  // reads the old text or the new one, never a part
  const std::string tmp = root_.file("/slot.tmp");
  // The stream is a temporary that ends with this statement, so the text is flushed and closed
  // before the rename.
  std::ofstream(tmp, std::ios::trunc) << text;
  std::filesystem::rename(tmp, root_.file("/proc/device-tree/rtas/console-slots/" + name));
}

void NetnsConsoleStack::removeSlot(const std::string& name) const {
  std::filesystem::remove(root_.file("/proc/device-tree/rtas/console-slots/" + name));
}

qvtest::Tolvd::TolvResult NetnsConsoleStack::tolv(const std::vector<std::string>& args) const {
  std::vector<std::string> argv = {qvtest::binPath("tolv"), "--json"};
  argv.insert(argv.end(), args.begin(), args.end());
  qvtest::RunResult r = qvtest::run(argv, {{"QV_ROOT", root()}, {"QV_PORT", std::to_string(port_)}}, 60);
  qvtest::Tolvd::TolvResult t;
  t.exit_code = r.exit_code;
  t.out = r.out;
  t.err = r.err;
  // Parsing without exceptions yields a discarded value for output that is not JSON; it becomes
  // null below, so callers can simply test is_array().
  t.json = nlohmann::json::parse(r.out, nullptr, false);
  if (t.json.is_discarded()) t.json = nullptr;
  return t;
}

// A failed query also gives an empty array; use tolv() where the difference matters.
nlohmann::json NetnsConsoleStack::rows() const {
  auto r = tolv({"list", "ZARN.ManagementServer"});
  return r.json.is_array() ? r.json : nlohmann::json::array();
}

std::string NetnsConsoleStack::trace() const {
  const std::string dir = root_.file("/var/qv/log/ZARN.VESKAgentRM");
  std::string out;
  // Higher numbers are older, so counting down puts the text in time order.
  for (int i = 30; i >= 1; --i) out += readFile(dir + "/trace." + std::to_string(i));
  return out + readFile(dir + "/trace");
}

int NetnsConsoleStack::pollsBegun() const { return count(trace(), "_VKD:Info _RTASCallBack called"); }

// The target is the absolute count from + more: with from 0 and more 2 it returns once the second
// step has begun, so the first is complete.
bool NetnsConsoleStack::waitForPolls(int from, int more) const {
  int seen = pollsBegun();
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (seen < from + more) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    const int now = pollsBegun();
    // Each new step renews the 60 seconds, so steps 50 seconds apart still succeed however many
    // are awaited.
    if (now != seen) deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    seen = now;
  }
  return true;
}

// An index with no started console throws std::out_of_range. Unreadable output stays a discarded
// value here, not null, so check is_object() first.
nlohmann::json NetnsConsoleStack::consoleShow(size_t i) const {
  qvtest::RunResult r = qvtest::run(
      {qvtest::binPath("mgmt-sim"), "--show", "--json", "--root", consoleRoots_.at(i)->path() + "/server"},
      {}, 30);
  return nlohmann::json::parse(r.out, nullptr, false);
}
