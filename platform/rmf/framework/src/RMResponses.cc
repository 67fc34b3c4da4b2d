// Framework responses: recording of items and the single completion.
#include "rmf/RMResponses.h"

#include "internal.h"
#include "rmf/RMExceptions.h"

namespace tessel_rmf2v {

// Takes over the error pointer and empties the source, so an error has one owner and is released
// once. Without the self check, moving an object onto itself would release the error it is about
// to keep.
RMErrorCopy& RMErrorCopy::operator=(RMErrorCopy&& o) noexcept {
  if (this != &o) {
    cu_rel_error(_err);
    _err = o._err;
    o._err = nullptr;
  }
  return *this;
}

// The recording methods call this before they touch any state, so a late call changes nothing.
// During a request the exception ends up in dispatch, which traces it and still sends the answer
// already recorded.
void RMResponse::checkOpen(const char* call) const {
  if (_complete) {
    if (RMF_TRACE_ERRORS())
      tessel_rmf::rmfTrace()->recordf(0, "response misuse: %s() called after completion", call);
    throw tessel_rmf::RMResponseMisuse(std::string(call) + "() called on a completed response");
  }
}

void RMResponse::complete(const char* call, const cu_error_t* err) {
  checkOpen(call);
  // Set before the callback runs, so a second completion from inside _onComplete throws instead of
  // recursing. The error is stored first too, so the callback sees the finished response.
  _complete = true;
  if (err != nullptr) _error = RMErrorCopy(err);
  if (_onComplete) _onComplete(*this);
}

void RMEnumResourcesResponse::addHandle(const qv_resource_handle* handle) {
  checkOpen("addHandle");
  if (handle != nullptr) _handles.push_back(*handle);
}

void RMEnumResourcesResponse::addHandles(const qv_resource_handle* handles, unsigned int count) {
  checkOpen("addHandles");
  for (unsigned int i = 0; handles != nullptr && i < count; ++i) _handles.push_back(handles[i]);
}

void RMValidateResourceHandlesResponse::addHandle(const qv_resource_handle* handle, const cu_error_t* err) {
  checkOpen("addHandle");
  // A null handle still produces an entry, with a value-initialized handle, so that its error is
  // not lost.
  RMHandleResult r{handle ? *handle : qv_resource_handle{}, RMErrorCopy(err)};
  _results.push_back(std::move(r));
}

void RMDefineResourceResponse::defineResult(const qv_resource_handle* handle, const cu_error_t* err) {
  checkOpen("defineResult");
  if (handle != nullptr) {
    _handle = *handle;
    _hasHandle = true;
  }
  // Completing comes last so that _onComplete already finds the handle. One call both records and
  // completes, so a second defineResult throws.
  complete("defineResult", err);
}

void RMUndefineResourcesResponse::addResult(const qv_resource_handle* handle, const cu_error_t* err) {
  checkOpen("addResult");
  RMHandleResult r{handle ? *handle : qv_resource_handle{}, RMErrorCopy(err)};
  _results.push_back(std::move(r));
}

void RMAttributeValueResponse::addValues(const rm_attribute_value* values, unsigned int count) {
  checkOpen("addValues");
  for (unsigned int i = 0; values != nullptr && i < count; ++i)
    _values.push_back(
        RMAttrValue{values[i].rm_attribute_id, RMValueHolder(values[i].rm_data_type, values[i].rm_value)});
}

void RMAttributeValueResponse::addError(int32_t attributeId, const cu_error_t* err) {
  checkOpen("addError");
  _errors.push_back(RMIdResult{attributeId, RMErrorCopy(err)});
}

void RMAttributeIdResponse::addResult(int32_t attributeId, const cu_error_t* err) {
  checkOpen("addResult");
  _results.push_back(RMIdResult{attributeId, RMErrorCopy(err)});
}

void RMActionResponse::addResult(const qv_structured_data* sd) {
  checkOpen("addResult");
  // The check above comes first, so a late call throws even for null; on an open response null
  // adds nothing.
  if (sd == nullptr) return;
  qv_value_t v;
  v.ptr_sd = const_cast<qv_structured_data*>(sd);
  _results.emplace_back(QV_SD_PTR, v);
}

void RMActionResponse::addError(int32_t actionId, const cu_error_t* err) {
  checkOpen("addError");
  _errors.push_back(RMIdResult{actionId, RMErrorCopy(err)});
}

}  // namespace tessel_rmf2v
