// The program's control point: the class registry, createRCCP and
// asyncError.
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <memory>

#include "ManagementServer.h"
#include "VESKAgentRMErrors.h"
#include "VESKAgentRMRmcp.h"
#include "rmf/RMExceptions.h"
#include "rmf/RMRegistry.h"

// The table maps a class name to the function that builds its control point. createRCCP looks the
// name up, calls that function and turns an exception into a packaged error and a null result. The
// constructor creates the registry tree before createRCCP can be called, and cleanup drops it
// after the framework's own clean-up. A severe asynchronous error ends the process without any of
// that clean-up.
const ResourceClassEntry resourceClasses[] = {
    {"ZARN.ManagementServer", initManagementServer},
};
// Bounds the search in createRCCP, so it must equal the number of rows: a row beyond it is never
// found.
const int numberOfClasses = 1;

tessel_rmf2v::RMRccp* initManagementServer(char* pClassName, tessel_rmf2v::rm_object_type objType,
                                           VESKAgentRMRmcp* pRmcp) {
  return new ManagementServerRccp(pClassName, objType, pRmcp);
}

VESKAgentRMRmcp::VESKAgentRMRmcp(char* p_resource_mgr_name, unsigned int version)
    : RMRmcp(p_resource_mgr_name, version, nullptr, 0, 1) {
  pItsTree = std::make_unique<tessel_rmf::RMTree>(VESK_REGISTRY_TREE);
}

VESKAgentRMRmcp::~VESKAgentRMRmcp() { cleanup(); }

// The destructor calls this too, so it may follow an explicit call; the reset of an already empty
// tree pointer then does nothing.
void VESKAgentRMRmcp::cleanup() {
  RMRmcp::cleanup();
  pItsTree.reset();
}

tessel_rmf2v::RMRccp* VESKAgentRMRmcp::createRCCP(char* pClassName, cu_error_t** pError) {
  if (TR_ON(pTrace, 1, 1))
    pTrace->recordf(1, "%s called for class %s", "createRCCP", pClassName ? pClassName : "<null>");
  const ResourceClassEntry* found = nullptr;
  // A null name skips the loop and is answered as an unknown class.
  for (int i = 0; i < numberOfClasses && pClassName != nullptr; ++i) {
    if (std::strcmp(pClassName, resourceClasses[i].pName) == 0) {
      found = &resourceClasses[i];
      break;
    }
  }
  if (found == nullptr) {
    cu_error_t* err = nullptr;
    cu_pkg_error(&err, 65543, nullptr, VESK_CATALOG, VESK_MSG_SET, kMsgClassUnknown,
                 cu_mesgtbl_VESKAgentRM_set[kMsgClassUnknown], pClassName ? pClassName : "");
    // The caller owns the error it receives; without a place to put it, it is released here.
    if (pError)
      *pError = err;
    else
      cu_rel_error(err);
    return nullptr;
  }
  // the error's identifier is the cause's code when the failure carries a
  // framework code (98314: tolvd cannot be reached), so that the start-up
  // failure names it; any other cause (a registry that cannot be opened
  // gives SQLite's own number) stays 98305
  int32_t id = 98305;
  try {
    return found->pFunc(pClassName, tessel_rmf2v::RM_OBJECT_BASIC, this);
  } catch (const std::exception& e) {
    if (TR_ON(pTrace, 0, 1))
      pTrace->recordf(0, "createRCCP: building class %s failed: %s", pClassName, e.what());
    // Codes 98306 to 102399 replace the default: 98314 is passed on, while 14 leaves 98305.
    if (const auto* ce = dynamic_cast<const tessel_base::CException*>(&e))
      if (ce->getErrorCode() > 98305 && ce->getErrorCode() <= 0x18fff) id = ce->getErrorCode();
  } catch (...) {
    if (TR_ON(pTrace, 0, 1)) pTrace->recordf(0, "createRCCP: building class %s failed", pClassName);
  }
  cu_error_t* err = nullptr;
  cu_pkg_error(&err, id, nullptr, VESK_CATALOG, VESK_MSG_SET, kMsgCpInitFailed,
               cu_mesgtbl_VESKAgentRM_set[kMsgCpInitFailed], pClassName);
  if (pError)
    *pError = err;
  else
    cu_rel_error(err);
  return nullptr;
}

void VESKAgentRMRmcp::asyncError(tessel_rmf2v::rm_async_error_level errorLevel, int errorId, cu_error_t*) {
  if (TR_ON(pTrace, 0, 1))
    pTrace->recordf(0, "asyncError called, level %d, errorId %d", (int)errorLevel, errorId);
  if (errorLevel == tessel_rmf2v::RM_ASYNC_ERROR_SEVERE) {
    // _exit runs no destructors or exit handlers, so the trace is flushed first.
    tessel_base::TraceManager::instance().flush();
    _exit(1);  // the daemon cannot go on
  }
}
