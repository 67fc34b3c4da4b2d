// Framework responses: each request gets one response object; the operation
// adds per-item results or errors, then completes it exactly once. A second
// completion, or any call after completion, throws RMResponseMisuse.
// Every call copies what it is given (values, handles, errors stay the
// caller's). Thread-safety: one response is used by one thread at a time.
#ifndef RMF_RMRESPONSES_H
#define RMF_RMRESPONSES_H

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "cu.h"
#include "qv_types.h"
#include "rmf/RMValue.h"

namespace tessel_rmf2v {

class RMResponse;

// Called once, on the completing thread, when a response completes.
using RMCompletionFn = std::function<void(RMResponse&)>;

// Owned copy of an error object (null = no error).
class RMErrorCopy {
 public:
  RMErrorCopy() = default;
  explicit RMErrorCopy(const cu_error_t* err) : _err(cu_dup_error(err)) {}
  RMErrorCopy(RMErrorCopy&& o) noexcept : _err(o._err) { o._err = nullptr; }
  RMErrorCopy& operator=(RMErrorCopy&& o) noexcept;
  RMErrorCopy(const RMErrorCopy&) = delete;
  RMErrorCopy& operator=(const RMErrorCopy&) = delete;
  ~RMErrorCopy() { cu_rel_error(_err); }
  const cu_error_t* get() const { return _err; }
  explicit operator bool() const { return _err != nullptr; }

 private:
  cu_error_t* _err = nullptr;
};

class RMResponse {
 public:
  // onComplete may be empty (the response then only records).
  explicit RMResponse(RMCompletionFn onComplete = {}) : _onComplete(std::move(onComplete)) {}
  virtual ~RMResponse() = default;
  RMResponse(const RMResponse&) = delete;
  RMResponse& operator=(const RMResponse&) = delete;

  bool isComplete() const { return _complete; }
  // When the requester stops waiting for this response, in microseconds of
  // the OS seam's monotonic clock (qv_os::env()->nowMicros()); 0: it did
  // not say. An operation that cannot complete by then gives up rather
  // than take effect after its requester was told it failed.
  int64_t deadline() const { return _deadline; }
  // Framework use: the deadline of the request this response answers.
  void setDeadline(int64_t us) { _deadline = us; }
  // The whole-operation error given at completion, or null.
  const cu_error_t* getError() const { return _error.get(); }
  // Framework use: completes a response that an operation left open, with
  // err as its error. Does nothing when already complete.
  void completeIfOpen(const cu_error_t* err) {
    if (!_complete) complete("completeIfOpen", err);
  }

 protected:
  // Throws RMResponseMisuse when already complete; `call` names the call.
  void checkOpen(const char* call) const;
  // Marks the response complete with an optional error and runs the
  // completion function. Throws RMResponseMisuse when already complete.
  void complete(const char* call, const cu_error_t* err);

 private:
  RMCompletionFn _onComplete;
  RMErrorCopy _error;
  bool _complete = false;
  int64_t _deadline = 0;
};

// Response that carries only a completion.
class RMSimpleResponse : public RMResponse {
 public:
  using RMResponse::RMResponse;
  // Completes, with err (copied) as the operation's error or none.
  void done(const cu_error_t* err = nullptr) { complete("done", err); }
};

// Enumeration: handles, then done(), or error() which completes instead.
class RMEnumResourcesResponse : public RMResponse {
 public:
  using RMResponse::RMResponse;
  // REQUIRES: handle not null.
  void addHandle(const qv_resource_handle* handle);
  void addHandles(const qv_resource_handle* handles, unsigned int count);
  // The enumeration failed: completes the response with err.
  void error(const cu_error_t* err) { complete("error", err); }
  void done() { complete("done", nullptr); }
  const std::vector<qv_resource_handle>& handles() const { return _handles; }

 private:
  std::vector<qv_resource_handle> _handles;
};

// Result of one handle of a request (validate, undefine, define).
struct RMHandleResult {
  qv_resource_handle handle;
  RMErrorCopy error;
};

class RMValidateResourceHandlesResponse : public RMResponse {
 public:
  using RMResponse::RMResponse;
  // err null: the handle is valid.
  void addHandle(const qv_resource_handle* handle, const cu_error_t* err);
  void done() { complete("done", nullptr); }
  const std::vector<RMHandleResult>& results() const { return _results; }

 private:
  std::vector<RMHandleResult> _results;
};

// Define: one call, the define result, which is also the completion.
class RMDefineResourceResponse : public RMResponse {
 public:
  using RMResponse::RMResponse;
  // handle may be null on failure; err null on success.
  void defineResult(const qv_resource_handle* handle, const cu_error_t* err);
  bool hasHandle() const { return _hasHandle; }
  const qv_resource_handle& handle() const { return _handle; }

 private:
  qv_resource_handle _handle{};
  bool _hasHandle = false;
};

class RMUndefineResourcesResponse : public RMResponse {
 public:
  using RMResponse::RMResponse;
  // err null: the resource was undefined.
  void addResult(const qv_resource_handle* handle, const cu_error_t* err);
  void done() { complete("done", nullptr); }
  const std::vector<RMHandleResult>& results() const { return _results; }

 private:
  std::vector<RMHandleResult> _results;
};

// Error of one attribute (or action) identifier; error null means success.
struct RMIdResult {
  int32_t id;
  RMErrorCopy error;
};

// Attribute values: values and per-attribute errors in any order, then done().
class RMAttributeValueResponse : public RMResponse {
 public:
  using RMResponse::RMResponse;
  // Deep-copies count values.
  void addValues(const rm_attribute_value* values, unsigned int count);
  void addError(int32_t attributeId, const cu_error_t* err);
  void done() { complete("done", nullptr); }
  const std::vector<RMAttrValue>& values() const { return _values; }
  const std::vector<RMIdResult>& errors() const { return _errors; }

 private:
  std::vector<RMAttrValue> _values;
  std::vector<RMIdResult> _errors;
};

// Attribute identifiers: one result per identifier (error or none), then done().
class RMAttributeIdResponse : public RMResponse {
 public:
  using RMResponse::RMResponse;
  void addResult(int32_t attributeId, const cu_error_t* err);
  void done() { complete("done", nullptr); }
  const std::vector<RMIdResult>& results() const { return _results; }

 private:
  std::vector<RMIdResult> _results;
};

// Action: output structured data and errors for the action identifier,
// then done().
class RMActionResponse : public RMResponse {
 public:
  using RMResponse::RMResponse;
  // Deep-copies sd (null is ignored).
  void addResult(const qv_structured_data* sd);
  void addError(int32_t actionId, const cu_error_t* err);
  void done() { complete("done", nullptr); }
  const std::vector<RMValueHolder>& results() const { return _results; }
  const std::vector<RMIdResult>& errors() const { return _errors; }

 private:
  std::vector<RMValueHolder> _results;
  std::vector<RMIdResult> _errors;
};

}  // namespace tessel_rmf2v

#endif  // RMF_RMRESPONSES_H
