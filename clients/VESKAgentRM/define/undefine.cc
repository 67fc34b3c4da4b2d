// undefineResources: for each handle, withdraws the access the row's grant
// record lists (ACL file stanzas, Tolv ACLs, listener entries, trusted-host
// keys) that no other row holds, whether or not the server can be reached
// and whatever protocol it answers now, deletes the row
// and the resource object; then "ResourceUndefined", the undefined-resources
// notice and a table rebuild after the rebuild delay.
// Thread-safety: runs on a request thread (or the polling thread); the
// withdrawal and the row's deletion run under _grantsMutex.
#include <cstdlib>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "ManagementServer.h"
#include "ManagementServerDefs.h"
#include "VESKAgentRMErrors.h"
#include "define_state.h"
#include "ms_claims.h"
#include "ms_internal.h"
#include "ms_journal.h"
#include "ms_own.h"
#include "ms_oxel.h"
#include "ms_tolv.h"
#include "rmf/RMExceptions.h"
#include "rmf/RMRegistry.h"
#include "sec.h"

namespace {

constexpr const char* kFn = "undefineResource";

// The stored key of name, or empty.
std::string keyOf(const std::string& name) {
  sec_buffer_desc t = {0, nullptr};
  std::string key;
  if (sec_get_host_token(name.c_str(), &t) == SEC_S_OK && t.value != nullptr)
    key.assign(static_cast<const char*>(t.value), static_cast<size_t>(t.length));
  std::free(t.value);
  cu_clear_error();
  return key;
}

}  // namespace

// For a row without a grant record: a define stored the server's key under
// names such a row does not keep (its connectivity names; a console's other
// firmware addresses, which are granted access too): every other name
// holding the key stored under hostname loses its key, its access and its
// listener entry with it, unless another server's host name holds that same
// key (servers sharing one key keep theirs).
static void addSameKeyNames(ManagementServerRccp* self, const char* hostname, ms_internal::NodeGrants& g) {
  const std::string key = keyOf(hostname);
  if (key.empty()) return;
  for (const char* type : {"VESK", "PELK"}) {
    RcpMap others;
    self->_getCurrentRCPs(others, type);
    bool shared = false;
    for (auto& [host, handle] : others) {
      if (host != hostname && keyOf(host) == key) shared = true;
      std::free(handle);
    }
    if (shared) return;
  }
  sec_buffer_desc t = {static_cast<int32_t>(key.size()), const_cast<char*>(key.data())};
  char* names = nullptr;
  size_t length = 0;
  if (sec_host_names_with_token(&t, &names, &length) != SEC_S_OK) return;
  std::set<std::string> have(g.keys.begin(), g.keys.end());
  for (size_t at = 0; at < length;) {
    const std::string n(names + at);
    at += n.size() + 1;
    if (!have.insert(n).second) continue;
    g.keys.push_back(n);
    g.acl.push_back(n);
    g.listeners.insert(n);
    g.listenersAdded = true;
  }
  std::free(names);
}

bool ManagementServerRccp::_undefineOne(tessel_rmf2v::RMUndefineResourcesResponse* response,
                                        qv_structured_data* options, qv_resource_handle* handle) {
  // Held until the object is deleted: a second undefine (or a refresh) of
  // this resource waits, then finds it gone.
  const ms_define::ResourceClaim claim(*handle);
  auto* rcp = dynamic_cast<ManagementServerRcp*>(findRcpByHandle(handle));
  if (rcp == nullptr) {
    cu_error_t* err = pkg_common_error(65544, kFn, nullptr);
    if (response) response->addResult(handle, err);
    cu_rel_error(err);
    return false;
  }
  PRAValue nodeA(MS_MgmtSvrNodeID), host(MS_Hostname), type(MS_ManagerType), local(MS_LocalHostname),
      nodeB(MS_MgmtSvrNodeID), primary(MS_MgmtSvrPrimaryNames);
  rcp->_getAttributeFromRegistry(nodeA);
  rcp->_getAttributeFromRegistry(host);
  rcp->_getAttributeFromRegistry(type);
  rcp->_getAttributeFromRegistry(local);
  rcp->_getAttributeFromRegistry(nodeB);
  rcp->_getAttributeFromRegistry(primary);
  const char* hostname = host.rm_value.ptr_char ? host.rm_value.ptr_char : "";
  uint64_t protocols = 0;
  int prc = 0;
  if (options == nullptr || options->element_count == 0) {
    prc = ms_internal::querySupportedProtocols(hostname, protocols, nullptr);
  } else {
    if (VESK_TRACE_INFO()) pTrace->recordf(1, "pOptions was non-NULL, so not trying to undefine ManagedNode");
    protocols = REQNODEMGMT2;
  }
  const bool console = rcp->_getManagerTypeAsInt() == PELK_TYPE;
  // What the row holds: its record, whatever the server answers now; a row
  // written before rows carried one stands for its names.
  ms_internal::NodeGrants grants;
  bool recorded = false;
  if (!_defines->_rowGrants(*handle, grants, recorded)) {
    grants = ms_own::derivedRecord(hostname, primary.rm_value.ptr_array, nodeB.rm_value.val_uint64);
  }
  if (!recorded) addSameKeyNames(this, hostname, grants);
  const int typeInt = console ? PELK_TYPE : VESK_TYPE;
  bool withdraw = recorded;
  auto withdrawAccess = [&] { withdraw = true; };
  if (prc != 0 || protocols == 0) {
    // the server keeps its record of this node; the node keeps nothing, so
    // the undefine succeeded: the warning goes to the audit log and trace
    clog_rec(clogenv, __FILE__, __LINE__, "1", 4, 28, vesk_msg_text(28), hostname);
    if (VESK_TRACE_ERRORS())
      pTrace->recordf(0, "%s: server %s not reached; its record of this node may remain", kFn, hostname);
    withdrawAccess();
  } else {
    if (console) protocols &= ~static_cast<uint64_t>(REQNODEMGMT);
    if (protocols & (REQNODEMGMT2 | REQNODEMGMT)) {
      withdrawAccess();
    } else if (protocols & (SETACL | SETACL2)) {
      if (!console) {
        clog_rec(clogenv, __FILE__, __LINE__, "1", 4, 27, vesk_msg_text(27), hostname);
      } else if (ms_oxel::oxelUndefine(*rcp, protocols) == 0) {
        withdrawAccess();
      } else if (response) {
        cu_error_t* err = pkg_error(98304, kMsgManagedNodeRemoval, kFn, nullptr, hostname);
        response->addResult(handle, err);
        cu_rel_error(err);
      }
    } else {
      clog_rec(clogenv, __FILE__, __LINE__, "1", 4, 28, vesk_msg_text(28), hostname);
    }
  }
  {
    // Recorded first in the grant journal, so that a kill part way is
    // finished at start-up. A journal that cannot be written does not stop
    // the withdrawal: the row is deleted after it, so no grant outlives the
    // row. What another row (or a define in progress) holds stays; the row
    // goes before another grant can count on it.
    DefineState& st = *_defines;
    qv::MutexLock owned(st._grantsMutex);
    if (withdraw) {
      (void)st._journalRecord(ms_journal::Kind::Undefine, *handle, hostname, typeInt, grants);
      st._withdrawUnheld(grants, handle, true);
    }
    tessel_rmf::RMColumnValue var = {"RH", QV_RSRC_HANDLE_PTR, {}};
    var.value.ptr_rsrc_handle = handle;
    pItsTable->deleteRows("ResourceHandle == $RH", &var, 1);
  }
  _defines->_journalClear(ms_journal::Kind::Undefine, *handle);
  if (response) response->addResult(handle, nullptr);
  rcp->deleteRcp();
  return true;
}

void ManagementServerRccp::undefineResources(tessel_rmf2v::RMUndefineResourcesResponse* response,
                                             qv_resource_handle* handles, unsigned int count) {
  undefineResourcesWithOptions(response, nullptr, handles, count);
}

void ManagementServerRccp::undefineResourcesWithOptions(tessel_rmf2v::RMUndefineResourcesResponse* response,
                                                        qv_structured_data* options,
                                                        qv_resource_handle* handles, unsigned int count) {
  if (VESK_TRACE_INFO()) pTrace->recordf(1, "%s called", "undefineResources");
  std::vector<qv_resource_handle> batch;
  bool anyDeleted = false;
  for (unsigned int i = 0; i < count; ++i) {
    try {
      if (_undefineOne(response, options, &handles[i])) {
        anyDeleted = true;
        batch.push_back(handles[i]);
      }
    } catch (const std::exception& e) {
      if (VESK_TRACE_ERRORS()) pTrace->recordf(0, "%s: exception [%s]", kFn, e.what());
      cu_error_t* err = tessel_rmf::RMMapExceptionToError(e);
      if (response) response->addResult(&handles[i], err);
      cu_rel_error(err);
    }
  }
  if (response) response->done();
  if (anyDeleted) {
    int id = 1;
    reportDynAttributeValues(&id, 1, nullptr);
  }
  if (!batch.empty()) {
    notifyResourcesUndefined(batch.data(), static_cast<unsigned>(batch.size()));
    publishTableLater();
  }
}
