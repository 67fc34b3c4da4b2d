// Class actions of "ZARN.NodeAuthenticate"; see node_auth.h.
// Thread-safety: see node_auth.h.
#include "node_auth.h"

#include <chrono>
#include <ctime>

#include "answers.h"
#include "lv.h"
#include "request.h"
#include "sim_trace.h"

namespace mgmtsim {

using tessel_rmf2v::RMActionDefs;
using tessel_rmf2v::RMActionResponse;

namespace {

const tessel_rmf2v::RMPersAttrDefs kAttrs[] = {
    {"ResourceHandle", QV_RSRC_HANDLE_PTR, nullptr, nullptr, 0, 0x32, {2}}};

std::string utcNow() {
  std::time_t t = std::time(nullptr);
  std::tm tm{};
  gmtime_r(&t, &tm);
  char buf[32];
  std::strftime(buf, sizeof(buf), "%Y-%m-%dT%H:%M:%SZ", &tm);
  return buf;
}

void answerData(RMActionResponse* response, const std::vector<qv::SdPtr>& data) {
  for (const auto& sd : data) response->addResult(sd.get());
  response->done();
}

}  // namespace

bool StopSignal::sleepFor(uint32_t ms) {
  std::unique_lock<std::mutex> g(_mutex);
  return !_cv.wait_for(g, std::chrono::milliseconds(ms), [this] { return _stopped; });
}

void StopSignal::stop() {
  {
    std::lock_guard<std::mutex> g(_mutex);
    _stopped = true;
  }
  _cv.notify_all();
}

void answerError(RMActionResponse* response, int actionId, int32_t errnum, const std::string& text) {
  cu_error_t* err = nullptr;
  cu_pkg_error(&err, errnum, nullptr, "mgmt-sim.cat", 1, 1, "%1$s", text.c_str());
  response->addError(actionId, err);
  cu_rel_error(err);
  response->done();
}

NodeAuthRccp::NodeAuthRccp(tessel_rmf2v::RMRmcp* rmcp, const SimConfig& cfg, NodeStore* store,
                           std::string serverKey, StopSignal* stop, ConsoleStore* console)
    : RMRccp("ZARN.NodeAuthenticate", tessel_rmf2v::RM_OBJECT_BASIC, rmcp),
      _cfg(cfg),
      _store(store),
      _serverKey(std::move(serverKey)),
      _stop(stop),
      _console(console) {
  static const std::map<std::string, Handler> handlers = {
      {"getSupportedProtocols", &NodeAuthRccp::protocolQuery},
      {"RequestNodeManagement", &NodeAuthRccp::nodeManagement},
      {"setACL", &NodeAuthRccp::setAcl},
      {"clearACL", &NodeAuthRccp::clearAcl},
      {"setupMMPeerDomain", &NodeAuthRccp::peerDomain}};
  for (const auto& name : servedActions()) {
    auto h = handlers.find(name);
    if (h == handlers.end() || !_cfg.definesAction(name)) continue;
    if (_console == nullptr && h->second != &NodeAuthRccp::protocolQuery &&
        h->second != &NodeAuthRccp::nodeManagement)
      continue;
    _actions.push_back({name, h->second});
  }
  {
    qv::MutexLock lock(_callsMutex);
    _calls.assign(_actions.size(), 0);
  }
  for (const auto& a : _actions)
    _actionDefs.push_back(RMActionDefs{a.name.c_str(), nullptr, nullptr, 0, {2, 0, 0, 0, 0, 0, 0, 0}});
  setClassDefinition(kAttrs, 1, nullptr, 0, nullptr, 0, nullptr, 0, _actionDefs.data(),
                     static_cast<unsigned int>(_actionDefs.size()), nullptr, 0);
}

void NodeAuthRccp::invokeClassAction(RMActionResponse* response, int actionId, qv_structured_data* input) {
  if (actionId < 0 || static_cast<size_t>(actionId) >= _actions.size()) {
    answerError(response, actionId, TOLV_ENOACTION, "mgmt-sim: no such action");
    return;
  }
  const Action& a = _actions[static_cast<size_t>(actionId)];
  const ActionFault& fault = _cfg.faultFor(a.name);
  uint32_t call = 0;
  {
    qv::MutexLock lock(_callsMutex);
    call = _calls[static_cast<size_t>(actionId)]++;
  }
  if (fault.delay_ms > 0 && (fault.delay_count == 0 || call < fault.delay_count)) {
    SIM_INFO("%s: waiting %u ms before answering", a.name.c_str(), fault.delay_ms);
    if (!_stop->sleepFor(fault.delay_ms)) {
      answerError(response, actionId, TOLV_ERMTERM, "mgmt-sim is stopping");
      return;
    }
  }
  if (fault.error != 0) {
    std::string text =
        fault.message.empty() ? "mgmt-sim: injected error " + std::to_string(fault.error) : fault.message;
    SIM_INFO("%s: answering the injected error %d", a.name.c_str(), fault.error);
    answerError(response, actionId, fault.error, text);
    return;
  }
  (this->*a.handler)(response, actionId, fault, input);
}

void NodeAuthRccp::protocolQuery(RMActionResponse* response, int actionId, const ActionFault& fault,
                                 const qv_structured_data* input) {
  uint64_t nodeMask = 0;
  std::string why;
  if (!decodeProtocolQuery(input, &nodeMask, &why)) {
    SIM_ERR("getSupportedProtocols refused: %s", why.c_str());
    answerError(response, actionId, TOLV_EBADARG, "getSupportedProtocols: " + why);
    return;
  }
  SIM_INFO("getSupportedProtocols: node mask 0x%llx, answering 0x%llx",
           static_cast<unsigned long long>(nodeMask), static_cast<unsigned long long>(_cfg.protocol_mask));
  answerData(response, protocolAnswer(_cfg, fault));
}

void NodeAuthRccp::nodeManagement(RMActionResponse* response, int actionId, const ActionFault& fault,
                                  const qv_structured_data* input) {
  NodeRequest req;
  std::string why;
  if (!decodeNodeRequest(input, &req, &why)) {
    SIM_ERR("RequestNodeManagement refused: %s", why.c_str());
    answerError(response, actionId, TOLV_EBADARG, "RequestNodeManagement: " + why);
    return;
  }
  const bool console = _cfg.manager_type == ManagerType::PELK;
  if (console != consoleLevel(req.version)) {
    // a console takes only signed requests; a cluster server no console ones
    SIM_ERR("RequestNodeManagement refused: version %u from node 0x%016llx at a %s server", req.version,
            static_cast<unsigned long long>(req.node_id), managerTypeName(_cfg.manager_type));
    answerError(response, actionId, TOLV_EACCESS,
                "RequestNodeManagement: protocol version " + std::to_string(req.version) +
                    " is not served by a " + managerTypeName(_cfg.manager_type) + " server");
    return;
  }
  if (consoleLevel(req.version)) {
    if (_cfg.shared_key.empty()) {
      SIM_ERR("RequestNodeManagement refused: no shared key configured");
      answerError(response, actionId, TOLV_EAUTHFAIL1,
                  "RequestNodeManagement: no shared key to check the digest");
      return;
    }
    if (!verifyNodeRequest(input, _cfg.shared_key)) {
      SIM_ERR("RequestNodeManagement refused: the digest of node 0x%016llx does not verify",
              static_cast<unsigned long long>(req.node_id));
      answerError(response, actionId, TOLV_EAUTHFAIL1,
                  "RequestNodeManagement: the request's digest does not verify");
      return;
    }
  }
  NodeRecord rec;
  rec.node_id = req.node_id;
  rec.hostname = req.hostname;
  rec.mtms = req.mtms;
  rec.public_key = req.public_key;
  rec.version = req.version;
  rec.has_partition = req.has_partition;
  rec.partition = req.partition;
  rec.client_level = req.client_level;
  rec.primary_names = req.primary_names;
  rec.connectivity_names = req.connectivity_names;
  rec.sfid = req.sfid;
  rec.accepted_at = utcNow();
  std::vector<qv::SdPtr> answer;
  if (!nodeAnswer(_cfg, fault, req.version, _serverKey, &answer, &why)) {
    SIM_ERR("RequestNodeManagement: %s", why.c_str());
    answerError(response, actionId, TOLV_EINTERNAL, "RequestNodeManagement: " + why);
    return;
  }
  if (!_store->put(rec, &why)) {
    SIM_ERR("RequestNodeManagement: node record not stored: %s", why.c_str());
    answerError(response, actionId, TOLV_EINTERNAL,
                "RequestNodeManagement: the node record cannot be stored");
    return;
  }
  SIM_INFO("RequestNodeManagement: node 0x%016llx accepted at version %u",
           static_cast<unsigned long long>(req.node_id), req.version);
  answerData(response, answer);
}

}  // namespace mgmtsim
