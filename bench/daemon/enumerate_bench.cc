// Enumeration of ZARN.ManagementServer through tolvd with 1,000 resources,
// beside the same enumeration of a class that tolvd serves itself (the
// floor: the round trip without the resource manager), and a select over a
// resource table of 10,000 rows inside the class control point.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>

#include "ManagementServer.h"
#include "ManagementServerDefs.h"
#include "lv.h"
#include "qv_ms_rows.h"
#include "qv_test_support.h"
#include "qv_values.h"
#include "rmf/RMRegistry.h"
#include "rmf/RMRmcp.h"

namespace {

// Compares enumerations at two levels. For the round trips, main starts one tolvd and one daemon
// before any benchmark runs, and both benchmarks share the session opened then. The in-process
// benchmarks leave that session alone: each writes its own table under a temporary root and calls
// a ManagementServerRccp directly. Each pass checks the number of handles, so a short answer is
// reported as an error and not as a fast time.
std::unique_ptr<qvtest::Tolvd> gTolvd;
std::unique_ptr<qvtest::Process> gDaemon;
lv_sess_hndl_t gSession = nullptr;

void writeRegistry(const std::string& root, int n) {
  // Stays set after the call, so whatever this process opens next works under this root; callers
  // write the registry before they build anything that reads it.
  setenv("QV_ROOT", root.c_str(), 1);
  // Row i is ms<i>.example, PELK when i is even and VESK when odd; i + 1 in the last word keeps
  // the handles distinct.
  qvtest::writeManagementServerTable([n](tessel_rmf::RMTable* t) {
    for (int i = 0; i < n; ++i)
      qvtest::addManagementServerRow(t, {0x4001, 0x77, 0x88, 0x99, static_cast<uint32_t>(i + 1)},
                                     "ms" + std::to_string(i) + ".example", i % 2 ? "VESK" : "PELK", 0xa1);
  });
}

uint32_t enumerate(const char* cls) {
  lv_enumerate_rsp_t* rsp = nullptr;
  uint32_t count = 0;
  uint32_t handles = 0;
  // One class is asked for, so exactly one response is expected. Any failure gives 0, the same as
  // an empty class, which is why callers compare with the exact count they expect.
  if (lv_enumerate_resources_bp(gSession, &rsp, &count, cls, nullptr) == 0 && rsp != nullptr && count == 1)
    handles = rsp[0].lv_rsrc_handle_count;
  lv_free_response(rsp);
  return handles;
}

bool setUpStack() {
  std::string profile =
      "{\"node_id\": \"0x00000000000000a1\", \"cluster\": \"IW\", \"classes\": {\"Bench.Plain\": "
      "{\"persistent\": {\"Name\": \"QV_CHAR_PTR\"}, \"resources\": [";
  // As many resources as the daemon gets rows, so both round trips return 1,000 handles.
  for (int i = 0; i < 1000; ++i)
    profile += std::string(i ? "," : "") + "{\"Name\": \"r" + std::to_string(i) + "\"}";
  profile += "]}}}";
  qvtest::Tolvd::Options o;
  o.profile_json = profile;
  gTolvd.reset(new qvtest::Tolvd(o));
  // Needs tolvd's root, so tolvd comes first, and precedes the daemon's start so that the rows are
  // there when it comes up.
  writeRegistry(gTolvd->root(), 1000);
  gDaemon.reset(new qvtest::Process);
  gDaemon->start({qvtest::binPath("ZARN.VESKAgentRMd")}, gTolvd->env(), gTolvd->root() + "/daemon.log");
  if (lv_start_session(nullptr, 0, LV_SESSION_OPTS_LOCAL_SCOPE, &gSession) != 0) return false;
  // An open session does not show that the daemon serves its class yet, so this asks every 100 ms,
  // for up to 30 s, until all rows are counted.
  return qvtest::waitUntil([] { return enumerate("ZARN.ManagementServer") == 1000; },
                           std::chrono::seconds(30), std::chrono::milliseconds(100));
}

void BM_EnumerateThroughDaemon_1000(benchmark::State& state) {
  for (auto _ : state) {
    if (enumerate("ZARN.ManagementServer") != 1000) state.SkipWithError("wrong count");
  }
}
BENCHMARK(BM_EnumerateThroughDaemon_1000)->Unit(benchmark::kMicrosecond);

void BM_EnumerateTolvdServed_1000_Reference(benchmark::State& state) {
  for (auto _ : state) {
    if (enumerate("Bench.Plain") != 1000) state.SkipWithError("wrong count");
  }
}
BENCHMARK(BM_EnumerateTolvdServed_1000_Reference)->Unit(benchmark::kMicrosecond);

// A control point that never connects, over a tree of 10,000 rows.
class OfflineRmcp : public tessel_rmf2v::RMRmcp {
 public:
  OfflineRmcp() : RMRmcp("bench", Offline{0xa1, "IW"}), tree("/var/qv/IW/registry/local_tree") {}
  // Called here because the tree member and the getTree override are still alive; both are gone by
  // the time the base destructor runs.
  ~OfflineRmcp() override { cleanup(); }
  tessel_rmf::RMTree* getTree() override { return &tree; }
  tessel_rmf::RMTree tree;
};

void BM_SelectOver10000Rows(benchmark::State& state) {
  // Declared before rmcp, so it is destroyed after it and the directory outlasts the control
  // point.
  qvtest::TempRoot root;
  writeRegistry(root.path(), 10000);
  OfflineRmcp rmcp;
  char cls[] = MS_CLASS_NAME;
  auto* c = new ManagementServerRccp(cls, tessel_rmf2v::RM_OBJECT_BASIC, &rmcp);
  std::string sel =
      state.range(0) == 0 ? "Hostname==\"ms5000.example\" && ManagerType==\"PELK\"" : "ManagerType==\"VESK\"";
  // Row 5000 is even and so PELK, which makes the first selection match one row; the second
  // matches the 5,000 odd rows of 0 to 9,999.
  size_t want = state.range(0) == 0 ? 1 : 5000;
  for (auto _ : state) {
    tessel_rmf2v::RMEnumResourcesResponse r;
    c->enumerateSelectResources(&r, sel.data());
    if (r.handles().size() != want) state.SkipWithError("wrong count");
  }
  state.SetLabel(sel);
}
BENCHMARK(BM_SelectOver10000Rows)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

// The class control point's own share of an enumeration of 1,000 rows.
void BM_EnumerateInProcess_1000(benchmark::State& state) {
  qvtest::TempRoot root;
  writeRegistry(root.path(), 1000);
  OfflineRmcp rmcp;
  char cls[] = MS_CLASS_NAME;
  auto* c = new ManagementServerRccp(cls, tessel_rmf2v::RM_OBJECT_BASIC, &rmcp);
  for (auto _ : state) {
    tessel_rmf2v::RMEnumResourcesResponse r;
    c->enumerateResources(&r);
    if (r.handles().size() != 1000) state.SkipWithError("wrong count");
  }
}
BENCHMARK(BM_EnumerateInProcess_1000)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (!setUpStack()) {
    std::fprintf(stderr, "stack did not come up: %s\n", gTolvd ? gTolvd->log().c_str() : "");
    // The globals' destructors clean up on this path, the daemon before tolvd, since they run in
    // reverse order of declaration.
    return 1;
  }
  benchmark::RunSpecifiedBenchmarks();
  // Ended while tolvd still runs; then the daemon goes before the tolvd it was started against.
  lv_end_session(gSession);
  gDaemon.reset();
  gTolvd.reset();
  benchmark::Shutdown();
  return 0;
}
