// Registration round trip against mgmt-sim on loopback: protocol discovery
// (getSupportedProtocols, with its action-definition query) plus the node
// management request (RequestNodeManagement on a session of its own),
// beside the floor: a bare session start and one class action on the same
// server tolvd. The two are run interleaved, 200 times each, in one run,
// alternating which goes first; the counters are their p50 and p99 in
// microseconds and the ratio of the p50s (goal: at most 2).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "ManagementServer.h"
#include "ManagementServerDefs.h"
#include "VESKAgentRMErrors.h"
#include "lv.h"
#include "ms_session.h"
#include "ms_tolv.h"
#include "qv_sim_server.h"
#include "qv_test_support.h"
#include "qv_values.h"
#include "rmf/RMRegistry.h"
#include "rmf/RMRmcp.h"
#include "trace.h"

namespace {

using Clock = std::chrono::steady_clock;
using MS = ManagementServerRccp;

constexpr int kRuns = 200;

class TreeRmcp : public tessel_rmf2v::RMRmcp {
 public:
  TreeRmcp() : RMRmcp("ZARN.VESKAgentRM", Offline{0xa1, "IW"}), tree_("/var/qv/IW/registry/local_tree") {}
  tessel_rmf::RMTree* getTree() override { return &tree_; }

 private:
  tessel_rmf::RMTree tree_;
};

double percentile(std::vector<double> v, double p) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  const size_t i = std::min(v.size() - 1, static_cast<size_t>(p * static_cast<double>(v.size())));
  return v[i];
}

double since(Clock::time_point t0) {
  return std::chrono::duration<double, std::micro>(Clock::now() - t0).count();
}

// The floor: session start to the server's tolvd, one class action, end.
bool floorOnce() {
  lv_sess_hndl_t s = nullptr;
  std::string name = qvtest::kSimAddress;
  qv_contact_t c{};
  c.type = QV_CONTACT_IP;
  c.point.ip.name = name.data();
  c.point.ip.port = 0;  // QV_PORT
  // unauthenticated, as every session the node opens to a server
  ms_internal::setUNAUTHmode();
  const int src = lv_start_session(&c, 1, LV_SESSION_OPTS_LOCAL_SCOPE, &s);
  ms_internal::clearUNAUTHmode();
  if (src != 0) return false;
  qv::SdPtr arg = qvtest::protocolQuery();
  lv_class_action_rsp_2_t* r = nullptr;
  uint32_t n = 0;
  const int rc = lv_invoke_class_action_bp(s, &r, &n, "ZARN.NodeAuthenticate", "getSupportedProtocols",
                                           nullptr, 0, arg.get());
  const bool ok = rc == 0 && n == 1 && r[0].lv_error.lv_errnum == 0;
  lv_free_response(r);
  lv_end_session(s);
  return ok;
}

// What the node does: discovery, then the request.
bool registerOnce(MS* rccp, qv_array* conn) {
  uint64_t mask = 0;
  if (ms_internal::querySupportedProtocols(qvtest::kSimAddress, mask, nullptr) != 0 || mask == 0)
    return false;
  lv_class_action_rsp_2_t* rsp = nullptr;
  uint32_t count = 0;
  cu_error_t* e = nullptr;
  const int rc = rccp->RequestNodeManagement(qvtest::kSimAddress, VESK_TYPE, "node1", conn, mask, &rsp,
                                             &count, nullptr, &e, nullptr, nullptr);
  lv_free_response(rsp);
  cu_rel_error(e);
  return rc == 0;
}

void BM_RegistrationBesideFloor(benchmark::State& state) {
  qvtest::Tolvd::Options o;
  o.profile_json = "{\"node_id\": \"0x00000000000000a1\", \"classes\": {}}";
  qvtest::Tolvd node(o);
  qvtest::ScopedEnv root("QV_ROOT", node.root());
  qvtest::SimServer sim({{"manager_type", "VESK"}, {"protocol_mask", 12}});
  qvtest::ScopedEnv port("QV_PORT", std::to_string(sim.port()));
  if (pTrace == nullptr)
    pTrace = tessel_base::TraceManager::instance().newComponent("_VKD", traceCategories, numberOfCategories);
  TreeRmcp rmcp;
  char cls[] = MS_CLASS_NAME;
  auto* rccp = new MS(cls, tessel_rmf2v::RM_OBJECT_BASIC, &rmcp);
  qv_array* conn = qv_array_new(1);
  char ip[] = "127.0.0.1";
  conn->elements[0].ptr_char = ip;
  // one of each first: the node key is made, the server's first answers are out of the way
  if (!floorOnce() || !registerOnce(rccp, conn)) {
    state.SkipWithError(("the first round failed; server log:\n" + sim.log()).c_str());
  } else {
    std::vector<double> floorUs, regUs;
    for (auto _ : state) {
      for (int i = 0; i < kRuns; ++i) {
        for (int k = 0; k < 2; ++k) {
          const bool floorNow = (k == 0) == (i % 2 == 0);
          const auto t0 = Clock::now();
          const bool ok = floorNow ? floorOnce() : registerOnce(rccp, conn);
          (floorNow ? floorUs : regUs).push_back(since(t0));
          if (!ok) state.SkipWithError(floorNow ? "floor round failed" : "registration round failed");
        }
      }
    }
    state.counters["floor_p50_us"] = percentile(floorUs, 0.50);
    state.counters["floor_p99_us"] = percentile(floorUs, 0.99);
    state.counters["reg_p50_us"] = percentile(regUs, 0.50);
    state.counters["reg_p99_us"] = percentile(regUs, 0.99);
    state.counters["p50_ratio"] = percentile(regUs, 0.50) / std::max(1.0, percentile(floorUs, 0.50));
  }
  free(conn);
  delete rccp;
}
BENCHMARK(BM_RegistrationBesideFloor)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  // The fixtures find tolvd and mgmt-sim beside this binary unless QV_BIN_DIR says otherwise.
  if (getenv("QV_BIN_DIR") == nullptr)
    setenv("QV_BIN_DIR", std::filesystem::absolute(argv[0]).parent_path().c_str(), 1);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
