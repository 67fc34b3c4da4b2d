// Construction, start-up (_initObj), tear-down and the
// trivial callbacks of the class control point.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "HostNameUtils.h"
#include "ManagementServer.h"
#include "ManagementServerDefs.h"
#include "ProductLevelCache.h"
#include "RTASSentry.h"
#include "SystemInfo.h"
#include "VESKAgentRMErrors.h"
#include "console_polling.h"
#include "define_state.h"
#include "ms_access.h"
#include "ms_shared.h"
#include "ms_table.h"
#include "ms_tolv.h"
#include "primary_name_cache.h"
#include "qv_values.h"
#include "rmf/RMMonitor.h"
#include "rmf/RMRmcp.h"
#include "rmf/RMSchedule.h"
#include "thread_budget.h"

ManagementServerRccp::ManagementServerRccp(char* pClass, tessel_rmf2v::rm_object_type eclass,
                                           tessel_rmf2v::RMRmcp* pRmcp)
    : RMRccp(pClass, eclass, pRmcp) {
  setClassDefinition(persResAttrs, numPersResAttrs, dynResAttrs, numDynResAttrs, persClassAttrs,
                     numPersClassAttrs, dynClassAttrs, numDynClassAttrs, classActions, numClassActions,
                     resActions, numResActions);
  _polling = std::make_unique<ConsolePolling>(*this);
  _primaryNames = std::make_unique<PrimaryNameCache>(*this);
  _threads = std::make_unique<ThreadBudget>();
  _defines = std::make_unique<DefineState>(*this);
  try {
    systemInfo = std::make_unique<SystemInfo>();
    clientLevel = std::make_unique<ProductLevelCache>(*systemInfo, &SystemInfo::getVESK_ClientVersion);
    _openTablesAndLoad();
    pItsMonitor = std::make_unique<tessel_rmf::RMMonitor>(this);
    itsMonitoringFlags = 0;
    itsNotificationFlags = 0;
    _initObj();
  } catch (...) {
    _release();
    throw;
  }
}

ManagementServerRccp::~ManagementServerRccp() {
  if (TR_ON(pTrace, 1, 1)) pTrace->recordf(1, "%s called", "~ManagementServerRccp");
  _release();
}

void ManagementServerRccp::_release() {
  // first: waits for a polling step that runs and drops the pending one, so
  // no step sees the tables go; the table rebuild's scheduler likewise
  // before what a rebuild reads
  _polling.reset();
  _table.reset();
  pItsMonitor.reset();
  _releaseTables();
  _primaryNames->clear();
  if (clogenv != nullptr) {
    if (ms_internal::auditEnv.load() == clogenv) ms_internal::auditEnv.store(nullptr);
    clog_fini(clogenv);
    clogenv = nullptr;
  }
  clientLevel.reset();
  systemInfo.reset();
  _defines->closeJournal();
}

void ManagementServerRccp::_initObj() {
  if (TR_ON(pTrace, 1, 1)) pTrace->recordf(1, "%s called", "_initObj");
  VESK_COMMON::TRACE_COMP_ID = pTrace;  // the shared host-name routines trace as "_VKD"
  completeDefineLists();

  if (TR_ON(pTrace, 1, 1)) pTrace->recordf(1, "initializing CLOG environment");
  int rc = clog_init(&clogenv, "_VKD", "vesk.client", VESK_CATALOG, 1);
  if (rc != 0) {
    if (TR_ON(pTrace, 0, 1)) pTrace->recordf(0, "clog_init() failed with rc=%d", rc);
    clogenv = nullptr;
  }
  ms_internal::auditEnv.store(clogenv);

  noteOnAnPELK(runningOnAnPELK());

  _primaryNames->refresh();

  _NodeID = getRmcp()->getNodeId();
  if (TR_ON(pTrace, 1, 1)) pTrace->recordf(1, "setting _NodeID to 0x%016llx", (unsigned long long)_NodeID);

  // before the first publication and before any request: what a killed
  // daemon granted without a row is taken back
  _defines->_replayGrantJournal();
  _defines->_regrantRecordedAccess();

  _table = ms_table::makePublisher(*this);
  publishTable();

  bool present = false;
  const int src = systemInfo->RTASSupportIsPresent(present);
  if (src != 0) {
    if (TR_ON(pTrace, 0, 1))
      pTrace->recordf(
          0,
          "Unable to determine if RTAS support is present - SystemInfo::RTASSupportIsPresent() returned %d",
          src);
    clog_rec(clogenv, __FILE__, __LINE__, "1", 4, 30, vesk_msg_text(30));
    present = false;
  } else if (!present) {
    if (TR_ON(pTrace, 1, 1)) pTrace->recordf(1, "Machine does not have PELK RTAS support, no polling set");
  }
  // the first poll runs 30 seconds after start, later ones at the default
  _polling->start(std::make_unique<RTASSentry>(), present, 30);
}

void ManagementServerRccp::coordinatorElected(tessel_rmf2v::RMSimpleResponse* response) {
  if (response) response->done();
}

void ManagementServerRccp::refreshConfig(tessel_rmf2v::RMSimpleResponse* response) {
  if (TR_ON(pTrace, 1, 1)) pTrace->recordf(1, "%s() called", "refreshConfig");
  _polling->_pollNow();  // the next firmware polling step, now, on the schedule thread
  if (response) response->done();
}
