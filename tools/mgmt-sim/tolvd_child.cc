// The tolvd child of mgmt-sim; see tolvd_child.h.
// Thread-safety: see tolvd_child.h.
#include "tolvd_child.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <nlohmann/json.hpp>
#include <vector>

namespace mgmtsim {

namespace {

// Writes the profile for a tolvd and runs that daemon as a child process. start() forks, hands the
// child to a watcher thread and polls the local socket until it answers, the child ends or time
// runs out. The watcher does the reaping and publishes the end through _exited and the condition
// variable, on which both start() and stop() wait. _stopping tells it whether the end was asked
// for, and so whether onExit is called.
std::string idText(uint64_t id) {
  char buf[24];
  snprintf(buf, sizeof(buf), "0x%016llx", static_cast<unsigned long long>(id));
  return buf;
}

bool socketAnswers(const std::string& path) {
  sockaddr_un sa{};
  sa.sun_family = AF_UNIX;
  // The path needs room for its final zero too, so one that exactly fills sun_path is refused and
  // not cut short.
  if (path.size() >= sizeof(sa.sun_path)) return false;
  std::memcpy(sa.sun_path, path.c_str(), path.size() + 1);
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  // A successful connect shows that something is listening there; no data is sent and the
  // connection is closed at once.
  bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&sa), sizeof(sa)) == 0;
  ::close(fd);
  return ok;
}

}  // namespace

std::string tolvdProfile(const SimConfig& cfg) {
  nlohmann::ordered_json j;
  j["node_id"] = idText(cfg.node_id);
  j["cluster"] = "IW";
  j["rm_classes"] = {"ZARN.NodeAuthenticate"};
  // Made an object here so that it prints as {} when neither class below is added.
  j["classes"] = nlohmann::ordered_json::object();
  if (!cfg.host_public.absent) {
    nlohmann::ordered_json ids = nlohmann::ordered_json::array();
    // The override replaces the node's own ID and does not add to it; an empty override list gives
    // an empty NodeIDs.
    if (cfg.host_public.override_ids) {
      for (uint64_t id : cfg.host_public.node_ids) ids.push_back(id);
    } else {
      ids.push_back(cfg.node_id);
    }
    nlohmann::ordered_json hp;
    hp["persistent"] = {{"Name", "QV_CHAR_PTR"}, {"NodeIDs", "QV_UINT64_ARRAY"}};
    hp["resources"] = nlohmann::ordered_json::array();
    hp["resources"].push_back(
        {{"Name", cfg.primary_names.empty() ? cfg.address : cfg.primary_names.front()}, {"NodeIDs", ids}});
    j["classes"]["ZARN.HostPublic"] = hp;
  }
  if (cfg.manager_type == ManagerType::PELK && !cfg.managed_node_absent) {
    // the nodes that this console manages, defined by them over a session
    nlohmann::ordered_json mn;
    mn["persistent"] = {{"Hostname", "QV_CHAR_PTR"},
                        {"LParID", "QV_CHAR_PTR"},
                        {"HWModel", "QV_CHAR_PTR"},
                        {"HWSerialNum", "QV_CHAR_PTR"}};
    mn["resources"] = nlohmann::ordered_json::array();
    j["classes"]["ZARN.ManagedNode"] = mn;
  }
  return j.dump(2, ' ', false, nlohmann::ordered_json::error_handler_t::replace) + "\n";
}

bool TolvdChild::start(const std::string& binary, const std::string& profile, const std::string& listen,
                       const std::string& log, const std::string& socket, int timeout_ms,
                       std::function<void(int)> onExit, std::string* why) {
  if (::access(binary.c_str(), X_OK) != 0) {
    *why = "cannot run " + binary;
    return false;
  }
  std::vector<std::string> args = {binary, "--foreground", "--profile", profile, "--listen", listen};
  // These pointers refer into args, which must stay unchanged until the exec. Both are built
  // before the fork because allocating memory in the child is not async-signal-safe.
  std::vector<char*> argv;
  argv.reserve(args.size() + 1);
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  int logFd = ::open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
  if (logFd < 0) {
    *why = "cannot open " + log + ": " + std::strerror(errno);
    return false;
  }
  // Taken before the fork so that the child can compare it with its own parent.
  pid_t parent = ::getpid();
  pid_t pid = ::fork();
  if (pid < 0) {
    *why = std::string("fork: ") + std::strerror(errno);
    ::close(logFd);
    return false;
  }
  if (pid == 0) {
    // Only async-signal-safe calls from here to exec. The child dies with
    // mgmt-sim, whatever ends mgmt-sim, so no tolvd is ever left behind.
    ::prctl(PR_SET_PDEATHSIG, SIGTERM);
    // If the parent died before prctl took effect, no death signal will come; the changed parent
    // ID reveals that case.
    if (::getppid() != parent) ::_exit(127);
    // a group of its own: a terminal's Ctrl-C reaches mgmt-sim alone, which
    // then stops tolvd in order
    ::setpgid(0, 0);
    // A signal mask survives exec, so without this reset tolvd would start with SIGTERM blocked if
    // the caller had blocked it.
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);  // the daemon object blocked them
    int null = ::open("/dev/null", O_RDONLY);
    if (null >= 0) ::dup2(null, 0);
    ::dup2(logFd, 1);
    ::dup2(logFd, 2);
    ::execv(argv[0], argv.data());
    ::_exit(127);
  }
  ::close(logFd);
  // Set before the watcher starts, because watch() reads _pid without the lock.
  _pid = pid;
  _onExit = std::move(onExit);
  _watcher = std::thread([this] { watch(); });

  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  for (;;) {
    {
      std::unique_lock<std::mutex> g(_mutex);
      // Tested before the socket, so a different listener on the same path does not pass for a
      // child that has already ended.
      if (_exited) {
        *why = "tolvd ended at start (see " + log + ")";
        break;
      }
    }
    if (socketAnswers(socket)) return true;
    if (std::chrono::steady_clock::now() >= deadline) {
      *why = "tolvd did not answer on " + socket + " in time (see " + log + ")";
      break;
    }
    std::unique_lock<std::mutex> g(_mutex);
    // Wakes early when the child ends; otherwise the socket is tried again after 20 ms.
    _cv.wait_for(g, std::chrono::milliseconds(20), [this] { return _exited; });
  }
  // Serves both failures: a running child is terminated, and for one that has ended only the
  // watcher is joined.
  stop();
  return false;
}

void TolvdChild::watch() {
  // Wait for the end without reaping, then reap under the lock: stop() sends
  // its signals under the same lock, so it never signals a reaped (and
  // possibly reused) process ID.
  siginfo_t info{};
  while (::waitid(P_PID, static_cast<id_t>(_pid), &info, WEXITED | WNOWAIT) < 0 && errno == EINTR) {
  }
  bool expected;
  {
    std::lock_guard<std::mutex> g(_mutex);
    int status = 0;
    while (::waitpid(_pid, &status, 0) < 0 && errno == EINTR) {
    }
    _exited = true;
    _status = status;
    // Read in the same locked section as the reaping, so a stop() that comes later cannot turn an
    // unexpected end into an expected one.
    expected = _stopping;
  }
  _cv.notify_all();
  // Called without the lock. The callback must not call stop(), which would make the watcher join
  // itself.
  if (!expected && _onExit) _onExit(_status);
}

void TolvdChild::stop() {
  // Makes a repeated call harmless and keeps -1 away from kill, where it would address every
  // process that may be signalled.
  if (_pid <= 0) return;
  {
    std::unique_lock<std::mutex> g(_mutex);
    _stopping = true;
    if (!_exited) {
      ::kill(_pid, SIGTERM);
      // The wait releases the mutex, which watch() needs to reap the child and set _exited.
      if (!_cv.wait_for(g, std::chrono::seconds(5), [this] { return _exited; })) {
        ::kill(_pid, SIGKILL);
        _cv.wait(g, [this] { return _exited; });
      }
    }
  }
  if (_watcher.joinable()) _watcher.join();
  _pid = -1;
}

}  // namespace mgmtsim
