// The define fixture; see define_stack.h.
#include "define_stack.h"

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

namespace {

using qvtest::readFile;

// The class that takes the Tolv ACL grants is there with one resource, so tolvAcls() has something
// to query. ZARN.ManagementServer stands only under rm_classes: it answers once the daemon runs,
// which startDaemon() relies on.
const char* kProfile = R"({"node_id": "0x00000000000000a1", "cluster": "IW",
  "rm_classes": ["ZARN.ManagementServer"],
  "classes": {"ZARN.LPCommands": {"persistent": {"Name": "QV_CHAR_PTR"}, "acls": {"class": ""},
                                  "resources": [{"Name": "cmd1"}]}}})";

const char* kProfileWithoutLPCommands = R"({"node_id": "0x00000000000000a1", "cluster": "IW",
  "rm_classes": ["ZARN.ManagementServer"], "classes": {}})";

}  // namespace

DefineStack::DefineStack(const qvtest::Env& extraEnv, bool lpCommands) {
  qvtest::Tolvd::Options o;
  o.profile_json = lpCommands ? kProfile : kProfileWithoutLPCommands;
  node_ = std::make_unique<qvtest::Tolvd>(o);
  const qvtest::TempRoot& r = node_->tempRoot();
  r.writeFile("/var/qv/cfg/qvtolv.acls", "ZARN.ManagementServer\nDEFAULT\n");
  r.writeFile("/var/qv/lck/.keep", "");
  r.writeFile("/opt/vesk/veskbin/setacls",
              "#!/bin/sh\nfor a in \"$@\"; do printf '[%s]' \"$a\"; done >> \"$QV_ROOT/ran\"\necho >> "
              "\"$QV_ROOT/ran\"\n");
  chmod(r.file("/opt/vesk/veskbin/setacls").c_str(), 0755);
  simPort_ = qvtest::freePort("127.0.0.2");
  daemonEnv_ = node_->env();
  daemonEnv_["QV_PORT"] = std::to_string(simPort_);
  daemonEnv_["QV_LOOPBACK_NODE"] = "1";
  daemonEnv_["QV_MCP_TABLE_DELAY"] = "1";
  // Applied last, so a test can override the settings above, such as QV_MCP_TABLE_DELAY.
  for (const auto& [k, v] : extraEnv) daemonEnv_[k] = v;
  startDaemon();
}

DefineStack::~DefineStack() {
  // The daemon goes first, while its servers and tolvd still run; node_, the first member
  // declared, is destroyed last and so outlives both.
  daemon_.stop();
  stopSims();
}

// Also restarts after killDaemon(), with the same environment and root, so the new daemon meets
// whatever the killed one left on disk.
void DefineStack::startDaemon() {
  daemon_.start({qvtest::binPath("ZARN.VESKAgentRMd")}, daemonEnv_, node_->root() + "/daemon.log");
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (std::chrono::steady_clock::now() < deadline) {
    // A started process may not serve yet, so the class is queried until it answers; an empty list
    // counts as serving.
    auto r = tolv({"list", "ZARN.ManagementServer", "ResourceHandle"});
    if (r.exit_code == 0 && r.json.is_array()) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  throw std::runtime_error("the daemon did not serve its class:\n" + readFile(node_->root() + "/daemon.log") +
                           "trace:\n" + readFile(node_->root() + "/var/qv/log/ZARN.VESKAgentRM/trace"));
}

void DefineStack::killDaemon() {
  // SIGKILL leaves the daemon no chance to clean up. The pid check matters because kill() with 0
  // would signal the test's own process group.
  if (daemon_.pid() > 0) kill(daemon_.pid(), SIGKILL);
  daemon_.stop();
}

void DefineStack::startSim(const std::string& addr, nlohmann::json cfg, int keyFrom) {
  auto root = std::make_unique<qvtest::TempRoot>();
  if (keyFrom >= 0) {
    // Relative to the temporary folder, whereas simRoot() already ends in /server. The key has to
    // be in place before the server starts.
    const std::string sec = "/server/var/qv/IW/sec";
    const std::string key = readFile(simRoot(static_cast<size_t>(keyFrom)) + "/var/qv/IW/sec/node.key");
    if (key.empty()) throw std::runtime_error("server " + std::to_string(keyFrom) + " has no node key");
    root->writeFile(sec + "/node.key", key);
    chmod(root->file(sec).c_str(), 0700);
    chmod(root->file(sec + "/node.key").c_str(), 0600);
  }
  // These three replace any values the caller gave; cfg is a copy, so the caller's object stays as
  // it was.
  cfg["address"] = addr;
  cfg["port"] = simPort_;
  cfg["root"] = root->path() + "/server";
  root->writeFile("/sim.json", cfg.dump());
  auto p = std::make_unique<qvtest::Process>();
  p->start({qvtest::binPath("mgmt-sim"), "--config", root->file("/sim.json")}, {}, root->file("/sim.log"));
  const std::string ready = root->path() + "/server/var/mgmt-sim/ready";
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  // Ends early when the process exits, so a server that fails at once is reported with its log
  // instead of after 30 s.
  while (std::chrono::steady_clock::now() < deadline && p->running() && access(ready.c_str(), F_OK) != 0)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  if (access(ready.c_str(), F_OK) != 0)
    throw std::runtime_error("mgmt-sim did not start:\n" + readFile(root->file("/sim.log")));
  // Stored only once ready, and both together, so index i means the same server in both vectors
  // and a failed start takes no index.
  simRoots_.push_back(std::move(root));
  sims_.push_back(std::move(p));
}

void DefineStack::stopSims() {
  // Processes stop before their folders are dropped; the next server started has index 0 again.
  for (auto& p : sims_) p->stop();
  sims_.clear();
  simRoots_.clear();
}

qvtest::Tolvd::TolvResult DefineStack::tolv(const std::vector<std::string>& args) const {
  return node_->tolv(args);
}

qvtest::Tolvd::TolvResult DefineStack::define(const std::string& host,
                                              const std::vector<std::string>& more) const {
  std::vector<std::string> a = {"define", "ZARN.ManagementServer", "Hostname=" + host, "ManagerType=VESK"};
  a.insert(a.end(), more.begin(), more.end());
  return tolv(a);
}

qvtest::Tolvd::TolvResult DefineStack::undefine(const std::string& host) const {
  return tolv({"undefine", "ZARN.ManagementServer", "-s", "Hostname==\"" + host + "\""});
}

// A list that fails reads as no rows; use tolv() where the difference matters.
nlohmann::json DefineStack::rows() const {
  auto r = tolv({"list", "ZARN.ManagementServer"});
  return r.json.is_array() ? r.json : nlohmann::json::array();
}

std::string DefineStack::aclFile() const { return readFile(node_->root() + "/var/qv/cfg/qvtolv.acls"); }

std::string DefineStack::tolvAcls() const {
  auto r = tolv({"getacl", "ZARN.LPCommands"});
  return r.out;
}

// Sorted by name, duplicates kept. A missing database or table gives an empty list, not an error.
std::vector<std::string> DefineStack::keys() const {
  qvtest::RunResult r = qvtest::run({"/usr/bin/python3", "-c",
                                     "import sqlite3,sys\ntry:\n  c=sqlite3.connect(sys.argv[1])\n  "
                                     "[print(n) for (n,) in c.execute('select name from "
                                     "host_tokens order by name')]\nexcept Exception: pass",
                                     node_->root() + "/var/qv/IW/sec/thl.db"},
                                    {}, 30);
  std::vector<std::string> out;
  std::stringstream s(r.out);
  for (std::string line; std::getline(s, line);)
    if (!line.empty()) out.push_back(line);
  return out;
}

std::string DefineStack::listenerRuns() const { return readFile(node_->root() + "/ran"); }

nlohmann::json DefineStack::table() const {
  const std::string t = readFile(node_->root() + "/var/qv/IW/mcp_table.json");
  if (t.empty()) return nlohmann::json();
  // Text that does not parse gives a discarded value instead of an exception, so check is_object()
  // before reading entries.
  return nlohmann::json::parse(t, nullptr, false);
}

std::string DefineStack::simShow(size_t i) const {
  return qvtest::run(
             {qvtest::binPath("mgmt-sim"), "--show", "--json", "--root", simRoots_.at(i)->path() + "/server"},
             {}, 30)
      .out;
}
