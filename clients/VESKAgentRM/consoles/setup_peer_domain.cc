// _invoke_setupMMPeerDomain: asks one console resource's console to set the
// peer domain up, signed with the shared key of its stored slot string.
// Thread-safety: runs inside a polling step; its own session, no shared
// state besides the process-wide unauthenticated bracket.
#include <cstdlib>
#include <cstring>
#include <string>

#include "ManagementServer.h"
#include "ManagementServerDefs.h"
#include "MgmtSvrInfo.h"
#include "SDSigning.h"
#include "SystemInfo.h"
#include "VESKAgentRMErrors.h"
#include "ms_poll.h"
#include "ms_session.h"
#include "ms_shared.h"
#include "ms_tolv.h"

namespace {

constexpr const char* kInvoke = "_invoke_setupMMPeerDomain";

int leave(int rc) {
  if (VESK_TRACE_INFO()) pTrace->recordf(1, "%s leaving with rc=%d", kInvoke, rc);
  return rc;
}

// Judges the answer: 0 the console set the domain up, else 1.
int judge(const lv_class_action_rsp_2_t* rsp, uint32_t count, const char* pelk) {
  if (count == 1 && rsp[0].lv_error.lv_errnum == 0 && rsp[0].lv_count >= 1 && rsp[0].lv_data &&
      rsp[0].lv_data[0] && rsp[0].lv_data[0]->element_count >= 1) {
    const int32_t v = rsp[0].lv_data[0]->elements[0].value.val_int32;
    if (VESK_TRACE_INFO())
      pTrace->recordf(1, "  setupMMPeerDomain() on PELK [%s] class action returned rc [%d]", pelk, v);
    if (v == 0) return 0;
    if (v == -1) {
      if (VESK_TRACE_INFO()) pTrace->recordf(1, "  action did not setup peer domain");
    } else if (VESK_TRACE_ERRORS()) {
      pTrace->recordf(0, "  action returned %d - unexpected code.", v);
    }
    return 1;
  }
  if (VESK_TRACE_ERRORS()) {
    pTrace->recordf(
        0, "class_action_response->lv_count == [%d] && class_action_response->lv_error.lv_errnum == [%d]",
        static_cast<int>(count), count > 0 ? rsp[0].lv_error.lv_errnum : 0);
    if (count < 2 && count > 0 && rsp[0].lv_error.lv_errnum != 0)
      pTrace->recordf(0, "  error code from TOLV was %d, message is [%s]", rsp[0].lv_error.lv_errnum,
                      rsp[0].lv_error.lv_error_msg ? rsp[0].lv_error.lv_error_msg : "");
    else if (count >= 2)
      pTrace->recordf(0, "  More responses than expected were returned: response->lv_count==%d",
                      static_cast<int>(count));
  }
  return 1;
}

}  // namespace

int ms_poll::invokeSetupPeerDomain(ManagementServerRccp* rccp, const char* pelk_name,
                                   qv_resource_handle* PELK_rsrc_hndl) {
  if (VESK_TRACE_INFO()) pTrace->recordf(1, "%s(%s) entered", kInvoke, pelk_name ? pelk_name : "");
  auto* rcp = static_cast<ManagementServerRcp*>(rccp->findRcpByHandle(PELK_rsrc_hndl));
  if (rcp == nullptr) {
    if (VESK_TRACE_ERRORS()) {
      pTrace->recordf(0, "  unable to find an RCP object using its handle, leaving");
      pTrace->recordf(0, "%s leaving", kInvoke);
    }
    return leave(1);
  }
  MgmtSvrInfo info;
  info.Parse(rcp->rtasInfo().c_str());  // the result is not examined: the key decides

  std::string mtms;
  if (rccp->machineFacts()) rccp->machineFacts()->getMTMS(mtms);
  sdArray10 sd;
  std::memset(&sd, 0, sizeof sd);
  sd.element_count = 3;
  sd.elements[1].data_type = QV_CHAR_PTR;
  sd.elements[1].value.ptr_char = mtms.data();
  sd.elements[2].data_type = QV_UINT64;
  sd.elements[2].value.val_uint64 = rccp->getNodeID();
  if (VESK_TRACE_INFO()) {
    pTrace->recordf(1, "  [%d] (MTMS) is QV_CHAR_PTR, [%s]", 1, mtms.c_str());
    pTrace->recordf(1, "  [%d] (NodeID) is QV_UINT64, 0x%llx", 2,
                    static_cast<unsigned long long>(rccp->getNodeID()));
  }
  sec_buffer_s digest = {0, nullptr};
  int rc = VESK_COMMON::signSD(&sd.elements[1], 2, &info.Key, &digest);
  if (rc != 0) {
    if (VESK_TRACE_ERRORS()) pTrace->recordf(0, "  VESK_COMMON::signSD() failed with rc == %d, leaving", rc);
    return leave(1);
  }
  qv_binary* bin = nullptr;
  rc = VESK_COMMON::sec2binary(&digest, bin);
  std::free(digest.value);
  if (rc != 0) {
    if (VESK_TRACE_ERRORS())
      pTrace->recordf(0, "  VESK_COMMON::sec2binary() failed with rc == %d, leaving", rc);
    return leave(1);
  }
  sd.elements[0].data_type = QV_BINARY_PTR;
  sd.elements[0].value.ptr_binary = bin;

  PRAValue host(MS_Hostname);
  rcp->_getAttributeFromRegistry(host);
  const char* target = host.rm_value.ptr_char ? host.rm_value.ptr_char : "";
  lv_sess_hndl_t session = 0;
  ms_internal::setUNAUTHmode();
  rc = ms_internal::startTOLVsession(target, &session, LV_SESSION_OPTS_LOCAL_SCOPE);
  ms_internal::clearUNAUTHmode();
  if (rc != 0) {
    std::free(bin);
    if (VESK_TRACE_ERRORS()) pTrace->recordf(0, "  unable to open session to %s, leaving", target);
    return leave(1);
  }
  if (VESK_TRACE_INFO())
    pTrace->recordf(1, "  invoking ZARN.NodeAuthenticate::setupMMPeerDomain class action on [%s]", target);
  lv_class_action_rsp_2_t* rsp = nullptr;
  uint32_t count = 0;
  rc = lv_invoke_class_action_bp(session, &rsp, &count, "ZARN.NodeAuthenticate", "setupMMPeerDomain", nullptr,
                                 0, reinterpret_cast<qv_structured_data_t*>(&sd));
  std::free(bin);
  ms_internal::stopTOLVsession(session);
  int result = 1;
  if (rc != 0 || rsp == nullptr) {
    if (VESK_TRACE_ERRORS()) pTrace->recordf(0, "  lv_invoke_class_action_bp() failed with rc == %d", rc);
    ms_internal::traceTolvError();
  } else {
    result = judge(rsp, count, target);
  }
  lv_free_response(rsp);
  return leave(result);
}
