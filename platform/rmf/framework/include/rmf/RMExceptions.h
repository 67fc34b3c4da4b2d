// Exceptions of the resource-manager framework and their mapping to error
// objects. Every class and resource operation catches them and turns them
// into an error response; none of them may reach a request thread's loop.
// Thread-safety: exception objects are values; the free functions are
// reentrant.
#ifndef RMF_RMEXCEPTIONS_H
#define RMF_RMEXCEPTIONS_H

#include <cstdint>
#include <exception>
#include <stdexcept>
#include <string>

#include "cu.h"

namespace tessel_base {

// Base of the framework's exceptions: a text and an error code.
class CException : public std::exception {
 public:
  explicit CException(std::string text, int32_t errorCode = 0) : _text(std::move(text)), _code(errorCode) {}
  const char* what() const noexcept override { return _text.c_str(); }
  // The error code given at construction (an error identifier or 0).
  int32_t getErrorCode() const noexcept { return _code; }

 private:
  std::string _text;
  int32_t _code;
};

// An exception that carries a packaged error. The exception owns its own
// copy of the error; getError() stays valid for the exception's life and
// may be null.
class CErrorException : public CException {
 public:
  // Takes a copy of err (err stays the caller's). err may be null.
  CErrorException(std::string text, const cu_error_t* err);
  // The same with an explicit error code.
  CErrorException(std::string text, const cu_error_t* err, int32_t code);
  CErrorException(const CErrorException& other);
  CErrorException& operator=(const CErrorException&) = delete;
  ~CErrorException() override;
  const cu_error_t* getError() const noexcept { return _err; }

 private:
  cu_error_t* _err;
};

// Allocation failure inside the framework.
class CNoMemory : public CException {
 public:
  CNoMemory() : CException("out of memory", 0) {}
};

}  // namespace tessel_base

namespace tessel_rmf {

// An operation failed: the function, the failing step and a code.
// what() is "<func>: <step> failed (code <code>)". An error exception with
// no error attached.
class RMOperError : public tessel_base::CErrorException {
 public:
  RMOperError(const char* func, const char* step, int32_t code);
  const std::string& function() const noexcept { return _func; }
  const std::string& step() const noexcept { return _step; }

 private:
  std::string _func;
  std::string _step;
};

// The trace component could not be created.
class RMNoTrace : public tessel_base::CException {
 public:
  RMNoTrace() : CException("trace component could not be created", 0) {}
};

// A registry operation failed (open, read, write, select). The code is an
// SQLite or framework result code; the text says what failed.
class RMRegistryError : public tessel_base::CException {
 public:
  RMRegistryError(std::string text, int32_t code) : CException(std::move(text), code) {}
};

// A select string that does not parse; the text carries the parser's reason.
class RMSelectError : public tessel_base::CException {
 public:
  explicit RMSelectError(std::string text) : CException(std::move(text), 0) {}
};

// Misuse of a framework response (a second completion, a call after
// completion). A programming error: thrown so that tests can see it and
// the request thread can trace it.
class RMResponseMisuse : public std::logic_error {
 public:
  explicit RMResponseMisuse(const std::string& what) : std::logic_error(what) {}
};

// Framework error identifiers (identifier space at or above 65536).
enum : int32_t {
  RM_EATTRNOTCHANGEABLE = 0x10005,  // 65541 attribute cannot be changed
  RM_EINVALIDATTRID = 0x10006,      // 65542 attribute identifier not valid
  RM_EINVALIDCLASS = 0x10007,       // 65543 class name not served
  RM_EINVALIDHANDLE = 0x10008,      // 65544 handle matches no resource
  RM_EINVALIDACTIONID = 0x1000E,    // 65550 action identifier not valid
  RM_EWRONGDATATYPE = 0x10014,      // 65556 value of the wrong data type
  RM_ENOTINVARIETY = 0x10015,       // 65557 attribute not in the variety
  RM_EINVALIDVALUE = 0x18000,       // 98304 attribute value not valid
  RM_EINITFAILED = 0x18001,         // 98305 control point failed to build
  RM_EREPEATEDATTR = 0x18004,       // 98308 attribute repeated in a request
  RM_EMISSINGATTR = 0x18006,        // 98310 required attribute missing
  RM_EINTERNAL = 0x18007,           // 98311 internal framework failure
  RM_ENOMEMORY = 0x18008,           // 98312 out of memory
  RM_EREGISTRY = 0x18009,           // 98313 registry operation failed
  RM_ECONNLOST = 0x1800A,           // 98314 connection to tolvd lost
  RM_EBUSY = 0x1800B,               // 98315 every worker for long requests is taken
};

// The framework's message for an identifier.
struct rm_common_error {
  const char* catalog;       // catalogue file name
  int32_t set;               // message set
  int32_t number;            // message number in the set
  const char* default_text;  // default text; framework texts take no inserts
};

// Catalogue entry of a framework identifier. Never null: an unknown
// identifier gets the entry of RM_EINTERNAL. The result points to static
// data.
const rm_common_error* rm_get_common_error(int32_t errorId);

// Turns a caught exception into a new error object that the caller releases
// with cu_rel_error. CErrorException: a copy of its error (when it has one);
// CException: the framework text of its code (RM_EINTERNAL when the code is
// not a framework identifier) with the exception's text traced; any other
// std::exception: RM_EINTERNAL. Never null unless memory is exhausted.
cu_error_t* RMMapExceptionToError(const std::exception& e);

}  // namespace tessel_rmf

#endif  // RMF_RMEXCEPTIONS_H
