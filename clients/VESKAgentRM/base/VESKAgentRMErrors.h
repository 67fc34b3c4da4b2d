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
#define VESK_MSG_COUNT 49  // entries 0..48; 0 is reserved

// Default texts of set 1, indexed by message number (0..48).
extern const char* const cu_mesgtbl_VESKAgentRM_set[VESK_MSG_COUNT];
// Text of a message number outside 1..48.
extern const char* const cu_badid_VESKAgentRM_set;

// The default text of msgId: the table's entry for 1..48, else the bad-id text.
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
