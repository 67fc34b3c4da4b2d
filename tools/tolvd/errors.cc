// Texts of tolvd's response errors.
// Thread-safety: pure functions.
#include "errors.h"

#include "lv.h"

namespace tolvd {

using tolv::wire::ErrorInfo;

// Each function pairs an error code with an English sentence through makeError, then stores the
// names quoted in that sentence in args, so a reader of the error can get at them without parsing
// the text. Nothing is looked up here: the caller has already decided which error applies.
ErrorInfo classNotDefined(const std::string& cls) {
  ErrorInfo e = makeError(TOLV_ECLASSNOTDEF, "The resource class \"" + cls + "\" is not defined.");
  e.args = {cls};
  return e;
}

ErrorInfo attrNotDefined(const std::string& cls, const std::string& attr) {
  ErrorInfo e = makeError(TOLV_EATTRNOTDEF, "The attribute \"" + attr +
                                                "\" is not defined for the resource class \"" + cls + "\".");
  e.args = {attr, cls};
  return e;
}

ErrorInfo resourceNotDefined(const qv_resource_handle_t& h) {
  // The same handle text goes into the sentence and into args, so the two cannot differ.
  std::string t = handleText(h);
  ErrorInfo e = makeError(TOLV_ERSRCNOTDEF, "The resource handle " + t + " names no defined resource.");
  e.args = {t};
  return e;
}

ErrorInfo notFound(const std::string& cls) {
  ErrorInfo e = makeError(TOLV_ENOTFOUND, "No resource of the class \"" + cls + "\" matches the selection.");
  e.args = {cls};
  return e;
}

ErrorInfo actionNotDefined(const std::string& cls, const std::string& action) {
  ErrorInfo e = makeError(TOLV_EACTNOTDEF, "The action \"" + action +
                                               "\" is not defined for the resource class \"" + cls + "\".");
  e.args = {action, cls};
  return e;
}

ErrorInfo noSuchAction(const std::string& cls, const std::string& action) {
  ErrorInfo e = makeError(
      TOLV_ENOACTION, "The resource class \"" + cls + "\" has no action \"" + action + "\" of this kind.");
  // The action comes first, as in actionNotDefined, although this sentence names the class first;
  // args does not follow the order of the text here.
  e.args = {action, cls};
  return e;
}

ErrorInfo managerError(int errnum, const std::string& cls) {
  std::string msg;
  switch (errnum) {
    case TOLV_ERMNOTAVAIL:
      msg = "The resource manager of the class \"" + cls + "\" is not available.";
      break;
    case TOLV_ERMTIMEOUT:
      msg = "The resource manager of the class \"" + cls + "\" did not answer in time.";
      break;
    // Any other code gets the text for a terminated manager but keeps its own number in the
    // result, so a new manager error needs its own case above.
    default:
      msg = "The resource manager of the class \"" + cls + "\" terminated while the request was outstanding.";
      break;
  }
  ErrorInfo e = makeError(errnum, msg);
  e.args = {cls};
  return e;
}

// The caller's text is the whole message, and no args are added to what makeError returns.
ErrorInfo badRequest(const std::string& why) { return makeError(TOLV_EBADARG, why); }

}  // namespace tolvd
