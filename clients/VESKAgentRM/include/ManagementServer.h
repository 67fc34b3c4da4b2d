// The class control point of "ZARN.ManagementServer" (ManagementServerRccp)
// and the control object of one of its resources (ManagementServerRcp),
// with the value records PRAValue / PCAValue of their registry rows.
// Thread-safety: the slots run on the framework's request threads; each
// lock below names what it guards. Lock order: ACLMutex -> ACLFile's file
// mutex -> the ACL lock file; _registry_mutex may be held while attributes
// are synchronised; every other mutex here is a leaf.
#ifndef VESK_MANAGEMENTSERVER_H
#define VESK_MANAGEMENTSERVER_H

#include <pthread.h>
#include <time.h>

#include <cstdint>
#include <map>
#include <set>
#include <string>

#include "clog.h"
#include "cu.h"
#include "qv_types.h"
#include "rmf/RMRccp.h"
#include "rmf/RMTypes.h"

namespace tessel_rmf {
class RMSchedule;
}
class RTASSentry;
struct strent;
class SystemInfo;

// Value of one persistent resource attribute. Owns the pointed-to data of a
// pointer-typed value (freed with free() by the destructor).
struct PRAValue : public rm_attribute_value {
  // Identifier id, data type from row id of persResAttrs (QV_UNKNOWN when
  // id is out of range), value zeroed.
  explicit PRAValue(int id);
  // Identifier -1, value zeroed.
  PRAValue();
  ~PRAValue();
  PRAValue(const PRAValue&) = delete;
  PRAValue& operator=(const PRAValue&) = delete;
};

// Value of one persistent class attribute; as PRAValue with persClassAttrs.
struct PCAValue : public rm_attribute_value {
  explicit PCAValue(int id);
  PCAValue();
  ~PCAValue();
  PCAValue(const PCAValue&) = delete;
  PCAValue& operator=(const PCAValue&) = delete;
};

// Map from a host name to a resource handle (heap copy owned by the map's
// user, released with free()).
typedef std::map<std::string, qv_resource_handle*> RcpMap;

class ManagementServerRccp : public tessel_rmf2v::RMRccp {
 public:
  // Mounts the registry tree, opens the class and resource tables, loads one
  // ManagementServerRcp per row and runs _initObj(). On failure releases
  // what it acquired and rethrows.
  ManagementServerRccp(char* pClass, tessel_rmf2v::rm_object_type eclass, tessel_rmf2v::RMRmcp* pRmcp);
  ~ManagementServerRccp() override;

  tessel_rmf::RMTable* getClassTable() override { return pItsClassTable; }
  tessel_rmf::RMMonitor* getMonitor() override { return pItsMonitor; }

  // Class operations served so far.
  void enumerateResources(tessel_rmf2v::RMEnumResourcesResponse* response) override;
  void enumerateSelectResources(tessel_rmf2v::RMEnumResourcesResponse* response, char* selectString) override;
  void validateResourceHandles(tessel_rmf2v::RMValidateResourceHandlesResponse* response,
                               qv_resource_handle* handles, unsigned int count) override;
  void refreshConfig(tessel_rmf2v::RMSimpleResponse* response) override;
  void coordinatorElected(tessel_rmf2v::RMSimpleResponse* response) override;

  // Thread budget: takes one unit while more than one is left.
  bool canIRun();
  void doneRunning();

  // Registry attribute storage of the class (results: 0 success, 1 failure).
  int _getClassAttributeInRegistry(PCAValue& v);
  int _setClassAttributeInRegistry(int id, qv_value_t& value);
  // Rows of one manager type / of a select string: host name -> handle copy.
  int _getCurrentRCPs(RcpMap& map, const char* managerType);
  int _getCurrentRCPsBySelectString(RcpMap& map, const char* selectString);
  // Rows for a host name and manager type index (0 PELK, 1 VESK); -1 on bad
  // arguments or a registry failure.
  int _getMSCount(const char* hostname, int managerType);
  // Calls fn for each resource (of selectString when not null); returns the
  // number of calls, or -1 when fn is null.
  int _forEachResource(int (*fn)(ManagementServerRccp*, qv_resource_handle*, void*), void* userarg,
                       const char* selectString, int& return_code_accumulator);

  // The resource table (for the resource control points).
  tessel_rmf::RMTable* getResourceTablePtr() const { return pItsTable; }
  // Node ID the framework reported.
  uint64_t getNodeID() const { return _NodeID; }
  // Audit-log environment, or null.
  clog_env_t* getClogEnv() const { return clogenv; }

  // ACL maintenance
  // (members added by the ACL-maintenance code; implemented in aclmaint/)
  // Held for a whole batch of ACL file edits (updateACLFileEntries); taken
  // before ACLFile's mutex and the ACL lock file.
  static pthread_mutex_t ACLMutex;
  enum MCP_OP { MCP_ADD = 0, MCP_DELETE = 1 };

  // Grants (operation 0) or removes (any other value) access for each host
  // name of hosts in each stanza of stanzas (in practice
  // "ZARN.ManagementServer" and "DEFAULT"), with the entries of the node ID
  // (val_uint64) when nodeID is not null; a removal also takes root at the
  // node ID (or root at the host) out of "OTHER". One rewrite of
  // "/var/qv/cfg/qvtolv.acls" (under QV_ROOT) per stanza and host, under
  // ACLMutex; then the local Tolv daemon is refreshed, also after failures.
  // A host name that is null, empty, holds a blank or control character or
  // begins with '-' is refused (traced, nothing written for it; the other
  // names are still granted). Answers the OR of the edit results (0: all
  // done), with 1 ORed in for a refusal.
  static int updateACLFileEntries(const qv_array_t* hosts, int operation, const strent* stanzas,
                                  const qv_value_t* nodeID);
  static int updateACLFileEntries(const char* host, int operation, const strent* stanzas,
                                  const qv_value_t* nodeID = nullptr);
  // Makes the local Tolv daemon re-read its ACL file: 0, or -1 (traced).
  static int refreshLocalTOLV();
  // Adds (operation 0) or removes the Tolv ACL entries of the hosts and
  // node ID on "ZARN.LPCommands" (updateLocalTOLVACLs); calls are
  // serialised so that no change overwrites another. A refused host name
  // (as above) is left out and makes the answer 1; the others are still
  // updated. 0 or 1.
  static int updateTOLVACLs(const qv_array_t* hosts, int operation, const qv_value_t* nodeID);
  static int updateTOLVACLs(const char* host, int operation, const qv_value_t* nodeID = nullptr);
  // Runs the listener script "/opt/vesk/veskbin/setacls" (under QV_ROOT,
  // without a shell) with "--version=1", "--operation=add|delete",
  // "--nodeid=0x..." (with a node ID) and each host name in ascending
  // order, and waits for it. A missing or not owner-executable script, or
  // an empty set, runs nothing. A refused host name (as above) is left out
  // of the arguments and makes the answer 1; otherwise the answer is 0 (the
  // script's status is not examined).
  static int _invokeMCP_Add_Remove_Listeners(const std::set<std::string>& hosts, MCP_OP op,
                                             const qv_value_t* nodeID);
  static int _invokeMCP_Add_Remove_Listeners(const qv_array_t* hosts, MCP_OP op,
                                             const qv_value_t* nodeID);
  static int _invokeMCP_Add_Remove_Listeners(const char* host, MCP_OP op,
                                             const qv_value_t* nodeID);
  // end of ACL maintenance

  // Class-wide data.
  static uint64_t myNodeID;
  static uint64_t NodeID;
  static void* _callback;
  static int _LPAR_TYPE;
  static int isOnAnPELK;

 private:
  void _initObj();
  void _finiObj();
  // Mounts the tree, opens both tables, loads one resource object per row
  // and unmounts; throws on a registry failure (after releasing).
  void _openTablesAndLoad();
  void _releaseTables();
  void _destroyMutexes();

  tessel_rmf::RMTable* pItsClassTable = nullptr;
  tessel_rmf::RMTable* pItsTable = nullptr;
  tessel_rmf::RMMonitor* pItsMonitor = nullptr;
  tessel_rmf::RMSchedule* deleteDTOLVInfoScheduler = nullptr;  // owned
  unsigned char itsMonitoringFlags = 0;
  unsigned char itsNotificationFlags = 0;
  RTASSentry* RTAS = nullptr;          // owned; firmware reader, when built
  SystemInfo* systemInfo = nullptr;    // owned; machine facts, when built
  clog_env_t* clogenv = nullptr;       // null when opening failed
  int CachedLocalHostPrimaryNamesDifferFromRegistry = 127;
  int _threads_left_count = 5;
  pthread_mutex_t _threads_left_count_mutex;  // guards _threads_left_count
  pthread_mutex_t _registry_mutex;            // existence re-count and row insertion of a define
  bool _machine_supports_RTAS = false;
  pthread_mutex_t _RTASPollingInterval_mutex;  // guards _RTASPollingInterval
  int _RTASPollingInterval = 300;
  pthread_mutex_t _obj_lock;  // guards _primaryNamesOfLocalHost and the difference flag
  tessel_rmf::RMSchedule* _scheduler = nullptr;  // owned; firmware polls
  pthread_mutex_t _callback_mutex;               // guards _callback
  uint64_t _NodeID = 0;
  qv_array* _primaryNamesOfLocalHost = nullptr;  // owned
  bool _treeMounted = false;
  bool _mutexesReady = false;
};

class ManagementServerRcp : public tessel_rmf2v::RMRcp {
 public:
  ManagementServerRcp(const qv_resource_handle* pHandle, tessel_rmf2v::RMRccp* pRccp, unsigned int variety);
  ~ManagementServerRcp() override;

  // Registry attribute storage of this resource's row.
  // 0 with the value in v; 1 for an identifier of 18 or above or a failed read.
  int _getAttributeFromRegistry(PRAValue& v) const;
  // 0, or 1 when the write fails.
  int _setAttributeInRegistry(int id, qv_value_t& value);
  // Writes only a changed value of attributes 6..11: 0 (done or unchanged),
  // 1 (identifier not supported), 2 (current value unreadable).
  int _updateAttributeInRegistry(int id, qv_value_t& value, bool& changed);

  unsigned int itsConfigChangedState = 0;
  unsigned char itsMonitoringFlags = 0;
  unsigned char itsNotificationFlags[3] = {0, 0, 0};
  uint64_t _MSSupportedProtocols = 0;
  uint32_t _failed_PELK_Contact_Attempts_Counter = 0;  // guarded by _obj_lock
  char _currentRTAS_string[2048] = {0};
  bool _rejoinRegardless = false;
  char* _currentSFID = nullptr;  // owned
  pthread_mutex_t _obj_lock;

 private:
  ManagementServerRccp* msRccp() const;
};

#endif  // VESK_MANAGEMENTSERVER_H
