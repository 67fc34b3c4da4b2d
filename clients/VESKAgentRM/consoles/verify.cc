// ms_poll::verifyConsole: the re-verification of a console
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
#include "ms_poll.h"
#include "ms_tolv.h"
#include "primary_name_cache.h"
#include "qv_values.h"

namespace {

std::string orEmpty(const char* s) { return s ? s : ""; }

}  // namespace

// Step 3, the node's present connectivity names towards the console's
// addresses (names when requirePrimaryHostnames, else addresses): actual as
// fetched, and filtered a copy of the usable ones (null when none is
// usable: then actual serves whole); localIndex is the place, among the
// usable ones, of the name towards goodIP. 0, or 2 (traced, nothing left to
// free) when there is none.
static int presentNames(MgmtSvrInfo& info, const char* goodIP, bool requirePrimaryHostnames,
                        qv_array*& actual, qv_array*& filtered, size_t& localIndex) {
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
  for (uint32_t i = 0; i < actual->element_count; ++i) {
    const char* n = actual->elements[i].ptr_char;
    const bool ok = requirePrimaryHostnames ? VESK_COMMON::isValidNonLocalMachineName(n)
                                            : VESK_COMMON::isValidNonLoopbackIPAddress(n);
    if (!ok) continue;
    if (i < 10 && info.PELKIPAddrs[i] && goodIP && std::strcmp(info.PELKIPAddrs[i], goodIP) == 0)
      localIndex = kept.size();
    kept.push_back(n);
  }
  if (kept.empty()) return 0;
  if (VESK_TRACE_INFO())
    pTrace->recordf(1, "Size of filtered current_connectivity_names array is %d", (int)kept.size());
  filtered = qv_array_new(static_cast<uint32_t>(kept.size()));
  if (filtered == nullptr) {
    if (VESK_TRACE_ERRORS())
      pTrace->recordf(
          0, "ERROR - unable to malloc space for current_connectivity_names array, aborting verifyRTASInfo");
    std::free(actual);
    return 2;
  }
  for (size_t i = 0; i < kept.size(); ++i) {
    filtered->elements[i].ptr_char = strdup(kept[i]);
    if (VESK_TRACE_INFO())
      pTrace->recordf(1, "current_connectivity_names->elements[%d].ptr_char = [%s]", (int)i, kept[i]);
  }
  return 0;
}

// Step 4, the console's own data: true (traced) when the storage facility
// ID or the slot string differs from what the resource remembers.
static bool slotDataChanged(const ManagementServerRcp& self, const char* rtas_info, const MgmtSvrInfo& info,
                            const char* currentSFID, const std::string& hostText, const char* managerType) {
  if (orEmpty(self._currentSFID) != orEmpty(currentSFID)) {
    if (VESK_TRACE_INFO())
      pTrace->recordf(1, "StorageFacilityID changed from [%s] to [%s] - full discovery will be done",
                      orEmpty(self._currentSFID).c_str(), orEmpty(currentSFID).c_str());
    return true;
  }
  const std::string stored = self.rtasInfo();
  if (std::strncmp(rtas_info, stored.c_str(), ManagementServerRcp::kMaxRTASInfo + 1) != 0) {
    MgmtSvrInfo old;
    if (!stored.empty())
      old.Parse(stored.c_str());
    else
      old.setPrintableSlotString("");
    if (VESK_TRACE_INFO())
      pTrace->recordf(
          1, "RTAS information has changed for management server [%s], type [%s]\nold : [%s]\nnew : [%s]",
          hostText.c_str(), orEmpty(managerType).c_str(), old.printableSlotString, info.printableSlotString);
    return true;
  }
  return false;
}

// Step 4, the node's side: true (traced) when its primary names changed,
// its last attempt to join failed, or polls missed the console.
static bool rejoinWanted(const ManagementServerRcp& self, bool requirePrimaryHostnames, int namesFlag,
                         const char* goodIP) {
  if (requirePrimaryHostnames && namesFlag == 1) {
    if (VESK_TRACE_INFO())
      pTrace->recordf(1,
                      "RTAS string remained the same, but my primary hostnames have changed - full discovery "
                      "will be done");
    return true;
  }
  if (self._rejoinRegardless) {
    if (VESK_TRACE_INFO())
      pTrace->recordf(1, "No change in data, but last attempt to join failed, so we will try again");
    return true;
  }
  const uint32_t failed = self.failedContacts();
  if (failed != 0) {
    if (VESK_TRACE_INFO())
      pTrace->recordf(1,
                      "The RTAS data is the same as the one in resource [%s], but its "
                      "_failed_PELK_Contact_Attempts_Counter is [%d], so full discovery will be done",
                      goodIP, (int)failed);
    return true;
  }
  return false;
}

int ms_poll::verifyConsole(ManagementServerRcp& self, const char* rtas_info, bool& DTOLV_Info_needs_update,
                           const char* goodIP) {
  DTOLV_Info_needs_update = false;
  char* currentSFID = fetchStorageFacilityID();
  struct SfidGuard {
    char*& p;
    ~SfidGuard() { std::free(p); }
  } sfidGuard{currentSFID};
  ManagementServerRccp* rccp = self.msRccp();

  // ---- 1: checks: a console resource, its slot string, protocols, names ----
  if (self._getManagerTypeAsInt() != PELK_TYPE) {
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
  if (self._MSSupportedProtocols == 0) {
    uint64_t bits = 0;
    if (ms_internal::querySupportedProtocols(goodIP, bits, nullptr) != 0 || bits == 0) {
      if (VESK_TRACE_ERRORS())
        pTrace->recordf(0, "Cannot get supported protocols on %s, aborting discovery", goodIP);
      return 3;
    }
    self._MSSupportedProtocols = bits;
  }
  const uint64_t bits = self._MSSupportedProtocols;
  const bool requirePrimaryHostnames = (bits & REQNODEMGMT2_IP) == 0;
  const int namesFlag = rccp->primaryNames().differFlag();
  if (requirePrimaryHostnames && namesFlag == 127) {
    if (VESK_TRACE_ERRORS()) pTrace->recordf(0, "primary names of local host not known, aborting");
    return 1;
  }

  // ---- 2: what the resource remembers ----
  PRAValue hostname(MS_Hostname), managerType(MS_ManagerType), oldNames(MS_ConnectivityNames);
  self._getAttributeFromRegistry(hostname);
  self._getAttributeFromRegistry(managerType);
  self._getAttributeFromRegistry(oldNames);

  // ---- 3: the present connectivity names ----
  qv_array* actual = nullptr;
  qv_array* filtered = nullptr;
  size_t localIndex = 0;
  const int nrc = presentNames(info, goodIP, requirePrimaryHostnames, actual, filtered, localIndex);
  if (nrc != 0) return nrc;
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
  qv_array* current = filtered != nullptr ? filtered : actual;
  if (localIndex >= current->element_count) localIndex = 0;

  // ---- 4: what changed ----
  const std::string hostText = orEmpty(hostname.rm_value.ptr_char);
  bool namesChanged = false;
  if (!VESK_COMMON::areEqual(oldNames.rm_value.ptr_array, current, QV_CHAR_PTR, 0)) {
    if (VESK_TRACE_INFO())
      pTrace->recordf(1, "Connectivity names have changed - full discovery will be done");
    namesChanged = true;
  } else if (!slotDataChanged(self, rtas_info, info, currentSFID, hostText, managerType.rm_value.ptr_char) &&
             !rejoinWanted(self, requirePrimaryHostnames, namesFlag, goodIP)) {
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

  // ---- 5: the registration, done again ----
  return fullDiscovery(self, info, rtas_info, current,
                       namesChanged ? current->elements[localIndex].ptr_char : nullptr, bits,
                       requirePrimaryHostnames, namesFlag, currentSFID, DTOLV_Info_needs_update);
}
