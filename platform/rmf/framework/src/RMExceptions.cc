// Framework exceptions, the framework's message table and the mapping of a
// caught exception to an error object.
#include "rmf/RMExceptions.h"

#include <cstdio>
#include <cstdlib>

#include "internal.h"
#include "lv.h"

namespace tessel_base {

// Carries error objects inside exceptions, keeps the table of framework messages and turns a
// caught exception back into an error object. Each exception holds its own duplicate of the error
// it was given and releases it in its destructor. RMMapExceptionToError looks first for such a
// carried error, then goes by the exception's type, and last by its code. What it cannot place
// becomes RM_EINTERNAL. Texts come from kEntries through rmPkgCommon.
CErrorException::CErrorException(std::string text, const cu_error_t* err)
    : CException(std::move(text), err ? err->cu_error_id : 0), _err(cu_dup_error(err)) {}

CErrorException::CErrorException(std::string text, const cu_error_t* err, int32_t code)
    : CException(std::move(text), code), _err(cu_dup_error(err)) {}

// Duplicates the error instead of sharing the pointer, because both objects release theirs when
// they are destroyed.
CErrorException::CErrorException(const CErrorException& other)
    : CException(other), _err(cu_dup_error(other._err)) {}

CErrorException::~CErrorException() { cu_rel_error(_err); }

}  // namespace tessel_base

namespace tessel_rmf {

// With "open", "lock" and 5 the text is "open: lock failed (code 5)". The fixed buffer takes only
// the part with the number, so long names are not cut.
static std::string operText(const char* func, const char* step, int32_t code) {
  char buf[64];
  std::snprintf(buf, sizeof buf, " failed (code %d)", code);
  return std::string(func ? func : "?") + ": " + (step ? step : "?") + buf;
}

// Passes no error object, only the code. A null func or step reads "?" in the text but is kept as
// an empty string in the member.
RMOperError::RMOperError(const char* func, const char* step, int32_t code)
    : CErrorException(operText(func, step, code), nullptr, code),
      _func(func ? func : ""),
      _step(step ? step : "") {}

namespace {

constexpr const char* kCatalog = "tessel_rmf.cat";

struct Entry {
  int32_t id;
  rm_common_error err;
};

// One message per framework identifier; numbers are the framework
// catalogue's own, set 1.
const Entry kEntries[] = {
    {RM_EATTRNOTCHANGEABLE, {kCatalog, 1, 5, "2610-205 The attribute cannot be changed.\n"}},
    {RM_EINVALIDATTRID, {kCatalog, 1, 6, "2610-206 The attribute identifier is not valid.\n"}},
    {RM_EINVALIDCLASS,
     {kCatalog, 1, 7, "2610-207 The resource class is not served by this resource manager.\n"}},
    {RM_EINVALIDHANDLE, {kCatalog, 1, 8, "2610-208 The resource handle does not match any resource.\n"}},
    {RM_EINVALIDACTIONID, {kCatalog, 1, 14, "2610-214 The action identifier is not valid.\n"}},
    {RM_EWRONGDATATYPE, {kCatalog, 1, 20, "2610-220 The attribute value has the wrong data type.\n"}},
    {RM_ENOTINVARIETY,
     {kCatalog, 1, 21, "2610-221 The attribute does not apply to the variety of the resource.\n"}},
    {RM_EINVALIDVALUE, {kCatalog, 1, 30, "2610-230 The attribute value is not valid.\n"}},
    {RM_EINITFAILED, {kCatalog, 1, 31, "2610-231 The control point could not be initialized.\n"}},
    {RM_EREPEATEDATTR, {kCatalog, 1, 34, "2610-234 An attribute appears in the request more than once.\n"}},
    {RM_EMISSINGATTR, {kCatalog, 1, 36, "2610-236 A required attribute or action input is missing.\n"}},
    {RM_EINTERNAL, {kCatalog, 1, 37, "2610-237 Internal error in the resource manager framework.\n"}},
    {RM_ENOMEMORY, {kCatalog, 1, 38, "2610-238 The resource manager framework ran out of memory.\n"}},
    {RM_EREGISTRY, {kCatalog, 1, 39, "2610-239 A registry operation failed.\n"}},
    {RM_ECONNLOST, {kCatalog, 1, 40, "2610-240 The connection to the Tolv daemon was lost.\n"}},
    {RM_EBUSY,
     {kCatalog, 1, 41,
      "2610-241 The resource manager is busy with as many long requests as it runs at once. Try again "
      "later.\n"}},
};

}  // namespace

// Falls back to the RM_EINTERNAL entry for an unknown identifier. That entry must stay in the
// table, since rmPkgCommon uses the result without a null check. The pointer leads into the static
// table and is not to be freed.
const rm_common_error* rm_get_common_error(int32_t errorId) {
  const rm_common_error* internal = nullptr;
  for (const Entry& e : kEntries) {
    if (e.id == errorId) return &e.err;
    if (e.id == RM_EINTERNAL) internal = &e.err;
  }
  return internal;
}

// Needed beside rm_get_common_error, whose fallback hides whether the identifier was found.
static bool isFrameworkId(int32_t id) {
  for (const Entry& e : kEntries)
    if (e.id == id) return true;
  return false;
}

// An identifier outside the table keeps its own number in the error but gets the internal-error
// text. The caller releases the result with cu_rel_error.
cu_error_t* rmPkgCommon(int32_t id) {
  const rm_common_error* m = rm_get_common_error(id);
  cu_error_t* err = nullptr;
  cu_pkg_error(&err, id, nullptr, m->catalog, m->set, m->number, m->default_text);
  return err;
}

cu_error_t* RMMapExceptionToError(const std::exception& e) {
  if (const auto* ee = dynamic_cast<const tessel_base::CErrorException*>(&e)) {
    // Duplicated because the exception's own error goes away with the exception. Without a carried
    // error the tests below decide.
    if (ee->getError() != nullptr) return cu_dup_error(ee->getError());
  }
  if (dynamic_cast<const tessel_base::CNoMemory*>(&e) != nullptr ||
      dynamic_cast<const std::bad_alloc*>(&e) != nullptr)
    return rmPkgCommon(RM_ENOMEMORY);
  if (dynamic_cast<const RMSelectError*>(&e) != nullptr) {
    // A select string that does not parse or does not fit the class is the
    // client's mistake: it gets the bad-select error with the position and
    // the reason, as for the classes tolvd serves itself.
    if (RMF_TRACE_ERRORS()) rmfTrace()->recordf(0, "RMMapExceptionToError: bad select string: %s", e.what());
    cu_error_t* err = nullptr;
    // The reason is passed as an argument, not as the format, so a percent sign in the select
    // string is printed as it is.
    cu_pkg_error(&err, TOLV_EBADSELECT, nullptr, nullptr, 1, 0, "%1$s", e.what());
    return err;
  }
  int32_t id = RM_EINTERNAL;
  if (dynamic_cast<const RMRegistryError*>(&e) != nullptr) {
    id = RM_EREGISTRY;
  } else if (const auto* ce = dynamic_cast<const tessel_base::CException*>(&e)) {
    // Only codes from the table are passed on. An RMOperError with some other code is reported as
    // RM_EINTERNAL, and its number shows up only if the text in the trace has it.
    if (isFrameworkId(ce->getErrorCode())) id = ce->getErrorCode();
  }
  if (RMF_TRACE_ERRORS())
    rmfTrace()->recordf(0, "RMMapExceptionToError: exception [%s] mapped to %d", e.what(), id);
  return rmPkgCommon(id);
}

}  // namespace tessel_rmf
