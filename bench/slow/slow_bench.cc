// `tolv list ZARN.ManagementServer` while slow work is pending: eight
// "DoPrepdomnode" actions whose command sleeps 40 s and five defines of
// servers that hold their getSupportedProtocols answer for 600 s, all
// started at once on a node with one defined server. Each listing of the
// daemon's class alternates with a listing of a class tolvd serves itself
// ("ZARN.LPCommands", no resource manager on the way): the floor of a
// listing, measured side by side under the same load. The same runs with
// no slow work come first. Goal: the loaded listing's p99 under 1 s.
//
// QV_SLOW_BENCH_BEFORE=DIR runs the loaded phase once more with the
// programs of DIR (an earlier build) for the "before" figure; there a
// listing may wait until tolvd gives up on the daemon (100 s), so only
// three listings run, at once.
#include <benchmark/benchmark.h>
#include <signal.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "qv_bench_support.h"
#include "qv_node_stack.h"
#include "qv_test_support.h"

namespace {

using qvbench::Clock;
using qvbench::msSince;
using qvbench::percentile;

constexpr int kActions = 8;
constexpr int kSlowServers = 5;
constexpr int kListings = 100;      // of each kind and phase
constexpr int kBeforeListings = 3;  // with the earlier programs, at once

nlohmann::json simConfig(const std::string& address) {
  return {{"manager_type", "VESK"},
          {"protocol_mask", 31},
          {"node_id", "0x00000000000000b1"},
          {"primary_names", {address}},
          {"connectivity_names", {address}}};
}

// The node, its defined server, the five holding servers and the hanging
// prepdomnode; the slow work is started by start() and ended by end().
class Load {
 public:
  Load() {
    s_.startSim("127.0.0.2", simConfig("127.0.0.2"));
    auto d = s_.define("127.0.0.2");
    if (d.exit_code != 0) throw std::runtime_error("define failed: " + d.out + d.err);
    for (int i = 0; i < kSlowServers; ++i) {
      slow_.push_back("127.0.0." + std::to_string(3 + i));
      nlohmann::json cfg = simConfig(slow_.back());
      cfg["faults"] = {{"getSupportedProtocols", {{"delay_ms", 600000}}}};
      s_.startSim(slow_.back(), cfg);
    }
    const std::string dir = s_.root() + "/usr/bin";
    std::filesystem::create_directories(dir);
    pids_ = s_.root() + "/prep.pids";
    std::ofstream(dir + "/prepdomnode") << "#!/bin/sh\necho $$ >> '" << pids_ << "'\nexec sleep 40\n";
    chmod((dir + "/prepdomnode").c_str(), 0755);
  }
  ~Load() { end(); }

  // Starts the slow work and waits (at most 30 s) until every command runs
  // and one define was refused by the budget (the other four hold it).
  // Answers whether all of it was seen pending.
  bool start() {
    for (int i = 0; i < kActions; ++i)
      work_.push_back(std::async(std::launch::async, [this, i] {
        return s_.tolv(
            {"action", "ZARN.ManagementServer", "DoPrepdomnode", "NodeName=node" + std::to_string(i)});
      }));
    for (const auto& h : slow_)
      defines_.push_back(std::async(std::launch::async, [this, h] { return s_.define(h); }));
    return qvtest::waitUntil(
        [&] {
          bool refused = false;
          for (auto& f : defines_)
            refused = refused || f.wait_for(std::chrono::seconds(0)) == std::future_status::ready;
          return refused && commands().size() == kActions;
        },
        std::chrono::seconds(30), std::chrono::milliseconds(50));
  }

  // One `tolv list` of cls, in ms; a failed listing counts as the time it
  // took (a timed-out one as at least its deadline), and is counted.
  double list(const char* cls, int timeoutS) {
    qvtest::Env env = s_.node().env();
    env["QV_LV_TIMEOUT"] = std::to_string(timeoutS);
    auto t0 = Clock::now();
    auto r = qvtest::run({qvtest::binPath("tolv"), "--json", "list", cls}, env, timeoutS + 10);
    const double ms = msSince(t0);
    if (r.exit_code != 0) ++failed_;
    return ms;
  }
  int failed() const { return failed_; }

  // Ends the slow work: the commands are killed (again, should a queued
  // one start late), the holding servers stop, every pending call answers.
  void end() {
    if (ended_) return;
    ended_ = true;
    s_.stopSims();
    qvtest::waitUntil(
        [&] {
          for (pid_t p : commands()) kill(p, SIGKILL);
          for (auto* set : {&work_, &defines_})
            for (auto& f : *set)
              if (f.wait_for(std::chrono::seconds(0)) != std::future_status::ready) return false;
          return true;
        },
        std::chrono::seconds(300), std::chrono::milliseconds(100));
    for (auto* set : {&work_, &defines_})
      for (auto& f : *set) f.wait();
  }

 private:
  std::vector<pid_t> commands() const {
    std::vector<pid_t> out;
    std::ifstream in(pids_);
    for (pid_t p; in >> p;) out.push_back(p);
    return out;
  }

  qvtest::NodeStack s_;
  std::vector<std::string> slow_;
  std::string pids_;
  std::vector<std::future<qvtest::Tolvd::TolvResult>> work_, defines_;
  int failed_ = 0;
  bool ended_ = false;
};

struct Series {
  std::vector<double> daemon, floor;
};

// kListings listings of the daemon's class, each beside one of the floor
// class (alternating which goes first).
Series listings(Load& load) {
  Series out;
  for (int i = 0; i < kListings; ++i)
    for (int k = 0; k < 2; ++k) {
      if ((k == 0) == (i % 2 == 0))
        out.daemon.push_back(load.list("ZARN.ManagementServer", 30));
      else
        out.floor.push_back(load.list("ZARN.LPCommands", 30));
    }
  return out;
}

void row(const char* what, const std::vector<double>& v) { qvbench::printRow(what, v, 44, 10, 1); }

void runSlow(benchmark::State& state) {
  Series idle, loaded;
  int failed = 0;
  bool pending = false;
  for (auto _ : state) {
    Load load;
    idle = listings(load);
    pending = load.start();
    loaded = listings(load);
    failed = load.failed();
    load.end();
  }
  std::vector<double> before;
  int beforeFailed = 0;
  bool beforePending = false;
  if (const char* dir = getenv("QV_SLOW_BENCH_BEFORE"); dir != nullptr && *dir != '\0') {
    const std::string mine = getenv("QV_BIN_DIR");
    setenv("QV_BIN_DIR", dir, 1);
    {
      Load load;
      beforePending = load.start();
      std::vector<std::future<double>> at;
      for (int i = 0; i < kBeforeListings; ++i)
        at.push_back(
            std::async(std::launch::async, [&load] { return load.list("ZARN.ManagementServer", 120); }));
      for (auto& f : at) before.push_back(f.get());
      beforeFailed = load.failed();
      load.end();
    }
    setenv("QV_BIN_DIR", mine.c_str(), 1);
  }

  std::printf("\n  %-44s %6s %10s %10s\n", "tolv list, ms", "runs", "p50", "p99");
  row("idle: ZARN.ManagementServer (daemon)", idle.daemon);
  row("idle: ZARN.LPCommands (tolvd, floor)", idle.floor);
  row("slow work pending: ZARN.ManagementServer", loaded.daemon);
  row("slow work pending: ZARN.LPCommands (floor)", loaded.floor);
  std::printf("  slow work all pending: %s; failed listings: %d\n", pending ? "yes" : "NO", failed);
  if (!before.empty()) {
    row("before (earlier programs): ZARN.ManagementServer", before);
    std::printf("  before: slow work all pending: %s; failed listings: %d of %d\n",
                beforePending ? "yes" : "no (only five requests ran at once)", beforeFailed, kBeforeListings);
  }
  const double p99 = percentile(loaded.daemon, 0.99);
  std::printf("  goal: loaded listing p99 < 1000 ms: %s\n\n", p99 < 1000 && failed == 0 ? "met" : "missed");
  state.counters["loaded_p50_ms"] = percentile(loaded.daemon, 0.50);
  state.counters["loaded_p99_ms"] = p99;
  state.counters["floor_p99_ms"] = percentile(loaded.floor, 0.99);
  if (!before.empty()) state.counters["before_p50_ms"] = percentile(before, 0.50);
}

// A fixture that cannot start throws: caught here, so that the processes it
// started are stopped.
void BM_ListUnderSlowWork(benchmark::State& state) {
  try {
    runSlow(state);
  } catch (const std::exception& e) {
    state.SkipWithError(e.what());
  }
}
BENCHMARK(BM_ListUnderSlowWork)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) { return qvbench::benchMain(argc, argv); }
