// The older console protocol, granting side: "setACL" signed with the slot
// string's shared key, the check of the console's signed answer, the
// console's "ZARN.ManagedNode" for this node, and oxelDefine with its
// fixed rollback order (local ACL entries, the console's grant, its key)
// and the record of what it granted.
// Thread-safety: runs on the calling thread with sessions of its own; the
// unauthenticated bracket is process-wide and counted; ACL file edits are
// serialised by updateACLFileEntries.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "ManagementServer.h"
#include "ManagementServerDefs.h"
#include "MgmtSvrInfo.h"
#include "SDSigning.h"
#include "SystemInfo.h"
#include "VESKAgentRMErrors.h"
#include "cu_name.h"
#include "grant_ledger.h"
#include "ms_access.h"
#include "ms_internal.h"
#include "ms_keys.h"
#include "ms_oxel.h"
#include "ms_session.h"
#include "ms_shared.h"
#include "ms_tolv.h"
#include "primary_name_cache.h"
#include "qv_retry.h"
#include "qv_values.h"
#include "strent.h"

namespace {

// The result of this thread's last setACL call when it failed (0 when it
// did not): whether a new session may get through (the one the call went
// on broke or got no answer in time).
thread_local int t_call_rc = 0;

}  // namespace

namespace ms_oxel {

void makeKey(MgmtSvrInfo& info) {
  if (info.Key.value != nullptr) {
    volatile char* v = static_cast<volatile char*>(info.Key.value);
    for (int i = 0; i < info.Key.length; ++i) v[i] = 0;
  }
  delete[] static_cast<unsigned char*>(info.Key.value);
  info.Key.value = VESK_COMMON::SecBufferConvert::convertASCIIToKey(info.SecretKey);
  info.Key.length = static_cast<int32_t>(std::strlen(info.SecretKey) / 2);
}

std::string lparText(const SystemInfo* sys) {
  unsigned long id = 0;
  if (sys == nullptr || sys->getLPARId(id) != 0) id = 0;
  char buf[32];
  std::snprintf(buf, sizeof buf, "%03d", static_cast<int>(id));
  return buf;
}

int signInto(qv_sd_element_t* elements, int first, int count, MgmtSvrInfo& info, int& rc) {
  sec_buffer_s digest = {0, nullptr};
  rc = VESK_COMMON::signSD(&elements[first], count, &info.Key, &digest);
  if (rc != 0) return 1;
  qv_binary* bin = nullptr;
  rc = VESK_COMMON::sec2binary(&digest, bin);
  std::free(digest.value);
  if (rc != 0) return 2;
  std::free(elements[0].value.ptr_binary);
  elements[0].data_type = QV_BINARY_PTR;
  elements[0].value.ptr_binary = bin;
  return 0;
}

Granted::Granted(const qv_array* primary, const qv_array* connectivity, const char* slotHost) {
  if (primary == nullptr) {
    aclNames.emplace_back(slotHost);
    keyNames.emplace_back(slotHost);
    return;
  }
  for (uint32_t i = 0; i < primary->element_count; ++i) aclNames.emplace_back(primary->elements[i].ptr_char);
  keyNames = aclNames;
  for (uint32_t i = 0; connectivity && i < connectivity->element_count; ++i)
    keyNames.emplace_back(connectivity->elements[i].ptr_char);
}

int Granted::updateAcl(int operation, const strent* stanzas) const {
  qv_array* a = qv_array_new(static_cast<uint32_t>(aclNames.size()));
  if (a == nullptr) return 1;
  for (size_t i = 0; i < aclNames.size(); ++i)
    a->elements[i].ptr_char = const_cast<char*>(aclNames[i].c_str());
  const int rc = ms_access::updateACLFileEntries(a, operation, stanzas, nullptr);
  std::free(a);
  return rc;
}

void Granted::deleteKeys() const {
  for (const auto& n : keyNames) (void)sec_delete_host_token(n.c_str());
}

ms_internal::NodeGrants Granted::record() const {
  ms_internal::NodeGrants g;
  g.acl = aclNames;
  g.keys = keyNames;
  return g;
}

}  // namespace ms_oxel

namespace {

// Releases a copy of the primary names (the array and each name).
void freeNames(qv_array* names) {
  qv_value_t v;
  v.ptr_array = names;
  qv_value_free(QV_CHAR_PTR_ARRAY, &v);
}

constexpr const char* kAuthClass = "ZARN.NodeAuthenticate";

strent* consoleStanzas() {
  strent* s = createstrent("ZARN.ManagementServer");
  addstrtolst(s, createstrent("DEFAULT"));
  return s;
}

// Every name of a list from the console must be safe before it reaches the
// trusted-host store or the ACL file.
bool namesSafe(const qv_array* a) {
  if (a == nullptr) return false;
  for (uint32_t i = 0; i < a->element_count; ++i)
    if (!cuNameIsSafe(a->elements[i].ptr_char, 255)) {
      if (VESK_TRACE_ERRORS())
        pTrace->recordf(0, "refusing an unsafe name at position %u from the console", i);
      return false;
    }
  return true;
}

// "setacl2() did not return ..." checks of one name list of the answer.
int answerNames(const lv_class_action_rsp_2_t* rsp, uint32_t id, const char* what, qv_array*& out) {
  qv_sd_element_t e;
  if (find_CA_RESP(rsp, id, 2, e) != 0) {
    if (VESK_TRACE_ERRORS()) pTrace->recordf(0, "setacl2() did not return a list of %s", what);
    return 4;
  }
  if (e.data_type != QV_CHAR_PTR_ARRAY) {
    if (VESK_TRACE_ERRORS())
      pTrace->recordf(0, "setacl2() did not return a correct data type for the list of %s. Type is %d", what,
                      static_cast<int>(e.data_type));
    return 4;
  }
  out = e.value.ptr_array;
  return namesSafe(out) ? 0 : 4;
}

}  // namespace

int ms_oxel::validateSetACLResponse(const qv_structured_data_t* data, MgmtSvrInfo& OXELinfo) {
  if (data == nullptr || data->element_count < 2) {
    if (VESK_TRACE_ERRORS()) pTrace->recordf(0, "**** Wrong type for PELKPublicKey, type is %d", 0);
    return 1;
  }
  if (data->elements[0].data_type != QV_BINARY_PTR) {
    if (VESK_TRACE_ERRORS())
      pTrace->recordf(0, "**** Wrong type for PELKPublicKey, type is %d", (int)data->elements[0].data_type);
    return 1;
  }
  if (data->elements[1].data_type != QV_BINARY_PTR) {
    if (VESK_TRACE_ERRORS())
      pTrace->recordf(0, "**** Wrong type for MessageDigest, type is %d", (int)data->elements[1].data_type);
    return 1;
  }
  ms_oxel::makeKey(OXELinfo);
  if (OXELinfo.Key.value == nullptr) {
    if (VESK_TRACE_ERRORS())
      pTrace->recordf(0, "**** Error in converting PELKSecretKey from ASCII to binary");
    return 1;
  }
  sec_buffer_s digest = {0, nullptr};
  VESK_COMMON::binary2sec(data->elements[1].value.ptr_binary, &digest);
  const int rc = VESK_COMMON::verifySD(&data->elements[0], 1, &OXELinfo.Key, &digest);
  if (rc != 0) {
    if (VESK_TRACE_ERRORS()) pTrace->recordf(0, "**** Error from VESK_COMMON::verifySD() of [%d]", rc);
    return 1;
  }
  return 0;
}

int ms_oxel::callSetACL(ManagementServerRccp& rccp, lv_sess_hndl_t& session,
                        lv_class_action_rsp_2_t** response, uint32_t* response_count, MgmtSvrInfo& OXELinfo,
                        const char* primary_name, const char* connectivity_name,
                        qv_array* connectivity_name_list, uint64_t supported_protocols) {
  qv_binary* pk = nullptr;
  const int pkrc = ms_keys::getLocalHostPK(pk);
  if (pkrc != 0) {
    if (VESK_TRACE_ERRORS()) pTrace->recordf(0, "%s %d", vesk_msg_text(14), pkrc);
    return 4;
  }
  const bool v2 = (supported_protocols & SETACL2) != 0;
  std::string lpar = lparText(rccp.machineFacts()), mtms;
  if (const SystemInfo* facts = rccp.machineFacts()) facts->getMTMS(mtms);
  qv_array* empty = qv_array_new(0);
  // a copy: the cache may be refreshed by another thread meanwhile
  qv_array* ownNames = rccp.primaryNames().copy();
  sdArray10 sd;
  std::memset(&sd, 0, sizeof sd);
  sd.element_count = v2 ? 7 : 5;
  sd.elements[1].data_type = QV_CHAR_PTR;
  sd.elements[1].value.ptr_char = lpar.data();
  sd.elements[2].data_type = QV_CHAR_PTR;
  sd.elements[2].value.ptr_char = mtms.data();
  sd.elements[3].data_type = QV_BINARY_PTR;
  sd.elements[3].value.ptr_binary = pk;
  sd.elements[4].data_type = QV_CHAR_PTR;
  sd.elements[4].value.ptr_char = const_cast<char*>(primary_name);
  sd.elements[5].data_type = QV_CHAR_PTR_ARRAY;
  sd.elements[5].value.ptr_array = ownNames ? ownNames : empty;
  sd.elements[6].data_type = QV_CHAR_PTR_ARRAY;
  sd.elements[6].value.ptr_array = connectivity_name_list ? connectivity_name_list : empty;
  ms_oxel::makeKey(OXELinfo);
  struct Release {
    qv_binary* pk;
    qv_array* empty;
    qv_array* ownNames;
    sdArray10& sd;
    ~Release() {
      std::free(pk);
      std::free(empty);
      freeNames(ownNames);
      std::free(sd.elements[0].value.ptr_binary);
    }
  } release{pk, empty, ownNames, sd};

  for (bool second = false;; second = true) {
    if (VESK_TRACE_INFO()) {
      pTrace->recordf(1, "SD[1] (LPARid)   =[%s]", lpar.c_str());
      pTrace->recordf(1, "SD[2] (MTMS)     =[%s]", mtms.c_str());
      pTrace->recordf(1, "SD[4] (Hostname) =[%s]", sd.elements[4].value.ptr_char);
    }
    int rc = 0;
    const int s = ms_oxel::signInto(sd.elements, 1, 4, OXELinfo, rc);
    if (s == 1) {
      if (VESK_TRACE_ERRORS()) pTrace->recordf(0, "Error signing data. Function returned %d.\n", rc);
      return 3;
    }
    if (s == 2) {
      if (VESK_TRACE_ERRORS()) pTrace->recordf(0, "Error converting sec_buffer_t to qv_binary_ptr.\n");
      return 2;
    }
    if (VESK_TRACE_INFO()) pTrace->recordf(1, "invoking setACL() on the PELK");
    rc = lv_invoke_class_action_bp(session, response, response_count, kAuthClass, "setACL", nullptr, 0,
                                   reinterpret_cast<qv_structured_data_t*>(&sd));
    if (rc != 0) {
      t_call_rc = rc;
      if (VESK_TRACE_ERRORS())
        pTrace->recordf(
            0, "lv_invoke_class_action_bp(ZARN.NodeAuthenticate::setACL) call failed with code [%d]\n", rc);
      ms_internal::traceTolvError();
      return 5;
    }
    lv_class_action_rsp_2_t* r = *response;
    if (r != nullptr && *response_count > 0 && r[0].lv_error.lv_errnum == TOLV_EACCESS) {
      if (VESK_TRACE_ERRORS()) {
        pTrace->recordf(0,
                        "setACL() action invocation failed due to TOLV permission problems (most likely a "
                        "remote ACL file problem)");
        pTrace->recordf(0, "TOLV message was [%s",
                        r[0].lv_error.lv_error_msg ? r[0].lv_error.lv_error_msg : "");
      }
      lv_free_response(r);
      *response = nullptr;
      return 6;
    }
    if (r == nullptr || *response_count != 1 || r[0].lv_count != 1) {
      const int n = (r != nullptr && *response_count > 0) ? static_cast<int>(r[0].lv_count) : 0;
      if (VESK_TRACE_ERRORS()) {
        pTrace->recordf(
            0, "setACL() action invocation failed to return proper number of values - returned %d values", n);
        pTrace->recordf(0, "setACL() action invocation returned error message [%s]",
                        (r != nullptr && *response_count > 0 && r[0].lv_error.lv_error_msg)
                            ? r[0].lv_error.lv_error_msg
                            : "");
      }
      lv_free_response(r);
      *response = nullptr;
      return 7;
    }
    if (v2 || second || std::strcmp(connectivity_name, sd.elements[4].value.ptr_char) == 0) return 0;
    if (VESK_TRACE_INFO())
      pTrace->recordf(1, "PELK only supports SETACL, invoking again with hostname set to [%s]",
                      connectivity_name);
    lv_free_response(r);
    *response = nullptr;
    sd.elements[4].value.ptr_char = const_cast<char*>(connectivity_name);
  }
}

int ms_oxel::getManagedNodesRH(lv_sess_hndl_t& session, const char* localhostname, qv_resource_handle& hndl) {
  char select[300];
  std::snprintf(select, sizeof select, "Hostname == \"%.255s\"", localhostname ? localhostname : "");
  if (VESK_TRACE_INFO())
    pTrace->recordf(1, "Querying for class ZARN.ManagedNode with select string [%s]", select);
  lv_query_rsp_t* q = nullptr;
  uint32_t count = 0;
  const char* cols[] = {"ResourceHandle"};
  const int rc = lv_query_p_select_bp(session, &q, &count, "ZARN.ManagedNode", select, cols, 1);
  int result = -1;
  if (rc != 0) {
    ms_internal::traceTolvError();
    if (VESK_TRACE_ERRORS()) pTrace->recordf(0, ", returning -1, query failed\n");
  } else if (count == 0 || q == nullptr) {
    if (VESK_TRACE_INFO()) pTrace->recordf(1, ", returning 0, no resources found\n");
    result = 0;
  } else if (count == 1) {
    const int32_t e = q[0].lv_error.lv_errnum;
    if (e == 0) {
      hndl = q[0].lv_rsrc_hndl;
      for (uint32_t i = 0; i < q[0].lv_attr_count; ++i)
        if (q[0].lv_attrs[i].lv_at_dtype == QV_RSRC_HANDLE_PTR &&
            q[0].lv_attrs[i].lv_at_value.ptr_rsrc_handle)
          hndl = *q[0].lv_attrs[i].lv_at_value.ptr_rsrc_handle;
      void* s = session;
      const int valid = ms_internal::verifyHandle(s, hndl);
      if (VESK_TRACE_INFO()) pTrace->recordf(1, "_verifyHandle answered %d", valid);
      if (VESK_TRACE_INFO()) pTrace->recordf(1, ", returning 1, a resource was found\n");
      result = 1;
    } else if (e == TOLV_ENOTFOUND) {
      if (VESK_TRACE_INFO()) pTrace->recordf(1, ", returning 0, no resource was found\n");
      result = 0;
    } else if (e == TOLV_EACCESS) {
      ms_internal::traceTolvError();
      if (VESK_TRACE_ERRORS()) pTrace->recordf(0, ", returning 2, ACL file permission denied\n");
      result = 2;
    } else if (VESK_TRACE_ERRORS()) {
      pTrace->recordf(0, "Returning -1, query failed, lv_error_msg=%s\n",
                      q[0].lv_error.lv_error_msg ? q[0].lv_error.lv_error_msg : "");
      pTrace->recordf(0, "errnum %d (0x%x / 0x%x)", e, (e >> 16) & 0xffff, e & 0xffff);
    }
  } else if (count == 2 && q[0].lv_error.lv_errnum == TOLV_EACCESS &&
             q[1].lv_error.lv_errnum == TOLV_ENOSELECTDONE) {
    if (VESK_TRACE_ERRORS())
      pTrace->recordf(0, "errnums 'TOLV_EACCESS&TOLV_ENOSELECTDONE' - permission denied\n");
    result = -2;
  } else if (VESK_TRACE_ERRORS()) {
    pTrace->recordf(0, "query returned more than 1 resource, response_count==%d\n", static_cast<int>(count));
    pTrace->recordf(0, "List of responses:");
    for (uint32_t i = 0; i < count; ++i)
      pTrace->recordf(0, "Resource %d: errnum=%d, errmsg=%s\n", static_cast<int>(i), q[i].lv_error.lv_errnum,
                      q[i].lv_error.lv_error_msg ? q[i].lv_error.lv_error_msg : "");
  }
  lv_free_response(q);
  return result;
}

int ms_oxel::createManagedNode(ManagementServerRccp& rccp, lv_sess_hndl_t& session, MgmtSvrInfo& /*info*/,
                               const char* connectivity_hostname) {
  qv_resource_handle h{};
  const int found = getManagedNodesRH(session, connectivity_hostname, h);
  if (found == 1) return 0;
  if (found == 2) return 2;
  if (found != 0) {
    if (VESK_TRACE_ERRORS())
      pTrace->recordf(
          0,
          "unable to query for any preexisting ManagedNode resources on the PELK, _getManagedNodesRH() "
          "return %d",
          found);
    ms_internal::traceTolvError();
    return 3;
  }
  std::string lpar = lparText(rccp.machineFacts()), model, serial;
  if (const SystemInfo* facts = rccp.machineFacts()) {
    facts->getMachineModel(model);
    facts->getSerialNumber(serial);
  }
  lv_attribute_t attrs[4];
  std::memset(attrs, 0, sizeof attrs);
  const char* names[4] = {"Hostname", "LParID", "HWModel", "HWSerialNum"};
  char* values[4] = {const_cast<char*>(connectivity_hostname), lpar.data(), model.data(), serial.data()};
  for (int i = 0; i < 4; ++i) {
    attrs[i].lv_at_name = const_cast<char*>(names[i]);
    attrs[i].lv_at_dtype = QV_CHAR_PTR;
    attrs[i].lv_at_value.ptr_char = values[i];
  }
  if (VESK_TRACE_INFO()) pTrace->recordf(1, "calling lv_define_resource_bp()");
  lv_define_rsp_t* rsp = nullptr;
  const int rc = lv_define_resource_bp(session, &rsp, "ZARN.ManagedNode", attrs, 4, nullptr);
  int result = 0;
  if (rc != 0) {
    if (rsp != nullptr) {
      if (VESK_TRACE_ERRORS())
        pTrace->recordf(0, "lv_define_resource_bp() failed, TOLV error is [%s]",
                        rsp->lv_error.lv_error_msg ? rsp->lv_error.lv_error_msg : "");
    } else if (VESK_TRACE_ERRORS()) {
      pTrace->recordf(0, "lv_define_resource_bp() failed with code [%d]", rc);
    }
    result = 1;
  } else if (rsp == nullptr) {
    if (VESK_TRACE_ERRORS()) {
      pTrace->recordf(0, "Unexpected response value from lv_define_resource_bp()");
      pTrace->recordf(0, "lv_define_resource_bp() failed, rc = [%d], but no response object", rc);
    }
    result = 3;
  } else if (rsp->lv_error.lv_errnum != 0) {
    if (VESK_TRACE_ERRORS())
      pTrace->recordf(0, "lv_define_resource_bp() failed, TOLV error is [%s]",
                      rsp->lv_error.lv_error_msg ? rsp->lv_error.lv_error_msg : "");
    result = rsp->lv_error.lv_errnum == TOLV_EACCESS ? 2 : 3;
  }
  lv_free_response(rsp);
  return result;
}

namespace {

// The local grants of a failed define go as every other failed define's
// do: only what no other row (nor another define in progress) holds.
void withdrawLocal(ManagementServerRccp& rccp, const ms_internal::NodeGrants& intent,
                   const qv_resource_handle* journal, const char* host) {
  if (VESK_TRACE_INFO())
    pTrace->recordf(1, "Rollback: removing the ACL entries and keys of %s that nobody else holds", host);
  GrantLedger& ledger = rccp.grantLedger();
  qv::MutexLock owned(ledger._grantsMutex);
  ledger._withdrawUnheld(intent, journal, true);
}

// setACL on an unauthenticated session of its own: callSetACL's result (0
// with *rsp the answer, which the caller releases on every result), or
// kNoGrantSession when no session opened. The console keeps one grant per
// host name, so a setACL whose connection broke or went unanswered is sent
// again on a new session, with the retry policy, within the budget.
constexpr int kNoGrantSession = -1;
int grantOnConsole(ManagementServerRccp& rccp, MgmtSvrInfo& info, const char* primary_hostname,
                   const char* connectivity_name, qv_array* connectivity_name_list,
                   uint64_t supported_protocols, lv_class_action_rsp_2_t** rsp, uint32_t* count) {
  qv_os::Retrier retrier(qv_os::backoffPolicy(ms_internal::retryMicrosLeft()));
  for (;;) {
    lv_sess_hndl_t session = nullptr;
    if (ms_internal::openUnauthSession(info.OXELHostname, &session) != 0) return kNoGrantSession;
    t_call_rc = 0;
    const int src = ms_oxel::callSetACL(rccp, session, rsp, count, info, primary_hostname, connectivity_name,
                                        connectivity_name_list, supported_protocols);
    ms_internal::stopTOLVsession(session);
    if (src != 5 || !ms_internal::requestFailureMayPass(t_call_rc) || !retrier.waitBeforeNext()) return src;
    lv_free_response(*rsp);
    *rsp = nullptr;
    *count = 0;
    if (VESK_TRACE_INFO())
      pTrace->recordf(1, "setACL to %s failed on the way (code %d); sending it again (try %d)",
                      info.OXELHostname, t_call_rc, retrier.tries());
  }
}

// The console's managed node for this node, on an authenticated session: 0,
// 6 when no session opened, 7 when every try failed.
int managedNodeOnConsole(ManagementServerRccp& rccp, MgmtSvrInfo& info, const char* connectivity_name) {
  lv_sess_hndl_t auth = nullptr;
  if (ms_internal::startTOLVsession(info.OXELHostname, &auth, LV_SESSION_OPTS_LOCAL_SCOPE) != 0) {
    if (VESK_TRACE_ERRORS())
      pTrace->recordf(0, "Unable to start authenticated session to Management server - rolling back");
    return 6;
  }
  const bool made =
      qv_os::retry(qv_os::fixedPolicy(ms_oxel::kManagedNodeTries, ms_oxel::kManagedNodePauseMicros), [&] {
        return ms_oxel::createManagedNode(rccp, auth, info, connectivity_name) == 0 ? qv_os::Attempt::Done
                                                                                    : qv_os::Attempt::Again;
      }) == qv_os::Attempt::Done;
  ms_internal::stopTOLVsession(auth);
  if (made) return 0;
  if (VESK_TRACE_ERRORS())
    pTrace->recordf(0, "after %d tries, unable to define ManagedNode on Management Server, aborting",
                    ms_oxel::kManagedNodeTries);
  return 7;
}

}  // namespace

int ms_oxel::oxelDefine(ManagementServerRccp& rccp, MgmtSvrInfo& info, const char* primary_hostname,
                        const char* connectivity_name, qv_array* connectivity_name_list,
                        uint64_t supported_protocols, ms_internal::NodeGrants* granted_out,
                        const qv_resource_handle* journal) {
  if (primary_hostname == nullptr || connectivity_name == nullptr || connectivity_name_list == nullptr) {
    if (VESK_TRACE_ERRORS())
      pTrace->recordf(
          0, "Missing parameter:primary_hostname=[%s],connectivity_name=[%s],connectivity_name_list=[%s]",
          primary_hostname ? primary_hostname : "<null>", connectivity_name ? connectivity_name : "<null>",
          connectivity_name_list ? "<ptr is NOT null>" : "<ptr IS null>");
    return 9;
  }
  const bool v2 = (supported_protocols & SETACL2) != 0;
  lv_class_action_rsp_2_t* rsp = nullptr;
  uint32_t count = 0;
  const int src = grantOnConsole(rccp, info, primary_hostname, connectivity_name, connectivity_name_list,
                                 supported_protocols, &rsp, &count);
  if (src == kNoGrantSession) return 2;
  if (src != 0) {
    lv_free_response(rsp);
    return 3;
  }
  if (validateSetACLResponse(rsp[0].lv_data ? rsp[0].lv_data[0] : nullptr, info) != 0) {
    lv_free_response(rsp);
    return 4;
  }
  qv_array* names = nullptr;
  qv_array* cnames = nullptr;
  if (v2 && (answerNames(rsp, 9, "PrimaryNames", names) != 0 ||
             answerNames(rsp, 1000, "ConnectivityNames", cnames) != 0)) {
    lv_free_response(rsp);
    return 4;
  }
  const qv_sd_element_t& consoleKey = rsp[0].lv_data[0]->elements[0];
  // What is granted is what a rollback withdraws and what the row records:
  // with SETACL2 the console's own names, else its slot host name.
  ms_oxel::Granted granted(v2 ? names : nullptr, v2 ? cnames : nullptr, info.OXELHostname);
  const ms_internal::NodeGrants intent = granted.record();
  strent* stanzas = consoleStanzas();
  int result = 0;
  bool aclWritten = false;
  {
    // The grants become durable intent before the first of them (a kill
    // part way is taken back at start-up), and no withdrawal of another
    // server runs between the journal entry and the grants.
    GrantLedger& ledger = rccp.grantLedger();
    qv::MutexLock owned(ledger._grantsMutex);
    // a name another server holds with another key is not taken over
    if (cu_error_t* conflict =
            ledger._keyConflict(info.OXELHostname, intent.keys, consoleKey.value.ptr_binary, journal)) {
      cu_rel_error(conflict);
      lv_free_response(rsp);
      freestrlst(stanzas);
      return 5;
    }
    if (journal != nullptr && ledger._journalDefine(*journal, info.OXELHostname, PELK_TYPE, intent) != 0) {
      lv_free_response(rsp);
      freestrlst(stanzas);
      return 10;
    }
    int stored = 0;
    if (v2) {
      stored = ms_keys::storePublicKey(names, const_cast<qv_sd_element_t&>(consoleKey));
      stored |= ms_keys::storePublicKey(cnames, const_cast<qv_sd_element_t&>(consoleKey));
    } else {
      stored = ms_keys::storePublicKey(info.OXELHostname, const_cast<qv_sd_element_t&>(consoleKey));
    }
    lv_free_response(rsp);
    if (stored != 0) {
      if (VESK_TRACE_ERRORS()) pTrace->recordf(0, "Unable to store public key, aborting");
      freestrlst(stanzas);
      return 5;
    }
    aclWritten = granted.updateAcl(0, stanzas) == 0;
  }
  if (!aclWritten) {
    if (VESK_TRACE_ERRORS()) pTrace->recordf(0, "error in updating ACL file - aborting");
    result = 8;
  } else {
    result = managedNodeOnConsole(rccp, info, connectivity_name);
    if (result == 0) {
      freestrlst(stanzas);
      if (granted_out != nullptr) *granted_out = intent;
      return 0;
    }
  }
  freestrlst(stanzas);

  if (VESK_TRACE_INFO()) pTrace->recordf(1, "Rollback: undoing Effects of callSetACL() call");
  lv_sess_hndl_t back = nullptr;
  if (ms_internal::openUnauthSession(info.OXELHostname, &back) != 0) {
    if (VESK_TRACE_ERRORS()) pTrace->recordf(0, "Rollback: unable to connect to PELK to rollback changes!");
    // the console's key is this node's own trust: withdrawn even when the
    // console cannot be told, or it would stay trusted with no resource
    withdrawLocal(rccp, intent, journal, info.OXELHostname);
    return 8;
  }
  qv_array* ownNames = rccp.primaryNames().copy();
  (void)callClearACL(rccp, back, info, primary_hostname, ownNames, connectivity_name, connectivity_name_list,
                     supported_protocols);
  freeNames(ownNames);
  ms_internal::stopTOLVsession(back);
  withdrawLocal(rccp, intent, journal, info.OXELHostname);
  return result;
}
