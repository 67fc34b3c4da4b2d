// Change-notification and monitoring subscriptions of tolvd's clients, and
// the events that class changes turn into.
// Thread-safety: every member takes Subscriptions::mutex. Lock order:
// State::mutex -> Subscriptions::mutex (callers may hold State::mutex).
#ifndef QV_TOLVD_SUBSCRIPTIONS_H
#define QV_TOLVD_SUBSCRIPTIONS_H

#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "identity.h"
#include "qv_mutex.h"
#include "state.h"

namespace tolvd {

// Who holds a subscription, as the access check of each delivery sees it.
struct Subscriber {
  Identity identity;
  uint32_t scope = 1;
  std::string peer;
  std::string sec_mech;
};

struct Subscription {
  uint64_t id = 0;
  std::weak_ptr<tolv::io::Channel> channel;
  std::shared_ptr<const Subscriber> who;
  std::string cls;
  bool dynamic = false;            // monitoring of dynamic attributes
  bool class_level = false;        // the class's own attributes
  std::vector<std::string> names;  // empty: every attribute of the kind
  bool has_select = false;
  std::string select;
  // Manager classes: the handles the select string matched at subscription
  // time (resources defined later are added when their event arrives and no
  // select string was given).
  bool all_resources = true;
  std::set<std::string> handles;
  // Manager classes: the attribute identifiers the manager was asked to
  // notify or monitor.
  std::vector<int32_t> ids;
};

struct Subscriptions {
  qv::Mutex mutex;
  std::map<uint64_t, Subscription> subs GUARDED_BY(mutex);
  uint64_t next_id GUARDED_BY(mutex) = 1;

  uint64_t add(Subscription s);
  bool drop(uint64_t id);
  void dropAll(const std::vector<uint64_t>& ids);
  // Removes the subscriptions ids and returns what they were.
  std::vector<Subscription> take(const std::vector<uint64_t>& ids);
  // True when a remaining subscription of the same class and kind still
  // watches the handle (handle_text empty: the class's own attributes).
  bool covered(const Subscription& like, const std::string& handle_text);
  // Copies of the subscriptions of a class.
  std::vector<Subscription> ofClass(const std::string& cls);
  // What delivering an event of subscription id needs: the session's
  // channel, who holds it, and the request it was made with (for the access
  // check). False when the subscription or its session has ended.
  struct Delivery {
    std::shared_ptr<tolv::io::Channel> channel;
    std::shared_ptr<const Subscriber> who;
    tolv::wire::Message request;  // op Subscribe: cls, select, flags
  };
  bool delivery(uint64_t id, Delivery* d);

  // Events for a change of a profile resource (r null: class attributes).
  // kind: LV_EVENT_ATTRS / DEFINED / UNDEFINED; changed: the attribute names
  // written (attrs events only).
  void fromProfileChange(const ClassInfo& c, const Resource* r, uint32_t kind,
                         const std::vector<std::string>& changed, std::vector<tolv::wire::Message>* events);
  // Events for a notification a manager sent (op = RmNoticeKind).
  void fromManagerEvent(const ClassInfo& c, const tolv::wire::Message& notice,
                        std::vector<tolv::wire::Message>* events);
};

}  // namespace tolvd

#endif  // QV_TOLVD_SUBSCRIPTIONS_H
