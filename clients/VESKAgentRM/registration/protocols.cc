// Protocol discovery: the protocol mask of a management server, from its
// "getSupportedProtocols" action or, for older servers, from the actions its
// "ZARN.NodeAuthenticate" class defines; the protocol version of the node
// management request and the choice of registration flow.
// Thread-safety: any thread; a call uses the caller's session or one of its
// own.
#include <cstdint>

#include "ManagementServer.h"
#include "ManagementServerDefs.h"
#include "VESKAgentRMErrors.h"
#include "ms_internal.h"
#include "ms_session.h"
#include "ms_shared.h"
#include "ms_tolv.h"
#include "qv_retry.h"
#include "qv_values.h"

namespace {

constexpr const char* kAuthClass = "ZARN.NodeAuthenticate";
constexpr uint64_t kExchangeVersion = 1;

// The result of the last Tolv call of this thread's protocol query that
// failed (0: none failed): whether asking again on a new session may help.
thread_local int t_query_call_rc = 0;

}  // namespace

namespace ms_internal {

int openUnauthSession(const char* target, lv_sess_hndl_t* session) {
  ms_internal::setUNAUTHmode();
  const int rc = ms_internal::startTOLVsession(target, session, LV_SESSION_OPTS_LOCAL_SCOPE);
  ms_internal::clearUNAUTHmode();
  return rc;
}

int decodeProtocolAnswer(const lv_class_action_rsp_2_t* rsp, uint32_t count, uint64_t& mask, int* detail) {
  mask = 0;
  if (rsp == nullptr || count != 1) {
    if (detail) *detail = static_cast<int>(count);
    return 1;
  }
  if (rsp->lv_error.lv_errnum != 0) {
    if (detail) *detail = rsp->lv_error.lv_errnum;
    return 2;
  }
  if (rsp->lv_count < 1 || rsp->lv_data == nullptr || rsp->lv_data[0] == nullptr ||
      rsp->lv_data[0]->element_count < 1 || rsp->lv_data[0]->elements[0].data_type != QV_UINT64) {
    if (detail)
      *detail = (rsp->lv_count >= 1 && rsp->lv_data && rsp->lv_data[0] && rsp->lv_data[0]->element_count >= 1)
                    ? static_cast<int>(rsp->lv_data[0]->elements[0].data_type)
                    : -1;
    return 3;
  }
  const qv_structured_data_t* sd = rsp->lv_data[0];
  if (sd->elements[0].value.val_uint64 != kExchangeVersion) return 4;
  if (sd->element_count < 2 || sd->elements[1].data_type != QV_UINT64) return 5;
  mask = sd->elements[1].value.val_uint64;
  return 0;
}

int decodeActionQuery(const lv_qdef_actions_rsp_t* rsp, uint32_t count, bool& yesno) {
  yesno = false;
  if (rsp == nullptr || count == 0) return 2;
  if (rsp->lv_error.lv_errnum == TOLV_EACTNOTDEF) return 0;
  if (rsp->lv_error.lv_errnum != 0) return 3;
  if (rsp->lv_action_count > 1) return 4;
  yesno = rsp->lv_action_count == 1;
  return 0;
}

}  // namespace ms_internal

int64_t computeProtocolVersion(int management_server_type, uint64_t supported_protocols) {
  int64_t v = management_server_type == VESK_TYPE ? 0 : 0x200;
  if (supported_protocols & REQNODEMGMT2) v += 1;
  if ((supported_protocols & REQNODEMGMT2_IP) && management_server_type == PELK_TYPE) v += 1;
  return v;
}

ms_internal::RegistrationFlow ms_internal::chooseRegistrationFlow(int management_server_type, uint64_t p,
                                                                  const char** refusal) {
  if (management_server_type == PELK_TYPE) {
    if (p & (REQNODEMGMT2 | REQNODEMGMT2_IP)) return FLOW_NODE_DEFINITION;
    if (p & (SETACL2 | SETACL)) return FLOW_SET_ACL;
    if (refusal) *refusal = "Unsupported protocol version for PELK type!";
    return FLOW_UNSUPPORTED;
  }
  if (management_server_type == VESK_TYPE && (p & (REQNODEMGMT2 | REQNODEMGMT))) return FLOW_NODE_DEFINITION;
  if (refusal) *refusal = "Unsupported protocol version for VESK type!";
  return FLOW_UNSUPPORTED;
}

int ms_internal::actionExists(lv_sess_hndl_t session, const char* class_name, const char* action_name,
                              bool& yesno) {
  yesno = false;
  lv_qdef_actions_rsp_t* rsp = nullptr;
  uint32_t count = 0;
  const char* names[1] = {action_name};
  const int rc = lv_qdef_actions_bp(session, &rsp, &count, 1, class_name, LV_ACTION_KIND_CLASS, names, 1);
  if (rc != 0) {
    t_query_call_rc = rc;
    if (VESK_TRACE_ERRORS()) pTrace->recordf(0, "line %d, function %s", __LINE__, "_actionExists");
    ms_internal::traceTolvError();
    lv_free_response(rsp);
    return 1;
  }
  const int drc = ms_internal::decodeActionQuery(rsp, count, yesno);
  switch (drc) {
    case 2:
      if (VESK_TRACE_ERRORS())
        pTrace->recordf(0, "NULL response line %d, function %s", __LINE__, "_actionExists");
      break;
    case 3:
      if (VESK_TRACE_ERRORS())
        pTrace->recordf(0, "bad response, line %d, function %s: [%s]", __LINE__, "_actionExists",
                        rsp->lv_error.lv_error_msg ? rsp->lv_error.lv_error_msg : "");
      break;
    case 4:
      if (VESK_TRACE_ERRORS())
        pTrace->recordf(0, "lv_qdef_actions_bp() returned unexpected number (%d) of actions",
                        static_cast<int>(rsp->lv_action_count));
      break;
    default:
      if (VESK_TRACE_INFO())
        pTrace->recordf(1, yesno ? "Action %s found in class %s" : "Action %s not found in class %s",
                        action_name, class_name);
      break;
  }
  lv_free_response(rsp);
  return drc;
}

namespace {

// True for the answer of a server that defines no such class action: an
// older server, whose mask the defined actions tell.
bool notDefined(const lv_class_action_rsp_2_t* rsp, uint32_t count) {
  if (rsp == nullptr || count != 1) return false;
  const int32_t e = rsp->lv_error.lv_errnum;
  return e == TOLV_EACTNOTDEF || e == TOLV_ENOACTION;
}

// The result of an answered "getSupportedProtocols" (result set on 0).
int protocolResult(const lv_class_action_rsp_2_t* rsp, uint32_t count, const char* target, uint64_t& result) {
  uint64_t mask = 0;
  int detail = 0;
  switch (ms_internal::decodeProtocolAnswer(rsp, count, mask, &detail)) {
    case 0:
      result = mask;
      if (VESK_TRACE_INFO())
        pTrace->recordf(1, "supported protocols are 0x%016llx", (unsigned long long)result);
      return 0;
    case 1:
      if (VESK_TRACE_ERRORS())
        pTrace->recordf(0, "More responses than expected were returned: response->lv_count==%d", detail);
      return 512;
    case 2: {
      const char* msg = rsp->lv_error.lv_error_msg ? rsp->lv_error.lv_error_msg : "";
      if (VESK_TRACE_ERRORS())
        pTrace->recordf(0, "error code from TOLV was %d, message is [%s]", detail, msg);
      clog_rec(ms_internal::auditEnv.load(), __FILE__, __LINE__, "1", 4, 11, vesk_msg_text(11), target, msg);
      return 512;
    }
    case 3:
      if (VESK_TRACE_ERRORS())
        pTrace->recordf(0, "unsupported protocol version response data type of %d", detail);
      return 512;
    case 4:
      if (VESK_TRACE_ERRORS())
        pTrace->recordf(0, "unsupported protocol version response type of 0x%016llx",
                        (unsigned long long)rsp->lv_data[0]->elements[0].value.val_uint64);
      return 512;
    default:
      if (VESK_TRACE_ERRORS()) pTrace->recordf(0, "unsupported response type of 0x%016llx", 0ULL);
      return 512;
  }
}

}  // namespace

namespace ms_internal {

int openDiscoverySession(const char* hostname, lv_sess_hndl_t* session, cu_error_t** pError) {
  const char* target = hostname ? hostname : "";
  if (openUnauthSession(hostname, session) == 0) return 0;
  if (VESK_TRACE_ERRORS()) pTrace->recordf(0, "unable to open session to %s", target);
  clog_rec(auditEnv.load(), __FILE__, __LINE__, "1", 4, 9, vesk_msg_text(9), target);
  if (pError) *pError = sessionError(3, "getSupportedProtocols", target);
  return 1;
}

}  // namespace ms_internal

int ms_internal::querySupportedProtocols(const char* hostname, uint64_t& result, cu_error_t** pError) {
  lv_sess_hndl_t session = nullptr;
  const int rc = discoverProtocols(hostname, &session, result, pError);
  ms_internal::stopTOLVsession(session);
  return rc;
}

// The query asks and changes nothing on the server: one that the network
// broke is asked again on a session of its own.
int ms_internal::discoverProtocols(const char* hostname, lv_sess_hndl_t* session, uint64_t& result,
                                   cu_error_t** pError) {
  *session = nullptr;
  result = 0;
  qv_os::Retrier retrier(qv_os::backoffPolicy(retryMicrosLeft()));
  for (;;) {
    lv_sess_hndl_t s = nullptr;
    if (openDiscoverySession(hostname, &s, pError) != 0) return 128;
    t_query_call_rc = 0;
    const int rc = querySupportedProtocols(s, hostname, result);
    if (rc == 0) {
      *session = s;
      return 0;
    }
    stopTOLVsession(s);
    if (!requestFailureMayPass(t_query_call_rc) || !retrier.waitBeforeNext()) return rc;
    if (VESK_TRACE_INFO())
      pTrace->recordf(1, "the protocol query to %s failed on the way (code %d); asking again (try %d)",
                      hostname ? hostname : "", t_query_call_rc, retrier.tries());
  }
}

// The action is asked first: a server that does not define it says so in
// its answer, and only then is its definition of the request queried (one
// round trip for the current servers, the same masks as the definitions
// give for the older ones).
int ms_internal::querySupportedProtocols(lv_sess_hndl_t session, const char* hostname, uint64_t& result) {
  result = 0;
  const char* target = hostname ? hostname : "";
  sdArray10 req;
  req.element_count = 2;
  req._pad = 0;
  req.elements[0].data_type = QV_UINT64;
  req.elements[0]._pad = 0;
  req.elements[0].value.val_uint64 = kExchangeVersion;
  req.elements[1].data_type = QV_UINT64;
  req.elements[1]._pad = 0;
  req.elements[1].value.val_uint64 = ALL_PROTOCOLS;
  lv_class_action_rsp_2_t* rsp = nullptr;
  uint32_t count = 0;
  const int rc = lv_invoke_class_action_bp(session, &rsp, &count, kAuthClass, "getSupportedProtocols",
                                           nullptr, 0, reinterpret_cast<const qv_structured_data_t*>(&req));
  if (rc != 0) t_query_call_rc = rc;
  if (rc != 0 || rsp == nullptr || count == 0) {
    const std::string text = ms_internal::tolvErrorText();
    if (VESK_TRACE_ERRORS()) {
      pTrace->recordf(0, "lv_invoke_class_action_bp() failed with rc == %d", rc);
      pTrace->recordf(0, "TOLV error is [%s", text.c_str());
    }
    clog_rec(ms_internal::auditEnv.load(), __FILE__, __LINE__, "1", 4, 11, vesk_msg_text(11), target,
             text.c_str());
    lv_free_response(rsp);
    return 128;
  }
  if (!notDefined(rsp, count)) {
    const int ret = protocolResult(rsp, count, target, result);
    lv_free_response(rsp);
    return ret;
  }
  lv_free_response(rsp);

  // an older server: whether its class defines the request tells its mask
  if (VESK_TRACE_INFO())
    pTrace->recordf(1, "%s defines no class action getSupportedProtocols, looking for RequestNodeManagement",
                    target);
  bool exists = false;
  const int arc = actionExists(session, kAuthClass, "RequestNodeManagement", exists);
  if (arc != 0) {
    if (VESK_TRACE_ERRORS()) pTrace->recordf(0, "_actionExists() returned %d, aborting operation", arc);
    return 512;
  }
  result = exists ? (SETACL | REQNODEMGMT) : SETACL;
  if (VESK_TRACE_INFO()) pTrace->recordf(1, "supported protocols are 0x%016llx", (unsigned long long)result);
  return 0;
}
