// ManagementServerRcp::setAttributeValues: checks each value against the
// class definition and the change rules, writes the accepted ones to the
// resource's row in one call, then notifies and reports "ConfigChanged".
// Thread-safety: runs on any request thread; touches only this resource's row.
#include <cstring>
#include <vector>

#include "ManagementServer.h"
#include "ManagementServerDefs.h"
#include "VESKAgentRMErrors.h"
#include "ms_internal.h"
#include "ms_session.h"
#include "ms_tolv.h"
#include "rmf/RMExceptions.h"
#include "rmf/RMRegistry.h"

using ms_internal::ColumnBatch;

namespace {

// Packages a framework error for one attribute of setAttributeValues.
cu_error_t* commonError(int32_t id) { return pkg_common_error(id, pSetPAVName, nullptr); }

// Decides a change of "LocalHostname". Returns null when the value may be
// written (unchanged value, or a completed re-registration), else the error.
cu_error_t* checkLocalHostnameChange(ManagementServerRcp& self, const char* newName, bool& reregistered) {
  reregistered = false;
  const char* attr = persResAttrs[MS_LocalHostname].pName;
  if (self._getManagerTypeAsInt() != VESK_TYPE) {
    if (VESK_TRACE_ERRORS())
      pTrace->recordf(0, "Not allowed to set LocalHostname for this management server type");
    return pkg_error(4, kMsgAttrReadOnly, pSetPAVName, nullptr, attr);
  }
  PRAValue stored(MS_LocalHostname);
  if (self._getAttributeFromRegistry(stored) == 0 && stored.rm_value.ptr_char != nullptr &&
      std::strcmp(stored.rm_value.ptr_char, newName) == 0) {
    if (VESK_TRACE_INFO())
      pTrace->recordf(1, "New LocalHostname %s is same as old one - taking no action", newName);
    return nullptr;
  }
  PRAValue host(MS_Hostname);
  const char* hostname = "";
  if (self._getAttributeFromRegistry(host) == 0 && host.rm_value.ptr_char != nullptr)
    hostname = host.rm_value.ptr_char;

  uint64_t protocols = 0;
  // the query's session carries the re-registration's request too; ended
  // here when nobody took it
  lv_sess_hndl_t session = nullptr;
  struct EndUnlessTaken {
    lv_sess_hndl_t& s;
    ~EndUnlessTaken() {
      if (s != nullptr) ms_internal::stopTOLVsession(s);
    }
  } end{session};
  const int rc = ms_internal::getSupportedProtocols(hostname, protocols, &session);
  clog_env_t* env = self.msRccp()->getClogEnv();
  if (rc != 0 || protocols == 0) {
    if (VESK_TRACE_ERRORS())
      pTrace->recordf(0, "Unable to determine Management Server code level - taking no overt action");
    clog_rec(env, __FILE__, __LINE__, "1", 4, 28, vesk_msg_text(28), hostname);
    return pkg_error(4, kMsgNoVeskLevel, pSetPAVName, nullptr, hostname);
  }
  const uint64_t kReqNodeMgmt = 4, kReqNodeMgmt2 = 8, kReqNodeMgmt2Ip = 16, kSetAcl = 1;
  if ((protocols & (kReqNodeMgmt | kReqNodeMgmt2 | kReqNodeMgmt2Ip)) == 0) {
    if (protocols & kSetAcl) {
      if (VESK_TRACE_ERRORS())
        pTrace->recordf(0, "LocalHostname setting not supported with Kelvo level Management Server");
      clog_rec(env, __FILE__, __LINE__, "1", 4, 29, vesk_msg_text(29), attr, hostname);
      return pkg_error(4, kMsgSetNotSupported, pSetPAVName, nullptr, attr, hostname);
    }
    if (VESK_TRACE_ERRORS()) pTrace->recordf(0, "ERROR - unsupported protocol level for MS at %s", hostname);
    clog_rec(env, __FILE__, __LINE__, "1", 4, 27, vesk_msg_text(27), hostname);
    return pkg_error(4, kMsgLevelUnsupported, pSetPAVName, nullptr, hostname);
  }
  return ms_internal::reregisterWithNewLocalHostname(self, hostname, newName, protocols, reregistered,
                                                     &session);
}

}  // namespace

void ManagementServerRcp::setAttributeValues(tessel_rmf2v::RMAttributeIdResponse* response,
                                             rm_attribute_value* values, unsigned int count) {
  if (VESK_TRACE_INFO()) pTrace->recordf(1, "ManagementServerRcp::setAttributeValues() called");
  unsigned char seen[kMSAttrBitmapBytes] = {};
  ColumnBatch writes;
  std::vector<int> written;
  std::vector<rm_attribute_value> notices;  // borrowed from values
  bool reregistered = false;
  const unsigned int variety = getResourceVariety();

  for (unsigned int i = 0; i < count; ++i) {
    rm_attribute_value& v = values[i];
    const int id = v.rm_attribute_id;
    cu_error_t* err = nullptr;
    if (id < 0 || static_cast<unsigned>(id) >= numPersResAttrs) {
      err = commonError(tessel_rmf::RM_EINVALIDATTRID);
    } else if (ms_internal::bitIsSet(seen, id)) {
      err = pkg_error(98308, kMsgAttrRepeated, pSetPAVName, nullptr, persResAttrs[id].pName);
    } else if (!ms_internal::inVariety(persResAttrs[id].varieties, variety)) {
      err = commonError(tessel_rmf::RM_ENOTINVARIETY);
    } else if (persResAttrs[id].properties & tessel_rmf2v::RM_ATTR_PROP_READ_ONLY) {
      err = commonError(tessel_rmf::RM_EATTRNOTCHANGEABLE);
    } else if (v.rm_data_type != persResAttrs[id].dataType) {
      err = commonError(tessel_rmf::RM_EWRONGDATATYPE);
    } else {
      switch (id) {
        case MS_Hostname:
        case MS_ManagerType:
          err = pkg_error(4, kMsgAttrReadOnly, pSetPAVName, nullptr, persResAttrs[id].pName);
          break;
        case MS_HAState:
          if (v.rm_value.val_uint32 > 1)
            err = pkg_error(98304, kMsgBadHAState, pSetPAVName, nullptr,
                            static_cast<unsigned>(v.rm_value.val_uint32), persResAttrs[id].pName);
          break;
        case MS_LocalHostname: {
          bool done = false;
          // the re-registration it may lead to keeps to the requester's
          // deadline, as a refresh does
          const ms_internal::DefineBudget budget(response != nullptr ? response->deadline() : 0);
          err = checkLocalHostnameChange(*this, v.rm_value.ptr_char ? v.rm_value.ptr_char : "", done);
          if (err == nullptr && done) reregistered = true;
          break;
        }
        default:  // "PELKName", "PELKIPAddr", "PELKAddIPs"
          break;
      }
    }
    if (err != nullptr) {
      response->addResult(id, err);
      cu_rel_error(err);
      continue;
    }
    writes.add(persResAttrs[id].pName, v.rm_data_type, v.rm_value);
    written.push_back(id);
    if (ms_internal::bitIsSet(itsNotificationFlags, id)) notices.push_back(v);
    ms_internal::setBit(seen, id);
  }

  bool stored = false;
  if (!writes.empty()) {
    try {
      qv_value_t key;
      key.ptr_rsrc_handle = const_cast<qv_resource_handle*>(getResourceHandle());
      msRccp()->getResourceTablePtr()->setValuesByKey(key, writes.data(), writes.size());
      stored = true;
      for (int id : written) response->addResult(id, nullptr);
    } catch (const std::exception& e) {
      cu_error_t* err = tessel_rmf::RMMapExceptionToError(e);
      if (VESK_TRACE_ERRORS()) pTrace->recordf(0, "%s: registry write failed: %s", pSetPAVName, e.what());
      for (int id : written) response->addResult(id, err);
      cu_rel_error(err);
      notices.clear();  // nothing changed, so nothing is announced
    }
  }
  response->done();

  if (!notices.empty())
    notifyPersistentResourceAttrsModified(notices.data(), static_cast<unsigned>(notices.size()));
  if (stored && (itsMonitoringFlags & 1u)) {
    itsConfigChangedState = 1;
    int cc = 0;
    reportDynAttributeValues(&cc, 1, nullptr);
    itsConfigChangedState = 0;
  }
  if (reregistered) msRccp()->publishTable();
}
