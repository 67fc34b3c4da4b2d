// Query round trip through tolvd to a profile class (one and eight client
// threads, one session each) beside the floor: a raw ping-pong of a small
// message over a Unix socket pair in the same run; and the query with the
// access checks on (a user they apply to) beside root, whom they skip, and
// the TCP session start with and without the host proof. Each benchmark reports
// its median round trip as the counter p50_us (the mean of the threads'
// medians) and its throughput as items_per_second (all threads together).
#include <benchmark/benchmark.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <thread>
#include <vector>

#include "lv.h"
#include "qv_test_support.h"

namespace {

using Clock = std::chrono::steady_clock;

std::unique_ptr<qvtest::Tolvd> g_tolvd;

const char* kProfile = R"({
  "classes": {"B.Class": {"persistent": {"Name": "QV_CHAR_PTR", "Ids": "QV_UINT64_ARRAY"},
                          "acls": {"class": "5141434c010000000000000100000004000001ff0004756e69780011717662656e6368404c4f43414c484f5354", "resource_initial": "5141434c010000000000000100000004000001ff0004756e69780011717662656e6368404c4f43414c484f5354"},
                          "resources": [{"Name": "a", "Ids": [1, 2]}, {"Name": "b", "Ids": [3]}]}}
})";

double median(std::vector<double>& v) {
  if (v.empty()) return 0;
  std::nth_element(v.begin(), v.begin() + v.size() / 2, v.end());
  return v[v.size() / 2];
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
    us.push_back(std::chrono::duration<double, std::micro>(Clock::now() - t0).count());
  }
  shutdown(sv[0], SHUT_RDWR);
  close(sv[0]);
  echo.join();
  close(sv[1]);
  state.counters["p50_us"] = benchmark::Counter(median(us), benchmark::Counter::kAvgThreads);
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_RawUnixPingPong)->UseRealTime();

void BM_TolvdQuery(benchmark::State& state) {
  lv_sess_hndl_t s = nullptr;
  if (lv_start_session(nullptr, 0, LV_SESSION_OPTS_LOCAL_SCOPE, &s) != 0) {
    state.SkipWithError("session");
    return;
  }
  const char* names[] = {"Name"};
  std::vector<double> us;
  for (auto _ : state) {
    auto t0 = Clock::now();
    lv_query_rsp_t* r = nullptr;
    uint32_t n = 0;
    if (lv_query_p_select_bp(s, &r, &n, "B.Class", "Name == \"a\"", names, 1) != 0 || n != 1) {
      state.SkipWithError("query failed");
      break;
    }
    lv_free_response(r);
    us.push_back(std::chrono::duration<double, std::micro>(Clock::now() - t0).count());
  }
  lv_end_session(s);
  state.counters["p50_us"] = benchmark::Counter(median(us), benchmark::Counter::kAvgThreads);
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_TolvdQuery)->UseRealTime()->Threads(1)->Threads(8);

// The same query as a user whom the checks apply to: the ACL file and the
// stored class and resource ACLs are consulted on every request (root on the
// local socket, above, skips them).
void BM_TolvdQueryChecked(benchmark::State& state) {
  lv_sess_hndl_t s = nullptr;
  setenv("QV_SEC_USER", "qvbench", 1);
  int rc = lv_start_session(nullptr, 0, LV_SESSION_OPTS_LOCAL_SCOPE, &s);
  if (rc != 0) {
    state.SkipWithError("session");
    return;
  }
  const char* names[] = {"Name"};
  std::vector<double> us;
  for (auto _ : state) {
    auto t0 = Clock::now();
    lv_query_rsp_t* r = nullptr;
    uint32_t n = 0;
    if (lv_query_p_select_bp(s, &r, &n, "B.Class", "Name == \"a\"", names, 1) != 0 || n != 1 ||
        r[0].lv_error.lv_errnum != 0) {
      state.SkipWithError("query failed");
      break;
    }
    lv_free_response(r);
    us.push_back(std::chrono::duration<double, std::micro>(Clock::now() - t0).count());
  }
  lv_end_session(s);
  state.counters["p50_us"] = benchmark::Counter(median(us), benchmark::Counter::kAvgThreads);
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_TolvdQueryChecked)->UseRealTime()->Threads(1)->Threads(8);

// Session start and end over TCP, with the host proof (this node's key) and
// unauthenticated, side by side.
void sessionStart(benchmark::State& state, bool proof) {
  qv_contact_t c{};
  c.type = QV_CONTACT_IP;
  c.point.ip.name = const_cast<char*>("127.0.0.1");
  c.point.ip.port = g_tolvd->port();
  std::vector<double> us;
  for (auto _ : state) {
    setenv("QV_SEC_MECH", proof ? "" : "none", 1);
    auto t0 = Clock::now();
    lv_sess_hndl_t s = nullptr;
    if (lv_start_session(&c, 1, LV_SESSION_OPTS_LOCAL_SCOPE, &s) != 0) {
      state.SkipWithError("session start failed");
      break;
    }
    us.push_back(std::chrono::duration<double, std::micro>(Clock::now() - t0).count());
    lv_end_session(s);
  }
  unsetenv("QV_SEC_MECH");
  state.counters["p50_us"] = benchmark::Counter(median(us));
  state.SetItemsProcessed(state.iterations());
}
void BM_SessionStartWithProof(benchmark::State& state) { sessionStart(state, true); }
void BM_SessionStartUnauthenticated(benchmark::State& state) { sessionStart(state, false); }
BENCHMARK(BM_SessionStartUnauthenticated)->UseRealTime();
BENCHMARK(BM_SessionStartWithProof)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  // The fixture finds tolvd beside this binary unless QV_BIN_DIR says otherwise.
  if (getenv("QV_BIN_DIR") == nullptr)
    setenv("QV_BIN_DIR", std::filesystem::absolute(argv[0]).parent_path().c_str(), 1);
  // The checked user may read through the file; B.Class's stored ACLs
  // (from the profile) name it too.
  g_tolvd = std::make_unique<qvtest::Tolvd>(qvtest::Tolvd::Options{kProfile, "127.0.0.1", {}},
                                            qvtest::Tolvd::Access{"DEFAULT\n\tqvbench@LOCALHOST\t* r\n", {}});
  setenv("QV_ROOT", g_tolvd->root().c_str(), 1);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  g_tolvd.reset();
  return 0;
}
