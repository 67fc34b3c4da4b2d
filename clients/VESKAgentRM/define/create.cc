// defineResource, second half: the node definition on the server, the
// resource object, the registry row under _registry_mutex with the
// synchronisation of what the server returned, the table publication, the
// answer and "ResourceDefined"; and the failure end, which leaves nothing
// of the define on the node.
// Thread-safety: runs on a request thread; network calls run without a lock
// of this class, only the registry section holds _registry_mutex.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "ManagementServer.h"
#include "ManagementServerDefs.h"
#include "MgmtSvrInfo.h"
#include "SystemInfo.h"
#include "VESKAgentRMErrors.h"
#include "define_state.h"
#include "ms_define.h"
#include "ms_journal.h"
#include "ms_own.h"
#include "ms_oxel.h"
#include "ms_session.h"
#include "ms_tolv.h"
#include "node_definition.h"
#include "primary_name_cache.h"
#include "qv_select.h"
#include "qv_values.h"
#include "rmf/RMExceptions.h"
#include "rmf/RMRegistry.h"

using ms_define::DefineContext;

namespace {

constexpr const char* kFn = "defineResource";

qv_value_t strValue(const char* s) {
  qv_value_t v;
  v.ptr_char = const_cast<char*>(s);
  return v;
}

// The console's name and addresses from its slot record, so that a later
// define of the same console (under another address) finds this resource
// by its "PELKName".
void storeSlotAttributes(ManagementServerRcp* rcp, const MgmtSvrInfo& slot) {
  if (VESK_TRACE_INFO()) pTrace->recordf(1, "Setting PELK* attributes from RTAS content now");
  const struct {
    int id;
    const char* value;
  } attrs[] = {
      {MS_PELKName, slot.OxelName}, {MS_PELKIPAddr, slot.OxelIPAddr}, {MS_PELKAddIPs, slot.OxelAddIPs}};
  for (const auto& a : attrs) {
    if (a.value == nullptr) continue;
    qv_value_t v = strValue(a.value);
    rcp->_setAttributeInRegistry(a.id, v);
  }
}

}  // namespace

// Step 1: 0 when the server accepted the node (or the console its ACLs).
static int defineOnServer(ManagementServerRccp* self, DefineContext& c) {
  const uint64_t p = c.protocols;
  if (c.managerType == PELK_TYPE) {
    if (p & (REQNODEMGMT2 | REQNODEMGMT2_IP))
      return ms_define::defineNode(*self, c.hostname, PELK_TYPE, c.localHostname, c.conn, p, &c.reply,
                                   &c.replyCount, c.slot.get(), &c.error, true, nullptr, c.serverNames,
                                   &c.grants, &c.handle, false, &c.session);
    // the set ACL flow opens sessions of its own
    c.endSession();
    if (p & (SETACL2 | SETACL)) {
      if (c.slot == nullptr) {
        if (VESK_TRACE_ERRORS()) pTrace->recordf(0, "No RTAS info passed, aborting");
        return 1;
      }
      const char* first = c.conn && c.conn->element_count > 0 ? c.conn->elements[0].ptr_char : nullptr;
      const std::string primary = self->primaryNames().current();
      const int rc = ms_oxel::oxelDefine(*self, *c.slot, primary.empty() ? nullptr : primary.c_str(), first,
                                         c.conn, p, &c.grants, &c.handle);
      if (rc != 0 && VESK_TRACE_ERRORS()) pTrace->recordf(0, "_OXELDefine() failed with return code %d", rc);
      return rc;
    }
    if (VESK_TRACE_ERRORS()) pTrace->recordf(0, "Unsupported protocol version for PELK type!");
    return 1;
  }
  if ((p & (REQNODEMGMT2 | REQNODEMGMT)) == 0) {
    if (VESK_TRACE_ERRORS()) pTrace->recordf(0, "Unsupported protocol version for VESK type!");
    return 1;
  }
  if (self->primaryNames().current().empty()) self->primaryNames().refresh();
  if (self->primaryNames().current().empty() && VESK_TRACE_ERRORS())
    pTrace->recordf(0, "WARNING: unable to determine primary hostname of this machine");
  qv_array* names = c.conn;
  if (onAnPELK() && c.localNames != nullptr) {
    if (VESK_TRACE_INFO())
      pTrace->recordf(
          1, "This is VESKAgentRM on the pelk, so calling DefineNode with user given LocalHostNamesList");
    names = c.localNames;
  }
  const int rc = ms_define::defineNode(*self, c.hostname, VESK_TYPE, c.localHostname, names, p, &c.reply,
                                       &c.replyCount, c.slot.get(), &c.error, true, nullptr, c.serverNames,
                                       &c.grants, &c.handle, false, &c.session);
  if (rc != 0 && VESK_TRACE_ERRORS()) pTrace->recordf(0, "DefineNode() failed with return code %d", rc);
  return rc;
}

// Step 3 for a console: its existing resource object, or null.
static ManagementServerRcp* existingConsole(ManagementServerRccp* self, DefineContext& c) {
  char sel[512];
  std::snprintf(sel, sizeof sel, "%s==0x%llx", "MgmtSvrNodeID", (unsigned long long)c.msNodeId);
  const char* what = "Hostname attr";
  RcpMap found;
  self->_getCurrentRCPsBySelectString(found, sel);
  std::string used = sel;
  if (found.empty()) {
    if (VESK_TRACE_INFO()) pTrace->recordf(1, "No resource with %s found.", sel);
    if (c.slot != nullptr && c.slot->OxelName != nullptr) {
      used = std::string("PELKName==") + qv_select::quoteLiteral(c.slot->OxelName);
      what = "HostName attr";
      self->_getCurrentRCPsBySelectString(found, used.c_str());
    }
    if (found.empty()) {
      if (VESK_TRACE_INFO()) pTrace->recordf(1, "No resource with %s found.", used.c_str());
      return nullptr;
    }
  }
  auto first = found.begin();
  if (VESK_TRACE_INFO())
    pTrace->recordf(
        1,
        "Existing resource with %s found. Updating existing resources %s from [%s] to [%s] rather than "
        "creating a new resource.",
        used.c_str(), what, first->first.c_str(), c.hostname);
  auto* rcp = dynamic_cast<ManagementServerRcp*>(self->findRcpByHandle(first->second));
  for (auto& [h, handle] : found) std::free(handle);
  if (rcp != nullptr) {
    qv::MutexLock hold(rcp->_obj_lock);
    rcp->_failed_PELK_Contact_Attempts_Counter = 0;
  }
  return rcp;
}

// Step 5 with a reply: the synchronisation list of what the server returned.
static unsigned syncList(const DefineContext& c, sdArray30& list) {
  const qv_structured_data_t* sd = c.reply->lv_data[0];
  unsigned n = 0;
  list.elements[n].data_type = QV_INT32;
  list.elements[n++].value.val_int32 = MS_MgmtSvrNodeID;
  list.elements[n++] = sd->elements[1];
  return ms_internal::appendReturnedPairs(sd, list, n);
}

// A define that found its console's existing row: that row's record takes
// in what this define granted.
static void mergeRecord(ManagementServerRccp* self, DefineState& st, DefineContext& c) {
  if (!c.grants.any() || c.rcp == nullptr) return;
  // a console defined again under another address: its row holds what it
  // held and what this define granted
  const qv_resource_handle* h = c.rcp->getResourceHandle();
  ms_internal::NodeGrants old;
  bool recorded = false;
  if (!st._rowGrants(*h, old, recorded)) return;
  ms_journal::Entry e;
  e.handle = *h;
  e.hostname = c.hostname;
  e.managerType = c.managerType;
  e.grants = ms_own::merged(old, c.grants);
  const std::string text = ms_journal::encodeRecord(e);
  tessel_rmf::RMColumnValue col = {kGrantRecordColumn, QV_CHAR_PTR, strValue(text.c_str())};
  qv_value_t key;
  key.ptr_rsrc_handle = const_cast<qv_resource_handle*>(h);
  self->getResourceTablePtr()->setValuesByKey(key, &col, 1);
}

// Step 5: the existence re-count and the row, under _registry_mutex; true
// when the row is in place (or a console's existing one took the define).
static bool defineRegistrySection(ManagementServerRccp* self, DefineState& st, DefineContext& c)
    EXCLUDES(st._registry_mutex) {
  // released also when the registry throws (defineResource answers then)
  qv::MutexLock hold(st._registry_mutex);
  // The commit point. Past its deadline the requester has been told (or is
  // about to be told) that the define did not answer in time: it is rolled
  // back here, never written after that answer.
  if (ms_internal::commitDeadlinePassed()) {
    if (VESK_TRACE_ERRORS())
      pTrace->recordf(0, "the define of %s passed its deadline before its row was written; rolling it back",
                      c.hostname);
    c.fail(ms_internal::pastDeadlineError(8, kFn, c.hostname));
    return false;
  }
  const int n = self->_getMSCount(c.hostname, c.managerType);
  if (n == 0) {
    if (c.created) {
      if (VESK_TRACE_INFO()) pTrace->recordf(1, "Creating Resource in registry");
      self->getResourceTablePtr()->addRow(c.row.data(), static_cast<unsigned>(c.row.size()));
      c.rowWritten = true;
    } else if (VESK_TRACE_INFO()) {
      pTrace->recordf(1, "since we did not actually create a new RCP, not adding the row to the registry");
    }
    if (c.reply != nullptr) {
      if (!c.created) {
        qv_value_t h = strValue(c.hostname);
        c.rcp->_setAttributeInRegistry(MS_Hostname, h);
        c.rcp->_setAttributeInRegistry(MS_Name, h);
        bool localChanged = false, connChanged = false;
        if (c.localHostname) {
          qv_value_t l = strValue(c.localHostname);
          c.rcp->_updateAttributeInRegistry(MS_LocalHostname, l, localChanged);
        }
        qv_value_t cn;
        cn.ptr_array = c.conn;
        c.rcp->_updateAttributeInRegistry(MS_ConnectivityNames, cn, connChanged);
        rm_attribute_value mod[4];
        unsigned m = 0;
        mod[m++] = {MS_Hostname, QV_CHAR_PTR, h};
        mod[m++] = {MS_Name, QV_CHAR_PTR, h};
        if (localChanged) mod[m++] = {MS_LocalHostname, QV_CHAR_PTR, strValue(c.localHostname)};
        if (connChanged) mod[m++] = {MS_ConnectivityNames, QV_CHAR_PTR_ARRAY, cn};
        c.rcp->notifyPersistentResourceAttrsModified(mod, m);
        mergeRecord(self, st, c);
      }
      sdArray30 list;
      std::memset(&list, 0, sizeof list);
      const unsigned k = syncList(c, list);
      bool changed = false;
      c.rcp->SyncAttributes(&list, k, false, changed);
      if (c.slot != nullptr) storeSlotAttributes(c.rcp, *c.slot);
    }
    self->publishTable();
  } else if (n > 0) {
    if (VESK_TRACE_ERRORS()) pTrace->recordf(0, "Resource already exists - aborting now");
    c.fail(pkg_error(4, kMsgResourceExists, kFn, nullptr));
  } else {
    if (VESK_TRACE_ERRORS()) pTrace->recordf(0, "Unable to determine if resource exists - aborting now");
    c.fail(pkg_error(4, kMsgNoResourceCount, kFn, nullptr));
  }
  return n == 0;
}

void ManagementServerRccp::_defineCreate(DefineContext& c) {
  const int src = defineOnServer(this, c);
  // nothing after the node definition talks to the server
  c.endSession();
  if (src != 0) {
    _defineFail(c);
    return;
  }
  // step 2
  if (c.reply != nullptr && c.replyCount > 0 && c.reply->lv_data != nullptr &&
      c.reply->lv_data[0] != nullptr && c.reply->lv_data[0]->element_count > 1 &&
      c.reply->lv_data[0]->elements[1].data_type == QV_UINT64) {
    c.msNodeId = c.reply->lv_data[0]->elements[1].value.val_uint64;
    c.haveNodeId = true;
    qv_value_t v;
    v.val_uint64 = c.msNodeId;
    c.add("MgmtSvrNodeID", QV_UINT64, v);
  } else {
    // the older console protocol answers no node definition: no node ID,
    // no synchronisation
    lv_free_response(c.reply);
    c.reply = nullptr;
  }
  qv_value_t cn;
  cn.ptr_array = c.conn;
  if (c.conn != nullptr) c.add("ConnectivityNames", QV_CHAR_PTR_ARRAY, cn);
  // the server's primary names were granted access: the row keeps them so
  // that an undefine withdraws exactly those
  qv_sd_element_t primary;
  if (c.reply != nullptr && find_CA_RESP(c.reply, 9, 3, primary) == 0 &&
      primary.data_type == QV_CHAR_PTR_ARRAY && primary.value.ptr_array != nullptr)
    c.add("MgmtSvrPrimaryNames", QV_CHAR_PTR_ARRAY, primary.value);
  // the row holds what the node definition granted, written with the row
  if (c.grants.any()) {
    ms_journal::Entry e;
    e.handle = c.handle;
    e.hostname = c.hostname;
    e.managerType = c.managerType;
    e.grants = c.grants;
    c.grantRecord = ms_journal::encodeRecord(e);
    c.add(kGrantRecordColumn, QV_CHAR_PTR, strValue(c.grantRecord.c_str()));
  }
  // step 3
  if (c.managerType == PELK_TYPE && c.haveNodeId) c.rcp = existingConsole(this, c);
  if (c.rcp == nullptr) {
    if (VESK_TRACE_INFO()) pTrace->recordf(1, "Creating a new resource for MCP @ [%s].", c.hostname);
    c.rcp = new ManagementServerRcp(&c.handle, this, c.variety);
    c.created = true;
  }
  // step 4
  if (c.slotText != nullptr) c.rcp->setRTASInfo(c.slotText);
  c.rcp->_MSSupportedProtocols = c.protocols;
  // step 5
  if (!defineRegistrySection(this, *_defines, c)) {
    _defineFail(c);
    return;
  }
  // the row lists the server now: its grants are no longer at risk
  _defines->_journalClear(ms_journal::Kind::Define, c.handle);
  // steps 6 to 8
  if (c.response) c.response->defineResult(&c.handle, nullptr);
  if (c.created) {
    int id = 0;
    reportDynAttributeValues(&id, 1, nullptr);
  }
  ms_define::releaseBudget(this, c);
}

void ManagementServerRccp::_defineFail(DefineContext& c) {
  c.endSession();
  // nothing of a failed define stays on the node: its resource object, and
  // the access and keys its node definition granted while no row lists the
  // server (a row means another define or resource owns those grants)
  if (c.created && !c.rowWritten && c.rcp != nullptr) {
    c.rcp->deleteRcp();
    c.rcp = nullptr;
    c.created = false;
  }
  if (c.grants.any() && !c.rowWritten) {
    DefineState& st = *_defines;
    qv::MutexLock owned(st._grantsMutex);
    if (VESK_TRACE_ERRORS())
      pTrace->recordf(0, "withdrawing the access granted to %s, since its definition failed", c.hostname);
    st._withdrawUnheld(c.grants, &c.handle, true);
    c.grants = ms_internal::NodeGrants();
  }
  // whatever was granted has been taken back (or belongs to a row)
  if (c.haveHandle) _defines->_journalClear(ms_journal::Kind::Define, c.handle);
  if (c.error == nullptr) {
    c.error = pkg_error(7, kMsgDefineFailed, kFn, nullptr, c.hostname ? c.hostname : "");
    clog_rec(clogenv, __FILE__, __LINE__, "1", 4, 26, vesk_msg_text(26), c.hostname ? c.hostname : "");
  }
  if (c.response && !c.response->isComplete())
    c.response->defineResult(c.haveHandle ? &c.handle : nullptr, c.error);
  ms_define::releaseBudget(this, c);
}
