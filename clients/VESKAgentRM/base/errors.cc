// The daemon's message catalogue, error packaging and wall-clock helper.
#include <time.h>

#include <cstdarg>

#include "VESKAgentRMErrors.h"
#include "qv_os.h"
#include "rmf/RMExceptions.h"

// Builds the error objects the daemon hands back, and reads the wall clock. Both packaging
// functions take the same path: choose catalogue, set, number and default text, pass these with
// the variadic inserts to cu_vpkg_error, give the result to traceError, then return it to the
// caller. They differ in where the message comes from: the table here, or the framework's entry
// for the error identifier. The pointer below is the trace component that traceError records to;
// it is null until start-up sets it.
tessel_base::TraceComponent* pTrace = nullptr;

// The leading 0 and 1 are the category numbers that VESK_TRACE_ERRORS and VESK_TRACE_INFO pass to
// TR_ON, so renumbering an entry means changing those macros too.
const tessel_base::tr_category_description traceCategories[] = {
    {0, "Errors", 1, 0},
    {1, "Info", 1, 0},
};
// Written by hand, not derived from the array, so it must be raised with each category added.
const unsigned int numberOfCategories = 2;

// Position is the message number, and the printed code is one lower: entry 7, kMsgBadAttrValue,
// reads 2652-006. A lost comma would join two texts and shift every later message, leaving a null
// last entry that still compiles. Inserts are positional and travel as varargs, so a caller must
// pass them in number order with matching types: kMsgBadActionData takes an int, then a string.
const char* const cu_mesgtbl_VESKAgentRM_set[VESK_MSG_COUNT] = {
    "Reserved: DO NOT USE!",
    "2652-000 Attribute identifier is invalid.\n",
    "2652-001 Attribute \"%1$s\" cannot be specified when defining a new resource.\n",
    "2652-002 Attribute %1$s appears in request more than once.\n",
    "2652-003 Class name %1$s is not recognized by this resource manager.\n",
    "2652-004 Could not initialize control point for class %1$s.\n",
    "2652-005 Attribute \"%1$s\" must be specified when defining a new resource.\n",
    "2652-006 \"%1$s\" is not a valid value for attribute \"%2$s\".\n",
    "2652-007 Pre-existing ManagementServer resource found.\n",
    "2652-008 Unable to establish session with TOLV system at host \"%1$s\".\n",
    "2652-009 Unable to determine number of pre-existing ZARN.ManagementServer resources.\n",
    "2652-010 Error in invoking action on management server %1$s\n%2$s",
    "2652-011 Node setup already in progress - cannot perform action at this time. Try again later.\n",
    "2652-012 Unable to determine code level of management server %1$s\n%2$s",
    "2652-013 Error retrieving public key of local host.\n",
    "2652-014 Invalid or missing parameters for action %1$s\n",
    "2652-015 Unable to convert ManagementServerRcp handle to pointer\n",
    "2652-016 Error reading registry.\n",
    "2652-017 Error exchanging public keys with %1$s\n%2$s",
    "2652-018 Error refreshing node information with %1$s\n%2$s",
    "2652-019 Error updating TOLV acl file\n",
    "2652-020 Unable to verify message from management server %1$s\n",
    "2652-021 Unable to remove corresponding ManagedNode resource on %1$s\n",
    "2652-022 Attribute \"%1$s\" cannot be changed.\n",
    "2652-023 Unable to determine local hostname of machine.\n",
    "2652-024 Invalid or missing RTAS data.\n",
    // One message wrapped at the column limit.
    // NOLINTNEXTLINE(bugprone-suspicious-missing-comma)
    "2652-025 Error during define of ZARN.ManagementServer resource for management server at %1$s. "
    "See trace file for details.\n",
    "2652-026 Code level of VESK management server at %1$s not supported.\n",
    "2652-027 Unable to determine VESK code level of management server at %1$s.\n",
    "2652-028 Setting of attribute %1$s not supported with management server at %2$s. Check code level of "
    "management server.\n",
    "2652-029 Internal error in resource manager.\n",
    "2652-030 Duplicate hostname value %1$s in RTAS information.\n",
    "2652-031 ZARN.ManagementServer resources with ManagerType of PELK can only be created internally.\n",
    "2652-032 Bad data passed at index %1$d to action %2$s.\n",
    "2652-033 Action %1$s is only supported with a ManagerType of %2$s.\n",
    "2652-034 Unable to determine local hostname of machine to use for management server \"%1$s\".\nPlease "
    "be sure "
    "that the management server machine is reachable from this machine.\n",
    "2652-035 LocalHostname value of \"%1$s\" cannot be reached from management server at \"%2$s\".\n",
    "2652-036 Short and long hostname mismatch with management server at \"%1$s\".\n",
    "2652-037 Some other error occurred - see trace file for details.\n",
    // %1$u: the only value it shows is the unsigned "HAState"
    "2652-038 \"%1$u\" is not a valid value for attribute \"%2$s\".\n",
    "2652-039 Internal error - call to updatekeytab returned a NULL pError pointer.",
    "2652-040 Unable to compute connectivity name to reach target \"%1$s\".",
    "2652-041 A hostname returned from ZARN.RUDIDOZ is not valid. Check that the IP address used to contact "
    "this node "
    "from the Management Server is resolvable to a hostname on the Management Server..",
    "2652-042 prepdomnode returned an error with return code \"%1$d\".",
    "2652-043 The name \"%1$s\" sent by management server \"%2$s\" already holds the key of management "
    "server \"%3$s\"; nothing was granted.\n",
    // %2$s of 044..046: the words of the Tolv daemon or of the network.
    "2652-044 Unable to establish session with TOLV system at host \"%1$s\": refused: the server is busy. "
    "Try again later.\n%2$s\n",
    "2652-045 Unable to establish session with TOLV system at host \"%1$s\": no route.\n%2$s\n",
    "2652-046 Management server \"%1$s\" did not answer in time.\n%2$s\n",
    "2652-047 A define of management server \"%1$s\" is already in progress. Try again later.\n",
    "2652-048 prepdomnode did not end within %1$d seconds and was stopped.\n",
    // %2$s: the words of the Tolv client library
    "2652-049 Unable to establish session with TOLV system at host \"%1$s\": the connection broke.\n%2$s\n",
};

const char* const cu_badid_VESKAgentRM_set = "Bad message id for message set VESKAgentRM_set";

// The signed lower bound keeps negative numbers from indexing the table and also turns away the
// reserved entry: 0 and 51 both give the bad-id text, while 50 gives the last message.
const char* vesk_msg_text(qv_int32_t msgId) {
  if (msgId >= 1 && msgId < VESK_MSG_COUNT) return cu_mesgtbl_VESKAgentRM_set[msgId];
  return cu_badid_VESKAgentRM_set;
}

// Called after packaging, so the record holds the finished error; a null error is skipped.
static void traceError(const char* pFuncName, int line, const cu_error_t* err) {
  if (err != nullptr && TR_ON(pTrace, 0, 1)) pTrace->recordError(0, pFuncName, line, err);
}

// The line comes from __LINE__ in the pkg_error macro, so the trace points at the caller, not at
// this function.
cu_error_t* vesk_pkg_error(int line, qv_int32_t errorId, qv_int32_t msgId, const char* pFuncName,
                           char* ffdcId, ...) {
  va_list ap;
  va_start(ap, ffdcId);
  cu_error_t* err = nullptr;
  // An out-of-range msgId is still passed on as the number; only the default text is replaced by
  // the bad-id text.
  cu_vpkg_error(&err, errorId, ffdcId, VESK_CATALOG, VESK_MSG_SET, msgId, vesk_msg_text(msgId), ap);
  va_end(ap);
  traceError(pFuncName, line, err);
  return err;
}

// The identifier alone selects the message here, so callers give no message number; catalogue, set
// and number all come from the framework's entry.
cu_error_t* vesk_pkg_common_error(int line, qv_int32_t errorId, const char* pFuncName, char* ffdcId, ...) {
  const tessel_rmf::rm_common_error* m = tessel_rmf::rm_get_common_error(errorId);
  va_list ap;
  va_start(ap, ffdcId);
  cu_error_t* err = nullptr;
  cu_vpkg_error(&err, errorId, ffdcId, m->catalog, m->set, m->number, m->default_text, ap);
  va_end(ap);
  traceError(pFuncName, line, err);
  return err;
}

void getCurrentTime(struct timespec* pTimeSpec) {
  if (pTimeSpec == nullptr) return;
  const int64_t us = qv_os::env()->wallMicros();
  pTimeSpec->tv_sec = static_cast<time_t>(us / 1000000);
  // The remainder is below 1000000, so tv_nsec stays below one second: 1500250 microseconds become
  // 1 second and 500250000 nanoseconds.
  pTimeSpec->tv_nsec = static_cast<long>(us % 1000000) * 1000;
}
