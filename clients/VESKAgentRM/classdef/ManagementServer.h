// The class control point of "ZARN.ManagementServer" (ManagementServerRccp)
// and the control object of one of its resources (ManagementServerRcp),
// with the value records PRAValue / PCAValue of their registry rows.
// Thread-safety: the slots run on the framework's request threads; each
// lock below names what it guards. Lock order: _registry_mutex ->
// _grantsMutex -> ACLMutex -> ACLFile's file mutex -> the ACL lock file;
// _registry_mutex may be held while attributes are synchronised; every
// other mutex here is a leaf (docs/daemon.md lists them all).
#ifndef VESK_MANAGEMENTSERVER_H
#define VESK_MANAGEMENTSERVER_H

#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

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
class PrimaryNameCache;
class ThreadBudget;
struct MgmtSvrInfo;
struct strent;
class SystemInfo;
class ProductLevelCache;
namespace ms_define {
struct DefineContext;
}
namespace ms_internal {
struct NodeGrants;
}
namespace ms_own {
struct Holdings;
}
namespace ms_journal {
class GrantJournal;
enum class Kind;
}  // namespace ms_journal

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

  // ---- Registration ----
  // Fills sd with the system information record: (0), the partition pair
  // (7, text) unless it is left out, (20, node ID), (34, client level or
  // "unknown"), (1001, cached primary names or an empty array). The strings
  // of QV_CHAR_PTR elements are heap copies owned by sd (release with
  // ms_internal::freeSystemInformation); the names array is borrowed and stays valid
  // until the primary-name cache is refreshed. protocols is not used.
  void _GetSystemInformation(sdArray30& sd, int manager_type, uint64_t protocols);
  // Asks the server to manage this node (class action "RequestNodeManagement"
  // of "ZARN.NodeAuthenticate") on session, or on a session of its own when
  // session is null. 0 on success with *response / *response_count the answer;
  // the answer, when one arrived, is the caller's on every path (free with
  // lv_free_response). Other results and the errors put in *pError: 1 no
  // session (3, 2652-008); 2 console level without secretKey; 4/5 the digest
  // could not be converted/made; 6 invocation failed (8, 2652-010); 7 no
  // response; 8, 9, 10, 11, 13, 666 the server answered an error (8,
  // 2652-010); 12 not exactly one data value; 14 the answer's digest does not
  // verify (21, 2652-020); 15 no local public key (18, 2652-013); 16 the mask
  // holds no level of the request (18, 2652-037). For a console it sets the
  // partition type (_LPAR_TYPE) from the mask.
  int RequestNodeManagement(const char* management_server_hostname, int management_server_type,
                            const char* localhostname, qv_array* connectivity_names,
                            uint64_t supported_protocols, lv_class_action_rsp_2_t** response,
                            uint32_t* response_count, sec_buffer_s* secretKey, cu_error_t** pError,
                            lv_sess_hndl_t session, const char* SFID);
  // Registers the node with the server and makes the node trust it: grants
  // the server's names access (ACL file, Tolv ACLs), registers its node ID
  // as listener, stores its public key (when storePK) under its names. Names
  // from the server are checked before anything is granted; an unsafe one
  // fails the call with 4 and nothing of it is used. 0 success; 1 no session
  // (3, 2652-008); 2 bad manager type (3, 2652-029); 3 listener registration
  // failed (20, 2652-019); 4 the request failed (its error) or its answer
  // lacks or carries bad names (20, 2652-025); 5 a key could not be stored
  // (the thread's error, 24, 2652-041 for a bad name); 6 no local host name
  // for a server that needs one (3, 2652-023 / 2652-034); 7 the grant
  // journal could not be written (no error set; nothing granted); 8 the
  // refreshed row is gone (the framework's error of an unknown handle;
  // nothing granted); 9 a name of the
  // server holds another server's key (24, 2652-043; nothing granted); 10 a
  // refresh passed its deadline before its record was written (8, 2652-046;
  // what it granted withdrawn). A request whose outcome is unknown (no
  // answer in time) is asked again within the define's retry budget. A
  // failure after access was granted withdraws what no other row holds
  // before returning. The answer is left in *response / *response_count for
  // the caller to free. On success *granted (when given) receives what was
  // granted, so that a later failure of the caller can take it back. With
  // journal (the define's new handle), what is about to be granted is
  // recorded in the grant journal before the first grant; the caller clears
  // that entry. With refresh, journal is the handle of an existing row: the
  // row must still exist, its grant record becomes what this call granted
  // and what it no longer grants is withdrawn (unless another row holds it).
  // With session (*session an open session to the server, say the one of
  // its protocol discovery), the request runs on it instead of a session of
  // its own; the session is then DefineNode's: it ends it after the request
  // and sets *session to null. A call refused before the request (results 2
  // and 6) leaves *session to the caller.
  int DefineNode(const char* management_server_hostname, int management_server_type,
                 const char* localhostname, qv_array* connectivity_names, uint64_t supported_protocols,
                 lv_class_action_rsp_2_t** response, uint32_t* response_count, MgmtSvrInfo* ms_info,
                 cu_error_t** pError, bool storePK, const char* SFID, qv_array* msips,
                 ms_internal::NodeGrants* granted = nullptr, const qv_resource_handle* journal = nullptr,
                 bool refresh = false, lv_sess_hndl_t* session = nullptr);
  // Takes back grants (ACL stanzas, Tolv ACLs, listener entries, keys); the
  // entries of g's node ID go only with nodeIdToo.
  void withdrawNodeGrants(const ms_internal::NodeGrants& g, bool nodeIdToo = true);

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
  // Adds g to the grant record of the row of h (what the row held stays
  // listed; a g without node ID keeps the row's), so that the undefine
  // withdraws it too. False (traced) when the row cannot be read or written.
  bool _addToRecord(const qv_resource_handle& h, const char* hostname, int type,
                    const ms_internal::NodeGrants& g) EXCLUDES(_grantsMutex);
  // The grant journal entry of a define about to grant (define/ and the
  // older console protocol of consoles/; see _journalRecord).
  int _journalDefine(const qv_resource_handle& h, const char* hostname, int type,
                     const ms_internal::NodeGrants& g);
  // Held from the holdings a grant or a withdrawal is decided on until it is
  // made (and, for an undefine or refresh, until the row is deleted or its
  // record written): no grant of one server slips between another's check
  // and withdrawal. Taken after _registry_mutex, before ACLMutex.
  qv::Mutex _grantsMutex;
  // Withdraws what of g nobody else holds (define/ownership.cc; also the
  // rollback of the older console protocol in consoles/).
  void _withdrawUnheld(const ms_internal::NodeGrants& g, const qv_resource_handle* except, bool inProgressToo,
                       const ms_internal::NodeGrants* alsoHeld = nullptr) REQUIRES(_grantsMutex);
  // The error (2652-043) when one of keyNames holds, for another holder, a
  // key other than key; else null (define/ownership.cc).
  cu_error_t* _keyConflict(const char* server, const std::vector<std::string>& keyNames, qv_binary* key,
                           const qv_resource_handle* except) REQUIRES(_grantsMutex);
  // The machine facts, or null when they could not be built.
  const SystemInfo* machineFacts() const { return systemInfo.get(); }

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
  bool _defineRegistrySection(ms_define::DefineContext& c) EXCLUDES(_registry_mutex);
  // A define that found its console's existing row: that row's record takes
  // in what this define granted.
  void _mergeRecord(ms_define::DefineContext& c);
  // The grant journal (define/journal_replay.cc). _journalRecord makes the entry
  // durable: 0, or non-zero (traced) when it cannot be written; with no
  // journal open it records nothing and answers 0. _journalClear drops the
  // entry (a failure is traced; start-up then finds the entry).
  int _journalRecord(ms_journal::Kind kind, const qv_resource_handle& h, const char* hostname, int type,
                     const ms_internal::NodeGrants& g);
  void _journalClear(ms_journal::Kind kind, const qv_resource_handle& h);
  // Start-up, before the class is served: opens the journal and, for each
  // entry, takes back the grants of a define whose server has no row, and
  // finishes an undefine that was cut off (row, resource object, grants);
  // then drops the entries.
  void _replayGrantJournal();
  // After the replay: grants every row's recorded ACL names again in the
  // ACL file (one rewrite, none when nothing is missing), so that a define
  // whose ACL file rename a power loss undid after its row was committed is
  // whole before the class is served (define/ownership.cc).
  void _regrantRecordedAccess();
  // Ownership of grants (define/ownership.cc). _rowGrants: the grant record
  // of the row of h (its own or the derived one; recorded tells which);
  // false when there is no such row. _holdingsExcept: what every row but
  // except's holds, with inProgressToo also the defines and refreshes in the
  // journal; false (traced) when the rows cannot be read. _withdrawUnheld:
  // withdraws what of g nobody else (nor alsoHeld) holds; nothing when the
  // holdings are unknown. _keyConflict: the error (2652-043) when one of
  // keyNames holds, for another holder, a key other than key; else null.
  bool _rowGrants(const qv_resource_handle& h, ms_internal::NodeGrants& out, bool& recorded);
  bool _holdingsExcept(const qv_resource_handle* except, bool inProgressToo, ms_own::Holdings& out)
      REQUIRES(_grantsMutex);
  // After a refresh's grants: writes now as the row's record and withdraws
  // what of old nobody holds any more: 0, or 4 with *pError set when the
  // record cannot be written (then what the row does not list goes again).
  int _refreshRecord(const qv_resource_handle& h, const char* target, int type,
                     const ms_internal::NodeGrants& old, const ms_internal::NodeGrants& now,
                     cu_error_t** pError) REQUIRES(_grantsMutex);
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
  // The existence re-count and row insertion of a define (held over the row
  // write, the sync of the answer and the table publication), and the set of
  // defines in flight. Taken before _grantsMutex.
  qv::Mutex _registry_mutex ACQUIRED_BEFORE(_grantsMutex);
  // "type/host" of the defines past their first check
  std::set<std::string> _definesInFlight GUARDED_BY(_registry_mutex);
  uint64_t _NodeID = 0;
  bool _treeMounted = false;
  std::unique_ptr<ms_journal::GrantJournal> _grantJournal;  // open from _initObj on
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

 private:
  // A "LocalHostname" change: null when it may be written, else the error.
  cu_error_t* _checkLocalHostnameChange(const char* newName, bool& reregistered);
  // session: the protocol query's open session (or null), which the node
  // definition takes for its request.
  cu_error_t* _reregisterWithNewLocalHostname(const char* hostname, const char* newName, uint64_t protocols,
                                              bool& reregistered, lv_sess_hndl_t* session);
};

#endif  // VESK_MANAGEMENTSERVER_H
