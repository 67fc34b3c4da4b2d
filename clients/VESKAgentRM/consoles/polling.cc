// The firmware polling step (_RTASCallBack): reads the console slots, finds
// each console's answering address, re-verifies known console resources,
// counts and removes the ones that stop answering, defines new ones and
// checks the peer domain. The hooks of ms_poll.h carry the calls out.
// Thread-safety: runs on the schedule thread or a refreshConfig request
// thread; two steps may overlap (each works on its own local data; the
// failed-contact counter is changed only under the resource's _obj_lock).
#include <arpa/inet.h>

#include <cstdlib>
#include <cstring>
#include <list>
#include <set>
#include <string>
#include <vector>

#include "HostNameUtils.h"
#include "ManagementServer.h"
#include "ManagementServerDefs.h"
#include "MgmtSvrInfo.h"
#include "VESKAgentRMErrors.h"
#include "console_polling.h"
#include "ms_poll.h"
#include "ms_session.h"
#include "primary_name_cache.h"
#include "rmf/RMResponses.h"
#include "rmf/RMSchedule.h"
#include "slot_source.h"

namespace {

int probeAddress(const char* address) {
  lv_sess_hndl_t session = 0;
  if (ms_internal::startTOLVsession(address, &session, LV_SESSION_OPTS_LOCAL_SCOPE) != 0) return 1;
  ms_internal::stopTOLVsession(session);
  return 0;
}

int verifyResource(ManagementServerRcp* rcp, const char* slot, bool& update, const char* goodIP) {
  return ms_poll::verifyConsole(*rcp, slot, update, goodIP);
}

int isMMLPARHook() { return isMMLPAR(); }

// The audit record of a console address found in two slots, in an audit
// environment of its own.
void auditDuplicate(const char* address) {
  clog_env_t* env = nullptr;
  const int rc = clog_init(&env, "_VKD", "vesk.client", VESK_CATALOG, 1);
  if (rc != 0) {
    if (VESK_TRACE_ERRORS()) pTrace->recordf(0, "clog_init() failed with rc=%d", rc);
    return;
  }
  clog_rec(env, __FILE__, __LINE__, "1", 4, 31, vesk_msg_text(31), address);
  clog_fini(env);
}

// The first address of the slot that answers a session, or empty.
std::string answeringAddress(const MgmtSvrInfo& info) {
  std::string good;
  ms_internal::setUNAUTHmode();
  for (int i = 0; i < info.PELK_IP_Count; ++i) {
    const char* ip = info.PELKIPAddrs[i];
    if (ip != nullptr && ms_poll::hooks().probe(ip) == 0) {
      if (VESK_TRACE_INFO())
        pTrace->recordf(1, "Able to establish session to %s, this is the primary PELK IP", ip);
      good = ip;
      break;
    }
    if (VESK_TRACE_INFO()) pTrace->recordf(1, "Unable to establish session to %s, trying next", ip ? ip : "");
  }
  ms_internal::clearUNAUTHmode();
  return good;
}

// A console may be defined at its answering address: a valid non-loopback
// address, or, with the test setting QV_LOOPBACK_CONSOLE=1 (demos of
// consoles on loopback), a 127.x address. Default routes stay refused.
bool definableConsoleAddress(const char* address) {
  if (VESK_COMMON::isValidNonLoopbackIPAddress(address)) return true;
  const char* setting = std::getenv("QV_LOOPBACK_CONSOLE");
  in_addr a{};
  return setting != nullptr && std::strcmp(setting, "1") == 0 && address != nullptr &&
         inet_pton(AF_INET, address, &a) == 1 && (ntohl(a.s_addr) >> 24) == 127;
}

void releaseMap(RcpMap& map) {
  for (auto& e : map) std::free(e.second);
  map.clear();
}

}  // namespace

namespace ms_poll {

Hooks defaultHooks() {
  return Hooks{probeAddress, verifyResource,        defineConsole,  undefineConsole,
               isMMLPARHook, checkPeerDomainStatus, setupPeerDomain};
}

Hooks& hooks() {
  static Hooks h = defaultHooks();
  return h;
}

void defineConsole(ManagementServerRccp* rccp, const char* slot, const char* address) {
  sdArray10 options;
  std::memset(&options, 0, sizeof options);
  options.element_count = 1;
  options.elements[0].data_type = QV_CHAR_PTR;
  options.elements[0].value.ptr_char = const_cast<char*>(slot);
  rm_attribute_value attrs[2];
  std::memset(attrs, 0, sizeof attrs);
  attrs[0].rm_attribute_id = MS_Hostname;
  attrs[0].rm_data_type = QV_CHAR_PTR;
  attrs[0].rm_value.ptr_char = const_cast<char*>(address);
  attrs[1].rm_attribute_id = MS_ManagerType;
  attrs[1].rm_data_type = QV_CHAR_PTR;
  attrs[1].rm_value.ptr_char = const_cast<char*>("PELK");
  rccp->defineResource(nullptr, reinterpret_cast<qv_structured_data*>(&options), attrs, 2);
}

void undefineConsole(ManagementServerRccp* rccp, qv_resource_handle* handle) {
  rccp->undefineResources(nullptr, handle, 1);
}

}  // namespace ms_poll

ConsolePolling::ConsolePolling(ManagementServerRccp& rccp)
    : _rccp(rccp), _scheduler(std::make_unique<tessel_rmf::RMSchedule>()) {}

ConsolePolling::~ConsolePolling() { _scheduler.reset(); }

void ConsolePolling::start(std::unique_ptr<SlotSource> source, bool hasSlots, int firstDelay) {
  RTAS = std::move(source);
  {
    qv::MutexLock hold(_RTASPollingInterval_mutex);
    _RTASPollingInterval = DefRTASPollingInterval;
  }
  _machine_supports_RTAS = hasSlots;
  if (hasSlots) _schedulePollIn(firstDelay);
}

void ConsolePolling::replaceSlotSource(std::unique_ptr<SlotSource> source) { RTAS = std::move(source); }

void ConsolePolling::_RTASCallBack(void* arg) {
  auto* self = static_cast<ConsolePolling*>(arg);
  if (self == nullptr) return;
  ManagementServerRccp& rccp = self->_rccp;
  if (VESK_TRACE_INFO()) pTrace->recordf(1, "%s called", "_RTASCallBack");
  if (!self->_machine_supports_RTAS) {
    if (VESK_TRACE_INFO())
      pTrace->recordf(1, "machine does not support RTAS polling, shutting off future polling");
    self->_setRTASPollingInterval(0);
    return;
  }
  std::list<std::string> slots;
  if (self->RTAS->QueryRTAS(slots) == 1) {
    if (VESK_TRACE_INFO())
      pTrace->recordf(1, "machine does not support RTAS polling, shutting off future polling");
    self->_setRTASPollingInterval(0);
    self->_machine_supports_RTAS = false;
    return;
  }
  RcpMap current;
  if (rccp._getCurrentRCPs(current, "PELK") != 0) {
    cu_error_t* err = nullptr;
    cu_get_error(&err);
    char* msg = nullptr;
    if (err != nullptr) cu_get_errmsg(err, &msg);
    if (VESK_TRACE_ERRORS()) pTrace->recordf(0, "TOLV error is [%s", msg ? msg : "");
    cu_rel_errmsg(msg);
    cu_rel_error(err);
    if (VESK_TRACE_ERRORS())
      pTrace->recordf(0,
                      "some error occured while trying to fetch list of current ManagementServer RCPs with "
                      "ManagerType of %s",
                      "PELK");
    releaseMap(current);
    self->_scheduleNextPoll();
    return;
  }
  rccp.primaryNames().refresh();
  self->_pollSlots(slots, current);
  if (rccp.primaryNames().differFlag() == 1) rccp.primaryNames().store();
  if (ms_poll::hooks().isMMLPAR() == 1) {
    const int status = ms_poll::hooks().checkPeerDomain(&rccp);
    if (status == 4) {
      if (VESK_TRACE_INFO())
        pTrace->recordf(
            1,
            "_CheckPeerDomainStatus returned [%d], domain status is good, so not calling _SetupPeerDomain()",
            status);
    } else {
      if (VESK_TRACE_INFO())
        pTrace->recordf(1, "_CheckPeerDomainStatus returned [%d], calling _SetupPeerDomain()", status);
      const int rc = ms_poll::hooks().setupPeerDomain(&rccp);
      if (VESK_TRACE_INFO()) pTrace->recordf(1, "_SetupPeerDomain returned [%d]", rc);
    }
  }
  releaseMap(current);
  self->_scheduleNextPoll();
}

void ConsolePolling::_pollSlots(const std::list<std::string>& slots, RcpMap& current) {
  const size_t n = slots.size();
  std::vector<std::string> goodIPs(n);  // per slot: the answering address, or empty
  std::set<std::string> processed;
  std::vector<std::pair<std::string, std::string>> toDefine;  // slot string, address
  bool tableUpdate = false;

  // first pass: probe, queue new consoles, re-verify known ones
  size_t j = 0;
  for (auto it = slots.begin(); it != slots.end(); ++it, ++j) {
    MgmtSvrInfo info;
    info.setPrintableSlotString(it->c_str());
    if (VESK_TRACE_INFO()) pTrace->recordf(1, "Slot info is [%s]", info.printableSlotString);
    const int prc = info.Parse(it->c_str());
    if (prc != 0 && info.PELK_IP_Count == 0) {
      if (VESK_TRACE_INFO()) pTrace->recordf(1, "  missing IP address - ignoring this entry entirely");
      continue;
    }
    if (info.PELKStatus == 3) {
      if (VESK_TRACE_INFO())
        pTrace->recordf(1,
                        "  PELK %s status is %d - permanently detached - assuming the PELK is no longer "
                        "present and thus ignoring this entry.",
                        info.PELKIPAddr, 3);
      continue;
    }
    const std::string good = answeringAddress(info);
    if (good.empty()) {
      if (VESK_TRACE_INFO())
        pTrace->recordf(1, "None of the PELK IP addresses were good to make a connection");
      continue;
    }
    goodIPs[j] = good;
    if (processed.count(good) != 0) {
      if (VESK_TRACE_ERRORS())
        pTrace->recordf(0, "WARNING: IP Address %s was already processed - it appears twice in the RTAS!",
                        good.c_str());
      auditDuplicate(good.c_str());
    }
    processed.insert(good);
    auto found = current.find(good);
    if (found == current.end()) {
      toDefine.emplace_back(*it, good);
      continue;
    }
    if (VESK_TRACE_INFO()) pTrace->recordf(1, "Pre-existing resource for PELK at [%s] found", good.c_str());
    auto* rcp = static_cast<ManagementServerRcp*>(_rccp.findRcpByHandle(found->second));
    if (rcp == nullptr) continue;
    bool update = false;
    ms_poll::hooks().verify(rcp, it->c_str(), update, good.c_str());
    if (update) {
      if (VESK_TRACE_INFO())
        pTrace->recordf(1, "Resetting _failed_PELK_Contact_Attempts_Counter for PELK [%s] to 0.",
                        good.c_str());
      tableUpdate = true;
      qv::MutexLock hold(rcp->_obj_lock);
      rcp->_failed_PELK_Contact_Attempts_Counter = 0;
    }
  }
  if (tableUpdate) _rccp.publishTable();

  // second pass: what answered is no longer a candidate for counting
  j = 0;
  for (auto it = slots.begin(); it != slots.end(); ++it, ++j) {
    if (goodIPs[j].empty()) continue;
    MgmtSvrInfo info;
    const int prc = info.Parse(it->c_str());
    if ((prc == 0 || info.PELK_IP_Count != 0) && info.PELKStatus != 3) {
      auto found = current.find(goodIPs[j]);
      if (found != current.end()) {
        std::free(found->second);
        current.erase(found);
      }
    }
  }

  // third pass: count the consoles that did not answer, remove after the limit
  for (auto& e : current) {  // a std::map walks in ascending order of Hostname
    auto* rcp = static_cast<ManagementServerRcp*>(_rccp.findRcpByHandle(e.second));
    if (rcp == nullptr) continue;
    uint32_t count, now = 0;
    {
      qv::MutexLock hold(rcp->_obj_lock);
      count = rcp->_failed_PELK_Contact_Attempts_Counter;
      if (count < ms_poll::kFailedContactLimit) now = ++rcp->_failed_PELK_Contact_Attempts_Counter;
    }
    if (count < ms_poll::kFailedContactLimit) {
      if (VESK_TRACE_INFO())
        pTrace->recordf(1, "_failed_PELK_Contact_Attempts_Counter for PELK %s is now %d", e.first.c_str(),
                        static_cast<int>(now));
      continue;
    }
    if (VESK_TRACE_INFO())
      pTrace->recordf(1, "undefining resource for PELK \"%s\" after %d failed contact attempts",
                      e.first.c_str(), static_cast<int>(count));
    ms_poll::hooks().undefine(&_rccp, e.second);
  }

  // fourth pass: define the new consoles
  for (const auto& d : toDefine) {
    if (VESK_TRACE_INFO()) pTrace->recordf(1, "_RTASCallBack slotinfo_ip is [%s]", d.second.c_str());
    MgmtSvrInfo info;
    if (info.Parse(d.first.c_str()) != 0) {
      if (VESK_TRACE_INFO())
        pTrace->recordf(
            1,
            "Parse error, skipping this slot info since we are defining a new resource and we need "
            "all the data to be present.");
      continue;
    }
    if (VESK_TRACE_INFO())
      pTrace->recordf(1, "No Pre-existing resource for PELK at [%s] exists", d.second.c_str());
    if (!definableConsoleAddress(d.second.c_str())) {
      if (VESK_TRACE_INFO())
        pTrace->recordf(1, "but, [%s] is not a valid IP (local machine or default route), so skipping it!",
                        d.second.c_str());
      continue;
    }
    ms_poll::hooks().define(&_rccp, d.first.c_str(), d.second.c_str());
  }
}
