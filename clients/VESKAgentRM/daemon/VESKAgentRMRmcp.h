// The resource manager control point of ZARN.VESKAgentRMd: owns the registry
// tree and builds the class control point of a class from the class
// registry.
// Thread-safety: createRCCP runs on the start-up thread; asyncError on any
// framework thread.
#ifndef VESK_VESKAGENTRMRMCP_H
#define VESK_VESKAGENTRMRMCP_H

#include <memory>

#include "cu.h"
#include "rmf/RMRmcp.h"
#include "rmf/RMTypes.h"

#define VESK_REGISTRY_TREE "/var/qv/IW/registry/local_tree"

class VESKAgentRMRmcp;

// One row of the class registry.
struct ResourceClassEntry {
  const char* pName;
  tessel_rmf2v::RMRccp* (*pFunc)(char* pClassName, tessel_rmf2v::rm_object_type objType,
                                 VESKAgentRMRmcp* pRmcp);
};

extern const ResourceClassEntry resourceClasses[];
extern const int numberOfClasses;

// Builds the ManagementServerRccp; throws what its constructor throws.
tessel_rmf2v::RMRccp* initManagementServer(char* pClassName, tessel_rmf2v::rm_object_type objType,
                                           VESKAgentRMRmcp* pRmcp);

class VESKAgentRMRmcp : public tessel_rmf2v::RMRmcp {
 public:
  // RMRmcp(name, version, no class list, 0, 1), then a new RMTree on the
  // registry tree path. Throws when tolvd cannot be reached.
  VESKAgentRMRmcp(char* p_resource_mgr_name, unsigned int version);
  ~VESKAgentRMRmcp() override;

  tessel_rmf::RMTree* getTree() override { return pItsTree.get(); }
  // The class control point of pClassName, or null with *pError set:
  // 65543 / message 4 for a class not served, 98305 / message 5 when the
  // control point cannot be built.
  tessel_rmf2v::RMRccp* createRCCP(char* pClassName, cu_error_t** pError) override;
  // Traces errorId; a severe error ends the process with status 1.
  void asyncError(tessel_rmf2v::rm_async_error_level errorLevel, int errorId,
                  cu_error_t* pErrorInfo) override;

  // RMRmcp::cleanup(), then frees the tree.
  void cleanup();

 private:
  std::unique_ptr<tessel_rmf::RMTree> pItsTree;
};

#endif  // VESK_VESKAGENTRMRMCP_H
