// The peer domain with the primary console: the platform queries isMMLPAR
// and fetchStorageFacilityID (device-tree properties of the stand-in
// machine under QV_ROOT), the status check over the local and peer-domain
// scopes, and the setup asked of the console resources in Hostname order.
// Thread-safety: runs inside a polling step; each call opens its own
// sessions and shares no state.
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
#include "qv_os.h"

namespace {

constexpr const char* kMMLparProp = "/proc/device-tree/zarn,mm-partition";
constexpr const char* kSFIDProp = "/proc/device-tree/zarn,storage-facility-id";
constexpr const char* kCheck = "_CheckPeerDomainStatus";

int leaving(int rc) {
  if (VESK_TRACE_INFO()) pTrace->recordf(1, "%s leaving with rc %d", kCheck, rc);
  return rc;
}

// The value of the attribute named exactly name in a query record, or null.
const lv_attribute_t* attrNamed(const lv_query_rsp_t* r, const char* name) {
  for (uint32_t i = 0; r != nullptr && i < r->lv_attr_count; ++i)
    if (r->lv_attrs[i].lv_at_name && std::strcmp(r->lv_attrs[i].lv_at_name, name) == 0)
      return &r->lv_attrs[i];
  return nullptr;
}

// Dynamic "OpState" of one handle: 0 with state set, 1 call failed, 2 the
// answer carried an error (traced with what).
int opState(lv_sess_hndl_t s, const qv_resource_handle_t* h, const char* what, int& state) {
  lv_query_rsp_t* q = nullptr;
  const char* names[] = {"OpState"};
  if (lv_query_d_handle_bp(s, &q, h, names, 1) != 0) {
    ms_internal::traceTolvError();
    if (VESK_TRACE_ERRORS())
      pTrace->recordf(
          0,
          "in _CheckPeerDomainStatus lv_query_d_handle_bp on ZARN.PeerDomain resource failed with rc "
          "[%d], Aborting _CheckPeerDomainStatus",
          1);
    return 1;
  }
  int rc = 0;
  if (q && q->lv_error.lv_errnum != 0) {
    if (VESK_TRACE_ERRORS()) pTrace->recordf(0, what, q->lv_error.lv_errnum);
    rc = 2;
  } else {
    const lv_attribute_t* a = attrNamed(q, "OpState");
    state = a ? a->lv_at_value.val_int32 : 0;
  }
  lv_free_response(q);
  return rc;
}

}  // namespace

// Both read the device tree's property (the real one with QV_ROOT unset); a
// partition without it is no such partition.
int isMMLPAR() {
  std::string text;
  if (qv_os::readFile(qv_os::rootPath(kMMLparProp), 4096, &text) == 0) return 1;
  if (VESK_TRACE_INFO()) pTrace->recordf(1, "%s called, returning 0 (no)\n", "isMMLPAR");
  return 0;
}

char* fetchStorageFacilityID() {
  std::string text;
  if (qv_os::readFile(qv_os::rootPath(kSFIDProp), 4096, &text) != 0) return nullptr;
  text = text.substr(0, strnlen(text.c_str(), text.size()));  // a device-tree string ends in NUL
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
  return text.empty() ? nullptr : strdup(text.c_str());
}

namespace {

// A session in one scope and the handles of one class in it, with the
// traces of each way it can fail.
struct EnumerateStep {
  lv_session_opts_t scope;
  const char* startFailed;  // %d: the session start's result
  const char* cls;
  const char* callFailed;   // %d: the enumeration's result
  const char* answerError;  // %d: the error of the answer's first record
};

const EnumerateStep kDomainStep = {
    LV_SESSION_OPTS_LOCAL_SCOPE,
    "in _CheckPeerDomainStatus lv_start_session to local failed with rc [%d], Aborting "
    "_CheckPeerDomainStatus",
    "ZARN.PeerDomain",
    "in _CheckPeerDomainStatus lv_enumerate_resources_bp on ZARN.PeerDomain class failed with rc [%d], "
    "Aborting _CheckPeerDomainStatus",
    "in _CheckPeerDomainStatus, while trying to enumerate ZARN.PeerDomain - Enumerate Error [%d]. Aborting "
    "_CheckPeerDomainStatus"};

const EnumerateStep kNodeStep = {
    LV_SESSION_OPTS_SR_SCOPE,
    "in _CheckPeerDomainStatus lv_start_session in SR_SCOPE failed with rc [%d], Aborting "
    "_CheckPeerDomainStatus",
    "ZARN.PeerNode",
    "in _CheckPeerDomainStatus lv_enumerate_resource_bp on ZARN.PeerNode resource failed with rc [%d], "
    "Aborting _CheckPeerDomainStatus",
    "in _CheckPeerDomainStatus, while trying to enumerate ZARN.PeerNode - Enumerate Error [%d]. Aborting "
    "_CheckPeerDomainStatus"};

// Opens the session of the step and enumerates its class. True with *s
// open and *en (maybe null) the caller's; false, traced, with nothing left
// open.
bool openAndEnumerate(const EnumerateStep& step, lv_sess_hndl_t* s, lv_enumerate_rsp_t** en,
                      uint32_t* count) {
  *en = nullptr;
  *count = 0;
  // The node's own daemon, as root: never unauthenticated, whatever another
  // thread's unauthenticated start has set.
  int rc = lv_start_session_mech(nullptr, 0, step.scope, "", s);
  if (rc != 0) {
    ms_internal::traceTolvError();
    if (VESK_TRACE_ERRORS()) pTrace->recordf(0, step.startFailed, rc);
    return false;
  }
  rc = lv_enumerate_resources_bp(*s, en, count, step.cls, nullptr);
  if (rc != 0) {
    ms_internal::traceTolvError();
    if (VESK_TRACE_ERRORS()) pTrace->recordf(0, step.callFailed, rc);
    ms_internal::stopTOLVsession(*s);
    return false;
  }
  if (*en != nullptr && *count > 0 && (*en)[0].lv_error.lv_errnum != 0) {
    if (VESK_TRACE_ERRORS()) pTrace->recordf(0, step.answerError, (*en)[0].lv_error.lv_errnum);
    lv_free_response(*en);
    *en = nullptr;
    ms_internal::stopTOLVsession(*s);
    return false;
  }
  return true;
}

// The peer domain's name must be the storage facility ID: true when it is,
// or when the query gave no record; false (traced) otherwise.
bool domainNameMatches(lv_sess_hndl_t s, const qv_resource_handle_t& domain) {
  lv_query_rsp_t* q = nullptr;
  const char* nameCol[] = {"Name"};
  const int rc = lv_query_p_handle_bp(s, &q, &domain, nameCol, 1);
  if (rc != 0) {
    ms_internal::traceTolvError();
    if (VESK_TRACE_ERRORS())
      pTrace->recordf(
          0,
          "in _CheckPeerDomainStatus lv_query_p_handle_bp on ZARN.PeerDomain resource failed with rc "
          "[%d], Aborting _CheckPeerDomainStatus",
          rc);
    return false;
  }
  if (q == nullptr) return true;
  if (q->lv_error.lv_errnum != 0) {
    if (VESK_TRACE_ERRORS())
      pTrace->recordf(
          0, "in _CheckPeerDomainStatus, while (persistent) querying PD resource handle - Query Error %d",
          q->lv_error.lv_errnum);
    lv_free_response(q);
    return false;
  }
  const lv_attribute_t* a = attrNamed(q, "Name");
  const char* name = a && a->lv_at_dtype == QV_CHAR_PTR ? a->lv_at_value.ptr_char : nullptr;
  if (VESK_TRACE_INFO())
    pTrace->recordf(1, "in _CheckPeerDomainStatus PeerDomain Name is [%s]", name ? name : "");
  char* sfid = fetchStorageFacilityID();
  const bool same = name != nullptr && sfid != nullptr && std::strcmp(name, sfid) == 0;
  if (!same && VESK_TRACE_ERRORS())
    pTrace->recordf(0, "in _CheckPeerDomainStatus PeerDomain Name [%s] and SFID [%s] do not match",
                    name ? name : "", sfid ? sfid : "");
  std::free(sfid);
  lv_free_response(q);
  return same;
}

// The local scope's view: 0 no peer domain, 1 offline, 127 unknown, and
// -1 when it is online (the peer nodes decide then).
int domainStatus() {
  lv_sess_hndl_t s = 0;
  lv_enumerate_rsp_t* en = nullptr;
  uint32_t count = 0;
  if (!openAndEnumerate(kDomainStep, &s, &en, &count)) return 127;
  if (en == nullptr || count == 0 || en[0].lv_rsrc_handle_count == 0) {
    if (VESK_TRACE_INFO()) pTrace->recordf(1, "in _CheckPeerDomainStatus PD status 0 - No PeerDomain");
    lv_free_response(en);
    ms_internal::stopTOLVsession(s);
    return 0;
  }
  const qv_resource_handle_t domain = en[0].lv_rsrc_handles[0];
  lv_free_response(en);
  if (!domainNameMatches(s, domain)) {
    ms_internal::stopTOLVsession(s);
    return 127;
  }
  int domainState = 0;
  const int rc = opState(
      s, &domain, "in _CheckPeerDomainStatus, while (dynamic) querying PD resource handle - Query Error %d",
      domainState);
  ms_internal::stopTOLVsession(s);
  if (rc != 0) return 127;
  if (VESK_TRACE_INFO())
    pTrace->recordf(1, "in _CheckPeerDomainStatus PeerDomain OpState is [%d]", domainState);
  if (domainState != 1) {
    if (VESK_TRACE_INFO()) pTrace->recordf(1, "in _CheckPeerDomainStatus PD status 1 - PeerDomain Offline\n");
    return 1;
  }
  return -1;
}

// The peer-domain scope's view of an online domain: 2, 3, 4 or 127.
int peerNodesStatus() {
  lv_sess_hndl_t s = 0;
  lv_enumerate_rsp_t* en = nullptr;
  uint32_t count = 0;
  if (!openAndEnumerate(kNodeStep, &s, &en, &count)) return 127;
  int states[2] = {0, 0};
  int nodes = 0;
  for (uint32_t r = 0; en != nullptr && r < count && nodes < 2; ++r) {
    for (uint32_t h = 0; h < en[r].lv_rsrc_handle_count; ++h) {
      if (nodes >= 2) {
        if (VESK_TRACE_ERRORS()) pTrace->recordf(0, "Error: more than two PNodes found");
        break;
      }
      if (opState(s, &en[r].lv_rsrc_handles[h],
                  "in _CheckPeerDomainStatus, while querying PN resource handle Query: Error %d",
                  states[nodes]) != 0) {
        lv_free_response(en);
        ms_internal::stopTOLVsession(s);
        return 127;
      }
      if (VESK_TRACE_INFO())
        pTrace->recordf(1, "in _CheckPeerDomainStatus The Opstate of Node[%d]= '%d'", nodes, states[nodes]);
      ++nodes;
    }
  }
  lv_free_response(en);
  ms_internal::stopTOLVsession(s);
  const int online = (nodes > 0 && states[0] == 1) + (nodes > 1 && states[1] == 1);
  if (nodes == 1 && online == 1) {
    if (VESK_TRACE_INFO())
      pTrace->recordf(
          1, "in _CheckPeerDomainStatus PD Status 2 - PeerDomain Online only local node Defined & Online\n");
    return 2;
  }
  if (nodes == 2 && online == 2) {
    if (VESK_TRACE_INFO())
      pTrace->recordf(1, "in _CheckPeerDomainStatus PD Status 4 - PeerDomain Online both nodes Online\n");
    return 4;
  }
  if (nodes == 2 && online == 1) {
    if (VESK_TRACE_INFO())
      pTrace->recordf(1,
                      "in _CheckPeerDomainStatus PD Status 3 - PeerDomain Online both nodes Defined & only "
                      "one node Online\n");
    return 3;
  }
  if (VESK_TRACE_INFO()) pTrace->recordf(1, "in _CheckPeerDomainStatus PD status Unknown (127)");
  return 127;
}

}  // namespace

int ms_poll::checkPeerDomainStatus(ManagementServerRccp* /*rccp*/) {
  if (VESK_TRACE_INFO()) pTrace->recordf(1, "%s entered", kCheck);
  const int domain = domainStatus();
  return leaving(domain >= 0 ? domain : peerNodesStatus());
}

int ms_poll::setupPeerDomain(ManagementServerRccp* rccp) {
  if (VESK_TRACE_INFO()) pTrace->recordf(1, "%s entered", "_SetupPeerDomain");
  if (isMMLPAR() != 1) {
    if (VESK_TRACE_INFO())
      pTrace->recordf(1, "%s leaving. This is not a MM LPAR, so nothing to do - returning 0",
                      "_SetupPeerDomain");
    return 0;
  }
  RcpMap map;
  if (rccp->_getCurrentRCPs(map, "PELK") != 0) {
    if (VESK_TRACE_ERRORS()) {
      pTrace->recordf(0,
                      " an error occured while trying to fetch list of current ManagementServer RCPs with "
                      "ManagerType of %s",
                      "PELK");
      pTrace->recordf(0, "%s leaving with rc=[1]", "_SetupPeerDomain");
    }
    for (auto& e : map) std::free(e.second);
    return 1;
  }
  int calls = 0;
  int result = 1;
  for (auto& e : map) {  // ascending order of Hostname
    ++calls;
    const int rc = invokeSetupPeerDomain(rccp, e.first.c_str(), e.second);
    if (rc == 0) {
      if (VESK_TRACE_INFO())
        pTrace->recordf(1, "%s leaving. _invoke_setupMMPeerDomain(%s) was a success - returning rc of 0",
                        "_SetupPeerDomain", e.first.c_str());
      result = 0;
      break;
    }
    if (VESK_TRACE_INFO())
      pTrace->recordf(1, "_invoke_setupMMPeerDomain(%s) failed with rc of [%d]", e.first.c_str(), rc);
  }
  if (result != 0 && VESK_TRACE_INFO())
    pTrace->recordf(1, "%s leaving. Made %d call(s) to _invoke_setupMMPeerDomain(). Returning rc of 1",
                    "_SetupPeerDomain", calls);
  for (auto& e : map) std::free(e.second);
  return result;
}
