// Private parts of the lv_* client library: sessions, the blocking request
// round trip, response-array allocation and the pending-error helper.
// Thread-safety: a Session's call_mutex serialises its reads from the
// connection; the session table has its own lock. Lock order:
// g_sessions_mutex -> Session::state_mutex; call_mutex is never taken while
// either is held.
#ifndef QV_LV_INTERNAL_H
#define QV_LV_INTERNAL_H

#include <atomic>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "io.h"
#include "lv.h"
#include "wire.h"

namespace lvimpl {

struct Group;

struct GroupCommand {
  uint64_t request_id = 0;
  lv_acl_rsp_cb_t cb = nullptr;
  void* arg = nullptr;
  tolv::wire::Message request;
};

// A sent group waiting for its answers.
struct SentGroup {
  lv_cmdgrp_cb_t complete_cb = nullptr;
  void* arg = nullptr;
  size_t outstanding = 0;
  int code = 0;  // first failure, reported at completion
};

struct SubscriptionEntry {
  lv_event_cb_t cb = nullptr;
  void* arg = nullptr;
};

struct Session {
  uintptr_t id = 0;
  std::unique_ptr<tolv::io::Channel> channel;
  std::string sec_mech;
  uint64_t node_id = 0;
  std::string cluster;
  int timeout_ms = LV_DEFAULT_TIMEOUT_S * 1000;
  std::atomic<uint64_t> next_request{1};

  std::mutex call_mutex;  // one reader of the connection at a time

  std::mutex state_mutex;  // guards the members below
  bool ended = false;
  bool broken = false;
  std::deque<tolv::wire::Message> queued;  // group answers and events read by a blocking call
  // Group answers: request id -> (group id, command).
  std::map<uint64_t, std::pair<uint64_t, GroupCommand>> waiting;
  std::map<uint64_t, SentGroup> sent;  // by group id
  std::map<uint64_t, SubscriptionEntry> subscriptions;
  uint64_t next_group = 1;
};

struct Group {
  uintptr_t id = 0;
  std::shared_ptr<Session> session;
  std::vector<GroupCommand> commands;
};

// Session and group tables. Lookups give shared ownership so that a session
// ended from a callback stays alive until lv_dispatch returns.
std::shared_ptr<Session> findSession(lv_sess_hndl_t h);
std::shared_ptr<Group> findGroup(lv_cmdgrp_hndl_t h);
lv_cmdgrp_hndl_t addGroup(const std::shared_ptr<Group>& g);
std::shared_ptr<Group> takeGroup(lv_cmdgrp_hndl_t h);

// Sets the thread's pending error and returns code.
int fail(int code, const std::string& text);

// The deadline of a blocking call made now on s by this thread: the
// session's timeout, bounded by the thread's own (lv_set_thread_deadline).
tolv::io::Deadline callDeadline(const Session& s);
// Milliseconds the caller waits until d, as a request tells the daemon
// (at least 1: 0 on the wire means "not said").
uint32_t waitMsOf(tolv::io::Deadline d);

// Sends req and waits for its Response (group answers and events read
// meanwhile are queued for lv_dispatch). Returns 0 with *rsp, or an LV_E*
// code with the pending error set.
int roundTrip(Session& s, tolv::wire::Message&& req, tolv::wire::Message* rsp);

// Allocation of response arrays with a hidden header recording their kind
// and count, so that lv_free_response can release any of them.
enum class RspKind : uint32_t {
  ClassAction = 1,
  Action,
  Query,
  Enumerate,
  QdefActions,
  QdefAttrs,
  Rsrc,
  Acl,
  Event
};
void* allocRsp(RspKind kind, uint32_t count, size_t record_size);

// Conversions from wire items to records. Each fills one record; returns
// false when memory runs out (the record is then safe to free).
bool fillError(const tolv::wire::ErrorInfo& e, lv_errnum_t* out);
bool fillAttrs(const std::vector<tolv::wire::Attr>& in, lv_attribute_t** out, uint32_t* count);
bool fillSdList(const std::vector<qv::Value>& in, qv_structured_data_t*** out, uint32_t* count);
char* dupStr(const std::string& s);

// Builds an lv_acl_rsp_t for a group answer (count 1 array).
lv_acl_rsp_t* makeAclRsp(const tolv::wire::Item& it);
lv_event_t* makeEvent(const tolv::wire::Message& ev);

// Wire attributes from caller records (copies the values). Returns false
// for a null name or an unknown type code.
bool toWireAttrs(const lv_attribute_t* attrs, uint32_t n, std::vector<tolv::wire::Attr>* out);

}  // namespace lvimpl

#endif  // QV_LV_INTERNAL_H
