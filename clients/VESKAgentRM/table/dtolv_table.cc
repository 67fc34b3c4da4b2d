// The distributed management-server table: built afresh from every resource
// of the class and handed to the distributed-table layer (di_*), at once or
// as one rebuild scheduled after a removal.
// Thread-safety: a rebuild keeps its state in locals and reads the registry
// through the resource control points; rebuilds may run at once (the later
// refresh wins).
#include <arpa/inet.h>
#include <netdb.h>

#include <cstdlib>
#include <cstring>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "ManagementServer.h"
#include "ManagementServerDefs.h"
#include "SystemInfo.h"
#include "VESKAgentRMErrors.h"
#include "di.h"
#include "ms_define.h"
#include "ms_table.h"
#include "rmf/RMSchedule.h"

namespace {

struct DAPI_mcp_table_entry {
  uint64_t nodeid = 0;
  std::string THL_Key;
  std::string local_hostname;
  std::set<std::string> IPs;  // unique, ascending byte order
};

struct DAPI_mcp_table {
  std::vector<DAPI_mcp_table_entry> table;
  std::map<std::string, int> all_ips;  // console address -> consoles listing it
};

// Traces the thread's pending error of the distributed-table or resolver layer
// and releases it.
void tracePlatformError() {
  cu_error_t* err = nullptr;
  cu_get_error(&err);
  char* msg = nullptr;
  cu_get_errmsg(err, &msg);
  if (VESK_TRACE_ERRORS()) pTrace->recordf(0, "TOLV error is [%s", msg ? msg : "");
  cu_rel_errmsg(msg);
  cu_rel_error(err);
}

}  // namespace

int ms_define::getIPs(const char* hostname, std::set<std::string>& ips) {
  const char* fn = "getIPs()";
  if (VESK_TRACE_INFO()) pTrace->recordf(1, "%s entered, hostname=[%s]", fn, hostname ? hostname : "<null>");
  struct hostent* he = nullptr;
  const int rc = hostname ? cu_gethostbyname(hostname, &he) : CU_HOST_EINVAL;
  if (rc != 0 || he == nullptr) {
    if (VESK_TRACE_ERRORS())
      pTrace->recordf(0, "  cu_gethostbyname(%s) failed", hostname ? hostname : "<null>");
    tracePlatformError();
    // only a temporary resolver failure is worth a later retry
    const int out = rc == CU_HOST_TRY_AGAIN ? 1 : 2;
    if (VESK_TRACE_INFO()) pTrace->recordf(1, "%s leaving with rc %d", fn, out);
    return out;
  }
  for (char** a = he->h_addr_list; a != nullptr && *a != nullptr; ++a) {
    char text[INET_ADDRSTRLEN] = {0};
    inet_ntop(AF_INET, *a, text, sizeof text);
    if (ips.count(text)) {
      if (VESK_TRACE_INFO()) pTrace->recordf(1, "  already processed %s - not adding twice", text);
      continue;
    }
    if (VESK_TRACE_INFO()) pTrace->recordf(1, "  adding %s to list of targets", text);
    ips.insert(text);
  }
  if (VESK_TRACE_INFO()) pTrace->recordf(1, "%s leaving", fn);
  return 0;
}

int ms_define::tableRebuildDelaySeconds() {
  const char* s = std::getenv("QV_MCP_TABLE_DELAY");
  if (s == nullptr || *s == '\0' || std::strlen(s) > 4) return 20;
  for (const char* p = s; *p; ++p)
    if (*p < '0' || *p > '9') return 20;
  return std::atoi(s);
}

namespace {

// Adds the table entry of one resource to the table at arg: 0, or 1 when a
// name must be resolved again later (the rebuild is then abandoned).
int collectEntry(ManagementServerRccp* ccp, qv_resource_handle* handle, void* arg) {
  DAPI_mcp_table& t = *static_cast<DAPI_mcp_table*>(arg);
  auto* rcp = dynamic_cast<ManagementServerRcp*>(ccp->findRcpByHandle(handle));
  if (rcp == nullptr) {
    if (VESK_TRACE_ERRORS()) pTrace->recordf(0, "no resource object for a row of the table, skipping it");
    return 0;
  }
  PRAValue nodeId(MS_MgmtSvrNodeID), host(MS_Hostname), local(MS_LocalHostname), type(MS_ManagerType);
  rcp->_getAttributeFromRegistry(nodeId);
  rcp->_getAttributeFromRegistry(host);
  rcp->_getAttributeFromRegistry(local);
  rcp->_getAttributeFromRegistry(type);
  if (nodeId.rm_value.val_uint64 == ccp->getNodeID()) return 0;
  DAPI_mcp_table_entry e;
  e.nodeid = nodeId.rm_value.val_uint64;
  e.THL_Key = host.rm_value.ptr_char ? host.rm_value.ptr_char : "";
  e.local_hostname = local.rm_value.ptr_char ? local.rm_value.ptr_char : "";
  const bool console = type.rm_value.ptr_char && std::strcmp(type.rm_value.ptr_char, "PELK") == 0;
  if (console) {
    std::vector<std::string> slotIps;
    const std::string slot = rcp->rtasInfo();
    if (slot.empty() || ms_define::slotAddresses(slot.c_str(), slotIps) != 0) {
      if (VESK_TRACE_INFO())
        pTrace->recordf(1, "No RTAS data set yet, using Hostname attribute value of %s", e.THL_Key.c_str());
      e.IPs.insert(e.THL_Key);
    } else {
      for (const std::string& ip : slotIps) {
        if (e.IPs.count(ip)) {
          if (VESK_TRACE_INFO())
            pTrace->recordf(1, "NOT adding [%s] to set for MCP [%s] since its a duplicate", ip.c_str(),
                            e.THL_Key.c_str());
          continue;
        }
        if (VESK_TRACE_INFO())
          pTrace->recordf(1, "adding [%s] to set for MCP [%s]", ip.c_str(), e.THL_Key.c_str());
        e.IPs.insert(ip);
        int& seen = t.all_ips[ip];
        if (++seen > 1 && VESK_TRACE_INFO())
          pTrace->recordf(1, "WARNING - %s has now been seen %d times!", ip.c_str(), seen);
      }
    }
  } else {
    PRAValue list(MS_MgmtSvrHostNamesList);
    const bool useList = onAnPELK() && rcp->_getAttributeFromRegistry(list) == 0 &&
                         list.rm_value.ptr_array != nullptr && list.rm_value.ptr_array->element_count > 0;
    if (useList) {
      for (qv_uint32_t i = 0; i < list.rm_value.ptr_array->element_count; ++i)
        if (list.rm_value.ptr_array->elements[i].ptr_char)
          e.IPs.insert(list.rm_value.ptr_array->elements[i].ptr_char);
    } else if (ms_define::getIPs(e.THL_Key.c_str(), e.IPs) == 1) {
      if (VESK_TRACE_ERRORS()) pTrace->recordf(0, "getNameAndIpAddrList() failed - try again later");
      return 1;
    }
  }
  t.table.push_back(std::move(e));
  return 0;
}

// Publishes the rows of t on handle h and refreshes the node's table; false
// when a call failed (the previous table then stays in force).
bool publishRows(di_table_t* h, DAPI_mcp_table& t) {
  for (const auto& [ip, count] : t.all_ips) {
    if (count <= 1) continue;
    if (VESK_TRACE_INFO())
      pTrace->recordf(1, "  IP address %s was present more than once - need to remove it from all entries!",
                      ip.c_str());
    for (DAPI_mcp_table_entry& e : t.table)
      if (e.IPs.erase(ip) && VESK_TRACE_INFO())
        pTrace->recordf(1, "removed IP %s from mcp table entry for %s", ip.c_str(), e.THL_Key.c_str());
  }
  di_mcp_null_table(h);
  for (const DAPI_mcp_table_entry& e : t.table) {
    if (e.IPs.empty()) continue;
    std::vector<const char*> ips;
    ips.reserve(e.IPs.size());
    for (const std::string& ip : e.IPs) ips.push_back(ip.c_str());
    if (VESK_TRACE_INFO()) {
      pTrace->recordf(1, "  For MCP at '%s', nodeid==0x%016llx, local_hostname == '%s', and IPs are:",
                      e.THL_Key.c_str(), (unsigned long long)e.nodeid, e.local_hostname.c_str());
      for (const char* ip : ips) pTrace->recordf(1, "    %s", ip);
    }
    const int rc = di_mcp_table_entry(h, e.nodeid, e.THL_Key.c_str(), e.local_hostname.c_str(), ips.data(),
                                      static_cast<int>(ips.size()));
    if (rc != 0) {
      if (VESK_TRACE_ERRORS()) pTrace->recordf(0, "di_mcp_table_entry() failed with code %d, aborting", rc);
      tracePlatformError();
      return false;
    }
  }
  if (VESK_TRACE_INFO()) pTrace->recordf(1, "refreshing DTOLV table");
  return true;
}

// One rebuild and publication from every resource of ccp.
void rebuild(ManagementServerRccp* ccp) {
  if (VESK_TRACE_INFO()) pTrace->recordf(1, "%s called", "_SetDTOLVTable2AllManagementServerResourcesCB");
  di_table_t* h = nullptr;
  int rc = di_init_table(DI_MCP_TABLE, &h);
  if (rc != 0) {
    if (VESK_TRACE_ERRORS()) pTrace->recordf(0, "di_init_table() returned an error code of %d", rc);
    tracePlatformError();
    return;
  }
  DAPI_mcp_table t;
  int failed = 0;
  const int visited = ccp->_forEachResource(collectEntry, &t, nullptr, failed);
  bool refresh = false;
  if (failed != 0) {
    if (VESK_TRACE_ERRORS())
      pTrace->recordf(0, "At least one call to _Collect_DAPI_Data() did not return success, aborting");
  } else if (visited <= 0) {
    if (VESK_TRACE_INFO()) pTrace->recordf(1, "No resources found - emptying the MCP table");
    di_mcp_null_table(h);
    refresh = true;
  } else {
    refresh = publishRows(h, t);
  }
  if (refresh) {
    rc = di_refresh_table(h);
    if (rc != 0) {
      if (VESK_TRACE_ERRORS()) pTrace->recordf(0, "di_refresh_table() returned an error code of %d", rc);
      tracePlatformError();
    }
  }
  rc = di_free_table(h);
  if (rc != 0) {
    if (VESK_TRACE_ERRORS()) pTrace->recordf(0, "di_free_table() returned an error code of %d", rc);
    tracePlatformError();
  }
  if (VESK_TRACE_INFO()) pTrace->recordf(1, "%s leaving", "_SetDTOLVTable2AllManagementServerResourcesCB");
}

class DtolvTable : public TablePublisher {
 public:
  explicit DtolvTable(ManagementServerRccp& rccp) : rccp_(rccp) {}

  void publishNow() override { rebuild(&rccp_); }

  void publishLater() override {
    if (VESK_TRACE_INFO()) pTrace->recordf(1, "%s called", "SetDTOLVTable2AllManagementServerResources");
    const int delay = ms_define::tableRebuildDelaySeconds();
    if (VESK_TRACE_INFO()) pTrace->recordf(1, "sceduling DTOLV table SET in %d seconds", delay);
    struct timespec when;
    getCurrentTime(&when);
    when.tv_sec += delay;
    scheduler_.addOperation("_SetDTOLVTable2AllManagementServerResourcesCB", scheduled, this, when);
    if (VESK_TRACE_INFO()) pTrace->recordf(1, "%s leaving", "SetDTOLVTable2AllManagementServerResources");
  }

 private:
  static void scheduled(void* arg) { static_cast<DtolvTable*>(arg)->publishNow(); }

  ManagementServerRccp& rccp_;
  // last: destroyed first, so no scheduled rebuild outlives the object
  tessel_rmf::RMSchedule scheduler_;
};

}  // namespace

std::unique_ptr<TablePublisher> ms_table::makePublisher(ManagementServerRccp& rccp) {
  return std::make_unique<DtolvTable>(rccp);
}
