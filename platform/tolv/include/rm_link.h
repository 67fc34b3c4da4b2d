// Link of a resource manager to the local Tolv daemon: registers the classes
// the manager serves, receives the class and resource requests that tolvd
// routes to it, sends back one response per request and sends notifications
// that tolvd forwards to subscribed clients.
// Thread-safety: one thread calls next(); complete() and notify() may be
// called from any thread at the same time (sends are serialised). The link
// object must outlive every call on it.
#ifndef QV_RM_LINK_H
#define QV_RM_LINK_H

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "qv_types.h"

struct cu_error;

namespace tolv {

// One attribute of a class definition. Identifiers are the manager's own
// (0, 1, 2 ... per kind); names are what clients use.
struct RmAttrDef {
  std::string name;
  int32_t id = 0;
  qv_data_type_t type = QV_UNKNOWN;
  uint32_t properties = 0;  // passed through to clients, not interpreted
};

// One element of an action's input or output structured data.
struct RmActionArgDef {
  std::string name;
  qv_data_type_t type = QV_UNKNOWN;
};

struct RmActionDef {
  std::string name;
  bool resource_action = false;     // false: class action
  std::vector<RmActionArgDef> in;   // argument elements in order (clients see them)
  std::vector<RmActionArgDef> out;  // result elements in order
};

struct RmClassDef {
  std::string name;
  std::vector<RmAttrDef> persistent;        // resource persistent attributes
  std::vector<RmAttrDef> dynamic;           // resource dynamic attributes
  std::vector<RmAttrDef> class_persistent;  // the class's own persistent attributes
  std::vector<RmAttrDef> class_dynamic;     // the class's own dynamic attributes
  std::vector<RmActionDef> actions;
};

enum class RmRequestKind : uint32_t {
  Enumerate = 1,         // -> addHandle per resource
  EnumerateSelect,       // select -> addHandle per matching resource
  ValidateHandles,       // handles -> addHandle(h, err or null) per handle
  Define,                // values (+data options) -> addHandle(new handle)
  Undefine,              // handles (+data options) -> addHandle(h, err or null)
  GetAttributes,         // handles[0], attr_ids: persistent -> addValues / addAttributeError
  GetDynamicAttributes,  // handles[0], attr_ids: dynamic -> addValues / addAttributeError
  SetAttributes,         // handles[0], values -> addAttributeResult per value
  GetClassAttributes,    // attr_ids -> addValues / addAttributeError
  GetDynamicClassAttributes,
  SetClassAttributes,  // values -> addAttributeResult per value
  ClassAction,         // action, data, node_names -> addActionResult
  ResourceAction,      // handles[0], action, data -> addActionResult
  EnablePersNotify,    // handles (empty: class level), attr_ids -> addValues
  DisablePersNotify,   // handles (empty: class level), attr_ids -> addAttributeResult
  StartMonitoring,     // handles (empty: class level), monitoring -> addValues
  StopMonitoring,      // handles (empty: class level), attr_ids -> addAttributeResult
  RefreshConfig,       // -> nothing
};

const char* rmRequestKindName(RmRequestKind kind);

// A request routed to the manager. Owns its values and data (released by the
// destructor). Not copyable.
struct RmRequest {
  RmRequest() = default;
  RmRequest(const RmRequest&) = delete;
  RmRequest& operator=(const RmRequest&) = delete;
  ~RmRequest();

  uint64_t id = 0;  // give it back to complete()
  RmRequestKind kind = RmRequestKind::Enumerate;
  std::string class_name;
  std::vector<qv_resource_handle_t> handles;
  std::vector<int32_t> attr_ids;
  std::vector<rm_attribute_value_t> values;  // pointed-to data owned here
  std::vector<rm_monitoring_data_t> monitoring;
  bool has_select = false;
  std::string select;
  std::string action;
  qv_structured_data_t* data = nullptr;  // action argument or define/undefine options; owned
  std::vector<std::string> node_names;
  std::string client_sec_mech;  // mechanism of the client session ("none", "")
  // When tolvd stops waiting for the answer, in microseconds of the OS
  // seam's monotonic clock (qv_os::env()->nowMicros()); 0: tolvd did not say.
  int64_t deadline_us = 0;
};

// Results and errors for one request, in order. Every add copies what it is
// given; the caller keeps ownership of its arguments.
class RmResponse {
 public:
  RmResponse();
  ~RmResponse();
  RmResponse(RmResponse&&) noexcept;
  RmResponse& operator=(RmResponse&&) noexcept;

  // A handle with its error, or with none (err null).
  void addHandle(const qv_resource_handle_t& h, const cu_error* err = nullptr);
  // Attribute values (of the request's resource or class), any number of calls.
  void addValues(const rm_attribute_value_t* values, uint32_t count);
  // An error for one attribute identifier of a read or an enable/start.
  void addAttributeError(int32_t attr_id, const cu_error* err);
  // The outcome for one identifier of a write or a disable/stop (err null: ok).
  void addAttributeResult(int32_t attr_id, const cu_error* err);
  // One structured data result of an action (sd may be null: no data).
  void addActionResult(const qv_structured_data_t* sd);
  // An error of the request as a whole (enumeration failures, action errors).
  void addError(const cu_error* err);

  size_t itemCount() const;

  struct Impl;
  Impl& impl() { return *impl_; }
  const Impl& impl() const { return *impl_; }

 private:
  std::unique_ptr<Impl> impl_;
};

enum class RmNoticeKind : uint32_t {
  ResourcesDefined = 1,       // handles
  ResourcesUndefined,         // handles
  PersClassAttrsModified,     // values
  DynClassAttrsModified,      // values
  PersResourceAttrsModified,  // handles[0], values
  DynResourceAttrsModified,   // handles[0], values
};

enum class RmWait { Request, Timeout, Closed };

class RmLink {
 public:
  // Connects to the local tolvd ($QV_ROOT/var/qv/soc/tolvd.sock, or
  // socket_path when not empty) and registers rm_name as the manager of the
  // given classes. Waits at most timeout_ms for the daemon's answer.
  // Returns the link, or null with *error set (daemon absent, a class served
  // by another connected manager, a bad definition).
  static std::unique_ptr<RmLink> connect(const std::string& rm_name, const std::vector<RmClassDef>& classes,
                                         std::string* error, int timeout_ms = 10000,
                                         const std::string& socket_path = "");
  ~RmLink();
  RmLink(const RmLink&) = delete;
  RmLink& operator=(const RmLink&) = delete;

  // What tolvd announced at registration (node ID and cluster name of this
  // host; "IW" outside a peer domain).
  uint64_t nodeId() const;
  const std::string& clusterName() const;

  // Waits up to timeout_ms (-1: no limit) for the next request. Request:
  // *out holds it and the caller answers it with exactly one complete().
  // Timeout: nothing arrived. Closed: the connection is lost (tolvd ended or
  // sent something undecodable); the caller reconnects and registers again.
  RmWait next(std::unique_ptr<RmRequest>* out, int timeout_ms);

  // Sends the response of request `id`, and marks it complete. Returns 0;
  // -2 when the response is over the frame limit (the request is answered
  // with an error record naming the limit instead, the link stays up); -1
  // when the connection is lost.
  int complete(uint64_t id, const RmResponse& response);

  // Sends a notification about a class of this manager. handles/values may
  // be null when their count is 0. Returns 0; -2 when it is over the frame
  // limit (not sent, the link stays up); -1 when the link is lost.
  int notify(RmNoticeKind kind, const std::string& class_name, const qv_resource_handle_t* handles,
             uint32_t handle_count, const rm_attribute_value_t* values, uint32_t value_count);

  bool connected() const;
  // Closes the connection; a next() in progress returns Closed.
  void close();

  struct Impl;

 private:
  explicit RmLink(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

// Local socket path: $QV_ROOT/var/qv/soc/tolvd.sock.
std::string localSocketPath();

}  // namespace tolv

#endif  // QV_RM_LINK_H
