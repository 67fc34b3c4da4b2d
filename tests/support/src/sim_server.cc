// The mgmt-sim test fixture; see qv_sim_server.h.
#include <dirent.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <stdexcept>

#include "qv_netns.h"
#include "qv_sim_server.h"

namespace qvtest {

// Runs mgmt-sim as a child process and gives tests the client calls to talk to it. The constructor
// writes the configuration into a temporary root, starts the server and waits for its ready file,
// so an object that exists had a server that was up. Session opens a connection that invoke and
// queryActionDef use; both copy what they need out of the response before they free it. The last
// two functions look through /proc for child processes and for the end of a process.
SimServer::SimServer(nlohmann::json cfg, const SimStart& how) {
  if (!how.key_from.empty()) {
    const std::string sec = "/server/var/qv/IW/sec";
    const std::string key = readFile(how.key_from + "/var/qv/IW/sec/node.key");
    if (key.empty()) throw std::runtime_error("the server under " + how.key_from + " has no node key");
    // Written before the server starts, so that it comes up with this key and is the same host to
    // those that already trust it.
    root_.writeFile(sec + "/node.key", key);
    // The folder and the key are open to their owner alone, as fits a private key.
    chmod(root_.file(sec).c_str(), 0700);
    chmod(root_.file(sec + "/node.key").c_str(), 0600);
  }
  // a caller that gives address and port keeps them (no retry elsewhere)
  const bool fixed = cfg.contains("port");
  const std::string address = cfg.contains("address") ? cfg["address"].get<std::string>() : kSimAddress;
  const std::string ready = serverRoot() + "/var/mgmt-sim/ready";
  // With a given port there is one attempt, otherwise up to four, each with a newly drawn port and
  // a rewritten configuration.
  for (int attempt = 0; attempt < (fixed ? 1 : 4); ++attempt) {
    port_ = fixed ? cfg["port"].get<uint16_t>() : freePort(address);
    cfg["address"] = address;
    cfg["port"] = port_;
    cfg["root"] = serverRoot();
    root_.writeFile("/sim.json", cfg.dump());
    proc_.start(NetnsPair::inNs(how.netns, {binPath("mgmt-sim"), "--config", configPath()}), how.env,
                root_.file("/mgmt-sim.log"));
    // Also ends when the process dies, so a failed start does not use up the whole timeout.
    waitUntil([&] { return !proc_.running() || access(ready.c_str(), F_OK) == 0; });
    // Both conditions are checked again, since the wait also returns after a timeout or the death
    // of the process.
    if (proc_.running() && access(ready.c_str(), F_OK) == 0) return;
    proc_.stop();
    std::string l = log();
    // another run took the port between its choice and the bind: try another
    if (l.find("Address already in use") == std::string::npos) break;
  }
  throw std::runtime_error("mgmt-sim did not get ready on " + address + ":\n" + log());
}

std::string SimServer::show() const {
  return run({binPath("mgmt-sim"), "--show", "--json", "--root", serverRoot()}, {}, 30).out;
}

// Joins the server's own output with that of the tolvd it runs, so that the constructor finds a
// taken port whichever of the two reports it.
std::string SimServer::log() const {
  return readFile(root_.file("/mgmt-sim.log")) + readFile(root_.path() + "/server/var/mgmt-sim/tolvd.log");
}

Session::Session(const std::string& address, uint16_t port) {
  // The contact takes a pointer to writable characters, so the address is copied into a local
  // string that lives through the call.
  std::string name = address;
  qv_contact_t c{};
  c.type = QV_CONTACT_IP;
  c.point.ip.name = name.data();
  c.point.ip.port = port;
  // A node's sessions to a server are not authenticated (the server lets
  // every session in); the test's sessions are the same.
  setenv("QV_SEC_MECH", "none", 1);
  rc = lv_start_session(&c, 1, LV_SESSION_OPTS_LOCAL_SCOPE, &h);
  unsetenv("QV_SEC_MECH");
}

// The handle is null when the start failed, and there is no session to end.
Session::~Session() {
  if (h != nullptr) lv_end_session(h);
}

// Returns two results: rc for the call as such, errnum and message for what the action itself
// answered. Just the first response is looked at, while records tells how many came.
Answer invoke(Session& s, const char* action, const qv_structured_data_t* arg) {
  Answer a;
  lv_class_action_rsp_2_t* r = nullptr;
  a.rc = lv_invoke_class_action_bp(s.h, &r, &a.records, "ZARN.NodeAuthenticate", action, nullptr, 0, arg);
  if (a.rc == 0 && r != nullptr && a.records > 0) {
    a.errnum = r[0].lv_error.lv_errnum;
    a.message = r[0].lv_error.lv_error_msg ? r[0].lv_error.lv_error_msg : "";
    // Each element is duplicated, because the response that holds it is freed below and the answer
    // outlives it.
    for (uint32_t i = 0; i < r[0].lv_count; ++i) a.data.emplace_back(qv_sd_dup(r[0].lv_data[i]));
  }
  lv_free_response(r);
  return a;
}

ActionDef queryActionDef(Session& s, const char* action) {
  ActionDef d;
  lv_qdef_actions_rsp_t* r = nullptr;
  uint32_t n = 0;
  const char* names[] = {action};
  d.rc = lv_qdef_actions_bp(s.h, &r, &n, 1, "ZARN.NodeAuthenticate", LV_ACTION_KIND_CLASS, names, 1);
  if (d.rc == 0 && r != nullptr && n > 0) {
    d.errnum = r[0].lv_error.lv_errnum;
    d.count = r[0].lv_action_count;
  }
  lv_free_response(r);
  return d;
}

qv::SdPtr protocolQuery() {
  qv::SdPtr sd(qv_sd_new(2));
  sd->elements[0].data_type = QV_UINT64;
  sd->elements[0].value.val_uint64 = 1;
  sd->elements[1].data_type = QV_UINT64;
  sd->elements[1].value.val_uint64 = 31;
  return sd;
}

// Lists the direct children of pid whose name is comm. The kernel cuts that name to 15 characters,
// so a longer one must be given cut as well: ZARN.VESKAgentRMd appears as ZARN.VESKAgentR.
std::vector<pid_t> childrenNamed(pid_t pid, const std::string& comm) {
  std::vector<pid_t> out;
  DIR* d = opendir("/proc");
  if (d == nullptr) return out;
  while (dirent* e = readdir(d)) {
    char* end = nullptr;
    long p = strtol(e->d_name, &end, 10);
    // Entries that are not purely a number are not processes.
    if (end == e->d_name || *end != '\0') continue;
    std::string stat = readFile("/proc/" + std::string(e->d_name) + "/stat");
    // The name stands in brackets and may hold brackets and spaces itself, so it reaches from the
    // first opening to the last closing one: "12 (a) b) S 7" gives the name "a) b", state S and
    // parent 7. A process that ended since the listing reads as empty text and is skipped.
    size_t close = stat.rfind(')');
    size_t open = stat.find('(');
    if (close == std::string::npos || open == std::string::npos) continue;
    std::istringstream rest(stat.substr(close + 2));
    char state;
    long ppid = 0;
    rest >> state >> ppid;
    if (ppid == pid && stat.substr(open + 1, close - open - 1) == comm) out.push_back(static_cast<pid_t>(p));
  }
  closedir(d);
  return out;
}

bool waitGone(pid_t pid, int timeout_s) {
  return waitUntil(
      [pid] {
        // Signal 0 sends nothing and just tests whether the process exists. Other errors, such as
        // a lack of permission, mean that it is still there.
        if (kill(pid, 0) != 0 && errno == ESRCH) return true;
        // ended but not reaped (its new parent may never reap it): gone as well
        std::string stat = readFile("/proc/" + std::to_string(pid) + "/stat");
        size_t close = stat.rfind(')');
        return close != std::string::npos && close + 2 < stat.size() && stat[close + 2] == 'Z';
      },
      std::chrono::seconds(timeout_s));
}

}  // namespace qvtest
