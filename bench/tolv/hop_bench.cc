// What tolvd's hop adds to a local query, against the floor of any round
// trip between two processes, and how its answers scale with clients:
//  - pinned: the client on one CPU, tolvd (every thread) on another, beside
//    a forked echo process on that same CPU that answers a frame of the
//    query's size with one of its answer's size; the two run interleaved in
//    one run (a busy machine weighs on both alike); goal: the query's p50 at
//    most 1.1x the floor's;
//  - eight clients beside one: tolvd on four CPUs, each client thread on a
//    CPU of its own, phases of one client and of eight in the order ABBA;
//    goal: eight clients answered at least 7.5x as fast as one; beside it
//    the same with eight echo processes on tolvd's CPUs (what the machine
//    allows at the time).
// Counters are microseconds (p50, p99, and the CPU time per round trip of the
// client thread and of the server process), the ratio of the p50s, requests per
// second and their ratio. Without enough CPUs to pin, what cannot be pinned
// runs unpinned (and the counter "pinned" says 0).
#include <benchmark/benchmark.h>
#include <dirent.h>
#include <sched.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <barrier>
#include <chrono>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "lv.h"
#include "qv_test_support.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kRounds = 20;          // fresh sessions for each
constexpr int kPairsPerRound = 250;  // a query and a floor round trip each
constexpr int kClients = 8;
constexpr int kTolvdCpus = 4;
constexpr int kScaleRounds = 6;   // ABBA phases each
constexpr int kPhaseRuns = 1500;  // requests per client and phase
// The frames of the query below (measured with strace): the floor's echo
// moves as many bytes each way.
constexpr size_t kRequestBytes = 40;
constexpr size_t kAnswerBytes = 46;

std::unique_ptr<qvtest::Tolvd> g_tolvd;

const char* kProfile = R"({
  "classes": {"B.Class": {"persistent": {"Name": "QV_CHAR_PTR", "Ids": "QV_UINT64_ARRAY"},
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

// CPU time of a clock in microseconds (0 when it cannot be read).
double cpuUs(clockid_t clock) {
  timespec ts{};
  if (clock_gettime(clock, &ts) != 0) return 0;
  return static_cast<double>(ts.tv_sec) * 1e6 + static_cast<double>(ts.tv_nsec) / 1e3;
}

// The CPUs this process may run on, in order.
std::vector<int> allowedCpus() {
  cpu_set_t set;
  CPU_ZERO(&set);
  std::vector<int> cpus;
  if (sched_getaffinity(0, sizeof(set), &set) != 0) return cpus;
  for (int c = 0; c < CPU_SETSIZE; ++c)
    if (CPU_ISSET(c, &set)) cpus.push_back(c);
  return cpus;
}

cpu_set_t setOf(const std::vector<int>& cpus) {
  cpu_set_t set;
  CPU_ZERO(&set);
  for (int c : cpus) CPU_SET(c, &set);
  return set;
}

// Pins the calling thread (tid 0) or thread tid to cpus; empty: every CPU
// this process started with.
bool pin(pid_t tid, const std::vector<int>& cpus) {
  static const std::vector<int> all = allowedCpus();
  const cpu_set_t set = setOf(cpus.empty() ? all : cpus);
  return sched_setaffinity(tid, sizeof(set), &set) == 0;
}

// Pins every thread of process pid (threads it starts later inherit it).
bool pinProcess(pid_t pid, const std::vector<int>& cpus) {
  const std::string dir = "/proc/" + std::to_string(pid) + "/task";
  DIR* d = opendir(dir.c_str());
  if (d == nullptr) return false;
  bool ok = true;
  while (dirent* e = readdir(d))
    if (e->d_name[0] != '.') ok = pin(static_cast<pid_t>(atoi(e->d_name)), cpus) && ok;
  closedir(d);
  return ok;
}

lv_sess_hndl_t rootSession() {
  lv_sess_hndl_t s = nullptr;
  return lv_start_session(nullptr, 0, LV_SESSION_OPTS_LOCAL_SCOPE, &s) == 0 ? s : nullptr;
}

struct Session {
  lv_sess_hndl_t h = rootSession();
  ~Session() {
    if (h != nullptr) lv_end_session(h);
  }
};

// One query of resource "a"; its round trip goes to *us when us is set.
bool queryOnce(lv_sess_hndl_t s, std::vector<double>* us) {
  const char* names[] = {"Name"};
  lv_query_rsp_t* r = nullptr;
  uint32_t n = 0;
  const auto t0 = Clock::now();
  const int rc = lv_query_p_select_bp(s, &r, &n, "B.Class", "Name == \"a\"", names, 1);
  if (us != nullptr) us->push_back(since(t0));
  const bool ok = rc == 0 && n == 1 && r[0].lv_error.lv_errnum == 0;
  lv_free_response(r);
  return ok;
}

// A forked process on cpus that answers every kRequestBytes with
// kAnswerBytes over a Unix socket pair, until its end is closed.
class Echo {
 public:
  explicit Echo(const std::vector<int>& cpus) {
    int sv[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv) != 0) return;
    pid_ = fork();
    if (pid_ == 0) {
      // Only its own end stays open: the ends of other echo processes
      // would keep them from seeing their end closed.
      const unsigned keep = static_cast<unsigned>(sv[1]);
      if (keep > 3) close_range(3, keep - 1, 0);
      close_range(keep + 1, ~0U, 0);
      if (!cpus.empty()) pin(0, cpus);
      serve(sv[1]);
      _exit(0);
    }
    close(sv[1]);
    fd_ = pid_ > 0 ? sv[0] : -1;
    if (pid_ < 0) close(sv[0]);
  }
  ~Echo() {
    if (fd_ >= 0) close(fd_);
    if (pid_ > 0) waitpid(pid_, nullptr, 0);
  }
  bool ok() const { return fd_ >= 0; }
  pid_t pid() const { return pid_; }

  // One round trip; its time goes to *us when us is set.
  bool once(std::vector<double>* us) {
    char msg[kRequestBytes] = {0}, back[kAnswerBytes];
    const auto t0 = Clock::now();
    if (write(fd_, msg, sizeof(msg)) != static_cast<ssize_t>(sizeof(msg))) return false;
    if (!readAll(fd_, back, sizeof(back))) return false;
    if (us != nullptr) us->push_back(since(t0));
    return true;
  }

 private:
  static bool readAll(int fd, char* buf, size_t len) {
    for (size_t got = 0; got < len;) {
      const ssize_t n = read(fd, buf + got, len - got);
      if (n <= 0) return false;
      got += static_cast<size_t>(n);
    }
    return true;
  }
  static void serve(int fd) {
    char in[kRequestBytes], out[kAnswerBytes] = {0};
    while (readAll(fd, in, sizeof(in)))
      if (write(fd, out, sizeof(out)) != static_cast<ssize_t>(sizeof(out))) return;
  }
  pid_t pid_ = -1;
  int fd_ = -1;
};

void BM_LocalQueryBesideFloorPinned(benchmark::State& state) {
  const std::vector<int> cpus = allowedCpus();
  const bool pinned = cpus.size() >= 2;
  const std::vector<int> client_cpu = pinned ? std::vector<int>{cpus[0]} : std::vector<int>{};
  const std::vector<int> server_cpu = pinned ? std::vector<int>{cpus[1]} : std::vector<int>{};
  if (pinned && (!pin(0, client_cpu) || !pinProcess(g_tolvd->pid(), server_cpu))) {
    state.SkipWithError("cannot pin");
    return;
  }
  Echo echo(server_cpu);
  std::vector<double> query, floor, ratios;
  // CPU time of this thread and of the server process for each kind.
  clockid_t tolvd_clock{}, echo_clock{};
  if (clock_getcpuclockid(g_tolvd->pid(), &tolvd_clock) != 0 ||
      clock_getcpuclockid(echo.pid(), &echo_clock) != 0) {
    state.SkipWithError("no CPU clock of tolvd or of the echo process");
    return;
  }
  double cpu[2][2] = {};  // [query, floor][client, server]
  for (auto _ : state) {
    if (!echo.ok()) {
      state.SkipWithError("no echo process");
      break;
    }
    for (int round = 0; round < kRounds; ++round) {
      Session s;
      std::vector<double> q, f, warm;
      if (s.h == nullptr || !queryOnce(s.h, &warm) || !echo.once(&warm)) {
        state.SkipWithError(("the first query failed; tolvd log:\n" + g_tolvd->log()).c_str());
        return;
      }
      for (int i = 0; i < kPairsPerRound; ++i) {
        const bool query_first = i % 2 == 0;
        for (int k = 0; k < 2; ++k) {
          const bool is_query = (k == 0) == query_first;
          const double c0 = cpuUs(CLOCK_THREAD_CPUTIME_ID), s0 = cpuUs(is_query ? tolvd_clock : echo_clock);
          const bool ok = is_query ? queryOnce(s.h, &q) : echo.once(&f);
          cpu[is_query ? 0 : 1][0] += cpuUs(CLOCK_THREAD_CPUTIME_ID) - c0;
          cpu[is_query ? 0 : 1][1] += cpuUs(is_query ? tolvd_clock : echo_clock) - s0;
          if (!ok) {
            state.SkipWithError("a round trip failed");
            return;
          }
        }
      }
      ratios.push_back(percentile(q, 0.50) / std::max(1e-3, percentile(f, 0.50)));
      query.insert(query.end(), q.begin(), q.end());
      floor.insert(floor.end(), f.begin(), f.end());
    }
  }
  pin(0, {});
  pinProcess(g_tolvd->pid(), {});
  state.counters["query_p50_us"] = percentile(query, 0.50);
  state.counters["query_p99_us"] = percentile(query, 0.99);
  state.counters["floor_p50_us"] = percentile(floor, 0.50);
  state.counters["floor_p99_us"] = percentile(floor, 0.99);
  state.counters["p50_ratio"] = percentile(query, 0.50) / std::max(1e-3, percentile(floor, 0.50));
  state.counters["round_p50_ratio"] = percentile(ratios, 0.50);
  const double n = std::max<double>(1, static_cast<double>(query.size()));
  state.counters["query_client_cpu_us"] = cpu[0][0] / n;
  state.counters["query_tolvd_cpu_us"] = cpu[0][1] / n;
  state.counters["floor_client_cpu_us"] = cpu[1][0] / n;
  state.counters["floor_echo_cpu_us"] = cpu[1][1] / n;
  state.counters["pinned"] = pinned ? 1 : 0;
}
BENCHMARK(BM_LocalQueryBesideFloorPinned)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

// One phase: `clients` threads (each on its CPU when cpus has one for it)
// make kPhaseRuns round trips each with once(t); returns round trips per
// second, 0 when one failed.
double phase(int clients, const std::vector<int>& cpus, const std::function<bool(size_t)>& once) {
  std::atomic<bool> failed{false};
  std::barrier go(clients + 1);
  std::vector<std::thread> threads;
  for (size_t t = 0; t < static_cast<size_t>(clients); ++t)
    threads.emplace_back([&, t] {
      if (t < cpus.size()) pin(0, {cpus[t]});
      if (!once(t)) failed = true;  // after the move to its CPU
      go.arrive_and_wait();
      for (int i = 0; i < kPhaseRuns && !failed; ++i)
        if (!once(t)) failed = true;
    });
  go.arrive_and_wait();
  const auto t0 = Clock::now();
  for (auto& th : threads) th.join();
  const double us = since(t0);
  return failed ? 0 : clients * kPhaseRuns / std::max(1.0, us) * 1e6;
}

// One client beside eight, in the phases one, eight, eight, one: the ratio
// of their rates, of queries through tolvd and of the floor's round trips
// (eight echo processes on tolvd's CPUs), which says what the machine
// allows at the time.
void BM_EightClientsBesideOne(benchmark::State& state) {
  const std::vector<int> cpus = allowedCpus();
  const bool pinned = cpus.size() >= static_cast<size_t>(kTolvdCpus + kClients);
  std::vector<int> tolvd_cpus, client_cpus;
  if (pinned) {
    tolvd_cpus.assign(cpus.begin(), cpus.begin() + kTolvdCpus);
    client_cpus.assign(cpus.begin() + kTolvdCpus, cpus.begin() + kTolvdCpus + kClients);
    if (!pinProcess(g_tolvd->pid(), tolvd_cpus)) {
      state.SkipWithError("cannot pin tolvd");
      return;
    }
  }
  std::vector<std::unique_ptr<Echo>> echoes;
  for (int t = 0; t < kClients; ++t) echoes.push_back(std::make_unique<Echo>(tolvd_cpus));
  double sum[2][2] = {};  // [query, floor][one, eight]
  double worst = 1e9;
  for (auto _ : state) {
    for (int round = 0; round < kScaleRounds; ++round) {
      std::vector<std::unique_ptr<Session>> sessions;
      for (int t = 0; t < kClients; ++t) {
        sessions.push_back(std::make_unique<Session>());
        if (sessions.back()->h == nullptr || !echoes[static_cast<size_t>(t)]->ok()) {
          state.SkipWithError("a session or an echo process failed to start");
          return;
        }
      }
      const std::function<bool(size_t)> kinds[2] = {
          [&](size_t t) { return queryOnce(sessions[t]->h, nullptr); },
          [&](size_t t) { return echoes[t]->once(nullptr); }};
      double round_rate[2] = {};  // the query's, one and eight
      for (int k = 0; k < 2; ++k)
        for (int p = 0; p < 4; ++p) {
          const bool single = p == 0 || p == 3;
          const double rate = phase(single ? 1 : kClients, client_cpus, kinds[k]);
          if (rate == 0) {
            state.SkipWithError("a round trip failed");
            return;
          }
          sum[k][single ? 0 : 1] += rate / 2;
          if (k == 0) round_rate[single ? 0 : 1] += rate / 2;
        }
      worst = std::min(worst, round_rate[1] / std::max(1.0, round_rate[0]));
    }
  }
  pinProcess(g_tolvd->pid(), {});
  state.counters["one_per_s"] = sum[0][0] / kScaleRounds;
  state.counters["eight_per_s"] = sum[0][1] / kScaleRounds;
  state.counters["scaling"] = sum[0][1] / std::max(1.0, sum[0][0]);
  state.counters["worst_round_scaling"] = worst;
  state.counters["floor_scaling"] = sum[1][1] / std::max(1.0, sum[1][0]);
  state.counters["pinned"] = pinned ? 1 : 0;
}
BENCHMARK(BM_EightClientsBesideOne)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  // The fixture finds tolvd beside this binary unless QV_BIN_DIR says otherwise.
  if (getenv("QV_BIN_DIR") == nullptr)
    setenv("QV_BIN_DIR", std::filesystem::absolute(argv[0]).parent_path().c_str(), 1);
  g_tolvd = std::make_unique<qvtest::Tolvd>(qvtest::Tolvd::Options{kProfile, "127.0.0.1", {}});
  setenv("QV_ROOT", g_tolvd->root().c_str(), 1);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  g_tolvd.reset();
  return 0;
}
