// Error packaging of the daemon: the catalogue "ZARN.VESKAgentRM.cat" set 1,
// pkg_error / pkg_common_error, the wall-clock helper, and the global trace
// component pTrace.
// Thread-safety: every function is reentrant; pTrace is written once at
// start-up before any other thread exists.
#ifndef VESK_VESKAGENTRMERRORS_H
#define VESK_VESKAGENTRMERRORS_H

#include <time.h>

#include "cu.h"
#include "qv_types.h"
#include "trace.h"

// The program's trace component "_VKD" (categories 0 "Errors", 1 "Info").
extern tessel_base::TraceComponent* pTrace;
extern const tessel_base::tr_category_description traceCategories[];
extern const unsigned int numberOfCategories;

#define VESK_CATALOG "ZARN.VESKAgentRM.cat"
#define VESK_MSG_SET 1
#define VESK_MSG_COUNT 51  // entries 0..50; 0 is reserved

// Message numbers of set 1 (message n is "2652-(n-1)").
enum VeskMsgId : qv_int32_t {
  kMsgBadAttrId = 1,              // 2652-000
  kMsgAttrNotAtDefine = 2,        // 2652-001
  kMsgAttrRepeated = 3,           // 2652-002
  kMsgClassUnknown = 4,           // 2652-003
  kMsgCpInitFailed = 5,           // 2652-004
  kMsgAttrRequired = 6,           // 2652-005
  kMsgBadAttrValue = 7,           // 2652-006
  kMsgResourceExists = 8,         // 2652-007
  kMsgNoSession = 9,              // 2652-008
  kMsgNoResourceCount = 10,       // 2652-009
  kMsgActionFailed = 11,          // 2652-010
  kMsgSetupInProgress = 12,       // 2652-011
  kMsgNoCodeLevel = 13,           // 2652-012
  kMsgNoLocalKey = 14,            // 2652-013
  kMsgBadActionInput = 15,        // 2652-014
  kMsgBadHandle = 16,             // 2652-015
  kMsgRegistryRead = 17,          // 2652-016
  kMsgKeyExchange = 18,           // 2652-017
  kMsgRefreshFailed = 19,         // 2652-018
  kMsgAclFileUpdate = 20,         // 2652-019
  kMsgUnverified = 21,            // 2652-020
  kMsgManagedNodeRemoval = 22,    // 2652-021
  kMsgAttrReadOnly = 23,          // 2652-022
  kMsgNoLocalHostname = 24,       // 2652-023
  kMsgBadRTASData = 25,           // 2652-024
  kMsgDefineFailed = 26,          // 2652-025
  kMsgLevelUnsupported = 27,      // 2652-026
  kMsgNoVeskLevel = 28,           // 2652-027
  kMsgSetNotSupported = 29,       // 2652-028
  kMsgInternal = 30,              // 2652-029
  kMsgDuplicateRTASHost = 31,     // 2652-030
  kMsgPelkInternalOnly = 32,      // 2652-031
  kMsgBadActionData = 33,         // 2652-032
  kMsgActionWrongType = 34,       // 2652-033
  kMsgNoLocalHostnameFor = 35,    // 2652-034
  kMsgLocalNameUnreachable = 36,  // 2652-035
  kMsgShortLongMismatch = 37,     // 2652-036
  kMsgOtherError = 38,            // 2652-037
  kMsgBadHAState = 39,            // 2652-038
  kMsgKeytabNullError = 40,       // 2652-039
  kMsgNoConnectivityName = 41,    // 2652-040
  kMsgBadRudidozHostname = 42,    // 2652-041
  kMsgPrepdomnodeFailed = 43,     // 2652-042
  kMsgNameHoldsOtherKey = 44,     // 2652-043
  kMsgBusy = 45,                  // 2652-044
  kMsgNoRoute = 46,               // 2652-045
  kMsgNoAnswer = 47,              // 2652-046
  kMsgDefineInProgress = 48,      // 2652-047
  kMsgPrepdomnodeTimedOut = 49,   // 2652-048
  kMsgConnectionBroke = 50,       // 2652-049
};
static_assert(kMsgConnectionBroke + 1 == VESK_MSG_COUNT, "one name per message of the set");

// Default texts of set 1, indexed by message number (0..50).
extern const char* const cu_mesgtbl_VESKAgentRM_set[VESK_MSG_COUNT];
// Text of a message number outside 1..50.
extern const char* const cu_badid_VESKAgentRM_set;

// The default text of msgId: the table's entry for 1..50, else the bad-id text.
const char* vesk_msg_text(qv_int32_t msgId);

// Packages errorId with message msgId of the catalogue and the inserts that
// follow (as the message's conversions ask for them). ffdcId is passed as
// null. With the Errors category on, an error record naming pFuncName and
// the line follows. The caller releases the result (cu_rel_error); null only
// when memory is exhausted.
#define pkg_error(errorId, msgId, pFuncName, ffdcId, ...) \
  vesk_pkg_error(__LINE__, (errorId), (msgId), (pFuncName), (ffdcId)__VA_OPT__(, ) __VA_ARGS__)
cu_error_t* vesk_pkg_error(int line, qv_int32_t errorId, qv_int32_t msgId, const char* pFuncName,
                           char* ffdcId, ...);

// The same for a framework identifier, with the framework's catalogue entry
// (rm_get_common_error). Framework texts take no inserts.
#define pkg_common_error(errorId, pFuncName, ffdcId, ...) \
  vesk_pkg_common_error(__LINE__, (errorId), (pFuncName), (ffdcId)__VA_OPT__(, ) __VA_ARGS__)
cu_error_t* vesk_pkg_common_error(int line, qv_int32_t errorId, const char* pFuncName, char* ffdcId, ...);

// Wall clock with microsecond resolution: seconds and microseconds * 1000.
void getCurrentTime(struct timespec* pTimeSpec);

#define VESK_TRACE_ERRORS() TR_ON(pTrace, 0, 1)
#define VESK_TRACE_INFO() TR_ON(pTrace, 1, 1)

#endif  // VESK_VESKAGENTRMERRORS_H
