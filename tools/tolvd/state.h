// tolvd's shared state: the classes it knows (served from the profile or by
// a connected resource manager), the profile resources, the stored ACLs and
// the connected managers with their outstanding requests.
// Thread-safety: State's members, and the classes and resources they hold,
// are guarded by State::mutex: readers take it shared, writers exclusive
// (clang checks State's own members; ClassInfo cannot name the mutex of the
// State that holds it). Lock order: State::mutex -> RmConn::pending_mutex;
// nothing is called on a socket while State::mutex is held.
#ifndef QV_TOLVD_STATE_H
#define QV_TOLVD_STATE_H

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "io.h"
#include "qv_mutex.h"
#include "wire.h"

namespace tolvd {

struct Acl {
  bool present = false;  // false: the ACL has no data
  uint32_t flags = 0;
  std::string data;
};

struct Resource {
  qv_resource_handle_t handle{};
  std::map<std::string, qv::Value> values;  // persistent and dynamic, by name
  Acl acl;
  bool has_acl = false;  // false: the resource uses the class's initial ACL
};

// A resource manager connection and its outstanding requests.
struct RmConn {
  std::string name;
  std::shared_ptr<tolv::io::Channel> channel;

  struct Pending {
    // Wakes only the request that waits for this answer: a thread waiting
    // on cv, or (when wake is set) a coroutine that wake resumes; wake is
    // called once, after done is set, without pending_mutex.
    std::condition_variable cv;
    std::function<void()> wake;
    uint64_t deadline_id = 0;  // its entry in the server's deadlines, or 0
    bool done = false;
    int fail_errnum = 0;  // set when the manager went away or timed out
    tolv::wire::Message response;
  };
  qv::Mutex pending_mutex;             // also guards what each Pending holds
  std::condition_variable pending_cv;  // greeted or closed
  std::map<uint64_t, std::shared_ptr<Pending>> pending GUARDED_BY(pending_mutex);
  uint64_t next_id GUARDED_BY(pending_mutex) = 1;
  bool closed GUARDED_BY(pending_mutex) = false;
  // Set once the registration answer is on the wire: the classes are routed
  // to this manager a moment before, and no request may overtake the answer.
  bool greeted GUARDED_BY(pending_mutex) = false;
};

struct ProfileAction {
  tolv::wire::ActionDef def;
  std::vector<std::pair<std::string, qv_data_type_t>> out;  // answer layout
  std::map<std::string, qv::Value> reply;                   // answer values
};

struct ClassInfo {
  std::string name;
  uint16_t class_id = 0;
  bool from_profile = false;
  // Session scopes that see the class: bit (1 << scope); 0 = every scope.
  uint32_t scopes = 0;
  bool visibleTo(uint32_t scope) const {
    return scopes == 0 || (scope < 32 && (scopes & (1u << scope)) != 0);
  }
  std::vector<tolv::wire::AttrDef> attrs;  // every kind
  std::vector<tolv::wire::ActionDef> actions;
  std::map<std::string, ProfileAction> profile_actions;
  Acl class_acl, initial_acl, shared_acl;
  // Profile classes: resources and class attribute values.
  std::vector<Resource> resources;
  std::map<std::string, qv::Value> class_values;
  uint32_t next_serial = 1;
  // Manager classes: resource ACLs by handle text, and the serving manager
  // (null: not served right now).
  std::map<std::string, Acl> rm_acls;
  std::shared_ptr<RmConn> rm;

  const tolv::wire::AttrDef* findAttr(const std::string& n, uint32_t kind) const;
  const tolv::wire::AttrDef* findAttrAnyKind(const std::string& n) const;
  const tolv::wire::AttrDef* findAttrId(int32_t id, uint32_t kind) const;
  const tolv::wire::ActionDef* findAction(const std::string& n) const;
  Resource* findResource(const qv_resource_handle_t& h);
};

struct State {
  qv::SharedMutex mutex;
  uint64_t node_id GUARDED_BY(mutex) = 0;
  std::string cluster GUARDED_BY(mutex) = "IW";
  std::map<std::string, std::unique_ptr<ClassInfo>> classes GUARDED_BY(mutex);  // by name
  std::map<uint16_t, ClassInfo*> by_id GUARDED_BY(mutex);

  ClassInfo* find(const std::string& name) REQUIRES_SHARED(mutex) {
    auto it = classes.find(name);
    return it == classes.end() ? nullptr : it->second.get();
  }
  ClassInfo* findByHandle(const qv_resource_handle_t& h) REQUIRES_SHARED(mutex) {
    auto it = by_id.find(qv_handle_class_id(&h));
    return it == by_id.end() ? nullptr : it->second;
  }
  // Adds a class; false when its name or class id is already taken.
  bool add(std::unique_ptr<ClassInfo> c, std::string* why) REQUIRES(mutex);
};

std::string handleText(const qv_resource_handle_t& h);

// Error texts of the response errors tolvd itself gives.
tolv::wire::ErrorInfo makeError(int32_t errnum, const std::string& msg);

}  // namespace tolvd

#endif  // QV_TOLVD_STATE_H
