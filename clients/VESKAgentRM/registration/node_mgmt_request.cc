// The node management request: the node's self-description sent to a
// management server's "RequestNodeManagement" action, signed and its answer
// verified at console levels; the partition type learnt from the console.
// Thread-safety: any request thread; _LPAR_TYPE is process-wide and atomic.
#include <cstdlib>
#include <string>

#include "ManagementServer.h"
#include "ManagementServerDefs.h"
#include "SDSigning.h"
#include "SystemInfo.h"
#include "VESKAgentRMErrors.h"
#include "ms_internal.h"
#include "ms_keys.h"
#include "ms_request.h"
#include "ms_session.h"
#include "ms_shared.h"
#include "ms_tolv.h"
#include "qv_values.h"

namespace {

constexpr const char* kFn = "RequestNodeManagement";
constexpr int64_t kConsoleLevel = 512;

thread_local bool t_outcome_unknown = false;  // of this thread's last request

void setElement(sdArray30& sd, unsigned i, qv_data_type_t type, qv_value_t v) {
  sd.elements[i].data_type = type;
  sd.elements[i]._pad = 0;
  sd.elements[i].value = v;
}

// Sets the partition type from a console's mask.
void decidePartitionType(const char* target, uint64_t protocols) {
  if (protocols & REQNODEMGMT2_IP) {
    if (VESK_TRACE_INFO())
      pTrace->recordf(
          1,
          "since the PELK is Yendo code (it supports REQNODEMGMT2_IP), setting _LPAR_TYPE flag to 'QUESH'");
    _LPAR_TYPE.store(1);
    return;
  }
  if (_LPAR_TYPE.load() == 1) {
    if (VESK_TRACE_ERRORS())
      pTrace->recordf(
          0,
          "ERROR!!!! _LPAR_TYPE flag is already set to QUESH, yet the PELK at %s reports that it is not a "
          "Quesh PELK! Now assuming Orlep LPAR",
          target);
  } else if (VESK_TRACE_INFO()) {
    pTrace->recordf(1,
                    "since the PELK is Tamra code (does not support REQNODEMGMT2_IP), setting _LPAR_TYPE "
                    "flag to 'ORLEP'");
  }
  _LPAR_TYPE.store(0);
}

// Maps the error number of the answer to its result and trace text.
int answerErrorTrace(int code) {
  const char* t = nullptr;
  switch (code) {
    case 8:
      t = "NodeAuthenitcate denies access";
      break;
    case 9:
      t = "No such action defined";
      break;
    case 10:
      t = "Resource manager not available";
      break;
    case 11:
      t = "Resource manager terminated on management server";
      break;
    case 13:
      t = "Managment server could not authenticate us";
      break;
    default:
      break;
  }
  if (VESK_TRACE_ERRORS() && t != nullptr) pTrace->recordf(0, "%s", t);
  return code;
}

// The texts and the local public key the request points to; the request's
// caller frees them once the request is done.
struct OwnedParts {
  char* hostText = nullptr;
  char* mtmsText = nullptr;
  char* sfidText = nullptr;
  qv_binary* localKey = nullptr;
};

// Step 3: fills req with the version, the digest slot (digestBin, an empty
// binary until signed), the local host name, the node ID, the MTMS, the
// local public key, the pairs of the system information record (never past
// index 29, and room for the six elements that follow), then the
// connectivity names (ids 1000 and 44) and the storage facility ID (id 45).
void fillRequest(sdArray30& req, const sdArray30& info, int64_t version, qv_binary* digestBin,
                 const OwnedParts& own, uint64_t nodeId, qv_array* connectivity_names) {
  qv_value_t v;
  v.val_uint64 = 0;
  v.val_uint32 = static_cast<uint32_t>(version);
  setElement(req, 0, QV_UINT32, v);
  v.ptr_binary = digestBin;
  setElement(req, 1, QV_BINARY_PTR, v);
  v.ptr_char = own.hostText;
  setElement(req, 2, QV_CHAR_PTR, v);
  v.val_uint64 = nodeId;
  setElement(req, 3, QV_UINT64, v);
  v.ptr_char = own.mtmsText;
  setElement(req, 4, QV_CHAR_PTR, v);
  v.ptr_binary = own.localKey;
  setElement(req, 5, QV_BINARY_PTR, v);
  unsigned n = 6;
  for (unsigned i = 1; i < info.element_count && n < 30 - 6; ++i) req.elements[n++] = info.elements[i];
  auto pair = [&](uint32_t id, qv_data_type_t type, qv_value_t value) {
    qv_value_t idv;
    idv.val_uint64 = 0;
    idv.val_uint32 = id;
    setElement(req, n++, QV_UINT32, idv);
    setElement(req, n++, type, value);
  };
  v.ptr_array = connectivity_names;
  pair(1000, QV_CHAR_PTR_ARRAY, v);
  pair(44, QV_CHAR_PTR_ARRAY, v);
  v.ptr_char = own.sfidText;
  pair(45, QV_CHAR_PTR, v);
  req.element_count = n;
  req._pad = 0;
}

// Step 4, console levels: signs the request's elements 2 to 5 with the
// shared secret key; the signed digest replaces the empty one (freed). 0,
// or the result of the request (traced): 2 no key, 5 signing failed, 4 the
// digest could not be converted.
int signRequest(sdArray30& req, sec_buffer_s* secretKey) {
  if (VESK_TRACE_INFO()) pTrace->recordf(1, "Using secret key to sign data");
  if (secretKey == nullptr) {
    if (VESK_TRACE_ERRORS())
      pTrace->recordf(0, "authentication method indicates use secret key, but secret key is NULL");
    return 2;
  }
  sec_buffer_s digest = {0, nullptr};
  const int src = VESK_COMMON::signSD(&req.elements[2], 4, secretKey, &digest);
  if (src != 0) {
    if (VESK_TRACE_ERRORS()) pTrace->recordf(0, "VESK_COMMON::signSD() failed with rc == %d", src);
    return 5;
  }
  qv_binary* signedBin = nullptr;
  const int brc = VESK_COMMON::sec2binary(&digest, signedBin);
  std::free(digest.value);
  if (brc != 0) {
    if (VESK_TRACE_ERRORS()) pTrace->recordf(0, "VESK_COMMON::sec2binary() failed with rc == %d", brc);
    return 4;
  }
  std::free(req.elements[1].value.ptr_binary);
  req.elements[1].value.ptr_binary = signedBin;
  return 0;
}

// Step 6: the result of the action call (rc, with callError its Tolv error
// text) and of its answer: 0, or the request's result (traced, *pError set
// where the caller gets an error).
int answerResult(int rc, const std::string& callError, const lv_class_action_rsp_2_t* rsp, uint32_t count,
                 const char* target, cu_error_t** pError) {
  if (rc != 0) {
    if (VESK_TRACE_ERRORS()) {
      pTrace->recordf(0, "lv_invoke_class_action_bp() failed with rc == %d", rc);
      pTrace->recordf(0, "TOLV error is [%s", callError.c_str());
    }
    // A call that timed out may still be stored by the server: the user is
    // told it did not answer in time, not a generic failure.
    if (pError)
      *pError = pkg_error(8, rc == LV_ETIMEOUT ? kMsgNoAnswer : kMsgActionFailed, kFn, nullptr, target,
                          callError.c_str());
    return 6;
  }
  const int drc = ms_internal::decodeNodeMgmtAnswer(rsp, count);
  if (drc == 7) {
    if (VESK_TRACE_ERRORS()) pTrace->recordf(0, "No response from NodeAuthenitcate");
    ms_internal::traceTolvError();
    return 7;
  }
  if (drc == 12) {
    if (VESK_TRACE_ERRORS())
      pTrace->recordf(0, "Invalid response from NodeAuthenitcate, response->lv_count==%d",
                      static_cast<int>(rsp->lv_count));
    return 12;
  }
  if (drc != 0) {
    const char* msg = rsp->lv_error.lv_error_msg ? rsp->lv_error.lv_error_msg : "";
    if (VESK_TRACE_ERRORS()) {
      pTrace->recordf(0, "error code from TOLV was %d, message is [%s]", rsp->lv_error.lv_errnum, msg);
      if (drc == 666) pTrace->recordf(0, "Unknown error code of %d", rsp->lv_error.lv_errnum);
    }
    const bool late = rsp->lv_error.lv_errnum == TOLV_ERMTIMEOUT;
    if (pError) *pError = pkg_error(8, late ? kMsgNoAnswer : kMsgActionFailed, kFn, nullptr, target, msg);
    return answerErrorTrace(drc);
  }
  return 0;
}

// Step 7, console levels: checks the signature of the answer (element 0
// over elements 1 and 2) with the shared secret key: 0, or 14 with *pError
// set.
int verifyAnswer(const lv_class_action_rsp_2_t* rsp, sec_buffer_s* secretKey, const char* target,
                 cu_error_t** pError) {
  if (VESK_TRACE_INFO()) pTrace->recordf(1, "verifying the signature of the returned data");
  qv_structured_data_t* sd = rsp->lv_data[0];
  int vrc = 5;
  if (sd->element_count >= 3 && sd->elements[0].data_type == QV_BINARY_PTR) {
    sec_buffer_s digest;
    VESK_COMMON::binary2sec(sd->elements[0].value.ptr_binary, &digest);
    vrc = VESK_COMMON::verifySD(&sd->elements[1], 2, secretKey, &digest);
  }
  if (vrc != 0) {
    if (pError) *pError = pkg_error(21, kMsgUnverified, kFn, nullptr, target);
    if (VESK_TRACE_ERRORS())
      pTrace->recordf(
          0,
          "Failure in verifying returned message from management server %s, rc == %d, possible secret "
          "key problem",
          target, vrc);
    return 14;
  }
  return 0;
}

}  // namespace

namespace ms_internal {

int decodeNodeMgmtAnswer(const lv_class_action_rsp_2_t* rsp, uint32_t count) {
  if (rsp == nullptr || count == 0) return 7;
  switch (rsp->lv_error.lv_errnum) {
    case 0:
      break;
    case TOLV_EACCESS:
      return 8;
    case TOLV_ENOACTION:
      return 9;
    case TOLV_ERMNOTAVAIL:
      return 10;
    case TOLV_ERMTERM:
    case TOLV_ERMTIMEOUT:
      return 11;
    case TOLV_EAUTHFAIL1:
    case TOLV_EAUTHFAIL2:
    case TOLV_EAUTHFAIL3:
      return 13;
    default:
      return 666;
  }
  if (rsp->lv_count != 1 || rsp->lv_data == nullptr || rsp->lv_data[0] == nullptr) return 12;
  return 0;
}

bool nodeMgmtOutcomeUnknown(int callRc, int32_t errnum) {
  if (callRc != 0) return requestFailureMayPass(callRc);
  return errnum == TOLV_ERMTIMEOUT || errnum == TOLV_ERMTERM;
}

bool lastNodeMgmtOutcomeUnknown() { return t_outcome_unknown; }

}  // namespace ms_internal

int find_CA_RESP(const lv_class_action_rsp_2_t* data, uint32_t attribute_id, uint32_t search_start,
                 qv_sd_element_t& result) {
  if (data == nullptr || data->lv_count < 1 || data->lv_data == nullptr || data->lv_data[0] == nullptr)
    return 1;
  const qv_structured_data_t* sd = data->lv_data[0];
  // the value follows its identifier, so a match needs one more element
  for (uint32_t i = search_start; i + 1 < sd->element_count; i += 2) {
    if (sd->elements[i].value.val_uint32 == attribute_id) {
      result = sd->elements[i + 1];
      return 0;
    }
  }
  return 1;
}

int ms_internal::requestNodeManagement(ManagementServerRccp& rccp, const char* management_server_hostname,
                                       int management_server_type, const char* localhostname,
                                       qv_array* connectivity_names, uint64_t supported_protocols,
                                       lv_class_action_rsp_2_t** response, uint32_t* response_count,
                                       sec_buffer_s* secretKey, cu_error_t** pError, lv_sess_hndl_t session,
                                       const char* SFID) {
  const char* target = management_server_hostname ? management_server_hostname : "";
  clog_env_t* env = ms_internal::auditEnv.load();
  t_outcome_unknown = false;
  // ---- 1: the partition type and the protocol level ----
  if (management_server_type == PELK_TYPE) decidePartitionType(target, supported_protocols);
  if ((supported_protocols & (REQNODEMGMT | REQNODEMGMT2)) == 0) {
    if (VESK_TRACE_ERRORS())
      pTrace->recordf(0,
                      "ERROR - %s called when the management server does not have compatable version of "
                      "RequestNodeManagement()",
                      kFn);
    if (pError) *pError = pkg_error(18, kMsgOtherError, kFn, nullptr);
    clog_rec(env, __FILE__, __LINE__, "1", 4, 38, vesk_msg_text(38));
    return 16;
  }
  // ---- 2: the local public key ----
  qv_binary* localKey = nullptr;
  const int krc = ms_keys::getLocalHostPK(localKey);
  if (krc != 0) {
    if (VESK_TRACE_ERRORS()) pTrace->recordf(0, "sec_get_localhost_token() failed with code %d", krc);
    if (pError) *pError = pkg_error(18, kMsgNoLocalKey, kFn, nullptr);
    clog_rec(env, __FILE__, __LINE__, "1", 4, 14, vesk_msg_text(14));
    return 15;
  }

  // ---- 3: the request ----
  const int64_t version = computeProtocolVersion(management_server_type, supported_protocols);
  std::string mtms;
  if (rccp.machineFacts() != nullptr) rccp.machineFacts()->getMTMS(mtms);
  OwnedParts own;
  own.localKey = localKey;
  own.hostText = qv_string_dup(localhostname ? localhostname : "");
  own.mtmsText = qv_string_dup(mtms.c_str());
  own.sfidText = qv_string_dup(SFID ? SFID : "");
  qv_binary* digestBin = static_cast<qv_binary*>(std::calloc(1, QV_BINARY_SIZE(0)));
  sdArray30 info;
  info.element_count = 0;
  ms_internal::getSystemInformation(rccp, info, management_server_type, supported_protocols);
  sdArray30 req;
  fillRequest(req, info, version, digestBin, own, rccp.getNodeID(), connectivity_names);

  auto release = [&]() {
    ms_internal::freeSystemInformation(info);
    std::free(own.hostText);
    std::free(own.mtmsText);
    std::free(own.sfidText);
    std::free(req.elements[1].value.ptr_binary);
    std::free(own.localKey);
  };

  // ---- 4: the signature ----
  if (version >= kConsoleLevel) {
    const int src = signRequest(req, secretKey);
    if (src != 0) {
      release();
      return src;
    }
  }

  // ---- 5: the action call ----
  lv_sess_hndl_t s = session;
  bool ownSession = false;
  if (s == nullptr) {
    if (ms_internal::openUnauthSession(management_server_hostname, &s) != 0) {
      if (VESK_TRACE_ERRORS()) pTrace->recordf(0, "unable to open session to %s", target);
      if (pError) *pError = ms_internal::sessionError(3, kFn, target);
      release();
      return 1;
    }
    ownSession = true;
  }
  if (VESK_TRACE_INFO()) pTrace->recordf(1, "invoking ZARN.NodeAuthenticate::RequestNodeManagement() action");
  lv_class_action_rsp_2_t* rsp = nullptr;
  uint32_t count = 0;
  const int rc = lv_invoke_class_action_bp(s, &rsp, &count, "ZARN.NodeAuthenticate", "RequestNodeManagement",
                                           nullptr, 0, reinterpret_cast<const qv_structured_data_t*>(&req));
  const std::string callError = rc != 0 ? ms_internal::tolvErrorText() : std::string();
  t_outcome_unknown = ms_internal::nodeMgmtOutcomeUnknown(
      rc, rc == 0 && rsp != nullptr && count > 0 ? rsp->lv_error.lv_errnum : 0);
  if (ownSession) ms_internal::stopTOLVsession(s);
  release();
  if (response) *response = rsp;
  if (response_count) *response_count = count;
  if (response == nullptr) lv_free_response(rsp);  // nobody to hand it to

  // ---- 6 and 7: the answer and its signature ----
  const int arc = answerResult(rc, callError, rsp, count, target, pError);
  if (arc != 0) return arc;
  if (version >= kConsoleLevel) {
    const int vrc = verifyAnswer(rsp, secretKey, target, pError);
    if (vrc != 0) return vrc;
  }
  if (VESK_TRACE_INFO()) pTrace->recordf(1, "invoke action was a success");
  return 0;
}
