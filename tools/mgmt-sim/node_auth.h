// The class "ZARN.NodeAuthenticate" of the simulated server: a class control
// point on the framework whose class actions are looked up by name in one
// table (getSupportedProtocols, RequestNodeManagement; console actions join
// the same table). The faults of each action are applied before its handler
// runs (delay, error number) and by the handler (answer shape, digest).
// Thread-safety: actions run on the framework's request threads, several at
// once; the configuration is read-only and the node store locks itself.
#ifndef MGMT_SIM_NODE_AUTH_H
#define MGMT_SIM_NODE_AUTH_H

#include <condition_variable>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "config.h"
#include "console_store.h"
#include "node_store.h"
#include "qv_mutex.h"
#include "rmf/RMRccp.h"

namespace mgmtsim {

// Pauses that end early when mgmt-sim stops, so that a delayed answer never
// holds up the stop.
class StopSignal {
 public:
  // Waits ms milliseconds; returns false when stop() came first.
  bool sleepFor(uint32_t ms);
  void stop();

 private:
  std::mutex _mutex;  // guards _stopped
  std::condition_variable _cv;
  bool _stopped = false;
};

class NodeAuthRccp : public tessel_rmf2v::RMRccp {
 public:
  // REQUIRES: rmcp, cfg, store and stop outlive this object. serverKey: the
  // server's own public key (answered to every accepted node).
  // console: the grants and peer-domain requests of a console (may be null
  // for a cluster server, which serves none of those actions).
  NodeAuthRccp(tessel_rmf2v::RMRmcp* rmcp, const SimConfig& cfg, NodeStore* store, std::string serverKey,
               StopSignal* stop, ConsoleStore* console = nullptr);

  void invokeClassAction(tessel_rmf2v::RMActionResponse* response, int actionId,
                         qv_structured_data* input) override;

 private:
  using Handler = void (NodeAuthRccp::*)(tessel_rmf2v::RMActionResponse*, int, const ActionFault&,
                                         const qv_structured_data*);
  struct Action {
    std::string name;
    Handler handler;
  };

  void protocolQuery(tessel_rmf2v::RMActionResponse* response, int actionId, const ActionFault& fault,
                     const qv_structured_data* input);
  void nodeManagement(tessel_rmf2v::RMActionResponse* response, int actionId, const ActionFault& fault,
                      const qv_structured_data* input);

  // The console actions (console_actions.cc): each checks its digest with
  // the shared key and refuses a wrong one with 0x70001.
  void setAcl(tessel_rmf2v::RMActionResponse* response, int actionId, const ActionFault& fault,
              const qv_structured_data* input);
  void clearAcl(tessel_rmf2v::RMActionResponse* response, int actionId, const ActionFault& fault,
                const qv_structured_data* input);
  void peerDomain(tessel_rmf2v::RMActionResponse* response, int actionId, const ActionFault& fault,
                  const qv_structured_data* input);

  const SimConfig& _cfg;
  NodeStore* _store;
  std::string _serverKey;
  StopSignal* _stop;
  ConsoleStore* _console;
  std::vector<Action> _actions;                         // by action ID
  std::vector<tessel_rmf2v::RMActionDefs> _actionDefs;  // what tolvd is told, same order
  qv::Mutex _callsMutex;
  std::vector<uint32_t> _calls GUARDED_BY(_callsMutex);  // calls of each action so far
};

// The error answer of an action: error number errnum with text.
void answerError(tessel_rmf2v::RMActionResponse* response, int actionId, int32_t errnum,
                 const std::string& text);

}  // namespace mgmtsim

#endif  // MGMT_SIM_NODE_AUTH_H
