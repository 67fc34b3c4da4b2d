// Class and resource control points: the bases whose virtual slots the
// framework calls for class and resource requests. Defaults answer every
// item with a framework error, so a class only overrides what it serves.
// Thread-safety: slots run on the request threads, several at once; the
// bases guard their own resource map; derived classes do their own locking.
#ifndef RMF_RMRCCP_H
#define RMF_RMRCCP_H

#include <cstdint>
#include <map>
#include <mutex>
#include <shared_mutex>
#include <string>

#include "cu.h"
#include "qv_types.h"
#include "rmf/RMResponses.h"
#include "rmf/RMTypes.h"

namespace tessel_rmf2v {

class RMRccp {
 public:
  // Registers the new control point with rmcp, which serves its class from
  // then on. REQUIRES: rmcp outlives this object.
  RMRccp(const char* className, rm_object_type type, RMRmcp* rmcp);
  // Deletes the resource control points still registered and unregisters
  // from the control point.
  virtual ~RMRccp();  // slots 0, 1
  RMRccp(const RMRccp&) = delete;
  RMRccp& operator=(const RMRccp&) = delete;

  RMRmcp* getRmcp() const { return _rmcp; }
  const char* getClassName() const { return _className.c_str(); }

  // slot 2: the class table, or null.
  virtual tessel_rmf::RMTable* getClassTable() { return nullptr; }
  // slot 4: the monitor, or null.
  virtual tessel_rmf::RMMonitor* getMonitor() { return nullptr; }

  // slot 14; default: the handles of the registered resource control points.
  virtual void enumerateResources(RMEnumResourcesResponse* response);
  // slot 15; default: error RM_EINTERNAL.
  virtual void enumerateSelectResources(RMEnumResourcesResponse* response, char* selectString);
  // slot 16; default: each handle checked with findRcpByHandle.
  virtual void validateResourceHandles(RMValidateResourceHandlesResponse* response,
                                       qv_resource_handle* handles, unsigned int count);
  // slot 17; response null for an internal define. Default: error 65543.
  virtual void defineResource(RMDefineResourceResponse* response, qv_structured_data* options,
                              rm_attribute_value* attrs, unsigned int count);
  // slot 19; response may be null. Default: 65544 for every handle.
  virtual void undefineResources(RMUndefineResourcesResponse* response, qv_resource_handle* handles,
                                 unsigned int count);
  // slot 19 with the request's undefine options (null when the client sent
  // none; owned by the framework). Default: undefineResources without them.
  virtual void undefineResourcesWithOptions(RMUndefineResourcesResponse* response,
                                            qv_structured_data* options, qv_resource_handle* handles,
                                            unsigned int count) {
    (void)options;
    undefineResources(response, handles, count);
  }
  // slot 20; default: completes.
  virtual void refreshConfig(RMSimpleResponse* response);
  // slot 21; default: 65542 for every identifier.
  virtual void getClassAttributeValues(RMAttributeValueResponse* response, int* ids, unsigned int count);
  // slot 23; response null marks an internal write. Default: 65541 each.
  virtual void setClassAttributeValues(RMAttributeIdResponse* response, rm_attribute_value* values,
                                       unsigned int count);
  // slot 24; default: 65550.
  virtual void invokeClassAction(RMActionResponse* response, int actionId, qv_structured_data* input);
  // slot 25 / 26; default: 65542 for every identifier.
  virtual void enablePersClassAttrsNotification(RMAttributeValueResponse* response, int* ids,
                                                unsigned int count);
  virtual void disablePersClassAttrsNotification(RMAttributeIdResponse* response, int* ids,
                                                 unsigned int count);
  // slot 27; response null: notifications. Default: nothing.
  virtual void reportPersAttributeValues(int* ids, unsigned int count, RMAttributeValueResponse* response);
  // slot 28 / 30; default: 65542 for every identifier.
  virtual void startMonitoringClassAttrs(RMAttributeValueResponse* response, rm_monitoring_data* data,
                                         unsigned int count);
  virtual void stopMonitoringClassAttrs(RMAttributeIdResponse* response, int* ids, unsigned int count);
  // slot 32; response null: notifications. Default: nothing.
  virtual void reportDynAttributeValues(int* ids, unsigned int count, RMAttributeValueResponse* response);
  // slot 50; default: completes.
  virtual void coordinatorElected(RMSimpleResponse* response);

  // Describes the class to tolvd: the definition tables of its attributes
  // and actions (identifiers are row numbers). The tables must outlive this
  // object. Call before the control point's first start().
  void setClassDefinition(const RMPersAttrDefs* persRes, unsigned int nPersRes, const RMDynAttrDefs* dynRes,
                          unsigned int nDynRes, const RMPersAttrDefs* persClass, unsigned int nPersClass,
                          const RMDynAttrDefs* dynClass, unsigned int nDynClass,
                          const RMActionDefs* classActions, unsigned int nClassActions,
                          const RMActionDefs* resActions, unsigned int nResActions);
  struct ClassDefinition {
    const RMPersAttrDefs* persRes = nullptr;
    unsigned int nPersRes = 0;
    const RMDynAttrDefs* dynRes = nullptr;
    unsigned int nDynRes = 0;
    const RMPersAttrDefs* persClass = nullptr;
    unsigned int nPersClass = 0;
    const RMDynAttrDefs* dynClass = nullptr;
    unsigned int nDynClass = 0;
    const RMActionDefs* classActions = nullptr;
    unsigned int nClassActions = 0;
    const RMActionDefs* resActions = nullptr;
    unsigned int nResActions = 0;
  };
  const ClassDefinition& getClassDefinition() const { return _def; }

  // The registry table whose rows are this class's resources (not owned).
  void setResourceTable(tessel_rmf::RMTable* table) { _resourceTable = table; }
  tessel_rmf::RMTable* getResourceTable() const { return _resourceTable; }

  // Makes count new unique handles of this class into handles[0..count-1],
  // in the one handle form of the system (qv_make_handle with the class's
  // qv_class_id_of), so that tolvd routes requests by handle. flags is
  // reserved (0); the variety is not carried in the handle (the resource's
  // row keeps it). Returns 0, or -1 when handles is null.
  int makeResourceHandles(uint32_t flags, uint32_t variety, uint32_t count, qv_resource_handle* handles);

  // The resource control point with that handle, or null.
  RMRcp* findRcpByHandle(const qv_resource_handle* handle);
  // Number of registered resource control points.
  size_t rcpCount();

  // Framework use: resource-level requests hold this shared while they run;
  // deleteRcp() takes it exclusively, so a resource object is never deleted
  // under a request that is using it.
  std::shared_mutex& rcpLifeMutex() { return _lifeMutex; }

  // Notifications to tolvd (dropped, with a trace, while not connected).
  void notifyResourcesUndefined(const qv_resource_handle* handles, unsigned int count);
  void notifyResourcesDefined(const qv_resource_handle* handles, unsigned int count);
  void notifyPersistentClassAttrsModified(const rm_attribute_value* values, unsigned int count);
  void notifyDynamicClassAttrsModified(const rm_attribute_value* values, unsigned int count);

 private:
  friend class RMRcp;
  void addRcp(RMRcp* rcp);
  void removeRcp(RMRcp* rcp);

  std::string _className;
  RMRmcp* _rmcp;
  ClassDefinition _def;
  tessel_rmf::RMTable* _resourceTable = nullptr;
  std::shared_mutex _lifeMutex;  // see rcpLifeMutex(); taken before _rcpMutex
  std::mutex _rcpMutex;          // guards _rcps
  std::map<std::string, RMRcp*> _rcps;
};

class RMRcp {
 public:
  // Registers the resource with its class control point, which owns it
  // from then on (deleted by deleteRcp() or with the class control point).
  RMRcp(const qv_resource_handle* handle, RMRccp* rccp, unsigned int variety);
  virtual ~RMRcp();
  RMRcp(const RMRcp&) = delete;
  RMRcp& operator=(const RMRcp&) = delete;

  RMRccp* getRccp() const { return _rccp; }
  const qv_resource_handle* getResourceHandle() const { return &_handle; }
  unsigned int getResourceVariety() const { return _variety; }
  // Non-zero while the class is registered with a connected tolvd, so that
  // notifications about this resource can be delivered.
  int isBoundTo() const;

  // slot 4: unregisters and deletes this object once no resource-level
  // request uses it. The object is gone after the call. REQUIRES: not called
  // from a resource-level request of this class (it would wait for itself).
  virtual void deleteRcp();
  // slot 5; default: 65542 for every identifier.
  virtual void getAttributeValues(RMAttributeValueResponse* response, int* ids, unsigned int count);
  // slot 7; default: 65541 for every value.
  virtual void setAttributeValues(RMAttributeIdResponse* response, rm_attribute_value* values,
                                  unsigned int count);
  // slot 8; default: 65550.
  virtual void invokeAction(RMActionResponse* response, int actionId, qv_structured_data* input);
  // slots 9, 10; default: 65542 for every identifier.
  virtual void enablePersResourceAttrsNotification(RMAttributeValueResponse* response, int* ids,
                                                   unsigned int count);
  virtual void disablePersResourceAttrsNotification(RMAttributeIdResponse* response, int* ids,
                                                    unsigned int count);
  // slot 11; default: nothing.
  virtual void reportPersAttributeValues(int* ids, unsigned int count, RMAttributeValueResponse* response);
  // slots 12, 14; default: 65542 for every identifier.
  virtual void startMonitoringResourceAttrs(RMAttributeValueResponse* response, rm_monitoring_data* data,
                                            unsigned int count);
  virtual void stopMonitoringResourceAttrs(RMAttributeIdResponse* response, int* ids, unsigned int count);
  // slot 16; default: nothing.
  virtual void reportDynAttributeValues(int* ids, unsigned int count, RMAttributeValueResponse* response);

  void notifyPersistentResourceAttrsModified(const rm_attribute_value* values, unsigned int count);
  void notifyDynamicResourceAttrsModified(const rm_attribute_value* values, unsigned int count);

 private:
  qv_resource_handle _handle;
  RMRccp* _rccp;
  unsigned int _variety;
};

// Text form of a handle ("0x%04x 0x%08x 0x%08x 0x%08x 0x%08x"), used as map
// key and in traces.
std::string rm_handle_text(const qv_resource_handle& h);

}  // namespace tessel_rmf2v

#endif  // RMF_RMRCCP_H
