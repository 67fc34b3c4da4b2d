// The class control point of "ZARN.ManagementServer" (ManagementServerRccp)
// and the control object of one of its resources (ManagementServerRcp),
// with the value records PRAValue / PCAValue of their registry rows.
// Thread-safety: the slots run on the framework's request threads; each
// lock below names what it guards and is a leaf. The define flow's locks
// live in the DefineState the class holds (define/define_state.h): lock
// order _registry_mutex -> _grantsMutex -> ACLMutex -> ACLFile's file mutex
// -> the ACL lock file; _registry_mutex may be held while attributes are
// synchronised (docs/daemon.md lists them all).
#ifndef VESK_MANAGEMENTSERVER_H
#define VESK_MANAGEMENTSERVER_H

#include <cstdint>
#include <map>
#include <memory>
#include <string>

#include "ManagementServerDefs.h"
#include "clog.h"
#include "cu.h"
#include "lv.h"
#include "qv_mutex.h"
#include "qv_types.h"
#include "rmf/RMRccp.h"
#include "rmf/RMTypes.h"
#include "sec.h"
#include "table_publisher.h"

class ConsolePolling;
class DefineState;
class GrantLedger;
class PrimaryNameCache;
class ThreadBudget;
struct strent;
class SystemInfo;
class ProductLevelCache;
namespace ms_define {
struct DefineContext;
}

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

// The resource table's own select string for a cluster and node: empty in
// cluster "IW" (no select string), else "NodeIDs==0x%016llx".
std::string msResourceTableSelect(const char* clusterName, uint64_t nodeId);

class ManagementServerRccp : public tessel_rmf2v::RMRccp {
 public:
  // Mounts the registry tree, opens the class and resource tables, loads one
  // ManagementServerRcp per row and runs _initObj(). On failure releases
  // what it acquired and rethrows.
  ManagementServerRccp(char* pClass, tessel_rmf2v::rm_object_type eclass, tessel_rmf2v::RMRmcp* pRmcp);
  ~ManagementServerRccp() override;

  tessel_rmf::RMTable* getClassTable() override { return pItsClassTable; }
  tessel_rmf::RMMonitor* getMonitor() override { return pItsMonitor.get(); }

  // Class operations served so far.
  void enumerateResources(tessel_rmf2v::RMEnumResourcesResponse* response) override;
  void enumerateSelectResources(tessel_rmf2v::RMEnumResourcesResponse* response, char* selectString) override;
  void validateResourceHandles(tessel_rmf2v::RMValidateResourceHandlesResponse* response,
                               qv_resource_handle* handles, unsigned int count) override;
  void refreshConfig(tessel_rmf2v::RMSimpleResponse* response) override;
  void coordinatorElected(tessel_rmf2v::RMSimpleResponse* response) override;
  // Defines one resource: checks the request, registers the node with the
  // server (DefineNode), writes the row and answers once. response null: an
  // internal define (the console slot text as options' one QV_CHAR_PTR).
  // All or nothing for the node: on any failure after the server accepted
  // the node, the access and keys it granted are taken back and no row or
  // resource object is left.
  void defineResource(tessel_rmf2v::RMDefineResourceResponse* response, qv_structured_data* options,
                      rm_attribute_value* attrs, unsigned int count) override;
  // Undefines each handle: withdraws the server's access on this node
  // (whatever the server answers), deletes the row and the resource object,
  // reports "ResourceUndefined" and schedules the table rebuild. response
  // may be null (internal).
  void undefineResources(tessel_rmf2v::RMUndefineResourcesResponse* response, qv_resource_handle* handles,
                         unsigned int count) override;
  // The same with the client's undefine options: options holding an element
  // (tolv undefine --no-contact) withdraw the access without contacting the
  // server, for a server gone for good.
  void undefineResourcesWithOptions(tessel_rmf2v::RMUndefineResourcesResponse* response,
                                    qv_structured_data* options, qv_resource_handle* handles,
                                    unsigned int count) override;
  // The class actions: 0 "RefreshNodeInfo", 1 "SetRTASPollingInterval",
  // 2 "AcceptKRB5Key", 3 "DoPrepdomnode"; any other identifier answers
  // 65550. Adds results or errors to response and completes it once.
  void invokeClassAction(tessel_rmf2v::RMActionResponse* response, int actionId,
                         qv_structured_data* input) override;

  // Persistent class attributes. Each identifier gets a value or an error
  // (65542 out of range, 98308 repeated); the response completes once.
  void getClassAttributeValues(tessel_rmf2v::RMAttributeValueResponse* response, int* ids,
                               unsigned int count) override;
  // A client (response not null) may change neither class attribute (65541,
  // 2652-022). Internal writes (response null) store "LocalHostPrimaryNames"
  // of the right type, notify when notification is on and report
  // "ConfigChanged" when it is monitored.
  void setClassAttributeValues(tessel_rmf2v::RMAttributeIdResponse* response, rm_attribute_value* values,
                               unsigned int count) override;
  // Change notification of the persistent class attributes: enabling adds
  // the current value of each attribute newly switched on.
  void enablePersClassAttrsNotification(tessel_rmf2v::RMAttributeValueResponse* response, int* ids,
                                        unsigned int count) override;
  void disablePersClassAttrsNotification(tessel_rmf2v::RMAttributeIdResponse* response, int* ids,
                                         unsigned int count) override;
  // Monitoring of "ResourceDefined", "ResourceUndefined", "ConfigChanged";
  // starting answers each one's value (QV_NONE, 1) at once.
  void startMonitoringClassAttrs(tessel_rmf2v::RMAttributeValueResponse* response, rm_monitoring_data* data,
                                 unsigned int count) override;
  void stopMonitoringClassAttrs(tessel_rmf2v::RMAttributeIdResponse* response, int* ids,
                                unsigned int count) override;
  // Values of the monitored (dynamic) / notified (persistent) attributes
  // among ids, added to response without completing it, or notified to the
  // framework when response is null. Unmonitored ones are skipped.
  // reportPersAttributeValues throws on a registry failure.
  void reportDynAttributeValues(int* ids, unsigned int count,
                                tessel_rmf2v::RMAttributeValueResponse* response) override;
  void reportPersAttributeValues(int* ids, unsigned int count,
                                 tessel_rmf2v::RMAttributeValueResponse* response) override;

  // The budget of define threads (define/thread_budget.h).
  // REQUIRES: the object's construction succeeded.
  ThreadBudget& threads() { return *_threads; }

  // This node's primary host names (registration/primary_name_cache.h).
  // REQUIRES: the object's construction succeeded.
  PrimaryNameCache& primaryNames() { return *_primaryNames; }

  // The management-server table (table_publisher.h), from _initObj on;
  // before that neither call does anything.
  void publishTable() {
    if (_table) _table->publishNow();
  }
  void publishTableLater() {
    if (_table) _table->publishLater();
  }
  // The firmware polling of the console slots (consoles/console_polling.h).
  // REQUIRES: the object's construction succeeded.
  ConsolePolling& polling() { return *_polling; }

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
  // The define flow's locks, grant journal and grant ownership
  // (define/define_state.h).
  // REQUIRES: the object's construction succeeded.
  DefineState& defines() { return *_defines; }
  // The same seen as its grant lock and the ownership calls of the older
  // console protocol (classdef/grant_ledger.h), for consoles/.
  // REQUIRES: the object's construction succeeded.
  GrantLedger& grantLedger();
  // The machine facts, or null when they could not be built.
  const SystemInfo* machineFacts() const { return systemInfo.get(); }
  // The cached client product level of machineFacts(), or null.
  ProductLevelCache* clientLevelCache() const { return clientLevel.get(); }

  // Whether this node is a hardware console, and the partition type, are
  // the process-wide onAnPELK() and _LPAR_TYPE of SystemInfo.h.

 private:
  void _initObj();
  // Tear-down, of a construction that failed as of the destructor: what
  // the constructor and _initObj acquired, in the order that lets no
  // scheduled step see what goes. Each part is released once.
  void _release();

  // Mounts the tree, opens both tables, loads one resource object per row
  // and unmounts; throws on a registry failure (after releasing).
  void _openTablesAndLoad();
  void _releaseTables();
  // The two halves of defineResource (define/checks.cc, define/create.cc).
  // _defineChecks answers true when the define goes on to _defineCreate;
  // false when it has ended (answered, budget returned).
  bool _defineChecks(ms_define::DefineContext& c, qv_structured_data* options, rm_attribute_value* attrs,
                     unsigned int count);
  void _defineCreate(ms_define::DefineContext& c);
  void _defineFail(ms_define::DefineContext& c);
  // Undefine of one handle; true when its row was deleted.
  bool _undefineOne(tessel_rmf2v::RMUndefineResourcesResponse* response, qv_structured_data* options,
                    qv_resource_handle* handle);

  tessel_rmf::RMTable* pItsClassTable = nullptr;
  tessel_rmf::RMTable* pItsTable = nullptr;
  std::unique_ptr<tessel_rmf::RMMonitor> pItsMonitor;
  std::unique_ptr<TablePublisher> _table;  // the table's publication, from _initObj on
  unsigned char itsMonitoringFlags = 0;
  unsigned char itsNotificationFlags = 0;
  std::unique_ptr<ConsolePolling> _polling;         // from construction to _release
  std::unique_ptr<PrimaryNameCache> _primaryNames;  // from construction on
  std::unique_ptr<SystemInfo> systemInfo;           // machine facts, when built
  // the client product level of the system information record, kept while
  // the package database is unchanged (built with systemInfo)
  std::unique_ptr<ProductLevelCache> clientLevel;
  clog_env_t* clogenv = nullptr;           // null when opening failed
  std::unique_ptr<ThreadBudget> _threads;  // from construction on
  std::unique_ptr<DefineState> _defines;   // from construction on
  uint64_t _NodeID = 0;
  bool _treeMounted = false;
};

class ManagementServerRcp : public tessel_rmf2v::RMRcp {
 public:
  ManagementServerRcp(const qv_resource_handle* pHandle, tessel_rmf2v::RMRccp* pRccp, unsigned int variety);
  ~ManagementServerRcp() override;

  // Registry attribute storage of this resource's row.
  // 0 with the value in v; 1 for an identifier outside persResAttrs (below
  // 0, MS_PersResAttrCount or above) or a failed read.
  int _getAttributeFromRegistry(PRAValue& v) const;
  // 0, or 1 when the write fails.
  int _setAttributeInRegistry(int id, qv_value_t& value);
  // Writes only a changed value of attributes 6..11: 0 (done or unchanged),
  // 1 (identifier not supported), 2 (current value unreadable).
  int _updateAttributeInRegistry(int id, qv_value_t& value, bool& changed);

  // Resource requests. Reads: 98304 (2652-000) for an identifier out of
  // range, a repeated identifier read once and answered again. Writes check
  // range (65542), repetition (98308), variety (65557), read-only (65541),
  // type (65556) and the change rules, then store the accepted values in
  // one call. Every operation completes its response once.
  void getAttributeValues(tessel_rmf2v::RMAttributeValueResponse* response, int* ids,
                          unsigned int count) override;
  void setAttributeValues(tessel_rmf2v::RMAttributeIdResponse* response, rm_attribute_value* values,
                          unsigned int count) override;
  // Action 0 is "SyncData"; any other identifier gets 65550.
  void invokeAction(tessel_rmf2v::RMActionResponse* response, int actionId,
                    qv_structured_data* input) override;
  void enablePersResourceAttrsNotification(tessel_rmf2v::RMAttributeValueResponse* response, int* ids,
                                           unsigned int count) override;
  void disablePersResourceAttrsNotification(tessel_rmf2v::RMAttributeIdResponse* response, int* ids,
                                            unsigned int count) override;
  void reportPersAttributeValues(int* ids, unsigned int count,
                                 tessel_rmf2v::RMAttributeValueResponse* response) override;
  // "ConfigChanged" is a state variable: monitoring only sets the flag.
  void startMonitoringResourceAttrs(tessel_rmf2v::RMAttributeValueResponse* response,
                                    rm_monitoring_data* data, unsigned int count) override;
  void stopMonitoringResourceAttrs(tessel_rmf2v::RMAttributeIdResponse* response, int* ids,
                                   unsigned int count) override;
  void reportDynAttributeValues(int* ids, unsigned int count,
                                tessel_rmf2v::RMAttributeValueResponse* response) override;

  // Stores the changed attributes 6..11 of an identifier/value pair list
  // (element 2k: QV_INT32 identifier, 2k+1: the value in the attribute's
  // type; other pairs are skipped). requestDTOLVUpdate is set when
  // "LocalHostname" or "MgmtSvrNodeID" changed. 0, or -2 for an odd or
  // empty count.
  int SyncAttributes(sdArray30* data, unsigned int element_count, bool performNotifications,
                     bool& requestDTOLVUpdate);
  // 0 "PELK", 1 "VESK", -1 unreadable or another text (audit 2652-029).
  int _getManagerTypeAsInt() const;
  // Copy of the console slot string (at most kMaxRTASInfo characters; null
  // empties).
  void setRTASInfo(const char* rtas_info) EXCLUDES(_obj_lock);
  // The slot string last stored ("" none), a copy.
  std::string rtasInfo() const EXCLUDES(_obj_lock) {
    qv::MutexLock hold(_obj_lock);
    return _currentRTAS_string;
  }
  static constexpr size_t kMaxRTASInfo = 2047;
  // Replaces the storage facility ID with a copy of newSFID (or null).
  void setSFID(const char* newSFID);
  // The class control point this resource belongs to.
  ManagementServerRccp* msRccp() const;
  // The "SyncData" action: stores the pairs a management server sends and
  // answers the node's system information.
  void _SyncData_Action(tessel_rmf2v::RMActionResponse* response, qv_structured_data* input);

  unsigned int itsConfigChangedState = 0;
  unsigned char itsMonitoringFlags = 0;
  unsigned char itsNotificationFlags[kMSAttrBitmapBytes] = {};
  uint64_t _MSSupportedProtocols = 0;
  // Polling steps in a row the console did not answer.
  uint32_t _failed_PELK_Contact_Attempts_Counter GUARDED_BY(_obj_lock) = 0;
  uint32_t failedContacts() const EXCLUDES(_obj_lock) {
    qv::MutexLock hold(_obj_lock);
    return _failed_PELK_Contact_Attempts_Counter;
  }
  void setFailedContacts(uint32_t n) EXCLUDES(_obj_lock) {
    qv::MutexLock hold(_obj_lock);
    _failed_PELK_Contact_Attempts_Counter = n;
  }
  // Only as long as the slot's text (most resources have none): a thousand
  // resources kept 2 MiB in fixed buffers.
  std::string _currentRTAS_string GUARDED_BY(_obj_lock);
  bool _rejoinRegardless = false;
  char* _currentSFID = nullptr;  // owned
  mutable qv::Mutex _obj_lock;   // the failed-contact counter and the slot string; a leaf
};

#endif  // VESK_MANAGEMENTSERVER_H
