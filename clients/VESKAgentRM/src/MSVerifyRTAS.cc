// ManagementServerRcp::verifyRTASInfo: the re-verification of a console
// resource in a polling step. It decides whether the console must be told
// about this node again (slot string, storage facility, connectivity names,
// primary names, a failed last attempt, missed polls) and, if so, redoes
// the registration through the node-definition protocol.
// Thread-safety: runs on the polling thread; the console fields of the
// resource are written only here and by its definition.
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "HostNameUtils.h"
#include "ManagementServer.h"
#include "ManagementServerDefs.h"
#include "MgmtSvrInfo.h"
#include "VESKAgentRMErrors.h"
#include "qv_values.h"

namespace {

std::string orEmpty(const char* s) { return s ? s : ""; }

}  // namespace

// Past the function-size limit: its comparisons share the parsed record and the re-registration at their end;
// to be split by step. NOLINTNEXTLINE(readability-function-size)
int ManagementServerRcp::verifyRTASInfo(const char* rtas_info, bool& DTOLV_Info_needs_update,
                                        const char* goodIP) {
  DTOLV_Info_needs_update = false;
  char* currentSFID = fetchStorageFacilityID();
  struct SfidGuard {
    char*& p;
    ~SfidGuard() { std::free(p); }
  } sfidGuard{currentSFID};
  ManagementServerRccp* rccp = msRccp();

  if (_getManagerTypeAsInt() != PELK_TYPE) {
    if (VESK_TRACE_ERRORS())
      pTrace->recordf(0, "  Internal error - VESK management server types should have never called %s",
                      "verifyRTASInfo");
    clog_rec(rccp->getClogEnv(), __FILE__, __LINE__, "1", 4, 30, vesk_msg_text(30));
    return 1;
  }
  MgmtSvrInfo info;
  if (info.Parse(rtas_info) != 0) {
    if (VESK_TRACE_ERRORS())
      pTrace->recordf(0, "  Parse error, skipping the verify step since we need all the data to be present.");
    return 1;
  }
  if (_MSSupportedProtocols == 0) {
    uint64_t bits = 0;
    if (ManagementServerRccp::getSupportedProtocols(goodIP, bits, nullptr) != 0 || bits == 0) {
      if (VESK_TRACE_ERRORS())
        pTrace->recordf(0, "Cannot get supported protocols on %s, aborting discovery", goodIP);
      return 3;
    }
    _MSSupportedProtocols = bits;
  }
  const uint64_t bits = _MSSupportedProtocols;
  const bool requirePrimaryHostnames = (bits & ManagementServerRccp::REQNODEMGMT2_IP) == 0;
  const int namesFlag = rccp->getPrimaryNamesDifferFlag();
  if (requirePrimaryHostnames && namesFlag == 127) {
    if (VESK_TRACE_ERRORS()) pTrace->recordf(0, "primary names of local host not known, aborting");
    return 1;
  }
  PRAValue hostname(MS_Hostname), managerType(MS_ManagerType), oldNames(MS_ConnectivityNames);
  _getAttributeFromRegistry(hostname);
  _getAttributeFromRegistry(managerType);
  _getAttributeFromRegistry(oldNames);

  qv_array* actual = nullptr;
  const int frc = VESK_COMMON::fetchConnectivityNames(
      info.PELKIPAddrs, &actual,
      requirePrimaryHostnames ? uint64_t{VESK_COMMON::RESOLVE_NAMES} : uint64_t{0});
  if (frc != 0 || actual == nullptr || actual->element_count == 0) {
    if (VESK_TRACE_ERRORS())
      pTrace->recordf(0, "fetchConnectivityNames() returned %d or an empty array, aborting verifyRTASInfo",
                      frc);
    std::free(actual);
    return 2;
  }
  // keep the usable names; the answering address's name becomes the local name
  std::vector<const char*> kept;
  size_t localIndex = 0;
  for (uint32_t i = 0; i < actual->element_count; ++i) {
    const char* n = actual->elements[i].ptr_char;
    const bool ok = requirePrimaryHostnames ? VESK_COMMON::isValidNonLocalMachineName(n)
                                            : VESK_COMMON::isValidNonLoopbackIPAddress(n);
    if (!ok) continue;
    if (i < 10 && info.PELKIPAddrs[i] && goodIP && std::strcmp(info.PELKIPAddrs[i], goodIP) == 0)
      localIndex = kept.size();
    kept.push_back(n);
  }
  qv_array* current = actual;
  qv_array* filtered = nullptr;
  if (!kept.empty()) {
    if (VESK_TRACE_INFO())
      pTrace->recordf(1, "Size of filtered current_connectivity_names array is %d", (int)kept.size());
    filtered = qv_array_new(static_cast<uint32_t>(kept.size()));
    if (filtered == nullptr) {
      if (VESK_TRACE_ERRORS())
        pTrace->recordf(
            0,
            "ERROR - unable to malloc space for current_connectivity_names array, aborting verifyRTASInfo");
      std::free(actual);
      return 2;
    }
    for (size_t i = 0; i < kept.size(); ++i) {
      filtered->elements[i].ptr_char = strdup(kept[i]);
      if (VESK_TRACE_INFO())
        pTrace->recordf(1, "current_connectivity_names->elements[%d].ptr_char = [%s]", (int)i, kept[i]);
    }
    current = filtered;
  }
  struct ArrGuard {
    qv_array* a;
    qv_array* f;
    ~ArrGuard() {
      std::free(a);
      if (f) {
        qv_value_t v;
        v.ptr_array = f;
        qv_value_free(QV_CHAR_PTR_ARRAY, &v);
      }
    }
  } arrGuard{actual, filtered};
  if (localIndex >= current->element_count) localIndex = 0;

  const std::string hostText = orEmpty(hostname.rm_value.ptr_char);
  bool namesChanged = false;
  if (!VESK_COMMON::areEqual(oldNames.rm_value.ptr_array, current, QV_CHAR_PTR, 0)) {
    if (VESK_TRACE_INFO())
      pTrace->recordf(1, "Connectivity names have changed - full discovery will be done");
    namesChanged = true;
  } else if (orEmpty(_currentSFID) != orEmpty(currentSFID)) {
    if (VESK_TRACE_INFO())
      pTrace->recordf(1, "StorageFacilityID changed from [%s] to [%s] - full discovery will be done",
                      orEmpty(_currentSFID).c_str(), orEmpty(currentSFID).c_str());
  } else if (std::strncmp(rtas_info, _currentRTAS_string, sizeof _currentRTAS_string) != 0) {
    MgmtSvrInfo old;
    if (_currentRTAS_string[0] != '\0')
      old.Parse(_currentRTAS_string);
    else
      old.setPrintableSlotString("");
    if (VESK_TRACE_INFO())
      pTrace->recordf(
          1, "RTAS information has changed for management server [%s], type [%s]\nold : [%s]\nnew : [%s]",
          hostText.c_str(), orEmpty(managerType.rm_value.ptr_char).c_str(), old.printableSlotString,
          info.printableSlotString);
  } else if (requirePrimaryHostnames && namesFlag == 1) {
    if (VESK_TRACE_INFO())
      pTrace->recordf(1,
                      "RTAS string remained the same, but my primary hostnames have changed - full discovery "
                      "will be done");
  } else if (_rejoinRegardless) {
    if (VESK_TRACE_INFO())
      pTrace->recordf(1, "No change in data, but last attempt to join failed, so we will try again");
  } else if (_failed_PELK_Contact_Attempts_Counter != 0) {
    if (VESK_TRACE_INFO())
      pTrace->recordf(1,
                      "The RTAS data is the same as the one in resource [%s], but its "
                      "_failed_PELK_Contact_Attempts_Counter is [%d], so full discovery will be done",
                      goodIP, (int)_failed_PELK_Contact_Attempts_Counter);
  } else {
    if (VESK_TRACE_INFO()) {
      if (requirePrimaryHostnames)
        pTrace->recordf(
            1,
            "No change in RTAS, SFID, LocalHostPrimaryNames, or ConnectivityNames for management server [%s]",
            hostText.c_str());
      else
        pTrace->recordf(1, "No change in RTAS, SFID or ConnectivityNames for management server [%s]",
                        hostText.c_str());
    }
    return 0;
  }
  return _fullDiscovery(info, rtas_info, current,
                        namesChanged ? current->elements[localIndex].ptr_char : nullptr, bits,
                        requirePrimaryHostnames, namesFlag, currentSFID, DTOLV_Info_needs_update);
}
