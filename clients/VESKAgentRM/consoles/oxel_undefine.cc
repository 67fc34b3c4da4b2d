// The older console protocol, withdrawing side: "clearACL" signed with the
// slot string's shared key (class variant and the resource variant over
// the stored names), the undefine of the console's "ZARN.ManagedNode", and
// oxelUndefine, which removes a console resource's console-side state and
// its trusted key.
// Thread-safety: runs on the calling thread with sessions of its own.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "ManagementServer.h"
#include "ManagementServerDefs.h"
#include "MgmtSvrInfo.h"
#include "SystemInfo.h"
#include "VESKAgentRMErrors.h"
#include "ms_oxel.h"
#include "ms_session.h"
#include "ms_shared.h"
#include "ms_tolv.h"
#include "qv_values.h"

namespace {

const char* firstName(const qv_array* a) {
  return a != nullptr && a->element_count > 0 ? a->elements[0].ptr_char : nullptr;
}

}  // namespace

int ms_oxel::callClearACL(ManagementServerRccp& rccp, lv_sess_hndl_t& session, MgmtSvrInfo& OXELInfo,
                          const char* primary_name, qv_array* primary_name_list,
                          const char* connectivity_name, qv_array* connectivity_name_list,
                          uint64_t supported_protocols) {
  const bool v2 = (supported_protocols & SETACL2) != 0;
  ms_oxel::makeKey(OXELInfo);
  std::string lpar = lparText(rccp.machineFacts()), mtms;
  if (const SystemInfo* facts = rccp.machineFacts()) facts->getMTMS(mtms);
  qv_array* empty = qv_array_new(0);
  sdArray10 sd;
  std::memset(&sd, 0, sizeof sd);
  sd.element_count = 4;
  sd.elements[1].data_type = QV_CHAR_PTR;
  sd.elements[1].value.ptr_char = lpar.data();
  sd.elements[2].data_type = QV_CHAR_PTR;
  sd.elements[2].value.ptr_char = mtms.data();
  sd.elements[3].data_type = QV_CHAR_PTR;
  sd.elements[3].value.ptr_char = const_cast<char*>(connectivity_name ? connectivity_name : "");
  struct Release {
    qv_array* empty;
    sdArray10& sd;
    ~Release() {
      std::free(empty);
      std::free(sd.elements[0].value.ptr_binary);
    }
  } release{empty, sd};
  for (bool second = false;; second = true) {
    int rc = 0;
    const int s = ms_oxel::signInto(sd.elements, 1, 3, OXELInfo, rc);
    if (s == 1) {
      if (VESK_TRACE_ERRORS()) pTrace->recordf(0, "Error signing data. Function returned %d.\n", rc);
      return 2;
    }
    if (s == 2) {
      if (VESK_TRACE_ERRORS()) pTrace->recordf(0, "Error converting sec_buffer_t to qv_binary_ptr.\n");
      return 3;
    }
    if (v2) {
      sd.elements[4].data_type = QV_CHAR_PTR_ARRAY;
      sd.elements[4].value.ptr_array = primary_name_list ? primary_name_list : empty;
      sd.elements[5].data_type = QV_CHAR_PTR_ARRAY;
      sd.elements[5].value.ptr_array = connectivity_name_list ? connectivity_name_list : empty;
      sd.element_count = 6;
    }
    if (VESK_TRACE_INFO()) {
      pTrace->recordf(1, "SD[0] (MessageDigest) =[%p]", static_cast<void*>(sd.elements[0].value.ptr_binary));
      pTrace->recordf(1, "SD[1] (LPARid)   =[%s]", lpar.c_str());
      pTrace->recordf(1, "SD[2] (MTMS)     =[%s]", mtms.c_str());
      pTrace->recordf(1, "SD[3] (Hostname) =[%s]", sd.elements[3].value.ptr_char);
      if (v2) {
        pTrace->recordf(1, "SD[4] (PrimaryNames) =[%p]", static_cast<void*>(sd.elements[4].value.ptr_array));
        pTrace->recordf(1, "SD[5] (ConnectivityNames) =[%p]",
                        static_cast<void*>(sd.elements[5].value.ptr_array));
      }
    }
    lv_class_action_rsp_2_t* r = nullptr;
    uint32_t count = 0;
    rc = lv_invoke_class_action_bp(session, &r, &count, "ZARN.NodeAuthenticate", "clearACL", nullptr, 0,
                                   reinterpret_cast<qv_structured_data_t*>(&sd));
    if (rc != 0) {
      if (VESK_TRACE_ERRORS())
        pTrace->recordf(
            0, "lv_invoke_class_action_bp(ZARN.NodeAuthenticate::clearACL) call failed with code [%d]\n", rc);
      ms_internal::traceTolvError();
      return 4;
    }
    if (r != nullptr && count > 0 && r[0].lv_error.lv_errnum == TOLV_EACCESS) {
      if (VESK_TRACE_ERRORS()) {
        pTrace->recordf(0,
                        "clearACL() action invocation failed due to TOLV permission problems (most likely a "
                        "remote ACL file problem)");
        pTrace->recordf(0, "TOLV message was [%s",
                        r[0].lv_error.lv_error_msg ? r[0].lv_error.lv_error_msg : "");
      }
      lv_free_response(r);
      return 5;
    }
    // an error answer is no acknowledgement either: the grant may still stand
    if (r != nullptr && count > 0 && (r[0].lv_count != 0 || r[0].lv_error.lv_errnum != 0)) {
      if (VESK_TRACE_ERRORS()) {
        pTrace->recordf(
            0, "clearACL() action invocation failed to return proper number of values - returned %d values",
            static_cast<int>(r[0].lv_count));
        pTrace->recordf(0, "clearACL() action invocation returned error message [%s]",
                        r[0].lv_error.lv_error_msg ? r[0].lv_error.lv_error_msg : "");
      }
      lv_free_response(r);
      return 6;
    }
    lv_free_response(r);
    if (v2 || second || primary_name == nullptr ||
        std::strcmp(primary_name, sd.elements[3].value.ptr_char) == 0)
      return 0;
    if (VESK_TRACE_INFO())
      pTrace->recordf(1, "PELK only supports SETACL, invoking again with old primary hostname");
    sd.elements[3].value.ptr_char = const_cast<char*>(primary_name);
  }
}

int ms_oxel::callClearACLFor(ManagementServerRcp& self, lv_sess_hndl_t& session, MgmtSvrInfo& OXELInfo,
                             uint64_t supported_protocols) {
  ManagementServerRccp* rccp = self.msRccp();
  PCAValue primary(MSC_LocalHostPrimaryNames);
  PRAValue conn(MS_ConnectivityNames);
  if (rccp->_getClassAttributeInRegistry(primary) != 0) primary.rm_value.ptr_array = nullptr;
  self._getAttributeFromRegistry(conn);
  const char* p = firstName(primary.rm_value.ptr_array);
  const char* c = firstName(conn.rm_value.ptr_array);
  if (p == nullptr || c == nullptr) {
    // without both names the request would name nobody the console knows
    if (VESK_TRACE_ERRORS()) pTrace->recordf(0, "no stored primary or connectivity name, clearACL not sent");
    return 1;
  }
  return ms_oxel::callClearACL(*rccp, session, OXELInfo, p, primary.rm_value.ptr_array, c,
                               conn.rm_value.ptr_array, supported_protocols);
}

namespace {

// Undefines the console's "ZARN.ManagedNode" named by self's LocalHostname:
// 0 done or none; 1 lookup failed or error answer; 2 refused for
// permission; 3 the call failed.
int undefineManagedNode(ManagementServerRcp& self, lv_sess_hndl_t& session) {
  PRAValue local(MS_LocalHostname);
  self._getAttributeFromRegistry(local);
  qv_resource_handle h{};
  const int found = ms_oxel::getManagedNodesRH(session, local.rm_value.ptr_char, h);
  if (found == 0) return 0;
  if (found == 2) {
    if (VESK_TRACE_ERRORS())
      pTrace->recordf(0, "%s %s", vesk_msg_text(22), ms_internal::tolvErrorText().c_str());
    return 1;
  }
  if (found != 1) return 1;
  void* s = session;
  const int valid = ms_internal::verifyHandle(s, h);
  if (VESK_TRACE_INFO()) pTrace->recordf(1, "_verifyHandle answered %d", valid);
  sdArray10 opt;
  std::memset(&opt, 0, sizeof opt);
  opt.element_count = 1;
  opt.elements[0].data_type = QV_UINT64;
  uint64_t hwid = 0;  // this machine's hardware ID names the managed node
  cu_get_hwid(&hwid);
  opt.elements[0].value.val_uint64 = hwid;
  lv_undefine_rsp_t* rsp = nullptr;
  const int rc = lv_undefine_resource_bp(session, &rsp, &h, reinterpret_cast<qv_structured_data_t*>(&opt));
  if (rc != 0) {
    lv_free_response(rsp);
    ms_internal::traceTolvError();
    return 3;
  }
  if (rsp != nullptr && rsp->lv_error.lv_errnum != 0) {
    if (VESK_TRACE_ERRORS())
      pTrace->recordf(0, "Unable to remove ManagedNode resource on management server. TOLV error is :%s",
                      rsp->lv_error.lv_error_msg ? rsp->lv_error.lv_error_msg : "");
    const int out = rsp->lv_error.lv_errnum == TOLV_EACCESS ? 2 : 1;
    lv_free_response(rsp);
    return out;
  }
  lv_free_response(rsp);
  return 0;
}

}  // namespace

int ms_oxel::oxelUndefine(ManagementServerRcp& self, uint64_t supported_protocols) {
  ManagementServerRccp* rccp = self.msRccp();
  PRAValue host(MS_Hostname), local(MS_LocalHostname), conn(MS_ConnectivityNames);
  PCAValue primary(MSC_LocalHostPrimaryNames);
  self._getAttributeFromRegistry(host);
  self._getAttributeFromRegistry(local);
  self._getAttributeFromRegistry(conn);
  if (rccp->_getClassAttributeInRegistry(primary) != 0) primary.rm_value.ptr_array = nullptr;
  const char* hostname = host.rm_value.ptr_char ? host.rm_value.ptr_char : "";
  if (VESK_TRACE_INFO()) pTrace->recordf(1, "Undefining PELK ManagementServer at [%s]", hostname);
  MgmtSvrInfo info;
  bool haveSecretKey = false;
  if (const std::string slot = self.rtasInfo(); !slot.empty()) {
    haveSecretKey = info.Parse(slot.c_str()) == 0;
    if (!haveSecretKey) clog_rec(rccp->getClogEnv(), __FILE__, __LINE__, "1", 4, 25, vesk_msg_text(25));
  }
  lv_sess_hndl_t session = nullptr;
  if (ms_internal::startTOLVsession(hostname, &session, LV_SESSION_OPTS_LOCAL_SCOPE) != 0) return 3;
  if (undefineManagedNode(self, session) != 0) {
    if (VESK_TRACE_ERRORS())
      pTrace->recordf(0, "Undefine of ManagedNode resource on PELK [%s] failed", hostname);
    ms_internal::stopTOLVsession(session);
    return 4;
  }
  if (haveSecretKey) {
    const int rc = callClearACLFor(self, session, info, supported_protocols);
    if (rc != 0) {
      if (VESK_TRACE_ERRORS()) pTrace->recordf(0, "callClearACL() failed with code %d", rc);
      const int back =
          ms_oxel::oxelDefine(*rccp, info, local.rm_value.ptr_char, firstName(primary.rm_value.ptr_array),
                              conn.rm_value.ptr_array, supported_protocols);
      if (back != 0 && VESK_TRACE_ERRORS()) {
        const std::string stars(54, '*');
        pTrace->recordf(0, "%s", stars.c_str());
        pTrace->recordf(0, "ROLLBACK ERROR : Failed to re-create ManagedNode");
        pTrace->recordf(0, "%s", stars.c_str());
      }
      ms_internal::stopTOLVsession(session);
      return 5;
    }
  } else if (VESK_TRACE_INFO()) {
    pTrace->recordf(1, "We do not have the secret key, so we cannot call _clearACL()");
  }
  (void)sec_delete_host_token(hostname);
  ms_internal::stopTOLVsession(session);
  return 0;
}
