// Turning on change notification of persistent attributes and monitoring of
// dynamic ones, shared by the class and the resource control point of
// "ZARN.ManagementServer".
// Thread-safety: as the caller's flag bitmap (request threads, unlocked).
#ifndef VESK_MS_NOTIFY_H
#define VESK_MS_NOTIFY_H

#include <exception>
#include <vector>

#include "cu.h"
#include "ms_internal.h"
#include "rmf/RMExceptions.h"
#include "rmf/RMResponses.h"

namespace ms_internal {

// For each of the count ids: errorOf(id) returns the error of an id that
// cannot be switched (null when it can); such an id is answered with it.
// An id whose bit in flags is set already is skipped; the others get their
// bit set and their values reported through report(ids, n, response). A
// registry failure while reporting gives each of those ids the error, so
// nothing escapes to the framework. Completes the response.
template <class ErrorOf, class Report>
void enableNotification(tessel_rmf2v::RMAttributeValueResponse* response, const int* ids, unsigned int count,
                        unsigned char* flags, ErrorOf errorOf, Report report) {
  std::vector<int> list;
  for (unsigned int i = 0; i < count; ++i) {
    const int id = ids[i];
    cu_error_t* err = errorOf(id);
    if (err != nullptr) {
      response->addError(id, err);
      cu_rel_error(err);
      continue;
    }
    if (bitIsSet(flags, id)) continue;
    setBit(flags, id);
    list.push_back(id);
  }
  if (!list.empty()) {
    try {
      report(list.data(), static_cast<unsigned>(list.size()), response);
    } catch (const std::exception& e) {
      cu_error_t* err = tessel_rmf::RMMapExceptionToError(e);
      for (int id : list) response->addError(id, err);
      cu_rel_error(err);
    }
  }
  response->done();
}

// For each of the count entries: start(entry) returns the error of an
// attribute that cannot be monitored (null once monitoring of it has
// started); such an attribute is answered with it. The others get their bit
// set in flags and their values reported through report(ids, n, response).
// Completes the response.
template <class Start, class Report>
void startMonitoring(tessel_rmf2v::RMAttributeValueResponse* response, const rm_monitoring_data* data,
                     unsigned int count, unsigned char* flags, Start start, Report report) {
  std::vector<int> list;
  for (unsigned int i = 0; i < count; ++i) {
    const int id = data[i].rm_attribute_id;
    cu_error_t* err = start(data[i]);
    if (err != nullptr) {
      response->addError(id, err);
      cu_rel_error(err);
      continue;
    }
    setBit(flags, id);
    list.push_back(id);
  }
  if (!list.empty()) report(list.data(), static_cast<unsigned>(list.size()), response);
  response->done();
}

}  // namespace ms_internal

#endif  // VESK_MS_NOTIFY_H
