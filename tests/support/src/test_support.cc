// Integration-test fixtures: temporary roots, free ports, child processes,
// tolvd and tolv runs.
// Thread-safety: see qv_test_support.h.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <random>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "qv_test_support.h"
#include "sec.h"

// Gives the integration tests their base: temporary roots, free ports, child processes and a tolvd
// that runs under such a root. run starts a command, collects its output and waits for the end,
// while Process keeps a child in the background with its output in a log file. Tolvd builds on
// these: it writes profile, access list and trusted keys first, then starts the server and waits
// until its socket answers. What ties the processes together is the environment, where QV_ROOT
// names the root and QV_PORT the port; ScopedEnv changes it for the test process itself.
extern char** environ;

namespace qvtest {

namespace {

using Clock = std::chrono::steady_clock;

// The map leaves one entry for each name, and the extra ones win over the inherited ones. The
// split is at the first equals sign, so a value may hold more of them: A=b=c is the name A with
// the value b=c.
std::vector<std::string> mergedEnv(const Env& extra) {
  std::map<std::string, std::string> all;
  for (char** e = environ; e && *e; ++e) {
    std::string kv = *e;
    size_t eq = kv.find('=');
    if (eq != std::string::npos) all[kv.substr(0, eq)] = kv.substr(eq + 1);
  }
  for (const auto& [k, v] : extra) all[k] = v;
  std::vector<std::string> out;
  for (const auto& [k, v] : all) out.push_back(k + "=" + v);
  return out;
}

// The pointers lead into the strings of v, so v must outlive the result and stay unchanged. The
// null at the end is what execve needs to find the end of the list.
std::vector<char*> cstrs(std::vector<std::string>& v) {
  std::vector<char*> out;
  for (auto& s : v) out.push_back(s.data());
  out.push_back(nullptr);
  return out;
}

// Connecting proves more than the file's existence: a socket file left by a process that has ended
// refuses the connection.
bool socketAnswers(const std::string& path) {
  int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  sockaddr_un sa{};
  sa.sun_family = AF_UNIX;
  // The path needs room for its closing NUL, so with the 108 bytes Linux has here, 107 characters
  // are the most that fit.
  if (path.size() >= sizeof(sa.sun_path)) {
    close(fd);
    return false;
  }
  memcpy(sa.sun_path, path.c_str(), path.size() + 1);
  bool ok = connect(fd, reinterpret_cast<sockaddr*>(&sa), sizeof(sa)) == 0;
  close(fd);
  return ok;
}

}  // namespace

TempRoot::TempRoot() {
  const char* tmp = getenv("TMPDIR");
  std::string templ = std::string(tmp && *tmp ? tmp : "/tmp") + "/qvroot.XXXXXX";
  // mkdtemp writes the chosen name over the X's, so it needs a writable buffer with a NUL at the
  // end.
  std::vector<char> buf(templ.begin(), templ.end());
  buf.push_back('\0');
  if (mkdtemp(buf.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  path_ = buf.data();
}

TempRoot::~TempRoot() {
  std::error_code ec;
  // The form with an error code does not throw on a failed removal, which matters inside a
  // destructor.
  std::filesystem::remove_all(path_, ec);
}

void TempRoot::writeFile(const std::string& abs_path, const std::string& content) const {
  std::filesystem::path p = file(abs_path);
  std::filesystem::create_directories(p.parent_path());
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out << content;
  if (!out) throw std::runtime_error("cannot write " + p.string());
}

uint16_t freePort(const std::string& addr) {
  // Ports are drawn below the kernel's ephemeral range: a port from that
  // range can be taken as the local port of any outgoing connection on the
  // machine between this check and the server's bind (or its restart).
  int lo = 32768;
  if (std::ifstream range("/proc/sys/net/ipv4/ip_local_port_range"); range) range >> lo;
  // With the usual start of 32768 ports are drawn from 10000 to 32767. When the ephemeral range
  // starts so low that top is 12000 or less, the lower bound falls to 1024.
  const int top = std::min(lo, 65536) - 1;
  const int bottom = top > 12000 ? 10000 : 1024;
  // The generator is shared by all threads, hence the lock around each draw. The process ID goes
  // into the seed so that tests running in parallel draw different ports.
  static std::mutex pick_mu;
  static std::mt19937 pick(std::random_device{}() ^ static_cast<unsigned>(getpid()));
  std::uniform_int_distribution<int> draw(bottom, top);
  auto next = [&] {
    std::lock_guard<std::mutex> hold(pick_mu);
    return draw(pick);
  };
  for (int attempt = 0; attempt < 200; ++attempt) {
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) throw std::runtime_error("socket failed");
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(static_cast<uint16_t>(next()));
    if (inet_pton(AF_INET, addr.c_str(), &sa.sin_addr) != 1) {
      close(fd);
      throw std::runtime_error("cannot bind " + addr);
    }
    // The port is free just at this moment, as the socket is closed again. Callers have to be
    // ready to lose it, which is why Tolvd and SimServer retry.
    const bool free = bind(fd, reinterpret_cast<sockaddr*>(&sa), sizeof(sa)) == 0;
    close(fd);
    if (free) return ntohs(sa.sin_port);
  }
  throw std::runtime_error("no free port on " + addr);
}

std::string binPath(const std::string& name) {
  const char* d = getenv("QV_BIN_DIR");
  return std::string(d && *d ? d : ".") + "/" + name;
}

// Runs a command to its end, with both output streams read as they come. The exit code is the
// command's own, 127 if it could not be executed, 128 plus the number for a signal (139 for signal
// 11), or -1 after a timeout.
RunResult run(const std::vector<std::string>& argv, const Env& env, int timeout_s) {
  RunResult r;
  int outp[2], errp[2];
  // Close-on-exec keeps the pipe ends out of the new program and of children that other threads
  // start; the copies made by dup2 stay open.
  if (pipe2(outp, O_CLOEXEC) != 0) return r;
  if (pipe2(errp, O_CLOEXEC) != 0) {
    close(outp[0]);
    close(outp[1]);
    return r;
  }
  std::vector<std::string> args = argv;
  std::vector<std::string> envs = mergedEnv(env);
  auto cargs = cstrs(args);
  auto cenv = cstrs(envs);
  pid_t pid = fork();
  if (pid == 0) {
    dup2(outp[1], 1);
    dup2(errp[1], 2);
    execve(cargs[0], cargs.data(), cenv.data());
    _exit(127);
  }
  // The parent must give up its write ends, or the reads below would not see the end of the
  // output.
  close(outp[1]);
  close(errp[1]);
  if (pid < 0) {
    close(outp[0]);
    close(errp[0]);
    return r;
  }
  auto deadline = Clock::now() + std::chrono::seconds(timeout_s);
  bool open_out = true, open_err = true, killed = false;
  // Both pipes are read in one loop, because a child that fills a pipe nobody reads would block.
  // The loop ends when both are closed, so a process left behind by the command that still holds
  // one keeps it going until the deadline.
  while (open_out || open_err) {
    int left = static_cast<int>(
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count());
    if (left <= 0) {
      kill(pid, SIGKILL);
      killed = true;
      break;
    }
    // poll ignores a negative descriptor, so a stream that has ended no longer wakes the loop.
    pollfd fds[2] = {{open_out ? outp[0] : -1, POLLIN, 0}, {open_err ? errp[0] : -1, POLLIN, 0}};
    int pr = poll(fds, 2, left);
    if (pr < 0 && errno == EINTR) continue;
    if (pr < 0) break;
    char buf[4096];
    for (int i = 0; i < 2; ++i) {
      if (!(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
      ssize_t n = read(fds[i].fd, buf, sizeof(buf));
      if (n > 0) {
        (i == 0 ? r.out : r.err).append(buf, static_cast<size_t>(n));
      } else {
        (i == 0 ? open_out : open_err) = false;
      }
    }
  }
  close(outp[0]);
  close(errp[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  r.exit_code = killed ? -1 : (WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status));
  return r;
}

void Process::start(const std::vector<std::string>& argv, const Env& env, const std::string& log_path) {
  // The object holds one child at a time, so an earlier one is ended first.
  stop();
  std::vector<std::string> args = argv;
  std::vector<std::string> envs = mergedEnv(env);
  auto cargs = cstrs(args);
  auto cenv = cstrs(envs);
  // The log is emptied at each start, so it shows the current run alone; Tolvd relies on this when
  // it searches the log for the cause of a failed start.
  int log = open(log_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (log < 0) throw std::runtime_error("cannot open " + log_path);
  pid_t pid = fork();
  if (pid == 0) {
    dup2(log, 1);
    dup2(log, 2);
    execve(cargs[0], cargs.data(), cenv.data());
    _exit(127);
  }
  close(log);
  if (pid < 0) throw std::runtime_error("fork failed");
  pid_ = pid;
  status_ = -1;
}

// More than a question: when the child has ended, this collects its status and forgets the pid,
// which the system may give to another process from then on.
bool Process::running() {
  if (pid_ < 0) return false;
  int status = 0;
  pid_t r = waitpid(pid_, &status, WNOHANG);
  if (r == 0) return true;
  status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  pid_ = -1;
  return false;
}

// Asks with SIGTERM, gives the child five seconds and then uses SIGKILL. Without a running child
// it returns the last known status, so it can be called repeatedly.
int Process::stop() {
  if (pid_ < 0) return status_;
  kill(pid_, SIGTERM);
  int status = 0;
  const bool ended = waitUntil(
      [&] {
        const pid_t r = waitpid(pid_, &status, WNOHANG);
        return r == pid_ || r < 0;
      },
      std::chrono::seconds(5), std::chrono::milliseconds(10));
  if (!ended) {
    kill(pid_, SIGKILL);
    waitpid(pid_, &status, 0);
  }
  status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  pid_ = -1;
  return status_;
}

// Stores the public key of one root in another under the given name, so that a server there knows
// the client. The name has to be the address from which the server sees the client connect.
void trustHost(const std::string& server_root, const std::string& name, const std::string& client_root) {
  sec_buffer_desc key{0, nullptr};
  int rc;
  {
    // The security calls find their files through QV_ROOT, so it points first at the client's root
    // to read the key and later at the server's to store it. The change affects the whole process
    // while it lasts.
    ScopedEnv root("QV_ROOT", client_root);
    // The host's own tolvd may be making the key right now.
    waitUntil(
        [&] {
          rc = sec_get_localhost_token(SEC_TOKEN_PUBLIC, &key);
          return rc != SEC_E_AGAIN;
        },
        std::chrono::seconds(5), std::chrono::milliseconds(50));
  }
  if (rc == SEC_S_OK) {
    ScopedEnv root("QV_ROOT", server_root);
    rc = sec_store_host_token(name.c_str(), &key);
  }
  sec_release_buffer(&key);
  if (rc != SEC_S_OK)
    throw std::runtime_error("cannot trust " + name + ": security code " + std::to_string(rc));
}

// The profile, the access list and the trusted keys are in place before the server starts, so it
// has them from its first moment.
Tolvd::Tolvd(Options opts, const Access& access, std::vector<std::string> wrap)
    : address_(opts.address), wrap_(std::move(wrap)) {
  if (!opts.profile_json.empty()) root_.writeFile("/profile.json", opts.profile_json);
  if (!access.acl_file.empty()) root_.writeFile("/var/qv/cfg/qvtolv.acls", access.acl_file);
  for (const auto& [name, client_root] : access.trust) trustHost(root_.path(), name, client_root);
  profile_ = !opts.profile_json.empty();
  extra_env_ = opts.env;
  startOnPort(freePort(address_));
}

// Keeps the root and asks for the same port. If that port was taken meanwhile, startOnPort moves
// to another, so callers should read the port again.
void Tolvd::restart() {
  proc_.stop();
  startOnPort(port_);
}

void Tolvd::startOnPort(uint16_t port) {
  // A free port may be taken by a test running in parallel before tolvd
  // binds it: such a start is tried again on another port.
  for (int attempt = 1;; ++attempt) {
    // Set before the argument list and the environment are built, since both take the port from
    // it; each attempt builds them anew.
    port_ = port;
    argv_ = wrap_;
    argv_.insert(argv_.end(),
                 {binPath("tolvd"), "--foreground", "--listen", address_ + ":" + std::to_string(port_)});
    if (profile_) {
      argv_.push_back("--profile");
      argv_.push_back(root_.file("/profile.json"));
    }
    env_ = extra_env_;
    // Applied after the test's own entries, so these cannot change the root or the port the
    // fixture counts on.
    for (const auto& [k, v] : this->env()) env_[k] = v;
    try {
      startAndWait();
      return;
    } catch (const std::runtime_error&) {
      // Just a taken port is worth another try, and at most five starts are made. Any other
      // failure goes to the caller at once with the log in its message.
      if (attempt == 5 || log().find("Address already in use") == std::string::npos) throw;
    }
    port = freePort(address_);
  }
}

void Tolvd::startAndWait() {
  proc_.start(argv_, env_, logPath());
  std::string sock = root_.file("/var/qv/soc/tolvd.sock");
  const bool up = waitUntil([&] { return socketAnswers(sock) || !proc_.running(); }, std::chrono::seconds(20),
                            std::chrono::milliseconds(10));
  // The wait also ends when the process dies, so the socket is asked once more before the start
  // counts as a success.
  if (!up || !socketAnswers(sock)) {
    proc_.stop();
    throw std::runtime_error("tolvd did not start: " + log());
  }
}

std::string Tolvd::hostPort() const { return address_ + ":" + std::to_string(port_); }

Env Tolvd::env() const { return {{"QV_ROOT", root_.path()}, {"QV_PORT", std::to_string(port_)}}; }

std::string Tolvd::log() const { return readFile(logPath()); }

// Runs the command-line client with JSON output. With remote it is told the host and port to
// connect to, otherwise it gets just the environment.
Tolvd::TolvResult Tolvd::tolv(const std::vector<std::string>& args, bool remote) const {
  std::vector<std::string> argv = {binPath("tolv"), "--json"};
  if (remote) {
    argv.push_back("--host");
    argv.push_back(hostPort());
  }
  argv.insert(argv.end(), args.begin(), args.end());
  RunResult r = run(argv, env(), 60);
  TolvResult t;
  t.exit_code = r.exit_code;
  t.out = r.out;
  t.err = r.err;
  t.json = nlohmann::json::parse(r.out, nullptr, false);
  // Output that is not JSON becomes null, so callers can test for the type they expect without a
  // separate check.
  if (t.json.is_discarded()) t.json = nullptr;
  return t;
}

ScopedEnv::ScopedEnv(const std::string& name, const std::string& value) : name_(name) {
  const char* old = getenv(name.c_str());
  // Remembers whether the variable existed at all, because one that was unset must be removed
  // again and not left empty. Objects for the same name have to end in the reverse order of their
  // making.
  had_ = old != nullptr;
  if (had_) old_ = old;
  setenv(name.c_str(), value.c_str(), 1);
}

ScopedEnv::~ScopedEnv() {
  if (had_)
    setenv(name_.c_str(), old_.c_str(), 1);
  else
    unsetenv(name_.c_str());
}

// A file that does not exist reads as empty text. Callers depend on this for logs, traces and
// /proc entries that may be missing.
std::string readFile(const std::string& path) {
  std::ifstream in(path);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

}  // namespace qvtest
