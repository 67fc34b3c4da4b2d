// The node-stack fixture; see qv_node_stack.h.
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "qv_node_stack.h"

namespace qvtest {

namespace {

using J = nlohmann::ordered_json;

// Runs one node for a test: its own tolvd, the daemon under test and simulated servers, on
// loopback or in a pair of network namespaces. The constructor goes in order of need: namespaces,
// a port or a console that picks one, the node's tolvd, the files in its root, the daemon's
// environment and at last the daemon. The servers started here share the port in simPort_, so they
// have to differ in address or namespace. Tests then change slot files or servers, and watch the
// result through tolv, the trace and the files under the node's root.
constexpr const char* kLoopbackConsole = "127.0.0.2";
constexpr const char* kSfid = "sfid-1";
constexpr const char* kSlots = "/proc/device-tree/rtas/console-slots/";

std::string nodeProfile(const NodeOptions& o) {
  J lp = {{"persistent", {{"Name", "QV_CHAR_PTR"}}},
          {"acls", {{"class", ""}}},
          {"resources", J::array({{{"Name", "cmd1"}}})}};
  // Made as an object on purpose: with neither LP commands nor a console the profile then holds {}
  // for its classes, where a default value would be written as null.
  J classes = J::object();
  if (o.lp_commands) classes["ZARN.LPCommands"] = lp;
  if (o.console) {
    J nodes = J::array();
    for (const auto& [name, state] : o.console->peer_nodes)
      nodes.push_back({{"Name", name}, {"OpState", state}});
    // The domain and the node class are copies of this one definition and differ just in scopes
    // and resources, so a change here reaches both.
    J cls = {{"persistent", {{"Name", "QV_CHAR_PTR"}}}, {"dynamic", {{"OpState", "QV_UINT32"}}}};
    J domain = cls;
    domain["scopes"] = {1};
    domain["resources"] = J::array({{{"Name", kSfid}, {"OpState", o.console->domain_state}}});
    J peer = cls;
    peer["scopes"] = {2};
    peer["resources"] = nodes;
    classes["ZARN.PeerDomain"] = domain;
    classes["ZARN.PeerNode"] = peer;
  }
  return J{{"node_id", "0x00000000000000a1"},
           {"cluster", "IW"},
           {"rm_classes", {"ZARN.ManagementServer"}},
           {"classes", classes}}
      .dump();
}

// Counts matches that do not overlap, as the search goes on behind the whole piece: "aaaa" holds
// "aa" twice, not three times. The piece must not be empty, or the search would stay at one place
// for good.
int count(const std::string& text, const std::string& piece) {
  int n = 0;
  for (size_t at = text.find(piece); at != std::string::npos; at = text.find(piece, at + piece.size())) ++n;
  return n;
}

}  // namespace

NodeStack::NodeStack(const NodeOptions& o) : o_(o) {
  // The daemon learns of the console from a slot file, and prepareRoot stops early without this
  // flag, before it writes the partition's files. A console therefore turns it on, whatever the
  // caller chose.
  if (o_.console) o_.firmware_slots = true;
  if (o_.net == NodeOptions::Net::Netns) ns_ = std::make_unique<NetnsPair>(o_.netns);
  // Inside fresh namespaces nothing listens yet: a port free on this host's
  // loopback is free there as well. A console chooses its own (and tries
  // another when a parallel test took it).
  if (!o_.console) simPort_ = freePort(kLoopbackConsole);
  // Has to come before the node's tolvd: the access set up below takes the key from simRoot(0),
  // and simPort_ is known just when the console is up.
  if (o_.console) startConsole();

  Tolvd::Options t;
  t.profile_json = nodeProfile(o_);

  if (!o_.trace_spec.empty()) t.env["QV_TOLVD_TRACE"] = o_.trace_spec;
  Tolvd::Access access;
  access.acl_file = o_.acl_file;
  if (o_.console && o_.console->node_trusts_console) {
    // The line begins with a tab and so belongs to the last stanza of the caller's acl_file, which
    // therefore has to end with a newline.
    access.acl_file += std::string("\troot@") + kLoopbackConsole + "\t* rw\n";
    access.trust.push_back({kLoopbackConsole, simRoot(0)});
  }
  node_ =
      std::make_unique<Tolvd>(t, access, ns_ ? NetnsPair::inNs(ns_->node(), {}) : std::vector<std::string>{});
  prepareRoot();
  if (o_.console) {
    node_->tempRoot().writeFile(std::string(kSlots) + "H0", slotText(o_.console->key, "console"));
    // the console trusts the node's key where the node's sessions reach it
    // from: the node's address in the namespaces, else loopback
    trustHost(simRoot(0), ns_ ? o_.netns.node_address : "127.0.0.1", node_->root());
  }
  // The node's environment brings the QV_PORT of its own tolvd. The next line replaces it with the
  // servers' port, since that is where the daemon has to connect.
  daemonEnv_ = node_->env();
  daemonEnv_["QV_PORT"] = std::to_string(simPort_);
  if (o_.loopback_node) daemonEnv_["QV_LOOPBACK_NODE"] = "1";
  if (o_.short_table_delay) daemonEnv_["QV_MCP_TABLE_DELAY"] = "1";
  if (!o_.trace_spec.empty()) daemonEnv_["QV_TRACE_SPEC"] = o_.trace_spec;
  // The test's own entries come last and so win over the ones set above, QV_PORT included.
  for (const auto& [k, v] : o_.daemon_env) daemonEnv_[k] = v;
  if (o_.start_daemon) startDaemon();
}

NodeStack::~NodeStack() { stopAll(); }

// Fills the node's root in three stages: the files each node gets, then the console slots folder
// for firmware_slots, then the identity of a managed partition when there is a console. It needs
// node_, whose temporary root it writes to, and must be done before the daemon starts.
void NodeStack::prepareRoot() {
  const TempRoot& r = node_->tempRoot();
  // The file itself is of no interest; writing it creates the folder.
  r.writeFile("/var/qv/lck/.keep", "");
  // The recording script adds one line for each run, with each argument in brackets, so that
  // spaces inside an argument stay visible: the arguments -a and "b c" give [-a][b c].
  // listenerRuns returns these lines.
  r.writeFile("/opt/vesk/veskbin/setacls",
              o_.record_listener
                  ? "#!/bin/sh\nfor a in \"$@\"; do printf '[%s]' \"$a\"; done >> \"$QV_ROOT/ran\"\n"
                    "echo >> \"$QV_ROOT/ran\"\n"
                  : "#!/bin/sh\nexit 0\n");
  // writeFile creates a plain file without execute permission, so the script could not be run
  // without this.
  chmod(r.file("/opt/vesk/veskbin/setacls").c_str(), 0755);
  if (!o_.firmware_slots) return;
  std::filesystem::create_directories(r.file(kSlots));
  r.writeFile("/proc/device-tree/rtas/zarn,get-system-parameter", "");
  if (!o_.console) {
    r.writeFile("/etc/qv/simulated-machine", "sysname=Linux\nmachine=ppc64\n");
    return;
  }
  // a managed partition with a peer domain to keep and a storage facility ID
  r.writeFile("/etc/qv/simulated-machine", "sysname=Linux\nmachine=ppc64\nrelease=5.14.0-sim\n");
  // String properties in a device tree end with a NUL byte, which is added here as a character
  // because a literal would lose it.
  r.writeFile("/proc/device-tree/system-id", std::string("IBM,02ABCDEFG") + '\0');
  r.writeFile("/proc/device-tree/model", std::string("IBM,9117-MMA") + '\0');
  r.writeFile("/proc/device-tree/zarn,partition-no", "5");
  r.writeFile("/proc/device-tree/zarn,mm-partition", "1");
  // The same ID is the name of the PeerDomain resource in nodeProfile; the two have to stay equal.
  r.writeFile("/proc/device-tree/zarn,storage-facility-id", kSfid);
}

void NodeStack::startConsole() {
  SimStart how;
  if (ns_) how.netns = ns_->peer();
  if (!o_.trace_spec.empty()) {
    how.env["QV_TRACE_SPEC"] = o_.trace_spec;
    how.env["QV_TOLVD_TRACE"] = o_.trace_spec;  // for the console's own tolvd
  }
  nlohmann::json cfg = o_.console->sim;
  cfg["address"] = consoleAddress();
  // a fresh namespace has every port free; on loopback another run may hold
  // one, and the server then tries another
  if (ns_ && !cfg.contains("port")) cfg["port"] = freePort(kLoopbackConsole);
  sims_.push_back(std::make_unique<SimServer>(cfg, how));
  // Read back from the server, because on loopback it may have gone through several ports before
  // one worked.
  simPort_ = sims_.back()->port();
}

// Adds a server beside the ones already running and returns its index, which simRoot, consoleDoc
// and replaceSim take. The address must be free on simPort_ in the chosen namespace.
size_t NodeStack::startSim(const std::string& address, nlohmann::json cfg, const SimPlace& where) {
  SimStart how;
  if (ns_) how.netns = where.node_ns ? ns_->node() : ns_->peer();
  // A negative key_from leaves the new server to its own key. Otherwise it gets the node key of
  // the server with that index and appears as the same host.
  if (where.key_from >= 0) how.key_from = simRoot(static_cast<size_t>(where.key_from));
  if (!o_.trace_spec.empty()) {
    how.env["QV_TRACE_SPEC"] = o_.trace_spec;
    how.env["QV_TOLVD_TRACE"] = o_.trace_spec;
  }
  cfg["address"] = address;
  // A given port makes SimServer try just once, so a taken port ends in an exception and not in a
  // server that the daemon would not find.
  cfg["port"] = simPort_;
  sims_.push_back(std::make_unique<SimServer>(cfg, how));
  return sims_.size() - 1;
}

// Puts another server in the place of number i, so that indexes held by a test stay valid. An
// index out of range throws.
void NodeStack::replaceSim(size_t i, const std::string& address, nlohmann::json cfg, bool keepKey) {
  SimServer& old = *sims_.at(i);
  // Stopped first, because the new server may need the very same address and port. The object
  // stays in its place until the assignment at the end, so its root can still be read for the key;
  // if the new server fails to start, the stopped one remains.
  old.stop();
  SimStart how;
  if (ns_) how.netns = ns_->peer();
  if (keepKey) how.key_from = old.serverRoot();  // read before the old root goes
  if (!o_.trace_spec.empty()) {
    how.env["QV_TRACE_SPEC"] = o_.trace_spec;
    how.env["QV_TOLVD_TRACE"] = o_.trace_spec;
  }
  cfg["address"] = address;
  cfg["port"] = simPort_;
  sims_.at(i) = std::make_unique<SimServer>(cfg, how);
}

// Unlike stopAll, this destroys the servers together with their temporary roots. Indexes from
// before are void, and the next startSim returns 0.
void NodeStack::stopSims() { sims_.clear(); }

// A document that is missing or cannot be parsed gives an empty object, so a test can look up
// members without a check for failure.
nlohmann::json NodeStack::consoleDoc(size_t i) const {
  auto d = nlohmann::json::parse(readFile(simRoot(i) + "/var/mgmt-sim/console.json"), nullptr, false);
  return d.is_discarded() ? nlohmann::json::object() : d;
}

// The extra variables hold for this start alone, since they go into a copy of daemonEnv_; a later
// start without them gets the plain environment back.
void NodeStack::startDaemon(const Env& more) {
  Env env = daemonEnv_;
  for (const auto& [k, v] : more) env[k] = v;
  daemon_.start(NetnsPair::inNs(ns_ ? ns_->node() : "", {binPath("ZARN.VESKAgentRMd")}), env,
                root() + "/daemon.log");
  bool served = false;
  // Ends as soon as the class can be listed or the daemon has died, so a crash at start is
  // reported at once and not after 30 seconds. It asks node_->tolv directly, which keeps these
  // repeated tries out of the recorded outputs.
  waitUntil(
      [&] {
        auto r = node_->tolv({"list", "ZARN.ManagementServer", "ResourceHandle"});
        served = r.exit_code == 0 && r.json.is_array();
        return served || !daemon_.running();
      },
      std::chrono::seconds(30), o_.ready_poll);
  if (!served)
    throw std::runtime_error("the daemon did not serve its class:\n" + readFile(root() + "/daemon.log") +
                             "trace:\n" + trace());
}

// Ends the daemon without a chance to clean up. The check keeps a negative pid away from kill,
// where -1 would mean every process the user may signal; stop then collects the dead child.
void NodeStack::killDaemon() {
  if (daemon_.pid() > 0) kill(daemon_.pid(), SIGKILL);
  daemon_.stop();
}

void NodeStack::stopAll() {
  daemon_.stop();
  if (node_) node_->stop();
  for (auto& s : sims_) s->stop();  // their roots stay for the test to read
}

// Runs tolv on the node and records both streams under the full command line, for outputs to
// return later.
Tolvd::TolvResult NodeStack::tolv(const std::vector<std::string>& args) const {
  auto r = node_->tolv(args);
  std::string line = "tolv";
  for (const auto& a : args) line += " " + a;
  addOutput(line + " (stdout)", r.out);
  addOutput(line + " (stderr)", r.err);
  return r;
}

Tolvd::TolvResult NodeStack::define(const std::string& host, const std::vector<std::string>& more) const {
  std::vector<std::string> a = {"define", "ZARN.ManagementServer", "Hostname=" + host, "ManagerType=VESK"};
  a.insert(a.end(), more.begin(), more.end());
  return tolv(a);
}

Tolvd::TolvResult NodeStack::undefine(const std::string& host) const {
  return tolv({"undefine", "ZARN.ManagementServer", "-s", "Hostname==\"" + host + "\""});
}

// A failed command and a class without rows both come back as an empty array; a test that must
// tell them apart has to call tolv itself.
nlohmann::json NodeStack::rows() const {
  auto r = tolv({"list", "ZARN.ManagementServer"});
  return r.json.is_array() ? r.json : nlohmann::json::array();
}

nlohmann::json NodeStack::consoles() const {
  auto r = tolv({"list", "ZARN.ManagementServer", "-s", "ManagerType==\"PELK\""});
  return r.json.is_array() ? r.json : nlohmann::json::array();
}

bool NodeStack::setPolling(unsigned seconds) const {
  return tolv({"action", "ZARN.ManagementServer", "SetRTASPollingInterval",
               "Seconds:QV_UINT32=" + std::to_string(seconds)})
             .exit_code == 0;
}

std::string NodeStack::aclFile() const { return readFile(root() + "/var/qv/cfg/qvtolv.acls"); }

std::string NodeStack::tolvAcls() const { return tolv({"getacl", "ZARN.LPCommands"}).out; }

// Reads the names straight from the key database, one for each line of the script's output. The
// script swallows database errors, so a database that cannot be read looks like one without keys.
std::vector<std::string> NodeStack::keys() const {
  RunResult r = run({"/usr/bin/python3", "-c",
                     "import sqlite3,sys\ntry:\n  c=sqlite3.connect(sys.argv[1])\n  "
                     "[print(n) for (n,) in c.execute('select name from "
                     "host_tokens order by name')]\nexcept Exception: pass",
                     root() + "/var/qv/IW/sec/thl.db"},
                    {}, 30);
  std::vector<std::string> out;
  std::stringstream s(r.out);
  for (std::string line; std::getline(s, line);)
    if (!line.empty()) out.push_back(line);
  return out;
}

std::string NodeStack::listenerRuns() const { return readFile(root() + "/ran"); }

// No file or an empty one gives null, while text that is not JSON gives a discarded value, so the
// two cases can be told apart.
nlohmann::json NodeStack::table() const {
  const std::string t = readFile(root() + "/var/qv/IW/mcp_table.json");
  if (t.empty()) return nlohmann::json();
  return nlohmann::json::parse(t, nullptr, false);
}

// Joins the numbered files from 30 down to 1 and then the current one. Numbers that do not exist
// read as empty text and add nothing.
std::string NodeStack::trace() const {
  const std::string dir = root() + "/var/qv/log/ZARN.VESKAgentRM";
  std::string out;
  for (int i = 30; i >= 1; --i) out += readFile(dir + "/trace." + std::to_string(i));
  return out + readFile(dir + "/trace");
}

int NodeStack::pollsBegun() const { return count(trace(), "_VKD:Info _RTASCallBack called"); }

// Waits until the trace shows at least from + more polling steps: with from 3 and more 2 it
// returns true at a count of 5. Each change of the count begins a new wait, so slow but steady
// polling does not fail.
bool NodeStack::waitForPolls(int from, int more) const {
  // the deadline is a minute without a new step, not a minute in all
  for (int seen = pollsBegun(); seen < from + more;) {
    const int before = seen;
    if (!waitUntil(
            [&] {
              seen = pollsBegun();
              return seen != before;
            },
            std::chrono::seconds(60), std::chrono::milliseconds(100)))
      return false;
  }
  return true;
}

void NodeStack::writeSlot(const std::string& name, const std::string& text) const {
  // written beside the folder and renamed into it, so that a polling step
  // reads the old text or the new one, never a part
  const std::string tmp = node_->tempRoot().file("/slot.tmp");
  // The stream is a temporary that is closed at the end of this statement, so the whole text is in
  // the file before the rename.
  std::ofstream(tmp, std::ios::trunc) << text;
  std::filesystem::rename(tmp, node_->tempRoot().file(kSlots + name));
}

void NodeStack::removeSlot(const std::string& name) const {
  std::filesystem::remove(node_->tempRoot().file(kSlots + name));
}

std::string NodeStack::slotText(const std::string& key, const std::string& name) const {
  const std::string a = consoleAddress();
  // The key is hex text with two digits for each byte, so 64 digits are given as a length of 32.
  return "OxelIPAddr=" + a + ";OxelHostName=" + a + ";TOLVKey=" + key +
         ";TOLVKeyLength=" + std::to_string(key.size() / 2) + ";PelkStat=0;OxelName=" + name;
}

std::string NodeStack::consoleAddress() const {
  if (ns_ && !o_.netns.peer_addresses.empty()) return o_.netns.peer_addresses.front();
  return kLoopbackConsole;
}

std::vector<std::pair<std::string, std::string>> NodeStack::outputs() const {
  qv::MutexLock g(mutex_);
  return outputs_;
}

void NodeStack::addOutput(const std::string& what, const std::string& text) const {
  qv::MutexLock g(mutex_);
  outputs_.push_back({what, text});
}

}  // namespace qvtest
