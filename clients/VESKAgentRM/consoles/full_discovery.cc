// ms_poll::fullDiscovery: registers the node with a console
// again after verifyConsole found a change, and on success stores the
// console's answer (or, for the older protocol, what it granted, in the
// row's grant record), the slot string and the storage facility identifier.
// Thread-safety: polling thread only (see verifyConsole).
#include <cstdlib>
#include <cstring>

#include "ManagementServer.h"
#include "ManagementServerDefs.h"
#include "MgmtSvrInfo.h"
#include "VESKAgentRMErrors.h"
#include "grant_ledger.h"
#include "ms_internal.h"
#include "ms_oxel.h"
#include "ms_poll.h"
#include "ms_session.h"
#include "ms_tolv.h"
#include "node_definition.h"
#include "primary_name_cache.h"

int ms_poll::fullDiscovery(ManagementServerRcp& self, MgmtSvrInfo& info, const char* rtas_info,
                           qv_array* names, const char* newLocalName, uint64_t bits,
                           bool requirePrimaryHostnames, int namesFlag, const char* currentSFID,
                           bool& DTOLV_Info_needs_update) {
  ManagementServerRccp* rccp = self.msRccp();
  PRAValue hostname(MS_Hostname), localName(MS_LocalHostname), nodeId(MS_MgmtSvrNodeID);
  self._getAttributeFromRegistry(hostname);
  self._getAttributeFromRegistry(localName);
  self._getAttributeFromRegistry(nodeId);
  const char* localhostname = newLocalName ? newLocalName : localName.rm_value.ptr_char;
  if (newLocalName && VESK_TRACE_INFO())
    pTrace->recordf(1, "using %s from newly generated list for localhost name", newLocalName);

  lv_class_action_rsp_2_t* rsp = nullptr;
  uint32_t rspCount = 0;
  cu_error_t* err = nullptr;
  int rc = 0;
  if (bits & (REQNODEMGMT2 | REQNODEMGMT2_IP)) {
    // the row's grant record follows this registration
    rc = ms_define::defineNode(*rccp, hostname.rm_value.ptr_char, PELK_TYPE, localhostname, names, bits, &rsp,
                               &rspCount, &info, &err, true, currentSFID, nullptr, nullptr,
                               self.getResourceHandle(), true);
  } else if (bits & (SETACL2 | SETACL)) {
    if (newLocalName != nullptr) {
      (void)ms_oxel::oxelUndefine(self, bits);  // the grant of the old names goes first
    } else if (namesFlag == 1) {
      // withdraw the access granted under the old primary name
      lv_sess_hndl_t session = nullptr;
      if (ms_internal::startTOLVsession(info.OXELHostname, &session, LV_SESSION_OPTS_LOCAL_SCOPE) == 0) {
        (void)ms_oxel::callClearACLFor(self, session, info, bits);
        ms_internal::stopTOLVsession(session);
      }
    }
    const std::string primary = rccp->primaryNames().current();
    ms_internal::NodeGrants granted;
    rc = ms_oxel::oxelDefine(*rccp, info, primary.empty() ? nullptr : primary.c_str(),
                             names->element_count > 0 ? names->elements[0].ptr_char : nullptr, names, bits,
                             &granted);
    // the row's record takes in what this grant gave (the console's names
    // may be new), so that its undefine withdraws them
    if (rc == 0)
      (void)rccp->grantLedger()._addToRecord(*self.getResourceHandle(), hostname.rm_value.ptr_char, PELK_TYPE,
                                             granted);
  }
  if (rc != 0 || err != nullptr) {
    if (VESK_TRACE_ERRORS()) pTrace->recordf(0, "DefineNode() or _OXELDefine() returned %d", rc);
    if (err != nullptr) {
      char* msg = nullptr;
      cu_get_errmsg(err, &msg);
      if (VESK_TRACE_ERRORS()) pTrace->recordf(0, "Error from DefineNode was:\n%s", msg ? msg : "");
      cu_rel_errmsg(msg);
      cu_rel_error(err);
    }
    if (requirePrimaryHostnames && namesFlag != 0) {
      if (VESK_TRACE_INFO())
        pTrace->recordf(1,
                        "Since Primary name has changed, we signal to retry again next poll even if all else "
                        "is unchanged");
      self._rejoinRegardless = true;
    }
    lv_free_response(rsp);
    return 1;
  }
  DTOLV_Info_needs_update = true;
  sdArray30 list;
  std::memset(&list, 0, sizeof list);
  unsigned n = 0;
  if (newLocalName) {
    if (VESK_TRACE_INFO())
      pTrace->recordf(1, "adding ConnectivityNames and LocalHostname to SyncData() list");
    list.elements[n].data_type = QV_INT32;
    list.elements[n++].value.val_int32 = MS_ConnectivityNames;
    list.elements[n].data_type = QV_CHAR_PTR_ARRAY;
    list.elements[n++].value.ptr_array = names;
    list.elements[n].data_type = QV_INT32;
    list.elements[n++].value.val_int32 = MS_LocalHostname;
    list.elements[n].data_type = QV_CHAR_PTR;
    list.elements[n++].value.ptr_char = const_cast<char*>(newLocalName);
  }
  if (rsp != nullptr && rspCount > 0 && rsp[0].lv_count > 0 && rsp[0].lv_data && rsp[0].lv_data[0]) {
    const qv_structured_data_t* d = rsp[0].lv_data[0];
    if (d->element_count > 1 && d->elements[1].value.val_uint64 != nodeId.rm_value.val_uint64) {
      if (VESK_TRACE_INFO())
        pTrace->recordf(1, "added MgmtSvrNodeID as [%d][%d] pair to SyncData() list", (int)n, (int)n + 1);
      list.elements[n].data_type = QV_INT32;
      list.elements[n++].value.val_int32 = MS_MgmtSvrNodeID;
      list.elements[n].data_type = QV_UINT64;
      list.elements[n++].value.val_uint64 = d->elements[1].value.val_uint64;
    }
    // the same filter as a define's: the node ID comes from element 1 only
    n = ms_internal::appendReturnedPairs(d, list, n);
  }
  list.element_count = n;
  bool unused = false;
  if (n > 0) self.SyncAttributes(&list, n, true, unused);
  self.setRTASInfo(rtas_info);
  if (VESK_TRACE_INFO()) pTrace->recordf(1, "Setting PELK* attributes from RTAS content now");
  qv_value_t v;
  v.ptr_char = info.OxelName;
  if (v.ptr_char) self._setAttributeInRegistry(MS_PELKName, v);
  v.ptr_char = info.OxelIPAddr;
  if (v.ptr_char) self._setAttributeInRegistry(MS_PELKIPAddr, v);
  v.ptr_char = info.OxelAddIPs;
  if (v.ptr_char) self._setAttributeInRegistry(MS_PELKAddIPs, v);
  self.setSFID(currentSFID);
  self._rejoinRegardless = false;
  lv_free_response(rsp);
  return 0;
}
