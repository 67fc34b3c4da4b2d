// A tolvd started for one test under its own QV_ROOT.
#include "tolvd_process.h"

#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "lv.h"

TolvdProcess::TolvdProcess() {
  char tmpl[] = "/tmp/acltolvd.XXXXXX";
  if (mkdtemp(tmpl) == nullptr) abort();
  _root = tmpl;
  for (const char* d : {"/var/qv/cfg", "/var/qv/lck", "/var/qv/soc", "/var/log", "/opt/vesk/veskbin"}) {
    std::filesystem::create_directories(_root + d);
  }
  // Set before start(), so that the forked daemon inherits it and the client calls of the test
  // look under the same root.
  setenv("QV_ROOT", _root.c_str(), 1);
}

TolvdProcess::~TolvdProcess() {
  // The daemon goes first, as it may still be using files below the root. The error code overload
  // keeps a failed removal from throwing out of the destructor.
  stop();
  unsetenv("QV_ROOT");
  std::error_code ec;
  std::filesystem::remove_all(_root, ec);
}

bool TolvdProcess::start(const std::string& profileJson) {
  std::string profile = _root + "/profile.json";
  // The temporary stream closes at the end of this statement, so the profile is complete on disk
  // before the fork.
  std::ofstream(profile) << profileJson;
  const char* bin = getenv("QV_BIN_DIR");
  std::string tolvd = std::string(bin != nullptr ? bin : ".") + "/tolvd";
  std::string log = _root + "/tolvd.log";
  _pid = fork();
  if (_pid < 0) return false;
  if (_pid == 0) {
    int fd = open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd >= 0) {
      dup2(fd, 1);
      dup2(fd, 2);
    }
    execl(tolvd.c_str(), tolvd.c_str(), "--foreground", "--profile", profile.c_str(),
          static_cast<char*>(nullptr));
    // Reached only if execl fails. _exit skips the exit handlers and stdio buffers copied from the
    // test process.
    _exit(127);
  }
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(15);
  while (std::chrono::steady_clock::now() < deadline) {
    int st = 0;
    // Checked before each attempt to connect, so a daemon that ends early is reported at once and
    // not after 15 seconds. It is reaped here, and clearing _pid keeps stop() from signalling that
    // number later.
    if (waitpid(_pid, &st, WNOHANG) == _pid) {
      _pid = -1;
      return false;  // it ended: bad profile or binary
    }
    lv_sess_hndl_t s = nullptr;
    if (lv_start_session_4(nullptr, 0, LV_SESSION_OPTS_LOCAL_SCOPE, &s) == 0) {
      lv_end_session(s);
      return true;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  // On a timeout the daemon may still be running. _pid stays set, so stop() or the destructor ends
  // it.
  return false;
}

void TolvdProcess::stop() {
  // Makes a second call harmless, and keeps kill from getting 0 or -1, which would address a group
  // of processes instead of one.
  if (_pid <= 0) return;
  kill(_pid, SIGTERM);
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  int st = 0;
  while (waitpid(_pid, &st, WNOHANG) == 0) {
    if (std::chrono::steady_clock::now() >= deadline) {
      kill(_pid, SIGKILL);
      waitpid(_pid, &st, 0);
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  _pid = -1;
}

std::string hexOf(const void* data, size_t len) {
  static const char* digits = "0123456789abcdef";
  std::string out;
  const unsigned char* p = static_cast<const unsigned char*>(data);
  for (size_t i = 0; i < len; ++i) {
    // High half first, so the byte 0xa1 becomes "a1".
    out += digits[p[i] >> 4];
    out += digits[p[i] & 15];
  }
  return out;
}
