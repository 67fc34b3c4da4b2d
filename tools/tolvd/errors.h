// The response errors tolvd gives, with their texts.
// Thread-safety: pure functions.
#ifndef QV_TOLVD_ERRORS_H
#define QV_TOLVD_ERRORS_H

#include <string>

#include "state.h"

namespace tolvd {

// Declares one builder per kind of failure, each returning a finished ErrorInfo by value from the
// names the caller passes in.
tolv::wire::ErrorInfo classNotDefined(const std::string& cls);
tolv::wire::ErrorInfo attrNotDefined(const std::string& cls, const std::string& attr);
tolv::wire::ErrorInfo resourceNotDefined(const qv_resource_handle_t& h);
tolv::wire::ErrorInfo notFound(const std::string& cls);
tolv::wire::ErrorInfo actionNotDefined(const std::string& cls, const std::string& action);
tolv::wire::ErrorInfo noSuchAction(const std::string& cls, const std::string& action);
// errnum becomes the error's code and also picks the text: not available, no answer in time, or,
// for every other value, terminated.
tolv::wire::ErrorInfo managerError(int errnum, const std::string& cls);
tolv::wire::ErrorInfo badRequest(const std::string& why);

}  // namespace tolvd

#endif  // QV_TOLVD_ERRORS_H
