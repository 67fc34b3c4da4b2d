// Idle cost of ZARN.VESKAgentRMd: starts tolvd and the daemon under a fresh
// QV_ROOT with N registry rows, waits until the class is served, lets it
// settle, then reports the CPU time and the wake-ups (voluntary plus
// involuntary context switches of every thread, from /proc/<pid>/task/*/status)
// over the given number of seconds, in all and per thread, then the time
// from SIGTERM to the daemon's exit.
// Usage: daemon_idle_wakeups [--rows N] [--seconds S] [--settle S]
// Single-threaded; everything it starts is stopped on every path.
#include <dirent.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <thread>

#include "ManagementServerDefs.h"
#include "qv_ms_rows.h"
#include "qv_test_support.h"
#include "qv_values.h"
#include "rmf/RMRegistry.h"

namespace {

void writeRegistry(const std::string& root, int n) {
  qvtest::ScopedEnv env("QV_ROOT", root);
  qvtest::writeManagementServerTable([n](tessel_rmf::RMTable* t) {
    for (int i = 0; i < n; ++i)
      qvtest::addManagementServerRow(t, {0x4001, 0x77, 0x88, 0x99, static_cast<uint32_t>(i + 1)},
                                     "ms" + std::to_string(i) + ".example", i % 2 ? "VESK" : "PELK", 0xa1);
  });
}

struct ThreadCount {
  std::string name;
  long long switches = 0;
};

// Per thread id: name and voluntary+involuntary switches.
std::map<int, ThreadCount> threadCounts(pid_t pid) {
  std::map<int, ThreadCount> out;
  std::string dir = "/proc/" + std::to_string(pid) + "/task";
  DIR* d = opendir(dir.c_str());
  if (d == nullptr) return out;
  while (dirent* e = readdir(d)) {
    if (e->d_name[0] == '.') continue;
    std::ifstream in(dir + "/" + e->d_name + "/status");
    std::string line;
    ThreadCount c;
    while (std::getline(in, line)) {
      if (line.rfind("Name:", 0) == 0) c.name = line.substr(line.find_first_not_of(" \t", 5));
      if (line.rfind("voluntary_ctxt_switches:", 0) == 0 || line.rfind("nonvoluntary_ctxt_switches:", 0) == 0)
        c.switches += std::atoll(line.substr(line.find(':') + 1).c_str());
    }
    out[std::atoi(e->d_name)] = c;
  }
  closedir(d);
  return out;
}

// utime + stime of the process in milliseconds; -1 when unreadable.
double cpuMs(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  size_t close = all.rfind(')');
  if (close == std::string::npos) return -1;
  std::istringstream rest(all.substr(close + 2));
  std::string field;
  long long utime = 0, stime = 0;
  // fields after the name start at 3 (state); utime is 14, stime 15
  for (int i = 3; i <= 15 && rest >> field; ++i) {
    if (i == 14) utime = std::atoll(field.c_str());
    if (i == 15) stime = std::atoll(field.c_str());
  }
  return 1000.0 * static_cast<double>(utime + stime) / static_cast<double>(sysconf(_SC_CLK_TCK));
}

}  // namespace

int main(int argc, char** argv) {
  int rows = 0, seconds = 60, settle = 3;
  for (int i = 1; i + 1 < argc; i += 2) {
    if (std::strcmp(argv[i], "--rows") == 0)
      rows = std::atoi(argv[i + 1]);
    else if (std::strcmp(argv[i], "--seconds") == 0)
      seconds = std::atoi(argv[i + 1]);
    else if (std::strcmp(argv[i], "--settle") == 0)
      settle = std::atoi(argv[i + 1]);
    else {
      std::fprintf(stderr, "usage: %s [--rows N] [--seconds S] [--settle S]\n", argv[0]);
      return 2;
    }
  }
  if (rows < 0 || seconds < 1 || settle < 0) {
    std::fprintf(stderr, "rows must be >= 0, seconds >= 1, settle >= 0\n");
    return 2;
  }
  if (std::getenv("QV_BIN_DIR") == nullptr) {
    std::string self = argv[0];
    size_t slash = self.rfind('/');
    setenv("QV_BIN_DIR", slash == std::string::npos ? "." : self.substr(0, slash).c_str(), 1);
  }
  try {
    qvtest::Tolvd::Options o;
    o.profile_json = "{\"node_id\": \"0x00000000000000a1\", \"cluster\": \"IW\", \"classes\": {}}";
    qvtest::Tolvd tolvd(o);
    writeRegistry(tolvd.root(), rows);
    qvtest::Process daemon;
    daemon.start({qvtest::binPath("ZARN.VESKAgentRMd")}, tolvd.env(), tolvd.root() + "/daemon.log");
    const bool ready = qvtest::waitUntil(
        [&] {
          auto r = tolvd.tolv({"list", "ZARN.ManagementServer", "ResourceHandle"});
          return r.exit_code == 0 && r.json.is_array() && r.json.size() == static_cast<size_t>(rows);
        },
        std::chrono::seconds(30), std::chrono::milliseconds(100));
    if (!ready) {
      std::fprintf(stderr, "the daemon did not serve %d rows within 30 s\n", rows);
      return 1;
    }
    std::this_thread::sleep_for(std::chrono::seconds(settle));
    pid_t pid = daemon.pid();
    auto before = threadCounts(pid);
    double cpu0 = cpuMs(pid);
    std::this_thread::sleep_for(std::chrono::seconds(seconds));
    auto after = threadCounts(pid);
    double cpu1 = cpuMs(pid);
    if (!daemon.running()) {
      std::fprintf(stderr, "the daemon ended during the measurement\n");
      return 1;
    }
    long long total = 0;
    std::printf("rows=%d seconds=%d threads=%zu\n", rows, seconds, after.size());
    for (const auto& [tid, c] : after) {
      auto b = before.find(tid);
      long long delta = c.switches - (b == before.end() ? 0 : b->second.switches);
      total += delta;
      std::printf("  thread %d %-16s wake-ups %lld\n", tid, c.name.c_str(), delta);
    }
    std::printf("total wake-ups %lld, cpu %.0f ms\n", total, cpu1 - cpu0);
    auto t0 = std::chrono::steady_clock::now();
    int status = daemon.stop();  // SIGTERM, SIGKILL after 5 s
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0);
    std::printf("SIGTERM to exit %lld ms, exit status %d\n", static_cast<long long>(ms.count()), status);
    return 0;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "%s\n", e.what());
    return 1;
  }
}
