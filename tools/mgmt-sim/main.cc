// mgmt-sim: a simulated management server (or console) for tests and demos.
//   mgmt-sim --config FILE            serve until SIGTERM / SIGINT
//   mgmt-sim --show [--json] [--config FILE | --root DIR]
//   mgmt-sim push-keytab NODE FILE [--config FILE | --root DIR] [--to ADDR]
//   mgmt-sim call NODE OP [ARGS...] [--config FILE | --root DIR] [--from ADDR]
//            [--unauth] [-s SELECT]
//   mgmt-sim peer-state --to ADDR [--domain STATE] [--domain-name NAME]
//            [--node NAME=STATE ...] [--config FILE | --root DIR] [--from ADDR]
// The server runs its own tolvd on the configured loopback address under its
// own QV_ROOT, serves "ZARN.NodeAuthenticate" from a resource manager on the
// framework, and prints "mgmt-sim ready on ADDR:PORT" once sessions and
// actions are served. Its tolvd ends with it.
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <CLI/CLI.hpp>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <nlohmann/json.hpp>
#include <string>

#include "config.h"
#include "gate.h"
#include "keytab_push.h"
#include "node_auth.h"
#include "node_call.h"
#include "node_store.h"
#include "peer_state.h"
#include "rmf/RMDaemon.h"
#include "rmf/RMExceptions.h"
#include "rmf/RMRmcp.h"
#include "sec.h"
#include "show.h"
#include "sim_trace.h"
#include "tolvd_child.h"

namespace mgmtsim {
namespace {

constexpr int kTolvdStartMs = 20000;

class SimRmcp : public tessel_rmf2v::RMRmcp {
 public:
  SimRmcp() : RMRmcp("ZARN.MgmtSimRM", 1, nullptr, 0, 1) {}
  ~SimRmcp() override { cleanup(); }
};

std::string ownFolder() {
  char buf[PATH_MAX];
  ssize_t n = ::readlink("/proc/self/exe", buf, sizeof(buf) - 1);
  if (n <= 0) return ".";
  buf[n] = '\0';
  return std::filesystem::path(buf).parent_path().string();
}

// The server's own public key from the security stand-in under its root; the
// key is made at the first call (30 while another process makes it).
bool serverPublicKey(std::string* key, std::string* why) {
  for (int attempt = 0; attempt < 40; ++attempt) {
    sec_buffer_s tok{0, nullptr};
    int rc = sec_get_localhost_token(SEC_TOKEN_PUBLIC, &tok);
    if (rc == SEC_S_OK) {
      key->assign(static_cast<const char*>(tok.value), static_cast<size_t>(tok.length));
      sec_release_buffer(&tok);
      return true;
    }
    if (rc != SEC_E_AGAIN) {
      *why = "the server's public key is not available (security code " + std::to_string(rc) + ")";
      return false;
    }
    ::usleep(250000);
  }
  *why = "the server's public key is still being made";
  return false;
}

std::string lastLine(const std::string& path) {
  std::ifstream in(path);
  std::string line, last;
  while (std::getline(in, line))
    if (!line.empty()) last = line;
  return last;
}

// A descriptor closed on every path.
struct OwnedFd {
  int fd = -1;
  ~OwnedFd() {
    if (fd >= 0) ::close(fd);
  }
};

// Makes the server's folders and takes its lock: one server per root, since
// a second one would take over the first one's files. Returns false with
// *why.
bool lockRoot(const SimConfig& cfg, OwnedFd* lock, std::string* why) {
  const std::string stateDir = cfg.root + "/var/mgmt-sim";
  std::error_code ec;
  std::filesystem::create_directories(stateDir, ec);
  if (!ec) std::filesystem::create_directories(cfg.root + "/var/qv/log", ec);
  if (ec) {
    *why = "cannot create " + stateDir + ": " + ec.message();
    return false;
  }
  lock->fd = ::open((stateDir + "/lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (lock->fd < 0 || ::flock(lock->fd, LOCK_EX | LOCK_NB) != 0) {
    *why = "another mgmt-sim serves the root " + cfg.root;
    return false;
  }
  return true;
}

// Starts the server's tolvd: on the server's address, or, with session
// faults, behind the gate (which then listens there) on another port,
// stored in *innerPort. onExit runs when tolvd ends by itself.
bool startTolvd(const SimConfig& cfg, const std::string& tolvdBinary, SessionGate* gate, TolvdChild* tolvd,
                uint16_t* innerPort, std::function<void(int)> onExit, std::string* why) {
  const std::string stateDir = cfg.root + "/var/mgmt-sim";
  const std::string profile = stateDir + "/tolvd-profile.json";
  if (!replaceFile(profile, tolvdProfile(cfg), why)) return false;
  std::string listen = cfg.listenText();
  *innerPort = 0;
  if (cfg.session.mode != SessionMode::None) {
    if (!gate->listen(cfg.address, cfg.port, why)) return false;
    if ((*innerPort = freePortOn(cfg.address)) == 0) {
      *why = "no free port for tolvd on " + cfg.address;
      return false;
    }
    listen = (cfg.address.find(':') != std::string::npos ? "[" + cfg.address + "]" : cfg.address) + ":" +
             std::to_string(*innerPort);
  }
  // A management server takes node management requests from any node, over
  // sessions that are not authenticated: its tolvd lets every session in
  // ("OTHER", ANYONE). A file an operator put there is kept.
  const std::string acls = cfg.root + "/var/qv/cfg/qvtolv.acls";
  if (!std::filesystem::exists(acls) &&
      !replaceFile(acls,
                   "# mgmt-sim: nodes reach the server's classes unauthenticated\n"
                   "DEFAULT\n\troot@LOCALHOST\t* rw\n\tLOCALHOST\t* r\n"
                   "OTHER\n\tANYONE\t* rw\n",
                   why))
    return false;
  const std::string log = stateDir + "/tolvd.log";
  if (tolvd->start(tolvdBinary, profile, listen, log, cfg.root + "/var/qv/soc/tolvd.sock", kTolvdStartMs,
                   std::move(onExit), why))
    return true;
  std::string detail = lastLine(log);
  if (!detail.empty()) *why += ": " + detail;
  return false;
}

// Registers the class with the server's tolvd, starts the request threads
// and the gate, announces readiness and serves until the daemon object is
// told to stop. Returns the exit status.
int serveRequests(const SimConfig& cfg, const std::string& serverKey, tessel_rmf2v::RMDaemon& daemon,
                  StopSignal& stop, SessionGate& gate, uint16_t innerPort, const std::string& readyFile) {
  NodeStore store(nodeStorePath(cfg.root));
  ConsoleStore console(consoleStorePath(cfg.root));  // outlives the class below
  SimRmcp rmcp;
  new NodeAuthRccp(&rmcp, cfg, &store, serverKey, &stop, &console);  // owned by rmcp
  try {
    if (rmcp.getNodeId() != cfg.node_id) throw std::runtime_error("tolvd announced another node ID");
  } catch (const std::exception& e) {
    fprintf(stderr, "mgmt-sim: cannot register with its tolvd: %s\n", e.what());
    return 1;
  }
  for (uint32_t i = 0; i < cfg.request_threads; ++i) {
    if (rmcp.start(nullptr) != 0) {
      fprintf(stderr, "mgmt-sim: cannot start a request thread\n");
      return 1;
    }
  }
  if (innerPort != 0) gate.start(cfg.address, innerPort);

  const std::string line = "mgmt-sim ready on " + cfg.listenText();
  std::string why;
  if (!replaceFile(readyFile, line + "\n", &why)) SIM_ERR("%s", why.c_str());
  SIM_INFO("%s (%s, mask 0x%llx, node ID 0x%016llx)", line.c_str(), managerTypeName(cfg.manager_type),
           static_cast<unsigned long long>(cfg.protocol_mask), static_cast<unsigned long long>(cfg.node_id));
  printf("%s\n", line.c_str());
  fflush(stdout);

  int status = daemon.handleSRC(0);
  SIM_INFO("mgmt-sim stopping");
  stop.stop();     // ends delayed answers and held sessions first
  rmcp.cleanup();  // then the request threads
  return status;
}

int serve(const SimConfig& cfg, const std::string& tolvdBinary) {
  ::setenv("QV_ROOT", cfg.root.c_str(), 1);
  OwnedFd lock;
  std::string why;
  if (!lockRoot(cfg, &lock, &why)) {
    fprintf(stderr, "mgmt-sim: %s\n", why.c_str());
    return 1;
  }
  const std::string readyFile = cfg.root + "/var/mgmt-sim/ready";
  ::unlink(readyFile.c_str());

  // Blocks the stop signals in this thread and every thread made after it.
  tessel_rmf2v::RMDaemon daemon("mgmt-sim", 1u << 20, 8u << 20, "*:Errors=255,_MSM:Info=1", "*:*=255", 0);
  std::string serverKey;
  if (!serverPublicKey(&serverKey, &why)) {
    fprintf(stderr, "mgmt-sim: %s\n", why.c_str());
    return 1;
  }
  StopSignal stop;
  SessionGate gate(cfg.session, &stop);
  TolvdChild tolvd;
  uint16_t innerPort = 0;
  auto onTolvdExit = [&daemon](int status) {
    SIM_ERR("tolvd ended by itself (status 0x%x); stopping", status);
    daemon.requestStop(1);
  };
  int status = 1;
  if (startTolvd(cfg, tolvdBinary, &gate, &tolvd, &innerPort, onTolvdExit, &why)) {
    status = serveRequests(cfg, serverKey, daemon, stop, gate, innerPort, readyFile);
  } else {
    fprintf(stderr, "mgmt-sim: %s\n", why.c_str());
  }
  stop.stop();
  gate.stop();
  tolvd.stop();
  ::unlink(readyFile.c_str());
  tessel_base::TraceManager::instance().flush();
  return status;
}

int show(const std::string& root, bool json) {
  std::vector<NodeRecord> nodes;
  std::string why;
  if (!NodeStore::load(nodeStorePath(root), &nodes, &why)) {
    if (json) {
      nlohmann::json e = {{"errors", {{{"message", why}}}}};
      printf("%s\n", e.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace).c_str());
    } else {
      fprintf(stderr, "mgmt-sim: %s\n", why.c_str());
    }
    return 1;
  }
  const std::string out = json ? renderNodesJson(nodes) : renderNodesText(nodes);
  fwrite(out.data(), 1, out.size(), stdout);
  return 0;
}

// Encrypts the keytab FILE for the accepted node NODE and runs
// "AcceptKRB5Key" on it. 0 when the node merged it.
int pushKeytab(const std::string& root, const std::string& node, const std::string& file, std::string to) {
  std::vector<NodeRecord> nodes;
  std::string why;
  if (!NodeStore::load(nodeStorePath(root), &nodes, &why)) {
    fprintf(stderr, "mgmt-sim: %s\n", why.c_str());
    return 1;
  }
  const NodeRecord* rec = findNode(nodes, node);
  if (rec == nullptr) {
    fprintf(stderr, "mgmt-sim: no accepted node is named %s (mgmt-sim --show lists them)\n", node.c_str());
    return 1;
  }
  std::ifstream in(file, std::ios::binary);
  if (!in) {
    fprintf(stderr, "mgmt-sim: cannot read %s\n", file.c_str());
    return 1;
  }
  std::string keytab((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::string message = encryptForNode(rec->public_key, keytab, &why);
  // The plaintext keys are not kept in memory longer than needed.
  std::fill(keytab.begin(), keytab.end(), '\0');
  if (message.empty()) {
    fprintf(stderr, "mgmt-sim: %s\n", why.c_str());
    return 1;
  }
  if (to.empty()) to = node;
  if (sendKeytab(to, message, &why) != 0) {
    fprintf(stderr, "mgmt-sim: %s refused the keytab: %s\n", to.c_str(), why.c_str());
    return 1;
  }
  printf("keytab sent to %s (node ID 0x%016llx): accepted\n", to.c_str(),
         static_cast<unsigned long long>(rec->node_id));
  return 0;
}

// The options of peer-state as the command line gave them.
struct PeerStateArgs {
  std::string to, from, domain, domainName;
  std::vector<std::string> nodes;
};

// Changes the peer domain on the node's tolvd at args.to, as the server
// under root (its node key proves the host) from its own address. 0 when
// every change was made, 1 when one failed, 2 for a bad argument.
int peerState(const std::string& root, const PeerStateArgs& args) {
  PeerStatePlan plan;
  std::string why;
  if (!args.domain.empty()) {
    plan.domain = true;
    if (!parsePeerState(args.domain, &plan.domain_want, &why)) {
      fprintf(stderr, "mgmt-sim: --domain: %s\n", why.c_str());
      return 2;
    }
  }
  plan.domain_name = args.domainName;
  if (!plan.domain_name.empty() && !plan.domain) {
    fprintf(stderr, "mgmt-sim: --domain-name needs --domain\n");
    return 2;
  }
  for (const std::string& n : args.nodes) {
    NodeChange c;
    if (!parseNodeChange(n, &c, &why)) {
      fprintf(stderr, "mgmt-sim: --node: %s\n", why.c_str());
      return 2;
    }
    plan.nodes.push_back(c);
  }
  if (!plan.domain && plan.nodes.empty()) {
    fprintf(stderr, "mgmt-sim: peer-state needs --domain or --node\n");
    return 2;
  }
  ::setenv("QV_ROOT", root.c_str(), 1);
  if (!args.from.empty()) ::setenv("QV_SOURCE_ADDR", args.from.c_str(), 1);
  std::string report;
  const int rc = applyPeerState(args.to, plan, &report, &why);
  fwrite(report.data(), 1, report.size(), stdout);
  if (rc != 0) fprintf(stderr, "mgmt-sim: %s\n", why.c_str());
  return rc;
}

}  // namespace

// mgmt-sim call: the server's root and address from --config (or --root /
// QV_ROOT), then one request; prints one JSON document. 0 when every record
// succeeded, 1 on any error, 2 on bad arguments.
int callCommand(const std::string& configPath, std::string root, const std::vector<std::string>& args,
                CallRequest req) {
  std::string why;
  if (root.empty() && !configPath.empty()) {
    SimConfig cfg;
    if (!loadConfigFile(configPath, &cfg, &why)) {
      fprintf(stderr, "mgmt-sim: %s\n", why.c_str());
      return 2;
    }
    root = cfg.root;
    if (req.from.empty()) req.from = cfg.address;
  }
  if (root.empty()) {
    const char* env = getenv("QV_ROOT");
    root = env ? env : "";
  }
  req.root = root;
  std::vector<std::string> rest = args;
  if (req.op != "syncdata" && !rest.empty()) {  // the class
    req.cls = rest.front();
    rest.erase(rest.begin());
  }
  if (req.op == "set" || req.op == "define" || req.op == "syncdata") {
    if (!parseAssignments(rest, &req, &why)) {
      fprintf(stderr, "mgmt-sim: %s\n", why.c_str());
      return 2;
    }
  } else if (req.op == "query" || req.op == "classquery") {
    req.names = rest;
  }
  if (!checkCall(req, &why)) {
    fprintf(stderr, "mgmt-sim: %s\n", why.c_str());
    return 2;
  }
  const nlohmann::ordered_json out = runCall(req);
  printf("%s\n", out.dump(2, ' ', false, nlohmann::json::error_handler_t::replace).c_str());
  return out.contains("errors") ? 1 : 0;
}

}  // namespace mgmtsim

// An exception that leaves main ends the process through std::terminate, the
// wanted end for a fault nothing inside could handle.
// NOLINTNEXTLINE(bugprone-exception-escape)
int main(int argc, char** argv) {
  CLI::App app{"mgmt-sim: a simulated management server"};
  std::string configPath, root, tolvdBinary;
  bool showNodes = false, json = false;
  app.add_option("--config", configPath, "JSON configuration of the server");
  app.add_flag("--show", showNodes, "print the nodes the server has accepted");
  app.add_flag("--json", json, "with --show: one JSON document");
  app.add_option("--root", root, "with --show: the server's QV_ROOT");
  app.add_option("--tolvd", tolvdBinary, "the tolvd program (default: beside mgmt-sim)");
  auto* push = app.add_subcommand("push-keytab", "encrypt a keytab for an accepted node and send it");
  std::string pushNode, pushFile, pushTo;
  push->add_option("NODE", pushNode, "the node: its node ID, host name or one of its names")->required();
  push->add_option("FILE", pushFile, "the keytab file")->required();
  push->add_option("--to", pushTo, "the node's address (default: NODE)");
  push->add_option("--config", configPath, "JSON configuration of the server");
  push->add_option("--root", root, "the server's QV_ROOT");
  auto* call = app.add_subcommand("call", "run one request against a node as this server");
  mgmtsim::CallRequest callReq;
  std::vector<std::string> callArgs;
  call->add_option("NODE", callReq.node, "the node's tolvd: NAME[:PORT]")->required();
  call->add_option("OP", callReq.op, "syncdata, query, classquery, set or define")->required();
  call->add_option(
      "ARGS", callArgs,
      "syncdata: NAME=VALUE...; query, classquery: CLASS [ATTR...]; set, define: CLASS NAME=VALUE...");
  call->add_option("-s,--select", callReq.select, "select string (default: every resource)");
  call->add_option("--from", callReq.from, "source address (default: the configured address)");
  call->add_flag("--unauth", callReq.unauth, "start the session unauthenticated");
  call->add_option("--config", configPath, "JSON configuration of the server");
  call->add_option("--root", root, "the server's QV_ROOT");
  auto* peer = app.add_subcommand("peer-state", "change the peer domain a node's tolvd serves");
  mgmtsim::PeerStateArgs peerArgs;
  peer->add_option("--to", peerArgs.to, "the node's address (its tolvd on QV_PORT)")->required();
  peer->add_option("--domain", peerArgs.domain, "OpState of ZARN.PeerDomain, or \"absent\"");
  peer->add_option("--domain-name", peerArgs.domainName, "new Name of ZARN.PeerDomain");
  peer->add_option("--node", peerArgs.nodes, "NAME=STATE: OpState of a ZARN.PeerNode, or \"absent\"");
  peer->add_option("--from", peerArgs.from, "the address to connect from (default: the server's)");
  peer->add_option("--config", configPath, "JSON configuration of the server");
  peer->add_option("--root", root, "the server's QV_ROOT");
  CLI11_PARSE(app, argc, argv);

  if (call->parsed()) return mgmtsim::callCommand(configPath, root, callArgs, callReq);

  if (peer->parsed()) {
    mgmtsim::SimConfig peerCfg;
    std::string peerWhy;
    if (!configPath.empty()) {
      if (!mgmtsim::loadConfigFile(configPath, &peerCfg, &peerWhy)) {
        fprintf(stderr, "mgmt-sim: %s\n", peerWhy.c_str());
        return 2;
      }
      if (root.empty()) root = peerCfg.root;
      if (peerArgs.from.empty()) peerArgs.from = peerCfg.address;
    }
    if (root.empty()) {
      const char* env = getenv("QV_ROOT");
      root = env ? env : "";
    }
    if (root.empty()) {
      fprintf(stderr, "mgmt-sim: peer-state needs --root, --config or QV_ROOT\n");
      return 2;
    }
    return mgmtsim::peerState(root, peerArgs);
  }

  if (push->parsed()) {
    mgmtsim::SimConfig pushCfg;
    std::string pushWhy;
    if (root.empty() && !configPath.empty()) {
      if (!mgmtsim::loadConfigFile(configPath, &pushCfg, &pushWhy)) {
        fprintf(stderr, "mgmt-sim: %s\n", pushWhy.c_str());
        return 2;
      }
      root = pushCfg.root;
    }
    if (root.empty()) {
      const char* env = getenv("QV_ROOT");
      root = env ? env : "";
    }
    if (root.empty()) {
      fprintf(stderr, "mgmt-sim: push-keytab needs --root, --config or QV_ROOT\n");
      return 2;
    }
    return mgmtsim::pushKeytab(root, pushNode, pushFile, pushTo);
  }

  mgmtsim::SimConfig cfg;
  std::string why;
  if (showNodes) {
    if (root.empty() && !configPath.empty()) {
      if (!mgmtsim::loadConfigFile(configPath, &cfg, &why)) {
        fprintf(stderr, "mgmt-sim: %s\n", why.c_str());
        return 2;
      }
      root = cfg.root;
    }
    if (root.empty()) {
      const char* env = getenv("QV_ROOT");
      root = env ? env : "";
    }
    if (root.empty()) {
      fprintf(stderr, "mgmt-sim: --show needs --root, --config or QV_ROOT\n");
      return 2;
    }
    return mgmtsim::show(root, json);
  }
  if (configPath.empty()) {
    fprintf(stderr, "mgmt-sim: --config FILE is required (or --show)\n");
    return 2;
  }
  if (!mgmtsim::loadConfigFile(configPath, &cfg, &why)) {
    fprintf(stderr, "mgmt-sim: %s\n", why.c_str());
    return 2;
  }
  if (tolvdBinary.empty()) tolvdBinary = mgmtsim::ownFolder() + "/tolvd";
  return mgmtsim::serve(cfg, tolvdBinary);
}
