// The resource manager control point: the link to the local tolvd, the
// request threads, and the class control points it dispatches to.
// Thread-safety: start() and cleanup() are called by the main thread;
// everything else may be called from any thread.
#ifndef RMF_RMRMCP_H
#define RMF_RMRMCP_H

#include <pthread.h>

#include <cstdint>
#include <memory>
#include <string>

#include "cu.h"
#include "rmf/RMTypes.h"

namespace tessel_rmf2v {

// A class the framework may be given up front (unused by this system: the
// class is found by createRCCP).
struct RMClassList {
  const char* pClassName;
};

class RMRmcp {
 public:
  // Connects nothing yet. The link to the local tolvd (socket
  // $QV_ROOT/var/qv/soc/tolvd.sock) is made, with the classes of the class
  // control points registered so far, by the first getNodeId() /
  // getClusterName() or the first start(). version, classList and the two
  // trailing arguments are accepted for the framework's interface and
  // otherwise unused.
  RMRmcp(const char* name, unsigned int version, const RMClassList* classList, int reserved1, int reserved2);
  // Calls cleanup().
  virtual ~RMRmcp();
  RMRmcp(const RMRmcp&) = delete;
  RMRmcp& operator=(const RMRmcp&) = delete;

  // slot 0: the connection to tolvd was lost or restored. Default: nothing.
  virtual void connectionChanged(rm_conn_changed change);
  // slot 1: the registry tree of this resource manager, or null.
  virtual tessel_rmf::RMTree* getTree();
  // slot 2: builds the class control point of a class (which registers
  // itself), or returns null with *pError set. Default: 65543.
  virtual RMRccp* createRCCP(char* pClassName, cu_error_t** pError);
  // slots 3 and 4: a class was bound / unbound at tolvd. Default: nothing.
  virtual void bindRCCP(RMRccp* rccp);
  virtual void unbindRCCP(RMRccp* rccp);
  // slot 5: an error outside any request. Default: trace only.
  virtual void asyncError(rm_async_error_level level, int errorId, cu_error_t* pErrorInfo);
  // slot 6: a free-form message from tolvd. Default: trace only.
  virtual void TOLVMessageReceived(const char* message);

  // Starts one request thread (the first call also registers the classes
  // of the class control points with tolvd and starts the link thread).
  // Stores the thread's id in *threadId when not null. Returns 0, or -1
  // when the thread cannot be created.
  int start(pthread_t* threadId);
  // Long requests (define, undefine, class and resource actions: those that
  // may wait on other hosts or commands) run apart from the request
  // threads, on at most `workers` threads of their own, started as such
  // requests come and kept until cleanup(). The request threads then only
  // serve the short ones (enumerations, attribute reads and writes,
  // notification switches), which stay answered however long the long ones
  // take. A long request that comes while `workers` of them are being
  // served is answered at once with RM_EBUSY, never queued. 0 (the
  // default): every request runs on the request threads.
  // REQUIRES: called before the first start().
  void setLongRequestWorkers(unsigned int workers);
  // Stops the link, the request threads and the long-request workers (a
  // running request finishes first), then deletes the class control
  // points. Idempotent.
  void cleanup();

  // Node ID and cluster name reported by tolvd ("IW" outside a peer domain).
  // The first call registers with tolvd (waiting at most 10 seconds) and
  // throws tessel_rmf::RMOperError when tolvd cannot be reached.
  uint64_t getNodeId() const;
  const char* getClusterName() const;
  const char* getResourceManagerName() const;

  // An offline control point that never connects (for tests of class code):
  // getNodeId()/getClusterName() answer the given values, start() fails,
  // notifications are dropped.
  struct Offline {
    uint64_t nodeId;
    const char* clusterName;
  };
  RMRmcp(const char* name, const Offline& offline);

  // Framework plumbing, used by the control-point bases.
  struct Impl;
  Impl* impl() const { return _impl.get(); }

 private:
  std::unique_ptr<Impl> _impl;
};

}  // namespace tessel_rmf2v

#endif  // RMF_RMRMCP_H
