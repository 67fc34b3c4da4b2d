// Process entry of ZARN.VESKAgentRMd: trace component, daemon object,
// control point, the class control point, five request threads (and the
// bounded workers of long requests), then the controller loop until the
// daemon is stopped. A service manager waiting for
// the daemon (systemd, Type=notify) hears it is ready once the class answers.
#include <malloc.h>
#include <pthread.h>

#include <cstdio>
#include <cstdlib>

#include "ManagementServerDefs.h"
#include "VESKAgentRMDaemon.h"
#include "VESKAgentRMErrors.h"
#include "VESKAgentRMRmcp.h"
#include "qv_service.h"
#include "rmf/RMExceptions.h"
#include "start_folders.h"
#include "trace.h"

int main() {
  // Request threads, schedulers and session starts share two heaps rather
  // than one each: the daemon allocates little at a time, and every extra
  // heap keeps its own freed pages resident.
  mallopt(M_ARENA_MAX, 2);
  try {
    pTrace = tessel_base::TraceManager::instance().newComponent("_VKD", traceCategories, numberOfCategories);
    if (pTrace == nullptr) throw tessel_rmf::RMNoTrace();
    // before any file of the daemon is written
    ms_daemon::prepareFolders();

    VESKAgentRMDaemon* pDaemon =
        new VESKAgentRMDaemon(VESK_RM_NAME, VESK_TRACE_FILE_SIZE, VESK_MAX_DISK_SPACE,
                              VESK_DEFAULT_TRACE_SPEC, VESK_DEFAULT_LONG_TRACE_SPEC);
    char rmName[] = VESK_RM_NAME;
    VESKAgentRMRmcp* pRmcp = new VESKAgentRMRmcp(rmName, 1);

    char className[] = MS_CLASS_NAME;
    cu_error_t* pError = nullptr;
    tessel_rmf2v::RMRccp* pRccp = pRmcp->createRCCP(className, &pError);
    if (pRccp == nullptr) {
      // the message of the packaged error goes with the exception
      char* msg = nullptr;
      cu_get_errmsg(pError, &msg);
      if (TR_ON(pTrace, 0, 1)) pTrace->recordf(0, "main: createRCCP failed: %s", msg ? msg : "");
      cu_rel_errmsg(msg);
      // the failure's own code (98314 when tolvd cannot be reached), not 0
      const int32_t code = pError != nullptr ? pError->cu_error_id : 0;
      cu_rel_error(pError);
      delete pRmcp;
      delete pDaemon;
      throw tessel_rmf::RMOperError("main", "new ManagementServer", code);
    }

    pDaemon->setRefreshTarget(static_cast<ManagementServerRccp*>(pRccp));

    // The first connection to tolvd registers every class control point
    // built so far; asking for the node ID makes sure it was made (it is a
    // look-up when the class's construction made it already).
    (void)pRmcp->getNodeId();
    // Defines, undefines and actions wait on servers and commands; they run
    // on workers of their own, so that enumerations and attribute reads
    // (`tolv list`) stay answered on the request threads meanwhile. Sixteen
    // hold the four defines the thread budget lets run and a dozen actions;
    // one more is answered busy at once.
    pRmcp->setLongRequestWorkers(16);
    pthread_t threadIds[5];
    for (int i = 0; i < 5; ++i) pRmcp->start(&threadIds[i]);
    // registered and served by the request threads: the class answers
    qv_os::notifyReady("class " MS_CLASS_NAME " registered");

    // start-up is over: from here only error records are written through at
    // once, the others within a second
    tessel_base::TraceManager::instance().startUpDone();
    // what loading the rows and registering needed for a while goes back
    malloc_trim(0);
    int status = pDaemon->handleSRC(0);
    qv_os::notifyStopping();

    delete pRmcp;
    delete pDaemon;
    if (TR_ON(pTrace, 1, 1)) pTrace->recordf(1, "main: exiting with status %d", status);
    tessel_base::TraceManager::instance().flush();
    return status;
  } catch (const std::exception& e) {
    // One line each: the failure, the error code, the attached message (only
    // when an error with a message is attached).
    std::fprintf(stderr, "Cannot start resource manager %s due to exception %s, see trace file\n",
                 VESK_RM_NAME, e.what());
    if (const auto* ce = dynamic_cast<const tessel_base::CException*>(&e))
      std::fprintf(stderr, "error code = %d\n", ce->getErrorCode());
    if (const auto* ee = dynamic_cast<const tessel_base::CErrorException*>(&e)) {
      char* msg = nullptr;
      if (ee->getError() != nullptr) cu_get_errmsg(ee->getError(), &msg);
      if (msg != nullptr && *msg != '\0') std::fprintf(stderr, "  Message=%s\n", msg);
      cu_rel_errmsg(msg);
    }
    tessel_base::TraceManager::instance().flush();
    return 1;
  }
}
