// `tolv define ZARN.ManagementServer Hostname=<server> ManagerType=VESK`
// end to end (the tolv program, the node's tolvd, the daemon, mgmt-sim on
// loopback), each define followed by an undefine, beside two references: the
// floor of the registration bench (a bare unauthenticated session start and
// one class action on the same server tolvd) and a `tolv list` of the class
// on the node. One client: 100 rounds of a define with its undefine, a floor
// round and a list, their order turning each round. Four clients at once:
// four servers on 127.0.0.2-5, 25 rounds in which one thread per server
// defines and undefines its server, all four started together, with a floor
// round after each. Prints a table of p50 / p99 in ms; the goals are a
// one-client define + undefine p50 of at most 12 ms and at most 2.5 times
// the p50 of a list + floor round.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <string>
#include <thread>
#include <vector>

#include "lv.h"
#include "qv_bench_support.h"
#include "qv_node_stack.h"
#include "qv_test_support.h"
#include "qv_values.h"

namespace {

// The node as the define tests see it: its listener script records each run.
qvtest::NodeOptions recordingNode() {
  qvtest::NodeOptions o;
  o.record_listener = true;
  return o;
}

using qvbench::Clock;
using qvbench::msSince;
using qvbench::percentile;

constexpr int kClients = 4;
const char* const kServers[kClients] = {"127.0.0.2", "127.0.0.3", "127.0.0.4", "127.0.0.5"};

// Defines per phase: 100, or QV_DEFINE_BENCH_RUNS (at least 4) for a quick look.
int defines() {
  const char* e = getenv("QV_DEFINE_BENCH_RUNS");
  const int n = e != nullptr ? atoi(e) : 0;
  return n >= kClients ? n : 100;
}

// The floor: an unauthenticated session to the first server, its
// getSupportedProtocols action, the end of the session.
bool floorOnce() {
  std::string name = kServers[0];
  qv_contact_t c{};
  c.type = QV_CONTACT_IP;
  c.point.ip.name = name.data();
  c.point.ip.port = 0;  // QV_PORT
  lv_sess_hndl_t s = nullptr;
  // as the daemon's bracket does; set only while no other thread runs, since
  // the tolv runs inherit this process's environment
  setenv("QV_SEC_MECH", "none", 1);
  const int src = lv_start_session(&c, 1, LV_SESSION_OPTS_LOCAL_SCOPE, &s);
  unsetenv("QV_SEC_MECH");
  if (src != 0) return false;
  qv_structured_data_t* arg = static_cast<qv_structured_data_t*>(std::calloc(1, QV_SD_SIZE(2)));
  arg->element_count = 2;
  arg->elements[0].data_type = QV_UINT64;
  arg->elements[0].value.val_uint64 = 1;
  arg->elements[1].data_type = QV_UINT64;
  arg->elements[1].value.val_uint64 = 31;
  lv_class_action_rsp_2_t* r = nullptr;
  uint32_t n = 0;
  const int rc =
      lv_invoke_class_action_bp(s, &r, &n, "ZARN.NodeAuthenticate", "getSupportedProtocols", nullptr, 0, arg);
  const bool ok = rc == 0 && n == 1 && r[0].lv_error.lv_errnum == 0;
  lv_free_response(r);
  std::free(arg);
  lv_end_session(s);
  return ok;
}

struct Series {
  std::vector<double> define, undefine, floor, list;
};

// a[i] + b[i] for each i both have.
std::vector<double> sums(const std::vector<double>& a, const std::vector<double>& b) {
  std::vector<double> out;
  for (size_t i = 0; i < a.size() && i < b.size(); ++i) out.push_back(a[i] + b[i]);
  return out;
}

// One define and its undefine; false (with the output in *why) on failure.
bool defineOnce(const qvtest::NodeStack& s, const char* host, Series& out, std::string* why) {
  auto t0 = Clock::now();
  auto d = s.define(host);
  out.define.push_back(msSince(t0));
  t0 = Clock::now();
  auto u = s.undefine(host);
  out.undefine.push_back(msSince(t0));
  if (d.exit_code == 0 && u.exit_code == 0) return true;
  *why = std::string("define/undefine of ") + host + " failed:\n" + d.out + d.err + u.out + u.err;
  return false;
}

void row(const char* what, const std::vector<double>& v) { qvbench::printRow(what, v, 34, 9, 2); }

void runDefines(benchmark::State& state) {
  qvtest::NodeStack s(recordingNode());
  for (int i = 0; i < kClients; ++i) {
    char id[32];
    std::snprintf(id, sizeof id, "0x%016x", 0xb1 + i);
    s.startSim(kServers[i], {{"manager_type", "VESK"},
                             {"protocol_mask", 31},
                             {"node_id", id},
                             {"primary_names", {kServers[i]}},
                             {"connectivity_names", {kServers[i]}}});
  }
  qvtest::ScopedEnv port("QV_PORT", std::to_string(s.simPort()));
  Series one, four;
  std::string why;
  // one of each first: keys made, first answers out of the way
  if (!floorOnce() || !defineOnce(s, kServers[0], one, &why)) {
    state.SkipWithError(("the first round failed: " + why).c_str());
    return;
  }
  one = Series();
  const int kDefines = defines();
  for (auto _ : state) {
    for (int i = 0; i < kDefines && why.empty(); ++i) {
      for (int k = 0; k < 3; ++k) {
        const int what = (i + k) % 3;
        auto t0 = Clock::now();
        if (what == 0) {
          if (!floorOnce()) why = "floor round failed";
          one.floor.push_back(msSince(t0));
        } else if (what == 1) {
          if (s.tolv({"list", "ZARN.ManagementServer"}).exit_code != 0) why = "tolv list failed";
          one.list.push_back(msSince(t0));
        } else {
          defineOnce(s, kServers[0], one, &why);
        }
      }
    }
    // four clients at once, a floor round after each round of four
    for (int i = 0; i < kDefines / kClients && why.empty(); ++i) {
      std::vector<Series> mine(kClients);
      std::vector<std::string> err(kClients);
      std::vector<std::thread> clients;
      for (int c = 0; c < kClients; ++c)
        clients.emplace_back([&, c] { defineOnce(s, kServers[c], mine[c], &err[c]); });
      for (auto& t : clients) t.join();
      for (int c = 0; c < kClients; ++c) {
        four.define.insert(four.define.end(), mine[c].define.begin(), mine[c].define.end());
        four.undefine.insert(four.undefine.end(), mine[c].undefine.begin(), mine[c].undefine.end());
        if (!err[c].empty() && why.empty()) why = err[c];
      }
      auto t0 = Clock::now();
      if (!floorOnce() && why.empty()) why = "floor round failed";
      four.floor.push_back(msSince(t0));
    }
  }
  if (!why.empty()) {
    state.SkipWithError(why.c_str());
    return;
  }
  std::printf("\n  %-34s %6s %9s %9s\n", "ms", "runs", "p50", "p99");
  const std::vector<double> pair = sums(one.define, one.undefine);
  const std::vector<double> ref = sums(one.list, one.floor);
  row("one client: define", one.define);
  row("one client: undefine", one.undefine);
  row("one client: define + undefine", pair);
  row("one client: floor", one.floor);
  row("one client: tolv list", one.list);
  row("one client: tolv list + floor", ref);
  row("four clients: define", four.define);
  row("four clients: undefine", four.undefine);
  row("four clients: floor between", four.floor);
  const double ratio = percentile(pair, 0.5) / percentile(ref, 0.5);
  std::printf("  goal: one-client define + undefine p50 <= 12 ms: %s\n",
              percentile(pair, 0.5) <= 12 ? "met" : "missed");
  std::printf("  goal: define + undefine p50 <= 2.5 x (tolv list + floor) p50: %.2f x, %s\n\n", ratio,
              ratio <= 2.5 ? "met" : "missed");
  state.counters["define_p50_ms"] = percentile(one.define, 0.50);
  state.counters["define_p99_ms"] = percentile(one.define, 0.99);
  state.counters["floor_p50_ms"] = percentile(one.floor, 0.50);
  state.counters["pair_p50_ms"] = percentile(pair, 0.50);
  state.counters["pair_vs_ref"] = ratio;
  state.counters["define4_p50_ms"] = percentile(four.define, 0.50);
  state.counters["define4_p99_ms"] = percentile(four.define, 0.99);
}
// A fixture that cannot start (a port taken meanwhile, a program missing)
// throws: caught here, so that the processes it started are stopped.
void BM_DefineBesideFloor(benchmark::State& state) {
  try {
    runDefines(state);
  } catch (const std::exception& e) {
    state.SkipWithError(e.what());
  }
}
BENCHMARK(BM_DefineBesideFloor)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) { return qvbench::benchMain(argc, argv); }
