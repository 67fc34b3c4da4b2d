// The resource manager control point: the link to tolvd with reconnection,
// the request queue, the request threads, the lane of long requests with
// its bounded workers, and the dispatch of each request to the slots of the
// class and resource control points. No thread of it wakes without work:
// the link thread blocks in the link's read with no time-out (a stop shuts
// the connection down), the request threads and the long-request workers
// wait on their queue's condition variable, and only a lost connection sets
// a timer (the growing pause between reconnection attempts).
#include "rmf/RMRmcp.h"

#include <malloc.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <shared_mutex>
#include <thread>
#include <vector>

#include "internal.h"
#include "qv_mutex.h"
#include "rm_link.h"
#include "rmf/RMExceptions.h"
#include "rmf/RMNoticeTap.h"
#include "rmf/RMRccp.h"
#include "rmf/RMResponses.h"

namespace tessel_rmf2v {

using tessel_rmf::rmfTrace;

namespace {

struct Queued {
  uint64_t generation;
  std::unique_ptr<tolv::RmRequest> request;
  // answered with RM_EBUSY without reaching the class: every long-request
  // worker was taken when it came
  bool busy = false;
};

// Requests that may wait on other hosts or commands for as long as those
// take: with a long-request lane they run on its workers.
bool isLong(tolv::RmRequestKind k) {
  using K = tolv::RmRequestKind;
  return k == K::Define || k == K::Undefine || k == K::ClassAction || k == K::ResourceAction;
}

constexpr int kConnectTimeoutMs = 10000;
constexpr int kWaitForever = -1;

}  // namespace

struct RMRmcp::Impl {
  RMRmcp* self = nullptr;
  std::string name;
  uint64_t nodeId = 0;
  // This value holds until the first registration or the offline constructor replaces it.
  std::string cluster = "IW";

  // Lock order: linkMutex before queueMutex; rccpMutex is a leaf.
  qv::Mutex rccpMutex;
  std::vector<RMRccp*> rccps GUARDED_BY(rccpMutex);

  qv::Mutex linkMutex ACQUIRED_BEFORE(queueMutex);
  std::unique_ptr<tolv::RmLink> link GUARDED_BY(linkMutex);
  uint64_t generation GUARDED_BY(linkMutex) = 0;
  std::vector<std::string> registered GUARDED_BY(linkMutex);

  qv::Mutex queueMutex;
  std::condition_variable queueCv;
  std::deque<Queued> queue GUARDED_BY(queueMutex);
  std::atomic<bool> stopping{false};  // set under queueMutex, read anywhere

  // The long-request lane: at most longMax long requests are taken (queued
  // for or running on a worker) at once; there are never fewer workers than
  // taken requests, so a taken request never waits for another to end.
  unsigned longMax = 0;  // 0: no lane; set before the first start(), then read-only
  unsigned longTaken GUARDED_BY(queueMutex) = 0;
  std::condition_variable longCv;
  std::deque<Queued> longQueue GUARDED_BY(queueMutex);
  std::vector<pthread_t> longThreads GUARDED_BY(queueMutex);

  qv::Mutex startMutex;
  std::vector<pthread_t> threads GUARDED_BY(startMutex);
  std::thread linkThread GUARDED_BY(startMutex);
  bool started GUARDED_BY(startMutex) = false;
  bool cleanedUp GUARDED_BY(startMutex) = false;
  bool offline = false;                              // never connects; set once at construction
  bool identityKnown GUARDED_BY(linkMutex) = false;  // nodeId/cluster came from tolvd

  // Connects now when not connected; throws RMOperError when tolvd cannot
  // be reached. Used before the link thread runs.
  void ensureConnected();

  qv::Mutex waitMutex;  // paired with waitCv for pauses that end early on stop
  std::condition_variable waitCv;

  void linkLoop();
  bool connectOnce(std::string* error);
  void lost(uint64_t gen, const std::string& why);
  void enqueue(uint64_t gen, std::unique_ptr<tolv::RmRequest> req) EXCLUDES(queueMutex);
  void requestLoop();
  void longLoop();
  void dispatch(Queued& q, bool fromLongLane);
  void releaseLong() EXCLUDES(queueMutex);
  RMRccp* findRccp(const std::string& cls);
  std::vector<tolv::RmClassDef> classDefs();
  void pause(int ms);
};

// ---- class definitions for registration ----

static void addAttrs(std::vector<tolv::RmAttrDef>& out, const RMPersAttrDefs* defs, unsigned int n) {
  // The position in the table becomes the attribute ID, so the third entry gets ID 2. Reordering a
  // class's table therefore changes the IDs it registers. A null table gives no attributes.
  for (unsigned int i = 0; defs != nullptr && i < n; ++i) {
    tolv::RmAttrDef d;
    d.name = defs[i].pName ? defs[i].pName : "";
    d.id = static_cast<int32_t>(i);
    d.type = static_cast<qv_data_type_t>(defs[i].dataType);
    d.properties = defs[i].properties;
    out.push_back(d);
  }
}

static void addDyn(std::vector<tolv::RmAttrDef>& out, const RMDynAttrDefs* defs, unsigned int n) {
  for (unsigned int i = 0; defs != nullptr && i < n; ++i) {
    tolv::RmAttrDef d;
    d.name = defs[i].pName ? defs[i].pName : "";
    d.id = static_cast<int32_t>(i);
    d.type = static_cast<qv_data_type_t>(defs[i].dataType);
    d.properties = defs[i].properties;
    out.push_back(d);
  }
}

// The elements of one structured-data definition (none when it is null).
static std::vector<tolv::RmActionArgDef> argDefs(const RMSdDef* sd) {
  std::vector<tolv::RmActionArgDef> out;
  for (uint32_t i = 0; sd != nullptr && sd->elements != nullptr && i < sd->count; ++i)
    out.push_back({sd->elements[i].pName ? sd->elements[i].pName : "",
                   static_cast<qv_data_type_t>(sd->elements[i].dataType)});
  return out;
}

static tolv::RmActionDef actionDef(const RMActionDefs& a, bool resource) {
  tolv::RmActionDef d;
  d.name = a.pName ? a.pName : "";
  d.resource_action = resource;
  d.in = argDefs(a.pSdIn);
  d.out = argDefs(a.pSdOut);
  return d;
}

std::vector<tolv::RmClassDef> RMRmcp::Impl::classDefs() {
  std::vector<tolv::RmClassDef> out;
  qv::MutexLock g(rccpMutex);
  for (RMRccp* r : rccps) {
    const RMRccp::ClassDefinition& def = r->getClassDefinition();
    tolv::RmClassDef c;
    c.name = r->getClassName();
    addAttrs(c.persistent, def.persRes, def.nPersRes);
    addDyn(c.dynamic, def.dynRes, def.nDynRes);
    addAttrs(c.class_persistent, def.persClass, def.nPersClass);
    addDyn(c.class_dynamic, def.dynClass, def.nDynClass);
    for (unsigned int i = 0; def.classActions && i < def.nClassActions; ++i)
      c.actions.push_back(actionDef(def.classActions[i], false));
    for (unsigned int i = 0; def.resActions && i < def.nResActions; ++i)
      c.actions.push_back(actionDef(def.resActions[i], true));
    out.push_back(std::move(c));
  }
  return out;
}

RMRccp* RMRmcp::Impl::findRccp(const std::string& cls) {
  qv::MutexLock g(rccpMutex);
  for (RMRccp* r : rccps)
    if (cls == r->getClassName()) return r;
  return nullptr;
}

void RMRmcp::Impl::pause(int ms) {
  qv::UniqueMutexLock lk(waitMutex);
  lk.waitUntil(waitCv, std::chrono::steady_clock::now() + std::chrono::milliseconds(ms),
               [this] { return stopping.load(); });
}

// ---- link thread ----

bool RMRmcp::Impl::connectOnce(std::string* error) {
  std::vector<tolv::RmClassDef> defs = classDefs();
  std::unique_ptr<tolv::RmLink> l = tolv::RmLink::connect(name, defs, error, kConnectTimeoutMs);
  if (!l) return false;
  qv::MutexLock g(linkMutex);
  nodeId = l->nodeId();
  cluster = l->clusterName();
  link = std::move(l);
  identityKnown = true;
  ++generation;
  registered.clear();
  for (const auto& d : defs) registered.push_back(d.name);
  return true;
}

void RMRmcp::Impl::ensureConnected() {
  {
    qv::MutexLock g(linkMutex);
    if (offline || identityKnown) return;
  }
  std::string error;
  if (!connectOnce(&error)) {
    if (RMF_TRACE_ERRORS()) rmfTrace()->recordf(0, "RMRmcp: cannot register with tolvd: %s", error.c_str());
    throw tessel_rmf::RMOperError("RMRmcp", ("register with tolvd: " + error).c_str(),
                                  tessel_rmf::RM_ECONNLOST);
  }
  if (RMF_TRACE_INFO(1))
    rmfTrace()->recordf(1, "RMRmcp %s: node ID 0x%016llx, cluster %s", name.c_str(),
                        (unsigned long long)nodeId, cluster.c_str());
}

void RMRmcp::Impl::lost(uint64_t gen, const std::string& why) {
  {
    qv::MutexLock g(linkMutex);
    if (gen != generation || !link) return;
    link.reset();
    registered.clear();
  }
  size_t dropped = 0;
  {
    // Requests of the lost connection cannot be answered any more: tolvd
    // answers their clients with an error. Drop them here, traced.
    qv::MutexLock g(queueMutex);
    // (a long request waits for no worker, so none is left to drop: its
    // worker finds its connection gone when it answers)
    auto it =
        std::remove_if(queue.begin(), queue.end(), [&](const Queued& q) { return q.generation == gen; });
    dropped = static_cast<size_t>(queue.end() - it);
    queue.erase(it, queue.end());
  }
  if (RMF_TRACE_ERRORS())
    rmfTrace()->recordf(0, "connection to tolvd lost (%s); %zu queued request(s) dropped", why.c_str(),
                        dropped);
  cu_error_t* err = tessel_rmf::rmPkgCommon(tessel_rmf::RM_ECONNLOST);
  self->asyncError(RM_ASYNC_ERROR_WARNING, tessel_rmf::RM_ECONNLOST, err);
  cu_rel_error(err);
  self->connectionChanged(RM_CONNECTION_LOST);
}

void RMRmcp::Impl::linkLoop() {
  int backoffMs = 100;
  bool everConnected = false;
  while (!stopping.load()) {
    tolv::RmLink* l = nullptr;
    uint64_t gen = 0;
    {
      qv::MutexLock g(linkMutex);
      l = link.get();
      gen = generation;
    }
    if (l == nullptr) {
      std::string error;
      if (!connectOnce(&error)) {
        if (RMF_TRACE_ERRORS())
          rmfTrace()->recordf(0, "cannot register with tolvd (%s); next attempt in %d ms", error.c_str(),
                              backoffMs);
        pause(backoffMs);
        backoffMs = std::min(backoffMs * 2, 5000);
        continue;
      }
      backoffMs = 100;
      if (RMF_TRACE_INFO(1)) rmfTrace()->recordf(1, "registered with tolvd as %s", name.c_str());
      if (everConnected) self->connectionChanged(RM_CONNECTION_RESTORED);
      everConnected = true;
      std::vector<RMRccp*> list;
      {
        qv::MutexLock g(rccpMutex);
        list = rccps;
      }
      for (RMRccp* r : list) self->bindRCCP(r);
      continue;
    }
    std::unique_ptr<tolv::RmRequest> req;
    // Only this thread replaces or drops the link, so l stays valid; a stop
    // closes it under linkMutex, which ends this wait with Closed.
    tolv::RmWait w = l->next(&req, kWaitForever);
    if (stopping.load()) break;  // a stop, not a lost connection
    if (w == tolv::RmWait::Request && req) {
      enqueue(gen, std::move(req));
    } else if (w == tolv::RmWait::Closed) {
      lost(gen, "closed by tolvd");
    }
  }
}

// ---- request threads and long-request workers ----

namespace {

void* requestThreadMain(void* arg) {
  static_cast<RMRmcp::Impl*>(arg)->requestLoop();
  return nullptr;
}

void* longThreadMain(void* arg) {
  static_cast<RMRmcp::Impl*>(arg)->longLoop();
  return nullptr;
}

// Every thread of the control point that runs requests starts here.
bool startThread(void* (*body)(void*), RMRmcp::Impl* impl, pthread_t* t) {
  return pthread_create(t, nullptr, body, impl) == 0;
}

}  // namespace

void RMRmcp::Impl::enqueue(uint64_t gen, std::unique_ptr<tolv::RmRequest> req) {
  bool toLane = false;
  {
    qv::MutexLock g(queueMutex);
    bool busy = false;
    if (longMax > 0 && isLong(req->kind)) {
      busy = longTaken >= longMax;
      if (!busy && longTaken == longThreads.size()) {
        // every worker is taken: one more, within the bound
        pthread_t t;
        busy = !startThread(longThreadMain, this, &t);
        if (!busy) longThreads.push_back(t);
      }
      toLane = !busy;
    }
    if (toLane) {
      ++longTaken;
      longQueue.push_back(Queued{gen, std::move(req)});
    } else {
      // a refused long request is answered by a request thread, so that
      // this thread only reads the link
      queue.push_back(Queued{gen, std::move(req), busy});
    }
  }
  (toLane ? longCv : queueCv).notify_one();
}

void RMRmcp::Impl::longLoop() {
  while (true) {
    Queued q;
    {
      qv::UniqueMutexLock lk(queueMutex);
      while (!stopping.load() && longQueue.empty()) lk.wait(longCv);
      if (stopping.load()) return;
      q = std::move(longQueue.front());
      longQueue.pop_front();
    }
    try {
      dispatch(q, true);
    } catch (const std::exception& e) {
      if (RMF_TRACE_ERRORS())
        rmfTrace()->recordf(0, "long-request worker: %s while answering a request", e.what());
    }
    // The last long request of a burst has been answered: what it needed
    // for a while (a define reads every row, the table is written anew)
    // goes back to the system instead of staying resident in this
    // worker's heap until the next one. Only free pages are given back.
    bool laneIdle = false;
    {
      qv::MutexLock g(queueMutex);
      laneIdle = longTaken == 0;
    }
    if (laneIdle) malloc_trim(0);
  }
}

void RMRmcp::Impl::requestLoop() {
  while (true) {
    Queued q;
    {
      qv::UniqueMutexLock lk(queueMutex);
      while (!stopping.load() && queue.empty()) lk.wait(queueCv);
      if (stopping.load()) return;
      q = std::move(queue.front());
      queue.pop_front();
    }
    try {
      dispatch(q, false);
    } catch (const std::exception& e) {
      // only the framework's own steps (conversion, sending) get here
      if (RMF_TRACE_ERRORS())
        rmfTrace()->recordf(0, "request thread: %s while answering a request", e.what());
    }
  }
}

namespace {

// Converts a completed framework response into the link's response.
void convert(RMResponse& r, tolv::RmResponse& out) {
  // The concrete response type selects which items are copied. A type not listed, such as
  // RMSimpleResponse, carries no items and passes on just its completion error.
  if (auto* e = dynamic_cast<RMEnumResourcesResponse*>(&r)) {
    for (const auto& h : e->handles()) out.addHandle(h);
  } else if (auto* v = dynamic_cast<RMValidateResourceHandlesResponse*>(&r)) {
    for (const auto& x : v->results()) out.addHandle(x.handle, x.error.get());
  } else if (auto* d = dynamic_cast<RMDefineResourceResponse*>(&r)) {
    if (d->hasHandle()) {
      // Handle and error go out as one entry. The early return keeps the same error from being
      // added a second time at the end; without a handle, the error is added there.
      out.addHandle(d->handle(), r.getError());
      return;
    }
  } else if (auto* u = dynamic_cast<RMUndefineResourcesResponse*>(&r)) {
    for (const auto& x : u->results()) out.addHandle(x.handle, x.error.get());
  } else if (auto* a = dynamic_cast<RMAttributeValueResponse*>(&r)) {
    std::vector<rm_attribute_value> vals;
    for (const auto& x : a->values()) {
      rm_attribute_value av;
      av.rm_attribute_id = x.id;
      av.rm_data_type = static_cast<qv_data_type_t>(x.value.type());
      av.rm_value = x.value.value();
      vals.push_back(av);
    }
    if (!vals.empty()) out.addValues(vals.data(), static_cast<uint32_t>(vals.size()));
    for (const auto& x : a->errors()) out.addAttributeError(x.id, x.error.get());
  } else if (auto* i = dynamic_cast<RMAttributeIdResponse*>(&r)) {
    for (const auto& x : i->results()) out.addAttributeResult(x.id, x.error.get());
  } else if (auto* ac = dynamic_cast<RMActionResponse*>(&r)) {
    for (const auto& x : ac->results()) out.addActionResult(x.value().ptr_sd);
    for (const auto& x : ac->errors()) out.addError(x.error.get());
  }
  // The error of the completion itself follows the item results, so a request can report some
  // items and still fail as a whole.
  if (r.getError() != nullptr) out.addError(r.getError());
}

// Returns the position of the action in its own table. With actions "a" and "b", the name "b"
// gives 1, and an unknown name or a null table gives -1, which the class receives as it is.
int actionIndex(const RMActionDefs* defs, unsigned int n, const std::string& name) {
  for (unsigned int i = 0; defs != nullptr && i < n; ++i)
    if (defs[i].pName != nullptr && name == defs[i].pName) return static_cast<int>(i);
  return -1;
}

// Answers resp with the framework's error id, unless it is answered already.
void failWith(RMResponse& resp, int32_t id) {
  cu_error_t* err = tessel_rmf::rmPkgCommon(id);
  resp.completeIfOpen(err);
  cu_rel_error(err);
}

// One request as a slot of a control point receives it.
struct SlotCall {
  tolv::RmRequest& rq;
  RMRccp& rccp;
  RMRcp* rcp;  // the resource handles[0] names, for a resource-level request
  RMResponse& resp;

  int* ids() { return rq.attr_ids.empty() ? nullptr : rq.attr_ids.data(); }
  unsigned int nIds() const { return static_cast<unsigned int>(rq.attr_ids.size()); }
  rm_attribute_value* vals() { return rq.values.empty() ? nullptr : rq.values.data(); }
  unsigned int nVals() const { return static_cast<unsigned int>(rq.values.size()); }
  qv_resource_handle* hs() { return rq.handles.empty() ? nullptr : rq.handles.data(); }
  unsigned int nHs() const { return static_cast<unsigned int>(rq.handles.size()); }
  rm_monitoring_data* md() { return rq.monitoring.empty() ? nullptr : rq.monitoring.data(); }
  unsigned int nMd() const { return static_cast<unsigned int>(rq.monitoring.size()); }
  // The response as the type the request kind's route makes.
  template <class R>
  R* as() {
    return static_cast<R*>(&resp);
  }
};

// A dynamic-attribute query of a resource or of the class: the control point
// reports what it monitors, and the answer completes even when it reported
// nothing.
template <class Point>
void reportDynamic(Point& point, SlotCall& s) {
  auto* r = s.as<RMAttributeValueResponse>();
  point.reportDynAttributeValues(s.ids(), s.nIds(), r);
  r->completeIfOpen(nullptr);
}

using Slot = void (*)(SlotCall&);

template <class R>
std::unique_ptr<RMResponse> makeResponse() {
  return std::make_unique<R>();
}

// How a request kind is answered: the response it gets and the slot that
// fills it. A kind with only onResource is resource level, with only onClass
// class level; with both it is resource level when it names a handle.
struct Route {
  tolv::RmRequestKind kind;
  std::unique_ptr<RMResponse> (*make)();
  Slot onClass;
  Slot onResource;
};

using K = tolv::RmRequestKind;
using ValueResp = RMAttributeValueResponse;
using IdResp = RMAttributeIdResponse;

const Route kRoutes[] = {
    {K::Enumerate, makeResponse<RMEnumResourcesResponse>,
     [](SlotCall& s) { s.rccp.enumerateResources(s.as<RMEnumResourcesResponse>()); }, nullptr},
    {K::EnumerateSelect, makeResponse<RMEnumResourcesResponse>,
     [](SlotCall& s) {
       std::string sel = s.rq.select;
       s.rccp.enumerateSelectResources(s.as<RMEnumResourcesResponse>(), sel.data());
     },
     nullptr},
    {K::ValidateHandles, makeResponse<RMValidateResourceHandlesResponse>,
     [](SlotCall& s) {
       s.rccp.validateResourceHandles(s.as<RMValidateResourceHandlesResponse>(), s.hs(), s.nHs());
     },
     nullptr},
    {K::Define, makeResponse<RMDefineResourceResponse>,
     [](SlotCall& s) {
       s.rccp.defineResource(s.as<RMDefineResourceResponse>(), s.rq.data, s.vals(), s.nVals());
     },
     nullptr},
    {K::Undefine, makeResponse<RMUndefineResourcesResponse>,
     [](SlotCall& s) {
       s.rccp.undefineResourcesWithOptions(s.as<RMUndefineResourcesResponse>(), s.rq.data, s.hs(), s.nHs());
     },
     nullptr},
    {K::GetAttributes, makeResponse<ValueResp>, nullptr,
     [](SlotCall& s) { s.rcp->getAttributeValues(s.as<ValueResp>(), s.ids(), s.nIds()); }},
    {K::GetDynamicAttributes, makeResponse<ValueResp>, nullptr,
     [](SlotCall& s) { reportDynamic(*s.rcp, s); }},
    {K::SetAttributes, makeResponse<IdResp>, nullptr,
     [](SlotCall& s) { s.rcp->setAttributeValues(s.as<IdResp>(), s.vals(), s.nVals()); }},
    {K::GetClassAttributes, makeResponse<ValueResp>,
     [](SlotCall& s) { s.rccp.getClassAttributeValues(s.as<ValueResp>(), s.ids(), s.nIds()); }, nullptr},
    {K::GetDynamicClassAttributes, makeResponse<ValueResp>, [](SlotCall& s) { reportDynamic(s.rccp, s); },
     nullptr},
    {K::SetClassAttributes, makeResponse<IdResp>,
     [](SlotCall& s) { s.rccp.setClassAttributeValues(s.as<IdResp>(), s.vals(), s.nVals()); }, nullptr},
    {K::ClassAction, makeResponse<RMActionResponse>,
     [](SlotCall& s) {
       const RMRccp::ClassDefinition& def = s.rccp.getClassDefinition();
       s.rccp.invokeClassAction(s.as<RMActionResponse>(),
                                actionIndex(def.classActions, def.nClassActions, s.rq.action), s.rq.data);
     },
     nullptr},
    {K::ResourceAction, makeResponse<RMActionResponse>, nullptr,
     [](SlotCall& s) {
       const RMRccp::ClassDefinition& def = s.rccp.getClassDefinition();
       s.rcp->invokeAction(s.as<RMActionResponse>(),
                           actionIndex(def.resActions, def.nResActions, s.rq.action), s.rq.data);
     }},
    {K::EnablePersNotify, makeResponse<ValueResp>,
     [](SlotCall& s) { s.rccp.enablePersClassAttrsNotification(s.as<ValueResp>(), s.ids(), s.nIds()); },
     [](SlotCall& s) { s.rcp->enablePersResourceAttrsNotification(s.as<ValueResp>(), s.ids(), s.nIds()); }},
    {K::DisablePersNotify, makeResponse<IdResp>,
     [](SlotCall& s) { s.rccp.disablePersClassAttrsNotification(s.as<IdResp>(), s.ids(), s.nIds()); },
     [](SlotCall& s) { s.rcp->disablePersResourceAttrsNotification(s.as<IdResp>(), s.ids(), s.nIds()); }},
    {K::StartMonitoring, makeResponse<ValueResp>,
     [](SlotCall& s) { s.rccp.startMonitoringClassAttrs(s.as<ValueResp>(), s.md(), s.nMd()); },
     [](SlotCall& s) { s.rcp->startMonitoringResourceAttrs(s.as<ValueResp>(), s.md(), s.nMd()); }},
    {K::StopMonitoring, makeResponse<IdResp>,
     [](SlotCall& s) { s.rccp.stopMonitoringClassAttrs(s.as<IdResp>(), s.ids(), s.nIds()); },
     [](SlotCall& s) { s.rcp->stopMonitoringResourceAttrs(s.as<IdResp>(), s.ids(), s.nIds()); }},
    {K::RefreshConfig, makeResponse<RMSimpleResponse>,
     [](SlotCall& s) { s.rccp.refreshConfig(s.as<RMSimpleResponse>()); }, nullptr},
};

// The route of kind; null for a kind the framework does not know.
const Route* routeOf(K kind) {
  for (const Route& r : kRoutes)
    if (r.kind == kind) return &r;
  return nullptr;
}

// Hands rq to its slot in rccp (a resource-level request to the resource
// control point its first handle names). Whatever fails before or in the
// slot answers resp with an error; resp may stay open when the slot forgot
// to complete it.
void invokeSlot(tolv::RmRequest& rq, const Route* route, RMRccp* rccp, RMResponse& resp) {
  if (rccp == nullptr) {
    failWith(resp, tessel_rmf::RM_EINVALIDCLASS);
    return;
  }
  if (route == nullptr) {
    failWith(resp, tessel_rmf::RM_EINTERNAL);
    return;
  }
  const bool resourceLevel =
      route->onResource != nullptr && (route->onClass == nullptr || !rq.handles.empty());
  RMRcp* rcp = nullptr;
  std::shared_lock<std::shared_mutex> life(rccp->rcpLifeMutex(), std::defer_lock);
  if (resourceLevel) {
    life.lock();  // held until the request is answered: rcp stays alive
    rcp = rq.handles.empty() ? nullptr : rccp->findRcpByHandle(&rq.handles[0]);
    if (rcp == nullptr) {
      failWith(resp, tessel_rmf::RM_EINVALIDHANDLE);
      return;
    }
  }
  if (resp.isComplete()) return;
  SlotCall call{rq, *rccp, rcp, resp};
  (resourceLevel ? route->onResource : route->onClass)(call);
}

}  // namespace

void RMRmcp::Impl::releaseLong() {
  qv::MutexLock g(queueMutex);
  --longTaken;
}

namespace {

// A long request's place on the lane, given back once: before its answer
// leaves (so that a client's next long request never finds it still
// counted), or on the way out when answering failed.
class LanePlace {
 public:
  explicit LanePlace(RMRmcp::Impl* impl) : impl_(impl) {}
  ~LanePlace() { release(); }
  LanePlace(const LanePlace&) = delete;
  LanePlace& operator=(const LanePlace&) = delete;
  void release() {
    if (impl_ != nullptr) impl_->releaseLong();
    impl_ = nullptr;
  }

 private:
  RMRmcp::Impl* impl_;  // null: none held
};

}  // namespace

void RMRmcp::Impl::dispatch(Queued& q, bool fromLongLane) {
  LanePlace place(fromLongLane ? this : nullptr);
  tolv::RmRequest& rq = *q.request;
  if (RMF_TRACE_INFO(2))
    rmfTrace()->recordf(1, "request %llu: %s for class %s", (unsigned long long)rq.id,
                        tolv::rmRequestKindName(rq.kind), rq.class_name.c_str());

  const Route* route = routeOf(rq.kind);
  std::unique_ptr<RMResponse> resp = route != nullptr ? route->make() : makeResponse<RMSimpleResponse>();
  resp->setDeadline(rq.deadline_us);
  try {
    if (q.busy) {
      if (RMF_TRACE_ERRORS())
        rmfTrace()->recordf(0, "request %llu: all %u long-request workers are taken, answered busy",
                            (unsigned long long)rq.id, longMax);
      failWith(*resp, tessel_rmf::RM_EBUSY);
    } else {
      invokeSlot(rq, route, findRccp(rq.class_name), *resp);
    }
  } catch (const tessel_rmf::RMResponseMisuse& e) {
    if (RMF_TRACE_ERRORS()) rmfTrace()->recordf(0, "request %llu: %s", (unsigned long long)rq.id, e.what());
  } catch (const std::exception& e) {
    if (RMF_TRACE_ERRORS())
      rmfTrace()->recordf(0, "request %llu: exception [%s] left the class", (unsigned long long)rq.id,
                          e.what());
    cu_error_t* err = tessel_rmf::RMMapExceptionToError(e);
    resp->completeIfOpen(err);
    cu_rel_error(err);
  } catch (...) {
    failWith(*resp, tessel_rmf::RM_EINTERNAL);
  }
  if (!resp->isComplete()) {
    // no request is lost silently: an operation that forgot its completion
    // is answered with an internal error
    if (RMF_TRACE_ERRORS())
      rmfTrace()->recordf(0, "request %llu: not completed by the class, answering with an internal error",
                          (unsigned long long)rq.id);
    failWith(*resp, tessel_rmf::RM_EINTERNAL);
  }

  tolv::RmResponse out;
  convert(*resp, out);
  place.release();
  qv::MutexLock g(linkMutex);
  if (link && generation == q.generation) {
    if (link->complete(rq.id, out) != 0 && RMF_TRACE_ERRORS())
      rmfTrace()->recordf(0, "request %llu: response not sent, connection lost", (unsigned long long)rq.id);
  } else if (RMF_TRACE_ERRORS()) {
    rmfTrace()->recordf(0, "request %llu: response dropped, its connection is gone",
                        (unsigned long long)rq.id);
  }
}

// ---- RMRmcp ----

RMRmcp::RMRmcp(const char* name, unsigned int /*version*/, const RMClassList* /*classList*/, int, int)
    : _impl(new Impl) {
  _impl->self = this;
  _impl->name = name ? name : "";
  // The node ID and cluster name come with the first registration: tolvd
  // registers a manager together with its classes, so the link is made
  // when a class control point first asks for them (while it is built,
  // after it has described its class) or at the first start().
}

// Builds a manager with a fixed identity. Since offline is set, ensureConnected returns at once
// and start fails, so no link is made and notifications are dropped.
RMRmcp::RMRmcp(const char* name, const Offline& offline) : _impl(new Impl) {
  _impl->self = this;
  _impl->name = name ? name : "";
  _impl->nodeId = offline.nodeId;
  _impl->cluster = offline.clusterName ? offline.clusterName : "";
  _impl->offline = true;
}

RMRmcp::~RMRmcp() { cleanup(); }

void RMRmcp::connectionChanged(rm_conn_changed change) {
  if (RMF_TRACE_INFO(1)) rmfTrace()->recordf(1, "connectionChanged(%d)", static_cast<int>(change));
}

tessel_rmf::RMTree* RMRmcp::getTree() { return nullptr; }

// Serves no class: the result is null and, if pError is given, it receives an RM_EINVALIDCLASS
// error.
RMRccp* RMRmcp::createRCCP(char* pClassName, cu_error_t** pError) {
  if (pError) *pError = tessel_rmf::rmPkgCommon(tessel_rmf::RM_EINVALIDCLASS);
  if (RMF_TRACE_ERRORS())
    rmfTrace()->recordf(0, "createRCCP(%s): class not served", pClassName ? pClassName : "");
  return nullptr;
}

void RMRmcp::bindRCCP(RMRccp* rccp) {
  if (RMF_TRACE_INFO(1)) rmfTrace()->recordf(1, "class %s bound", rccp ? rccp->getClassName() : "");
}

void RMRmcp::unbindRCCP(RMRccp* rccp) {
  if (RMF_TRACE_INFO(1)) rmfTrace()->recordf(1, "class %s unbound", rccp ? rccp->getClassName() : "");
}

void RMRmcp::asyncError(rm_async_error_level level, int errorId, cu_error_t*) {
  if (RMF_TRACE_ERRORS())
    rmfTrace()->recordf(0, "asyncError(level %d, error %d)", static_cast<int>(level), errorId);
}

void RMRmcp::TOLVMessageReceived(const char* message) {
  if (RMF_TRACE_INFO(1)) rmfTrace()->recordf(1, "message from tolvd: %s", message ? message : "");
}

void RMRmcp::setLongRequestWorkers(unsigned int workers) { _impl->longMax = workers; }

int RMRmcp::start(pthread_t* threadId) {
  qv::MutexLock g(_impl->startMutex);
  if (_impl->cleanedUp || _impl->offline) return -1;
  if (!_impl->started) {
    _impl->started = true;
    _impl->linkThread = std::thread([this] { _impl->linkLoop(); });
  }
  pthread_t t;
  if (!startThread(requestThreadMain, _impl.get(), &t)) return -1;
  _impl->threads.push_back(t);
  if (threadId) *threadId = t;
  return 0;
}

void RMRmcp::cleanup() {
  std::vector<pthread_t> threads;
  std::thread linkThread;
  {
    qv::MutexLock g(_impl->startMutex);
    if (_impl->cleanedUp) return;
    _impl->cleanedUp = true;
    threads.swap(_impl->threads);
    linkThread = std::move(_impl->linkThread);  // start() makes no other once cleanedUp is set
  }
  {
    qv::MutexLock g(_impl->queueMutex);
    _impl->stopping.store(true);
  }
  _impl->queueCv.notify_all();
  _impl->longCv.notify_all();
  { qv::MutexLock g(_impl->waitMutex); }
  _impl->waitCv.notify_all();
  {
    // wakes the link thread from its wait for the next request; the link
    // object itself stays until that thread has ended
    qv::MutexLock g(_impl->linkMutex);
    if (_impl->link) _impl->link->close();
  }
  if (linkThread.joinable()) linkThread.join();
  for (pthread_t t : threads) pthread_join(t, nullptr);
  std::vector<pthread_t> longThreads;
  {
    // only the link thread starts workers, and it has ended
    qv::MutexLock g(_impl->queueMutex);
    longThreads.swap(_impl->longThreads);
  }
  for (pthread_t t : longThreads) pthread_join(t, nullptr);
  {
    qv::MutexLock g(_impl->linkMutex);
    if (_impl->link) _impl->link->close();
    _impl->link.reset();
    _impl->registered.clear();
  }
  std::vector<RMRccp*> list;
  {
    qv::MutexLock g(_impl->rccpMutex);
    list = _impl->rccps;
  }
  for (RMRccp* r : list) delete r;  // each unregisters itself
  if (RMF_TRACE_INFO(1)) rmfTrace()->recordf(1, "RMRmcp %s cleaned up", _impl->name.c_str());
}

uint64_t RMRmcp::getNodeId() const {
  _impl->ensureConnected();
  qv::MutexLock g(_impl->linkMutex);
  return _impl->nodeId;
}

const char* RMRmcp::getClusterName() const {
  _impl->ensureConnected();
  qv::MutexLock g(_impl->linkMutex);
  return _impl->cluster.c_str();
}

const char* RMRmcp::getResourceManagerName() const { return _impl->name.c_str(); }

// ---- plumbing for the bases ----

void rmcpAddRccp(RMRmcp* rmcp, RMRccp* rccp) {
  qv::MutexLock g(rmcp->impl()->rccpMutex);
  rmcp->impl()->rccps.push_back(rccp);
}

void rmcpRemoveRccp(RMRmcp* rmcp, RMRccp* rccp) {
  qv::MutexLock g(rmcp->impl()->rccpMutex);
  auto& v = rmcp->impl()->rccps;
  v.erase(std::remove(v.begin(), v.end(), rccp), v.end());
}

// The tap's kinds are the link's.
static_assert(RM_NOTICE_RESOURCES_DEFINED == static_cast<uint32_t>(tolv::RmNoticeKind::ResourcesDefined));
static_assert(RM_NOTICE_RESOURCES_UNDEFINED == static_cast<uint32_t>(tolv::RmNoticeKind::ResourcesUndefined));
static_assert(RM_NOTICE_PERS_CLASS_ATTRS ==
              static_cast<uint32_t>(tolv::RmNoticeKind::PersClassAttrsModified));
static_assert(RM_NOTICE_DYN_CLASS_ATTRS == static_cast<uint32_t>(tolv::RmNoticeKind::DynClassAttrsModified));
static_assert(RM_NOTICE_PERS_RESOURCE_ATTRS ==
              static_cast<uint32_t>(tolv::RmNoticeKind::PersResourceAttrsModified));
static_assert(RM_NOTICE_DYN_RESOURCE_ATTRS ==
              static_cast<uint32_t>(tolv::RmNoticeKind::DynResourceAttrsModified));

void rmcpNotify(RMRmcp* rmcp, uint32_t kind, const char* className, const qv_resource_handle* handles,
                unsigned int handleCount, const rm_attribute_value* values, unsigned int valueCount) {
  if (rmcp == nullptr) return;
  rmcpTapNotice(kind, className, handles, handleCount, values, valueCount);
  RMRmcp::Impl* im = rmcp->impl();
  qv::MutexLock g(im->linkMutex);
  if (!im->link || !im->link->connected()) {
    if (RMF_TRACE_ERRORS())
      rmfTrace()->recordf(0, "notification %u of %s dropped: not connected", kind, className);
    return;
  }
  if (im->link->notify(static_cast<tolv::RmNoticeKind>(kind), className ? className : "", handles,
                       handleCount, values, valueCount) != 0 &&
      RMF_TRACE_ERRORS())
    rmfTrace()->recordf(0, "notification %u of %s not sent: connection lost", kind, className);
}

bool rmcpIsBound(RMRmcp* rmcp, const char* className) {
  RMRmcp::Impl* im = rmcp->impl();
  qv::MutexLock g(im->linkMutex);
  if (!im->link || !im->link->connected()) return false;
  return std::find(im->registered.begin(), im->registered.end(), std::string(className ? className : "")) !=
         im->registered.end();
}

}  // namespace tessel_rmf2v
