// Round trips through tolvd with authentication and the access checks on,
// each beside the same with them off, the two run interleaved in one run (a
// busy machine weighs on both alike):
//  - session start over TCP with the host proof beside QV_SEC_MECH=none,
//    from this node (its own key) and from a trusted host (127.0.0.3, known
//    through the trusted-host list); goal: the proof's p50 within 2 ms;
//  - the local query of a profile class by a user the checks apply to (the
//    ACL file and the class's stored ACLs are consulted on every request)
//    beside root on the local socket, whom they skip; on one thread, and on
//    eight threads that run the two kinds in alternating phases; goal: the
//    checked query at most 10% slower (p50 ratio <= 1.10).
// The floor of any round trip, a raw ping-pong over a Unix socket pair, is
// measured too. Counters are microseconds (p50, p99) and ratios of the p50s
// (on / off); the session starts add the CPU time of the client thread and
// of tolvd for each (what the proof costs, which waiting on a busy machine
// does not blur), the 8-thread case the throughput of each kind.
#include <benchmark/benchmark.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <barrier>
#include <chrono>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "lv.h"
#include "qv_test_support.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kSessionRuns = 400;  // of each kind
constexpr int kQueryRuns = 4000;   // of each kind, one thread
constexpr int kQueryRounds = 40;   // fresh sessions for each
constexpr int kThreads = 8;
constexpr int kPhaseRounds = 8;     // fresh sessions for each
constexpr int kPhasesPerRound = 4;  // ABBA: two of each kind
constexpr int kPhaseRuns = 150;     // requests per thread and phase
constexpr char kRemote[] = "127.0.0.3";

std::unique_ptr<qvtest::TempRoot> g_remote;  // the trusted host: its node key
std::unique_ptr<qvtest::Tolvd> g_tolvd;

// B.Class's class and initial resource ACLs name qvbench@LOCALHOST with
// every permission, so its queries pass every check.
const char* kProfile = R"({
  "classes": {"B.Class": {"persistent": {"Name": "QV_CHAR_PTR", "Ids": "QV_UINT64_ARRAY"},
                          "acls": {"class": "5141434c010000000000000100000004000001ff0004756e69780011717662656e6368404c4f43414c484f5354", "resource_initial": "5141434c010000000000000100000004000001ff0004756e69780011717662656e6368404c4f43414c484f5354"},
                          "resources": [{"Name": "a", "Ids": [1, 2]}, {"Name": "b", "Ids": [3]}]}}
})";

double percentile(std::vector<double> v, double p) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[std::min(v.size() - 1, static_cast<size_t>(p * static_cast<double>(v.size())))];
}

double since(Clock::time_point t0) {
  return std::chrono::duration<double, std::micro>(Clock::now() - t0).count();
}

// The ratio of the p50s of one round's samples (those past on0 and off0).
double roundRatio(const std::vector<double>& on, size_t on0, const std::vector<double>& off, size_t off0) {
  const double a = percentile(std::vector<double>(on.begin() + static_cast<long>(on0), on.end()), 0.50);
  const double b = percentile(std::vector<double>(off.begin() + static_cast<long>(off0), off.end()), 0.50);
  return a / std::max(1e-3, b);
}

// p50 and p99 of both kinds and the ratio of the p50s.
void report(benchmark::State& state, const std::vector<double>& on, const std::vector<double>& off,
            const std::string& on_name, const std::string& off_name) {
  state.counters[on_name + "_p50_us"] = percentile(on, 0.50);
  state.counters[on_name + "_p99_us"] = percentile(on, 0.99);
  state.counters[off_name + "_p50_us"] = percentile(off, 0.50);
  state.counters[off_name + "_p99_us"] = percentile(off, 0.99);
  state.counters["p50_ratio"] = percentile(on, 0.50) / std::max(1e-3, percentile(off, 0.50));
}

void BM_RawUnixPingPong(benchmark::State& state) {
  int sv[2];
  if (socketpair(AF_UNIX, SOCK_STREAM, 0, sv) != 0) {
    state.SkipWithError("socketpair");
    return;
  }
  std::thread echo([fd = sv[1]] {
    char buf[256];
    for (;;) {
      ssize_t n = read(fd, buf, sizeof(buf));
      if (n <= 0 || write(fd, buf, static_cast<size_t>(n)) != n) return;
    }
  });
  char msg[64] = {0}, back[64];
  std::vector<double> us;
  for (auto _ : state) {
    auto t0 = Clock::now();
    if (write(sv[0], msg, sizeof(msg)) != sizeof(msg)) break;
    size_t got = 0;
    while (got < sizeof(back)) {
      ssize_t n = read(sv[0], back + got, sizeof(back) - got);
      if (n <= 0) break;
      got += static_cast<size_t>(n);
    }
    us.push_back(since(t0));
  }
  shutdown(sv[0], SHUT_RDWR);
  close(sv[0]);
  echo.join();
  close(sv[1]);
  state.counters["p50_us"] = percentile(us, 0.50);
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_RawUnixPingPong)->UseRealTime();

// ---- session start ----

// CPU time of a clock in microseconds (0 when it cannot be read).
double cpuUs(clockid_t clock) {
  timespec ts{};
  if (clock_gettime(clock, &ts) != 0) return 0;
  return static_cast<double>(ts.tv_sec) * 1e6 + static_cast<double>(ts.tv_nsec) / 1e3;
}

// What one kind of session start costs: its time, and the CPU time of this
// client thread and of the whole tolvd process while it ran (which a busy
// machine does not inflate the way it inflates waiting).
struct StartSamples {
  std::vector<double> wall, client_cpu, tolvd_cpu;
};

// One TCP session start and end; with the proof or QV_SEC_MECH=none. The
// times are the start's alone.
bool sessionOnce(bool proof, clockid_t tolvd_clock, StartSamples* out) {
  qv_contact_t c{};
  c.type = QV_CONTACT_IP;
  c.point.ip.name = const_cast<char*>("127.0.0.1");
  c.point.ip.port = g_tolvd->port();
  setenv("QV_SEC_MECH", proof ? "" : "none", 1);
  lv_sess_hndl_t s = nullptr;
  const double client0 = cpuUs(CLOCK_THREAD_CPUTIME_ID), tolvd0 = cpuUs(tolvd_clock);
  const auto t0 = Clock::now();
  const int rc = lv_start_session(&c, 1, LV_SESSION_OPTS_LOCAL_SCOPE, &s);
  out->wall.push_back(since(t0));
  out->client_cpu.push_back(cpuUs(CLOCK_THREAD_CPUTIME_ID) - client0);
  out->tolvd_cpu.push_back(cpuUs(tolvd_clock) - tolvd0);
  if (rc == 0) lv_end_session(s);
  return rc == 0;
}

// Session starts with the proof and without, interleaved, the client acting
// as this node or (remote) as the trusted host from its own address.
void sessionPairs(benchmark::State& state, bool remote) {
  StartSamples on, off, warm;
  clockid_t tolvd_clock{};
  if (clock_getcpuclockid(g_tolvd->pid(), &tolvd_clock) != 0) {
    state.SkipWithError("no CPU clock of tolvd");
    return;
  }
  if (remote) {
    setenv("QV_ROOT", g_remote->path().c_str(), 1);
    setenv("QV_SOURCE_ADDR", kRemote, 1);
  }
  for (auto _ : state) {
    // One of each first: keys are made and read, the first answers are out
    // of the way.
    if (!sessionOnce(true, tolvd_clock, &warm) || !sessionOnce(false, tolvd_clock, &warm)) {
      state.SkipWithError(("the first session start failed; tolvd log:\n" + g_tolvd->log()).c_str());
      break;
    }
    for (int i = 0; i < kSessionRuns; ++i) {
      for (int k = 0; k < 2; ++k) {
        const bool proof = (k == 0) == (i % 2 == 0);
        if (!sessionOnce(proof, tolvd_clock, proof ? &on : &off)) {
          state.SkipWithError(proof ? "session start with the proof failed" : "unauthenticated start failed");
          break;
        }
      }
    }
  }
  unsetenv("QV_SEC_MECH");
  unsetenv("QV_SOURCE_ADDR");
  setenv("QV_ROOT", g_tolvd->root().c_str(), 1);
  report(state, on.wall, off.wall, "proof", "none");
  state.counters["proof_p50_within_2ms"] = percentile(on.wall, 0.50) <= 2000 ? 1 : 0;
  state.counters["proof_client_cpu_p50_us"] = percentile(on.client_cpu, 0.50);
  state.counters["none_client_cpu_p50_us"] = percentile(off.client_cpu, 0.50);
  state.counters["proof_tolvd_cpu_p50_us"] = percentile(on.tolvd_cpu, 0.50);
  state.counters["none_tolvd_cpu_p50_us"] = percentile(off.tolvd_cpu, 0.50);
}
void BM_SessionStartThisNode(benchmark::State& state) { sessionPairs(state, false); }
void BM_SessionStartTrustedHost(benchmark::State& state) { sessionPairs(state, true); }
BENCHMARK(BM_SessionStartThisNode)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_SessionStartTrustedHost)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

// ---- queries ----

// A local session as the checked user (true) or as root.
lv_sess_hndl_t localSession(bool checked) {
  if (checked)
    setenv("QV_SEC_USER", "qvbench", 1);
  else
    unsetenv("QV_SEC_USER");
  lv_sess_hndl_t s = nullptr;
  const int rc = lv_start_session(nullptr, 0, LV_SESSION_OPTS_LOCAL_SCOPE, &s);
  unsetenv("QV_SEC_USER");
  return rc == 0 ? s : nullptr;
}

// One query of resource "a"; its round trip goes to *us.
bool queryOnce(lv_sess_hndl_t s, std::vector<double>* us) {
  const char* names[] = {"Name"};
  lv_query_rsp_t* r = nullptr;
  uint32_t n = 0;
  const auto t0 = Clock::now();
  const int rc = lv_query_p_select_bp(s, &r, &n, "B.Class", "Name == \"a\"", names, 1);
  us->push_back(since(t0));
  const bool ok = rc == 0 && n == 1 && r[0].lv_error.lv_errnum == 0;
  lv_free_response(r);
  return ok;
}

struct SessionPair {
  lv_sess_hndl_t checked = nullptr, root = nullptr;
  SessionPair() : checked(localSession(true)), root(localSession(false)) {}
  ~SessionPair() {
    if (checked != nullptr) lv_end_session(checked);
    if (root != nullptr) lv_end_session(root);
  }
  bool ok() const { return checked != nullptr && root != nullptr; }
};

// Fresh sessions every round: where tolvd's thread of a session runs stays
// for the session's life and weighs on its round trips, so it is drawn anew.
void BM_QueryCheckedBesideRoot(benchmark::State& state) {
  std::vector<double> on, off, warm, ratios;
  for (auto _ : state) {
    for (int round = 0; round < kQueryRounds; ++round) {
      const size_t on0 = on.size(), off0 = off.size();
      SessionPair s;
      if (!s.ok() || !queryOnce(s.checked, &warm) || !queryOnce(s.root, &warm)) {
        state.SkipWithError("the first queries failed");
        return;
      }
      for (int i = 0; i < kQueryRuns / kQueryRounds; ++i) {
        for (int k = 0; k < 2; ++k) {
          const bool checked = (k == 0) == (i % 2 == 0);
          if (!queryOnce(checked ? s.checked : s.root, checked ? &on : &off)) {
            state.SkipWithError("query failed");
            return;
          }
        }
      }
      ratios.push_back(roundRatio(on, on0, off, off0));
    }
  }
  report(state, on, off, "checked", "root");
  state.counters["p50_ratio"] = percentile(ratios, 0.50);
}
BENCHMARK(BM_QueryCheckedBesideRoot)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

// Eight threads, each with both sessions; in each phase every thread runs
// the same kind (so that the checks of all threads meet in tolvd at once),
// in the order ABBA; each round has fresh sessions.
struct Phases {
  std::vector<std::vector<double>> on{kThreads}, off{kThreads};  // per thread
  double on_wall_us = 0, off_wall_us = 0;
};

// One round; false when a session or a query failed.
bool phaseRound(Phases* ph) {
  std::vector<std::unique_ptr<SessionPair>> sessions;
  for (int t = 0; t < kThreads; ++t) {
    sessions.push_back(std::make_unique<SessionPair>());
    if (!sessions.back()->ok()) return false;
  }
  auto checkedPhase = [](int p) { return p % 4 == 0 || p % 4 == 3; };
  Clock::time_point phase_start = Clock::now();
  int phase = -1;  // the warm-up
  // Runs on one thread between the phases: the time of the phase just done.
  auto onPhaseEnd = [&]() noexcept {
    if (phase >= 0) (checkedPhase(phase) ? ph->on_wall_us : ph->off_wall_us) += since(phase_start);
    ++phase;
    phase_start = Clock::now();
  };
  std::barrier sync(kThreads, onPhaseEnd);
  std::atomic<bool> failed{false};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      SessionPair& s = *sessions[static_cast<size_t>(t)];
      std::vector<double> warm;
      if (!queryOnce(s.checked, &warm) || !queryOnce(s.root, &warm)) failed = true;
      sync.arrive_and_wait();
      for (int p = 0; p < kPhasesPerRound; ++p) {
        const bool checked = checkedPhase(p);
        auto& out = checked ? ph->on[static_cast<size_t>(t)] : ph->off[static_cast<size_t>(t)];
        for (int i = 0; i < kPhaseRuns && !failed; ++i)
          if (!queryOnce(checked ? s.checked : s.root, &out)) failed = true;
        sync.arrive_and_wait();
      }
    });
  }
  for (auto& th : threads) th.join();
  return !failed;
}

void BM_QueryCheckedBesideRoot8Threads(benchmark::State& state) {
  Phases ph;
  std::vector<double> ratios;
  for (auto _ : state) {
    for (int round = 0; round < kPhaseRounds; ++round) {
      Phases one;
      if (!phaseRound(&one)) {
        state.SkipWithError("a session or a query failed");
        return;
      }
      std::vector<double> on, off;
      for (int t = 0; t < kThreads; ++t) {
        on.insert(on.end(), one.on[t].begin(), one.on[t].end());
        off.insert(off.end(), one.off[t].begin(), one.off[t].end());
        ph.on[t].insert(ph.on[t].end(), one.on[t].begin(), one.on[t].end());
        ph.off[t].insert(ph.off[t].end(), one.off[t].begin(), one.off[t].end());
      }
      ratios.push_back(roundRatio(on, 0, off, 0));
      ph.on_wall_us += one.on_wall_us;
      ph.off_wall_us += one.off_wall_us;
    }
  }
  std::vector<double> all_on, all_off;
  for (int t = 0; t < kThreads; ++t) {
    all_on.insert(all_on.end(), ph.on[t].begin(), ph.on[t].end());
    all_off.insert(all_off.end(), ph.off[t].begin(), ph.off[t].end());
  }
  report(state, all_on, all_off, "checked", "root");
  state.counters["p50_ratio"] = percentile(ratios, 0.50);
  const double per_kind = static_cast<double>(all_on.size());
  state.counters["checked_per_s"] = per_kind / std::max(1.0, ph.on_wall_us) * 1e6;
  state.counters["root_per_s"] = static_cast<double>(all_off.size()) / std::max(1.0, ph.off_wall_us) * 1e6;
  state.counters["throughput_ratio"] =
      state.counters["root_per_s"] / std::max(1.0, state.counters["checked_per_s"].value);
}
BENCHMARK(BM_QueryCheckedBesideRoot8Threads)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  // The fixture finds tolvd beside this binary unless QV_BIN_DIR says otherwise.
  if (getenv("QV_BIN_DIR") == nullptr)
    setenv("QV_BIN_DIR", std::filesystem::absolute(argv[0]).parent_path().c_str(), 1);
  // The checked user may read through the file; B.Class's stored ACLs
  // (from the profile) name it too. The trusted host's key is in the list.
  g_remote = std::make_unique<qvtest::TempRoot>();
  g_tolvd = std::make_unique<qvtest::Tolvd>(
      qvtest::Tolvd::Options{kProfile, "127.0.0.1", {}},
      qvtest::Tolvd::Access{"DEFAULT\n\tqvbench@LOCALHOST\t* r\n", {{kRemote, g_remote->path()}}});
  setenv("QV_ROOT", g_tolvd->root().c_str(), 1);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  g_tolvd.reset();
  g_remote.reset();
  return 0;
}
