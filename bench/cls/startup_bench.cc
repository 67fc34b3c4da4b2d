// Daemon start-up and idle cost: time from exec until `tolv list` answers,
// resident memory once ready (the daemon's and the node tolvd's), and CPU time and thread wake-ups (context
// switches of every thread) over an idle minute. Run with QV_BIN_DIR set to
// the build's bin/ folder. Goals: ready in under 1 s, under 16 MiB resident
// with 1,000 rows and under 8 MiB with none; no wake-ups while idle beyond
// the timers the daemon asks for.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>

#include "qv_ms_rows.h"
#include "qv_node_stack.h"

namespace {

// Servers at loopback addresses: the daemon resolves every stored name at
// start, and names would send that many queries to the name server.
std::vector<qvtest::MsRow> rows(int n) {
  std::vector<qvtest::MsRow> r;
  for (int i = 0; i < n; ++i)
    r.push_back({"127.3." + std::to_string(i / 250) + "." + std::to_string(i % 250 + 1),
                 i % 10 ? "VESK" : "PELK", "node1"});
  return r;
}

// A node whose daemon starts when the benchmark says, with its own delays,
// asked every 5 ms whether it serves.
qvtest::NodeOptions idleNode() {
  qvtest::NodeOptions o;
  o.acl_file = "";
  o.start_daemon = false;
  o.loopback_node = false;
  o.short_table_delay = false;
  o.ready_poll = std::chrono::milliseconds(5);
  return o;
}

void writeRows(const qvtest::NodeStack& s, const std::vector<qvtest::MsRow>& r) {
  qvtest::ScopedEnv root("QV_ROOT", s.root());
  qvtest::writeManagementServerRows(r);
}

// A field of /proc/PID/status in kB (VmRSS) or as a count.
long statusField(pid_t pid, const std::string& task, const char* key) {
  std::ifstream in("/proc/" + std::to_string(pid) + task + "/status");
  std::string line;
  const std::string k = std::string(key) + ":";
  while (std::getline(in, line))
    if (line.rfind(k, 0) == 0) return std::stol(line.substr(k.size()));
  return -1;
}

// CPU time (ticks) of the whole process.
long cpuTicks(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string s((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::istringstream rest(s.substr(s.rfind(')') + 2));
  std::string f;
  long utime = 0, stime = 0;
  for (int i = 3; i <= 15 && rest >> f; ++i) {
    if (i == 14) utime = std::stol(f);
    if (i == 15) stime = std::stol(f);
  }
  return utime + stime;
}

// Sum of voluntary and involuntary context switches over every thread.
long wakeups(pid_t pid, long* threads) {
  long sum = 0;
  *threads = 0;
  for (const auto& t : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/task")) {
    const std::string task = "/task/" + t.path().filename().string();
    sum += statusField(pid, task, "voluntary_ctxt_switches") +
           statusField(pid, task, "nonvoluntary_ctxt_switches");
    ++*threads;
  }
  return sum;
}

void BM_DaemonReady(benchmark::State& state) {
  for (auto _ : state) {
    state.PauseTiming();
    std::unique_ptr<qvtest::NodeStack> stack;
    try {
      stack = std::make_unique<qvtest::NodeStack>(idleNode());
      writeRows(*stack, rows(static_cast<int>(state.range(0))));
    } catch (const std::exception& e) {
      state.SkipWithError(e.what());
      break;
    }
    const auto t0 = std::chrono::steady_clock::now();
    state.ResumeTiming();
    std::string why;
    try {
      stack->startDaemon();
    } catch (const std::exception& e) {
      why = e.what();
    }
    state.PauseTiming();
    const double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    if (!why.empty()) {
      state.SkipWithError(why.c_str());
      break;
    }
    state.SetIterationTime(secs);
    state.counters["rss_KiB"] = static_cast<double>(statusField(stack->daemonPid(), "", "VmRSS"));
    state.counters["tolvd_rss_KiB"] = static_cast<double>(statusField(stack->node().pid(), "", "VmRSS"));
    state.counters["threads"] = static_cast<double>(statusField(stack->daemonPid(), "", "Threads"));
    stack.reset();
    state.ResumeTiming();
  }
}
BENCHMARK(BM_DaemonReady)->Arg(0)->Arg(1000)->Iterations(5)->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_DaemonIdleMinute(benchmark::State& state) {
  for (auto _ : state) {
    std::unique_ptr<qvtest::NodeStack> stack;
    try {
      stack = std::make_unique<qvtest::NodeStack>(idleNode());
      writeRows(*stack, rows(1000));
      stack->startDaemon();
    } catch (const std::exception& e) {
      state.SkipWithError(e.what());
      break;
    }
    std::this_thread::sleep_for(std::chrono::seconds(2));  // settle after start-up
    long threads = 0;
    const long w0 = wakeups(stack->daemonPid(), &threads);
    const long c0 = cpuTicks(stack->daemonPid());
    std::this_thread::sleep_for(std::chrono::seconds(60));
    const long w1 = wakeups(stack->daemonPid(), &threads);
    const long c1 = cpuTicks(stack->daemonPid());
    state.counters["wakeups_per_min"] = static_cast<double>(w1 - w0);
    state.counters["cpu_ms_per_min"] =
        static_cast<double>(c1 - c0) * 1000.0 / static_cast<double>(sysconf(_SC_CLK_TCK));
    state.counters["threads"] = static_cast<double>(threads);
    state.counters["rss_KiB"] = static_cast<double>(statusField(stack->daemonPid(), "", "VmRSS"));
  }
}
BENCHMARK(BM_DaemonIdleMinute)->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace

BENCHMARK_MAIN();
