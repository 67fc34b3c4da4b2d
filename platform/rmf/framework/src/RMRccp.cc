// Default slots of the class and resource control points, the resource
// map, handle creation and notifications.
#include "rmf/RMRccp.h"

#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <vector>

#include "internal.h"
#include "qv_values.h"
#include "rm_link.h"
#include "rmf/RMExceptions.h"

namespace tessel_rmf2v {

using tessel_rmf::rmPkgCommon;

// Holds the map from handles to resource objects, creates handles, sends change notices and gives
// the default answers to requests. An RMRcp enters itself in the map of its RMRccp when
// constructed and leaves it when destroyed, with the handle's text as key. Default answers to
// attribute lists refuse each item with its own error and then call done(). Map access goes
// through _rcpMutex, while deleteRcp also takes _lifeMutex.
std::string rm_handle_text(const qv_resource_handle& h) {
  // The text needs at most 55 bytes: five numbers of 10 characters, four spaces and the
  // terminator.
  char buf[64];
  std::snprintf(buf, sizeof buf, "0x%08x 0x%08x 0x%08x 0x%08x 0x%08x", h.header, h.id1, h.id2, h.id3, h.id4);
  return buf;
}

namespace {

// Gives err to fn, then releases it.
template <typename Fn>
void withError(int32_t id, Fn fn) {
  // The error lives only while fn runs, so fn must not keep the pointer.
  cu_error_t* err = rmPkgCommon(id);
  fn(err);
  cu_rel_error(err);
}

}  // namespace

RMRccp::RMRccp(const char* className, rm_object_type /*type*/, RMRmcp* rmcp)
    : _className(className ? className : ""), _rmcp(rmcp) {
  // A null rmcp is accepted: the class is then not registered, and its handles get node ID 0.
  if (_rmcp != nullptr) rmcpAddRccp(_rmcp, this);
}

// The class owns the resource objects still in its map and deletes them, so they must come from
// new. It leaves the RMRmcp first, before any of them goes.
RMRccp::~RMRccp() {
  if (_rmcp != nullptr) rmcpRemoveRccp(_rmcp, this);
  std::vector<RMRcp*> left;
  {
    // The pointers are copied out first because ~RMRcp calls removeRcp, which locks _rcpMutex
    // itself and erases from the map. Deleting inside this block would lock the mutex twice and
    // upset the loop.
    std::lock_guard<std::mutex> g(_rcpMutex);
    for (auto& kv : _rcps) left.push_back(kv.second);
  }
  for (RMRcp* r : left) delete r;  // each removes itself from _rcps
}

// The two persistent pairs have the same types, as have the two dynamic and the two action pairs,
// so swapped arguments still compile. Resource attributes come before class attributes, but class
// actions before resource actions.
void RMRccp::setClassDefinition(const RMPersAttrDefs* persRes, unsigned int nPersRes,
                                const RMDynAttrDefs* dynRes, unsigned int nDynRes,
                                const RMPersAttrDefs* persClass, unsigned int nPersClass,
                                const RMDynAttrDefs* dynClass, unsigned int nDynClass,
                                const RMActionDefs* classActions, unsigned int nClassActions,
                                const RMActionDefs* resActions, unsigned int nResActions) {
  _def = ClassDefinition{persRes,  nPersRes,  dynRes,       nDynRes,       persClass,  nPersClass,
                         dynClass, nDynClass, classActions, nClassActions, resActions, nResActions};
}

void RMRccp::addRcp(RMRcp* rcp) {
  std::lock_guard<std::mutex> g(_rcpMutex);
  // A second object with the same handle takes over the entry of the first.
  _rcps[rm_handle_text(*rcp->getResourceHandle())] = rcp;
}

void RMRccp::removeRcp(RMRcp* rcp) {
  std::lock_guard<std::mutex> g(_rcpMutex);
  auto it = _rcps.find(rm_handle_text(*rcp->getResourceHandle()));
  // The pointer is compared as well: if B took over the entry of A, removing A leaves B in place.
  // It also makes a repeated removal harmless.
  if (it != _rcps.end() && it->second == rcp) _rcps.erase(it);
}

// The mutex covers the lookup, not the life of the object returned. A shared hold on _lifeMutex
// from the lookup to the last use keeps deleteRcp waiting for that time.
RMRcp* RMRccp::findRcpByHandle(const qv_resource_handle* handle) {
  if (handle == nullptr) return nullptr;
  std::lock_guard<std::mutex> g(_rcpMutex);
  auto it = _rcps.find(rm_handle_text(*handle));
  return it == _rcps.end() ? nullptr : it->second;
}

size_t RMRccp::rcpCount() {
  std::lock_guard<std::mutex> g(_rcpMutex);
  return _rcps.size();
}

int RMRccp::makeResourceHandles(uint32_t /*flags*/, uint32_t /*variety*/, uint32_t count,
                                qv_resource_handle* handles) {
  if (handles == nullptr) return -1;
  static std::atomic<uint32_t> counter{0};
  uint64_t node = _rmcp ? _rmcp->getNodeId() : 0;
  const uint16_t classId = qv_class_id_of(getClassName());
  struct timespec ts;
  // Read once per call, so the handles of one call share the second and differ by the counter
  // alone.
  clock_gettime(CLOCK_REALTIME, &ts);
  for (uint32_t i = 0; i < count; ++i) {
    // The header names the class, so tolvd routes a request by the handle
    // alone; node ID, creation second, process and a per-process counter
    // keep it unique across restarts and across nodes.
    uint32_t n = counter.fetch_add(1) + 1;
    // Process 0x1234 and counter 7 give 0x23400007: the low 12 bits of the process ID on top, 20
    // bits of counter below. The counter part repeats after 1048576 handles, by which time the
    // second has to differ.
    uint32_t id4 = ((static_cast<uint32_t>(getpid()) & 0xfffu) << 20) | (n & 0xfffffu);
    qv_make_handle(&handles[i], classId, node, static_cast<uint32_t>(ts.tv_sec), id4);
  }
  return 0;
}

void RMRccp::notifyResourcesUndefined(const qv_resource_handle* handles, unsigned int count) {
  // Notices about resources carry handles and no values; those about class attributes carry values
  // and no handles.
  rmcpNotify(_rmcp, static_cast<uint32_t>(tolv::RmNoticeKind::ResourcesUndefined), getClassName(), handles,
             count, nullptr, 0);
}
void RMRccp::notifyResourcesDefined(const qv_resource_handle* handles, unsigned int count) {
  rmcpNotify(_rmcp, static_cast<uint32_t>(tolv::RmNoticeKind::ResourcesDefined), getClassName(), handles,
             count, nullptr, 0);
}
void RMRccp::notifyPersistentClassAttrsModified(const rm_attribute_value* values, unsigned int count) {
  rmcpNotify(_rmcp, static_cast<uint32_t>(tolv::RmNoticeKind::PersClassAttrsModified), getClassName(),
             nullptr, 0, values, count);
}
void RMRccp::notifyDynamicClassAttrsModified(const rm_attribute_value* values, unsigned int count) {
  rmcpNotify(_rmcp, static_cast<uint32_t>(tolv::RmNoticeKind::DynClassAttrsModified), getClassName(), nullptr,
             0, values, count);
}

void RMRccp::enumerateResources(RMEnumResourcesResponse* response) {
  std::vector<qv_resource_handle> hs;
  {
    // Handles are copied under the lock and delivered after it, so the response may call back into
    // this class without blocking on _rcpMutex.
    std::lock_guard<std::mutex> g(_rcpMutex);
    for (auto& kv : _rcps) hs.push_back(*kv.second->getResourceHandle());
  }
  response->addHandles(hs.data(), static_cast<unsigned>(hs.size()));
  response->done();
}

// Does not evaluate the select string; the answer is a single error() with no done() after it.
void RMRccp::enumerateSelectResources(RMEnumResourcesResponse* response, char* /*selectString*/) {
  withError(tessel_rmf::RM_EINTERNAL, [&](cu_error_t* e) { response->error(e); });
}

void RMRccp::validateResourceHandles(RMValidateResourceHandlesResponse* response, qv_resource_handle* handles,
                                     unsigned int count) {
  // Each handle gets one answer, in request order, where a null error means valid. With the second
  // of three unknown, the answers are null, error, null, then done().
  for (unsigned int i = 0; i < count; ++i) {
    if (findRcpByHandle(&handles[i]) != nullptr) {
      response->addHandle(&handles[i], nullptr);
    } else {
      withError(tessel_rmf::RM_EINVALIDHANDLE, [&](cu_error_t* e) { response->addHandle(&handles[i], e); });
    }
  }
  response->done();
}

// Refuses with a null handle and one error. A null response is tolerated and nothing is reported.
void RMRccp::defineResource(RMDefineResourceResponse* response, qv_structured_data*, rm_attribute_value*,
                            unsigned int) {
  if (response)
    withError(tessel_rmf::RM_EINVALIDCLASS, [&](cu_error_t* e) { response->defineResult(nullptr, e); });
}

// Refuses even handles that are in the map, and removes no object.
void RMRccp::undefineResources(RMUndefineResourcesResponse* response, qv_resource_handle* handles,
                               unsigned int count) {
  if (!response) return;
  for (unsigned int i = 0; i < count; ++i)
    withError(tessel_rmf::RM_EINVALIDHANDLE, [&](cu_error_t* e) { response->addResult(&handles[i], e); });
  response->done();
}

void RMRccp::refreshConfig(RMSimpleResponse* response) { response->done(); }
void RMRccp::coordinatorElected(RMSimpleResponse* response) { response->done(); }

// With count 0 the answer is done() alone, which still completes the request.
void RMRccp::getClassAttributeValues(RMAttributeValueResponse* response, int* ids, unsigned int count) {
  for (unsigned int i = 0; i < count; ++i)
    withError(tessel_rmf::RM_EINVALIDATTRID, [&](cu_error_t* e) { response->addError(ids[i], e); });
  response->done();
}

void RMRccp::setClassAttributeValues(RMAttributeIdResponse* response, rm_attribute_value* values,
                                     unsigned int count) {
  if (!response) return;
  for (unsigned int i = 0; i < count; ++i)
    withError(tessel_rmf::RM_EATTRNOTCHANGEABLE,
              [&](cu_error_t* e) { response->addResult(values[i].rm_attribute_id, e); });
  response->done();
}

void RMRccp::invokeClassAction(RMActionResponse* response, int actionId, qv_structured_data*) {
  withError(tessel_rmf::RM_EINVALIDACTIONID, [&](cu_error_t* e) { response->addError(actionId, e); });
  response->done();
}

// Answers through getClassAttributeValues, so enabling gives the same result per identifier as
// reading.
void RMRccp::enablePersClassAttrsNotification(RMAttributeValueResponse* response, int* ids,
                                              unsigned int count) {
  getClassAttributeValues(response, ids, count);
}

void RMRccp::disablePersClassAttrsNotification(RMAttributeIdResponse* response, int* ids,
                                               unsigned int count) {
  for (unsigned int i = 0; i < count; ++i)
    withError(tessel_rmf::RM_EINVALIDATTRID, [&](cu_error_t* e) { response->addResult(ids[i], e); });
  response->done();
}

// Leaves the response untouched, without even a done().
void RMRccp::reportPersAttributeValues(int*, unsigned int, RMAttributeValueResponse*) {}

void RMRccp::startMonitoringClassAttrs(RMAttributeValueResponse* response, rm_monitoring_data* data,
                                       unsigned int count) {
  for (unsigned int i = 0; i < count; ++i)
    withError(tessel_rmf::RM_EINVALIDATTRID,
              [&](cu_error_t* e) { response->addError(data[i].rm_attribute_id, e); });
  response->done();
}

// Stopping and disabling answer with the same response type, so one refusal serves both.
void RMRccp::stopMonitoringClassAttrs(RMAttributeIdResponse* response, int* ids, unsigned int count) {
  disablePersClassAttrsNotification(response, ids, count);
}

void RMRccp::reportDynAttributeValues(int*, unsigned int, RMAttributeValueResponse*) {}

// ---- RMRcp ----

RMRcp::RMRcp(const qv_resource_handle* handle, RMRccp* rccp, unsigned int variety)
    : _handle(handle ? *handle : qv_resource_handle{}), _rccp(rccp), _variety(variety) {
  // Must come after _handle is set, since the handle is the map key. A null handle became an
  // all-zero one, so two such objects in a class compete for one entry.
  if (_rccp != nullptr) _rccp->addRcp(this);
}

RMRcp::~RMRcp() {
  if (_rccp != nullptr) _rccp->removeRcp(this);
}

int RMRcp::isBoundTo() const {
  // The order matters: each test guards the pointer that the next one follows.
  return _rccp != nullptr && _rccp->getRmcp() != nullptr &&
                 rmcpIsBound(_rccp->getRmcp(), _rccp->getClassName())
             ? 1
             : 0;
}

// Needs an object made with new, which must not be touched afterwards. The caller must not hold
// _lifeMutex, as the exclusive lock would then wait for its own thread.
void RMRcp::deleteRcp() {
  if (_rccp != nullptr) {
    // Waits until the shared holders are done. The lock ends with this block, before the delete,
    // because by then the map no longer leads to the object.
    std::unique_lock<std::shared_mutex> lk(_rccp->_lifeMutex);
    _rccp->removeRcp(this);  // no request finds it from now on
  }
  delete this;  // the destructor's second removal finds nothing
}

void RMRcp::getAttributeValues(RMAttributeValueResponse* response, int* ids, unsigned int count) {
  for (unsigned int i = 0; i < count; ++i)
    withError(tessel_rmf::RM_EINVALIDATTRID, [&](cu_error_t* e) { response->addError(ids[i], e); });
  response->done();
}

void RMRcp::setAttributeValues(RMAttributeIdResponse* response, rm_attribute_value* values,
                               unsigned int count) {
  for (unsigned int i = 0; i < count; ++i)
    withError(tessel_rmf::RM_EATTRNOTCHANGEABLE,
              [&](cu_error_t* e) { response->addResult(values[i].rm_attribute_id, e); });
  response->done();
}

// Reports the one error under the requested action identifier, then completes the answer.
void RMRcp::invokeAction(RMActionResponse* response, int actionId, qv_structured_data*) {
  withError(tessel_rmf::RM_EINVALIDACTIONID, [&](cu_error_t* e) { response->addError(actionId, e); });
  response->done();
}

void RMRcp::enablePersResourceAttrsNotification(RMAttributeValueResponse* response, int* ids,
                                                unsigned int count) {
  getAttributeValues(response, ids, count);
}

void RMRcp::disablePersResourceAttrsNotification(RMAttributeIdResponse* response, int* ids,
                                                 unsigned int count) {
  for (unsigned int i = 0; i < count; ++i)
    withError(tessel_rmf::RM_EINVALIDATTRID, [&](cu_error_t* e) { response->addResult(ids[i], e); });
  response->done();
}

void RMRcp::reportPersAttributeValues(int*, unsigned int, RMAttributeValueResponse*) {}

void RMRcp::startMonitoringResourceAttrs(RMAttributeValueResponse* response, rm_monitoring_data* data,
                                         unsigned int count) {
  for (unsigned int i = 0; i < count; ++i)
    withError(tessel_rmf::RM_EINVALIDATTRID,
              [&](cu_error_t* e) { response->addError(data[i].rm_attribute_id, e); });
  response->done();
}

void RMRcp::stopMonitoringResourceAttrs(RMAttributeIdResponse* response, int* ids, unsigned int count) {
  disablePersResourceAttrsNotification(response, ids, count);
}

void RMRcp::reportDynAttributeValues(int*, unsigned int, RMAttributeValueResponse*) {}

// Sends the object's own handle as a list of one. Without a class there is no RMRmcp to send
// through, and the notice is dropped.
void RMRcp::notifyPersistentResourceAttrsModified(const rm_attribute_value* values, unsigned int count) {
  if (_rccp)
    rmcpNotify(_rccp->getRmcp(), static_cast<uint32_t>(tolv::RmNoticeKind::PersResourceAttrsModified),
               _rccp->getClassName(), &_handle, 1, values, count);
}

void RMRcp::notifyDynamicResourceAttrsModified(const rm_attribute_value* values, unsigned int count) {
  if (_rccp)
    rmcpNotify(_rccp->getRmcp(), static_cast<uint32_t>(tolv::RmNoticeKind::DynResourceAttrsModified),
               _rccp->getClassName(), &_handle, 1, values, count);
}

}  // namespace tessel_rmf2v
