// Registration round trip against mgmt-sim on loopback: protocol discovery
// (getSupportedProtocols) plus the node management request
// (RequestNodeManagement), as a define runs them, beside the floor: a bare
// session start and one class action on the same server tolvd. Beside both,
// the parts the registration is made of, each timed alone: the node's
// session start (its thread and retry record) and end, a bare library
// start and end, the action-definition query, the protocol action, the
// request on an open session, and the request's local work (node key and
// system information). Every round runs the floor, the registration and
// the parts interleaved, in an order that turns each round, 200 rounds in
// one run; the counters are p50s (and the p99 of floor and registration)
// in microseconds and the ratio of the p50s (goal: at most 2).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "ManagementServer.h"
#include "ManagementServerDefs.h"
#include "VESKAgentRMErrors.h"
#include "lv.h"
#include "ms_internal.h"
#include "ms_keys.h"
#include "ms_request.h"
#include "ms_session.h"
#include "ms_tolv.h"
#include "qv_bench_support.h"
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

using qvbench::percentile;

// A bare library start, unauthenticated, as every session the node opens
// to a server.
lv_sess_hndl_t bareStart() {
  std::string name = qvtest::kSimAddress;
  qv_contact_t c{};
  c.type = QV_CONTACT_IP;
  c.point.ip.name = name.data();
  c.point.ip.port = 0;  // QV_PORT
  lv_sess_hndl_t s = nullptr;
  return lv_start_session_mech(&c, 1, LV_SESSION_OPTS_LOCAL_SCOPE, "none", &s) == 0 ? s : nullptr;
}

bool protocolAction(lv_sess_hndl_t s) {
  qv::SdPtr arg = qvtest::protocolQuery();
  lv_class_action_rsp_2_t* r = nullptr;
  uint32_t n = 0;
  const int rc = lv_invoke_class_action_bp(s, &r, &n, "ZARN.NodeAuthenticate", "getSupportedProtocols",
                                           nullptr, 0, arg.get());
  const bool ok = rc == 0 && n == 1 && r[0].lv_error.lv_errnum == 0;
  lv_free_response(r);
  return ok;
}

// The floor: session start to the server's tolvd, one class action, end.
bool floorOnce() {
  lv_sess_hndl_t s = bareStart();
  if (s == nullptr) return false;
  const bool ok = protocolAction(s);
  lv_end_session(s);
  return ok;
}

struct Node {
  MS* rccp;
  qv_array* conn;
};

bool requestOn(const Node& n, uint64_t mask, lv_sess_hndl_t session) {
  lv_class_action_rsp_2_t* rsp = nullptr;
  uint32_t count = 0;
  cu_error_t* e = nullptr;
  const int rc = ms_internal::requestNodeManagement(*n.rccp, qvtest::kSimAddress, VESK_TYPE, "node1", n.conn,
                                                    mask, &rsp, &count, nullptr, &e, session, nullptr);
  lv_free_response(rsp);
  cu_rel_error(e);
  return rc == 0;
}

// What a define does: discovery, then the request on the same session.
bool registerOnce(const Node& n) {
  lv_sess_hndl_t s = nullptr;
  if (ms_internal::openDiscoverySession(qvtest::kSimAddress, &s, nullptr) != 0) return false;
  uint64_t mask = 0;
  const bool ok = ms_internal::querySupportedProtocols(s, qvtest::kSimAddress, mask) == 0 && mask != 0 &&
                  requestOn(n, mask, s);
  ms_internal::stopTOLVsession(s);
  return ok;
}

// One measured piece: its name, the work (setup outside the timing is the
// work's own business: it answers the microseconds it measured, < 0 on a
// failure).
struct Piece {
  const char* name;
  std::function<double()> run;
  std::vector<double> us;
};

double timed(const std::function<bool()>& f) {
  const auto t0 = Clock::now();
  const bool ok = f();
  const double us = std::chrono::duration<double, std::micro>(Clock::now() - t0).count();
  return ok ? us : -1;
}

// Times f on a session opened (and ended) outside the timing.
double onOpenSession(const std::function<bool(lv_sess_hndl_t)>& f) {
  lv_sess_hndl_t s = bareStart();
  if (s == nullptr) return -1;
  const double us = timed([&] { return f(s); });
  lv_end_session(s);
  return us;
}

std::vector<Piece> pieces(const Node& n, uint64_t mask) {
  std::vector<Piece> p;
  p.push_back({"floor", [] { return timed(floorOnce); }, {}});
  p.push_back({"reg", [n] { return timed([n] { return registerOnce(n); }); }, {}});
  p.push_back({"part_node_start_end",
               [] {
                 return timed([] {
                   lv_sess_hndl_t s = nullptr;
                   if (ms_internal::openUnauthSession(qvtest::kSimAddress, &s) != 0) return false;
                   return ms_internal::stopTOLVsession(s) == 0;
                 });
               },
               {}});
  p.push_back({"part_bare_start_end",
               [] {
                 return timed([] {
                   lv_sess_hndl_t s = bareStart();
                   return s != nullptr && lv_end_session(s) == 0;
                 });
               },
               {}});
  p.push_back({"part_action_query",
               [] {
                 return onOpenSession([](lv_sess_hndl_t s) {
                   bool yes = false;
                   return ms_internal::actionExists(s, "ZARN.NodeAuthenticate", "getSupportedProtocols",
                                                    yes) == 0 &&
                          yes;
                 });
               },
               {}});
  p.push_back({"part_protocol_action", [] { return onOpenSession(protocolAction); }, {}});
  p.push_back(
      {"part_request",
       [n, mask] { return onOpenSession([n, mask](lv_sess_hndl_t s) { return requestOn(n, mask, s); }); },
       {}});
  p.push_back({"part_request_local",
               [n] {
                 return timed([n] {
                   qv_binary* key = nullptr;
                   if (ms_keys::getLocalHostPK(key) != 0) return false;
                   std::free(key);
                   sdArray30 info;
                   info.element_count = 0;
                   ms_internal::getSystemInformation(*n.rccp, info, VESK_TYPE, ALL_PROTOCOLS);
                   ms_internal::freeSystemInformation(info);
                   return true;
                 });
               },
               {}});
  return p;
}

}  // namespace

namespace {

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
  auto rccp = std::make_unique<MS>(cls, tessel_rmf2v::RM_OBJECT_BASIC, &rmcp);
  qv_array* conn = qv_array_new(1);
  char ip[] = "127.0.0.1";
  conn->elements[0].ptr_char = ip;
  const Node n{rccp.get(), conn};
  std::vector<Piece> all = pieces(n, 12);
  // one of each first: the node key is made, the server's first answers are out of the way
  std::string failed;
  for (Piece& p : all)
    if (p.run() < 0 && failed.empty()) failed = p.name;
  if (!failed.empty()) {
    state.SkipWithError(("the first " + failed + " round failed; server log:\n" + sim.log()).c_str());
  } else {
    for (auto _ : state) {
      for (int i = 0; i < kRuns && failed.empty(); ++i) {
        // each round starts one piece later, so that none always follows another
        for (size_t k = 0; k < all.size(); ++k) {
          Piece& p = all[(i + k) % all.size()];
          const double us = p.run();
          if (us < 0) {
            failed = p.name;
            break;
          }
          p.us.push_back(us);
        }
      }
    }
    if (!failed.empty()) state.SkipWithError(("a " + failed + " round failed").c_str());
    for (const Piece& p : all) state.counters[std::string(p.name) + "_p50_us"] = percentile(p.us, 0.50);
    state.counters["floor_p99_us"] = percentile(all[0].us, 0.99);
    state.counters["reg_p99_us"] = percentile(all[1].us, 0.99);
    state.counters["p50_ratio"] = percentile(all[1].us, 0.50) / std::max(1.0, percentile(all[0].us, 0.50));
  }
  free(conn);
}
BENCHMARK(BM_RegistrationBesideFloor)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) { return qvbench::benchMain(argc, argv); }
