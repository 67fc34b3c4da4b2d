// tolvd: the Tolv daemon stand-in. Listens on the local socket
// $QV_ROOT/var/qv/soc/tolvd.sock and on each --listen address, serves the
// classes of its profile and routes requests for manager classes.
// SIGTERM/SIGINT stop it; SIGHUP re-reads the ACL file like a refresh.
#include <arpa/inet.h>
#include <fcntl.h>
#include <malloc.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <CLI/CLI.hpp>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "acl_store.h"
#include "io.h"
#include "profile.h"
#include "qv_os.h"
#include "qv_service.h"
#include "server.h"

namespace {

int g_signal_pipe[2] = {-1, -1};

void onSignal(int sig) {
  char c = static_cast<char>(sig);
  ssize_t r = write(g_signal_pipe[1], &c, 1);
  (void)r;
}

// The listen backlog: QV_TOLVD_BACKLOG (default 4096), at most the
// system's net.core.somaxconn, so that a storm of connects waits in the
// kernel's queue instead of retrying SYNs.
int listenBacklog() {
  long want = 4096;
  if (const char* e = getenv("QV_TOLVD_BACKLOG"); e != nullptr && *e != '\0') {
    char* end = nullptr;
    long v = strtol(e, &end, 10);
    if (*end == '\0' && v > 0) want = v;
  }
  long max = 0;
  std::ifstream in("/proc/sys/net/core/somaxconn");
  if (in >> max && max > 0 && want > max) want = max;
  return static_cast<int>(want > 65535 ? 65535 : want);
}

struct Listener {
  int fd;
  bool unix_socket;
  std::string name;
};

int listenTcp(const std::string& text, std::string* why) {
  std::string host;
  uint16_t port;
  if (!tolv::io::splitHostPort(text, tolv::io::tolvPort(), &host, &port)) {
    *why = "bad --listen address " + text;
    return -1;
  }
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_PASSIVE | AI_NUMERICSERV;
  addrinfo* res = nullptr;
  std::string service = std::to_string(port);
  int g = getaddrinfo(host == "*" ? nullptr : host.c_str(), service.c_str(), &hints, &res);
  if (g != 0) {
    *why = text + ": " + gai_strerror(g);
    return -1;
  }
  int fd = socket(res->ai_family, res->ai_socktype | SOCK_CLOEXEC, res->ai_protocol);
  int one = 1;
  if (fd >= 0) setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof(one));
  if (fd < 0 || bind(fd, res->ai_addr, res->ai_addrlen) != 0 || listen(fd, listenBacklog()) != 0) {
    *why = tolv::io::errnoText(("listen on " + text).c_str());
    if (fd >= 0) close(fd);
    freeaddrinfo(res);
    return -1;
  }
  freeaddrinfo(res);
  return fd;
}

int listenUnix(const std::string& path, std::string* why) {
  std::error_code ec;
  std::filesystem::create_directories(std::filesystem::path(path).parent_path(), ec);
  sockaddr_un sa{};
  sa.sun_family = AF_UNIX;
  if (path.size() >= sizeof(sa.sun_path)) {
    *why = "socket path too long: " + path;
    return -1;
  }
  memcpy(sa.sun_path, path.c_str(), path.size() + 1);
  // A live daemon on the socket keeps it; a stale socket file is replaced.
  std::string unused;
  int probe = tolv::io::connectUnix(path, tolv::io::deadlineIn(1000), &unused);
  if (probe >= 0) {
    close(probe);
    *why = "another tolvd is serving " + path;
    return -1;
  }
  unlink(path.c_str());
  int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0 || bind(fd, reinterpret_cast<sockaddr*>(&sa), sizeof(sa)) != 0 ||
      listen(fd, listenBacklog()) != 0) {
    *why = tolv::io::errnoText(("listen on " + path).c_str());
    if (fd >= 0) close(fd);
    return -1;
  }
  chmod(path.c_str(), 0666);
  return fd;
}

std::string peerName(const sockaddr_storage& ss, bool unix_socket) {
  if (unix_socket) return "local";
  char host[NI_MAXHOST], serv[NI_MAXSERV];
  if (getnameinfo(reinterpret_cast<const sockaddr*>(&ss), sizeof(ss), host, sizeof(host), serv, sizeof(serv),
                  NI_NUMERICHOST | NI_NUMERICSERV) != 0)
    return "?";
  return std::string(host) + ":" + serv;
}

// Opens tolvd's trace file under $QV_ROOT/var/qv/log, with the levels of
// QV_TOLVD_TRACE; a foreground daemon traces to standard error too (to the
// journal instead when systemd started it).
tessel_base::TraceManager& openTrace(bool foreground) {
  static const tessel_base::tr_category_description cats[] = {{0, "Errors", 1, 1}, {1, "Info", 1, 0}};
  auto& tm = tessel_base::TraceManager::instance();
  tolvd::pTr = tm.newComponent("TOLVD", cats, 2);
  std::string trace_dir = tolv::io::rootPath("/var/qv/log");
  std::error_code ec;
  std::filesystem::create_directories(trace_dir, ec);
  tm.openFile(trace_dir + "/tolvd.trace", 4 << 20, 16 << 20);
  if (const char* traceSetting = getenv("QV_TOLVD_TRACE")) tm.applySpec(traceSetting);
  // Under systemd the records reach the journal with their fields; a copy
  // on standard error would reach it a second time as plain lines.
  tm.setStderr(foreground && !tm.journalOn());
  return tm;
}

// Binds the local socket at sock and each TCP address of listen, the local
// socket first in *out. The TCP listeners are bound before the local socket
// appears, so that a caller that waits for the socket finds every listener
// ready, and a tolvd that cannot bind one never shows a socket at all.
// Returns false with *why, with nothing left open.
bool bindListeners(const std::vector<std::string>& listen, const std::string& sock,
                   std::vector<Listener>* out, std::string* why) {
  std::vector<Listener> listeners;
  for (const auto& l : listen) {
    int fd = listenTcp(l, why);
    if (fd < 0) {
      for (const auto& b : listeners) close(b.fd);
      return false;
    }
    listeners.push_back({fd, false, l});
  }
  int ufd = listenUnix(sock, why);
  if (ufd < 0) {
    for (const auto& b : listeners) close(b.fd);
    return false;
  }
  listeners.insert(listeners.begin(), {ufd, true, sock});
  *out = std::move(listeners);
  return true;
}

// Leaves the foreground: the parent exits, the child runs on in a session
// of its own with the standard streams on /dev/null. Detached only after the
// sockets are bound, so that a caller that waits for the parent's exit can
// connect at once. Returns false when the fork failed.
bool detach() {
  pid_t pid = fork();
  if (pid < 0) {
    perror("tolvd: fork");
    return false;
  }
  if (pid > 0) _exit(0);
  setsid();
  int null = open("/dev/null", O_RDWR);
  if (null >= 0) {
    dup2(null, 0);
    dup2(null, 1);
    dup2(null, 2);
    if (null > 2) close(null);
  }
  return true;
}

// SIGTERM, SIGINT and SIGHUP arrive as bytes on g_signal_pipe; SIGPIPE is
// ignored. Returns false when the pipe cannot be made.
bool catchSignals() {
  if (pipe2(g_signal_pipe, O_CLOEXEC) != 0) return false;
  struct sigaction sa {};
  sa.sa_handler = onSignal;
  sigemptyset(&sa.sa_mask);
  sigaction(SIGTERM, &sa, nullptr);
  sigaction(SIGINT, &sa, nullptr);
  sigaction(SIGHUP, &sa, nullptr);
  signal(SIGPIPE, SIG_IGN);
  return true;
}

// Takes one waiting connection of l and hands it to the server.
void acceptOn(const Listener& l, tolvd::Server& server) {
  sockaddr_storage ss{};
  socklen_t len = sizeof(ss);
  int fd = accept4(l.fd, reinterpret_cast<sockaddr*>(&ss), &len, SOCK_CLOEXEC);
  if (fd < 0) return;
  if (!l.unix_socket) {
    int one = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof(one));
  }
  server.accept(fd, peerName(ss, l.unix_socket));
}

// Accepts connections until SIGTERM or SIGINT; SIGHUP re-reads the ACL file.
void serveUntilStopped(const std::vector<Listener>& listeners, tolvd::Server& server) {
  bool running = true;
  while (running) {
    std::vector<pollfd> fds;
    fds.push_back({g_signal_pipe[0], POLLIN, 0});
    for (const auto& l : listeners) fds.push_back({l.fd, POLLIN, 0});
    int r = qv_os::retryEintr([&] { return poll(fds.data(), fds.size(), -1); });
    if (r < 0) break;
    if (fds[0].revents & POLLIN) {
      char c = 0;
      if (read(g_signal_pipe[0], &c, 1) == 1) {
        if (c == SIGHUP) {
          std::string w;
          server.refreshAcls(&w);
        } else {
          running = false;
        }
      }
    }
    for (size_t i = 1; i < fds.size() && running; ++i)
      if (fds[i].revents & POLLIN) acceptOn(listeners[i - 1], server);
  }
}

}  // namespace

// An exception that leaves main ends the process through std::terminate, the
// wanted end for a fault nothing inside could handle.
// NOLINTNEXTLINE(bugprone-exception-escape)
int main(int argc, char** argv) {
  // Large frame buffers are mapped and unmapped on their own, so that what
  // a hostile or ended connection held goes back to the system (the default
  // threshold rises after the first free and keeps such memory in arenas).
  mallopt(M_MMAP_THRESHOLD, 128 * 1024);
  // The workers share two heaps rather than one each: every extra heap keeps
  // its own freed pages resident between bursts.
  mallopt(M_ARENA_MAX, 2);
  CLI::App app{"tolvd: Tolv daemon"};
  std::vector<std::string> listen;
  std::string profile;
  bool foreground = false;
  app.add_option("--listen", listen, "TCP address ADDR[:PORT] to listen on (repeatable)");
  app.add_option("--profile", profile, "JSON profile of the classes tolvd serves");
  app.add_flag("--foreground", foreground, "stay in the foreground, trace to standard error too");
  CLI11_PARSE(app, argc, argv);

  auto& tm = openTrace(foreground);
  tolvd::State state;
  std::string why;
  {
    qv::WriterLock lock(state.mutex);
    if (!tolvd::loadProfile(profile, &state, &why) || !tolvd::loadAcls(&state, &why)) {
      fprintf(stderr, "tolvd: %s\n", why.c_str());
      return 2;
    }
  }
  std::vector<Listener> listeners;
  std::string sock = tolv::io::rootPath("/var/qv/soc/tolvd.sock");
  if (!bindListeners(listen, sock, &listeners, &why)) {
    fprintf(stderr, "tolvd: %s\n", why.c_str());
    return 1;
  }
  if (!foreground && !detach()) return 1;
  if (!catchSignals()) return 1;

  tolvd::Server server(&state);
  {
    qv::ReaderLock lock(state.mutex);
    TD_INFO(1, "tolvd started: node ID 0x%016llx, cluster %s, %zu classes, %zu listeners",
            static_cast<unsigned long long>(state.node_id), state.cluster.c_str(), state.classes.size(),
            listeners.size());
  }
  // Readiness line for whoever started a foreground daemon, and for a
  // service manager that waits for it: every listener accepts from here on.
  if (foreground) {
    printf("tolvd ready on %s\n", sock.c_str());
    fflush(stdout);
  }
  qv_os::notifyReady("listening");
  serveUntilStopped(listeners, server);
  qv_os::notifyStopping();
  TD_INFO(1, "tolvd stopping");
  for (const auto& l : listeners) close(l.fd);
  unlink(sock.c_str());
  server.stop();
  tm.flush();
  return 0;
}
