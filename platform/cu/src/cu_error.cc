// Error objects of the common utilities: packaging with positional inserts,
// formatting, copying and the per-thread pending error.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "cu.h"

namespace {

// One conversion of a default text: its position (1-based), the insert type
// and where it stands in the text.
struct Conversion {
  // Parsing keeps this within 1 to 64, so it can index the type list directly, and the insert
  // array as position - 1 once checked against the insert count.
  unsigned position;
  cu_arg_type_t type;
  size_t begin;  // index of '%'
  size_t end;    // one past the conversion letter
  char letter;
  std::string flags;  // flags, width and precision as written
};

// Parses the conversions of text. Unknown conversions are left as literal text.
std::vector<Conversion> parseConversions(const char* text) {
  std::vector<Conversion> out;
  if (text == nullptr) return out;
  unsigned next = 1;
  size_t n = std::strlen(text);
  for (size_t i = 0; i < n; ++i) {
    if (text[i] != '%') continue;
    if (i + 1 < n && text[i + 1] == '%') {
      ++i;
      continue;
    }
    size_t j = i + 1;
    unsigned pos = 0;
    size_t digits = j;
    while (j < n && text[j] >= '0' && text[j] <= '9' && j - digits < 4) pos = pos * 10 + (text[j++] - '0');
    if (j > digits && j < n && text[j] == '$') {
      ++j;
    } else {
      j = i + 1;
      pos = 0;
    }
    // flags, width and precision are kept for formatting (bounded length)
    size_t flagsAt = j;
    while (j < n && j - flagsAt < 8 && std::strchr("-+ #0123456789.", text[j]) != nullptr) ++j;
    std::string flags(text + flagsAt, j - flagsAt);
    int longs = 0;
    while (j < n && text[j] == 'l' && longs < 2) {
      ++longs;
      ++j;
    }
    if (j >= n) break;
    char c = text[j];
    cu_arg_type_t type;
    switch (c) {
      case 's':
        type = CU_ARG_CHAR_STR;
        break;
      case 'd':
      case 'i':
        type = longs ? CU_ARG_INT64 : CU_ARG_INT32;
        break;
      case 'u':
      case 'x':
      case 'X':
        type = longs ? CU_ARG_UINT64 : CU_ARG_UINT32;
        break;
      case 'f':
      case 'g':
      case 'e':
        type = CU_ARG_FLOAT64;
        break;
      default:
        continue;
    }
    if (pos == 0) pos = next++;
    if (pos == 0 || pos > 64) continue;
    out.push_back(Conversion{pos, type, i, j + 1, c, flags});
    i = j;
  }
  return out;
}

char* dupOrNull(const char* s) { return s ? strdup(s) : nullptr; }

// The calling thread's pending error; released when the thread ends, so a
// thread that ends after a failed call leaks nothing.
struct PendingError {
  cu_error_t* err = nullptr;
  ~PendingError();
  PendingError& operator=(cu_error_t* e) {
    err = e;
    return *this;
  }
  operator cu_error_t*() const { return err; }
};
thread_local PendingError tPending;

}  // namespace

PendingError::~PendingError() { cu_rel_error(err); }

extern "C" int cu_vpkg_error(cu_error_t** err, int32_t error_id, const char* ffdc_id, const char* msg_cat,
                             int32_t msg_set, int32_t msg_num, const char* default_text, va_list inserts) {
  if (err == nullptr) return -1;
  *err = nullptr;
  std::vector<Conversion> convs = parseConversions(default_text);
  unsigned count = 0;
  for (const auto& c : convs) count = c.position > count ? c.position : count;
  // The type of each position is that of its first conversion; positions
  // never named in the text cannot be read and end the list there.
  std::vector<int> types(count + 1, 0);
  for (const auto& c : convs)
    if (types[c.position] == 0) types[c.position] = c.type;
  unsigned usable = 0;
  while (usable < count && types[usable + 1] != 0) ++usable;

  auto* e = static_cast<cu_error_t*>(std::calloc(1, sizeof(cu_error_t)));
  if (e == nullptr) return -1;
  e->cu_error_id = error_id;
  e->cu_ffdc_id = dupOrNull(ffdc_id);
  e->cu_msg_cat = dupOrNull(msg_cat);
  e->cu_msg_set = msg_set;
  e->cu_msg_num = msg_num;
  e->cu_msg_default = strdup(default_text ? default_text : "");
  if (usable > 0) {
    e->cu_args = static_cast<cu_error_arg_t*>(std::calloc(usable, sizeof(cu_error_arg_t)));
    if (e->cu_args == nullptr) {
      cu_rel_error(e);
      return -1;
    }
  }
  e->cu_arg_cnt = usable;
  for (unsigned p = 1; p <= usable; ++p) {
    cu_error_arg_t& a = e->cu_args[p - 1];
    a.cu_arg_type = static_cast<cu_arg_type_t>(types[p]);
    switch (a.cu_arg_type) {
      case CU_ARG_INT32:
        a.cu_arg_value.cu_arg_int32 = va_arg(inserts, int);
        break;
      case CU_ARG_UINT32:
        a.cu_arg_value.cu_arg_uint32 = va_arg(inserts, unsigned int);
        break;
      case CU_ARG_INT64:
        a.cu_arg_value.cu_arg_int64 = va_arg(inserts, long long);
        break;
      case CU_ARG_UINT64:
        a.cu_arg_value.cu_arg_uint64 = va_arg(inserts, unsigned long long);
        break;
      case CU_ARG_FLOAT64:
        a.cu_arg_value.cu_arg_float64 = va_arg(inserts, double);
        break;
      case CU_ARG_CHAR_STR: {
        const char* s = va_arg(inserts, const char*);
        a.cu_arg_value.cu_arg_char_str = strdup(s ? s : "(null)");
        break;
      }
    }
  }
  *err = e;
  return 0;
}

extern "C" int cu_pkg_error(cu_error_t** err, int32_t error_id, const char* ffdc_id, const char* msg_cat,
                            int32_t msg_set, int32_t msg_num, const char* default_text, ...) {
  va_list ap;
  va_start(ap, default_text);
  int rc = cu_vpkg_error(err, error_id, ffdc_id, msg_cat, msg_set, msg_num, default_text, ap);
  va_end(ap);
  return rc;
}

extern "C" void cu_rel_error(cu_error_t* err) {
  if (err == nullptr) return;
  for (uint32_t i = 0; i < err->cu_arg_cnt; ++i)
    if (err->cu_args[i].cu_arg_type == CU_ARG_CHAR_STR)
      std::free(err->cu_args[i].cu_arg_value.cu_arg_char_str);
  std::free(err->cu_args);
  std::free(err->cu_ffdc_id);
  std::free(err->cu_msg_cat);
  std::free(err->cu_msg_default);
  std::free(err);
}

// Counterpart of cu_get_errmsg, whose text is allocated with strdup.
extern "C" void cu_rel_errmsg(char* msg) { std::free(msg); }

// Makes a deep copy that shares no memory with err, so the two can be released independently and
// in either order.
extern "C" cu_error_t* cu_dup_error(const cu_error_t* err) {
  if (err == nullptr) return nullptr;
  auto* e = static_cast<cu_error_t*>(std::calloc(1, sizeof(cu_error_t)));
  if (e == nullptr) return nullptr;
  e->cu_error_id = err->cu_error_id;
  e->cu_ffdc_id = dupOrNull(err->cu_ffdc_id);
  e->cu_msg_cat = dupOrNull(err->cu_msg_cat);
  e->cu_msg_set = err->cu_msg_set;
  e->cu_msg_num = err->cu_msg_num;
  e->cu_msg_default = dupOrNull(err->cu_msg_default);
  if (err->cu_arg_cnt > 0) {
    e->cu_args = static_cast<cu_error_arg_t*>(std::calloc(err->cu_arg_cnt, sizeof(cu_error_arg_t)));
    if (e->cu_args == nullptr) {
      cu_rel_error(e);
      return nullptr;
    }
    for (uint32_t i = 0; i < err->cu_arg_cnt; ++i) {
      // The assignment also copies the string pointer; it is replaced at once for text inserts, as
      // otherwise both objects would free the same string.
      e->cu_args[i] = err->cu_args[i];
      if (err->cu_args[i].cu_arg_type == CU_ARG_CHAR_STR)
        e->cu_args[i].cu_arg_value.cu_arg_char_str = dupOrNull(err->cu_args[i].cu_arg_value.cu_arg_char_str);
    }
    e->cu_arg_cnt = err->cu_arg_cnt;
  }
  return e;
}

// Builds the message by walking the default text, copying literal parts and replacing conversions
// with stored inserts. A null err or a missing default text gives an empty string, not a failure.
// The caller frees *msg with cu_rel_errmsg.
extern "C" int cu_get_errmsg(const cu_error_t* err, char** msg) {
  if (msg == nullptr) return -1;
  std::string out;
  if (err != nullptr && err->cu_msg_default != nullptr) {
    const char* text = err->cu_msg_default;
    // Conversions are not kept in the error object. Parsing again with the same function assigns
    // the same positions as at packaging time.
    std::vector<Conversion> convs = parseConversions(text);
    size_t at = 0;
    char buf[64];
    for (const auto& c : convs) {
      // literal text before the conversion, with "%%" shown as "%"
      for (size_t i = at; i < c.begin; ++i) {
        out += text[i];
        if (text[i] == '%' && i + 1 < c.begin && text[i + 1] == '%') ++i;
      }
      at = c.end;
      // No insert was stored for this position, so the conversion is shown exactly as written.
      if (c.position > err->cu_arg_cnt) {
        out.append(text + c.begin, c.end - c.begin);
        continue;
      }
      const cu_error_arg_t& a = err->cu_args[c.position - 1];
      // The insert is formatted with the conversion's own flags and width,
      // and a length modifier that matches the stored type.
      char letter = c.letter;
      // The position is dropped here: "%1$-8s" is formatted with "%-8s". Parsing admits only
      // signs, digits, blanks, '#' and '.' as flags, so no '*' can ask snprintf for a further
      // argument.
      std::string conv = "%" + c.flags;
      switch (a.cu_arg_type) {
        case CU_ARG_CHAR_STR: {
          const char* v = a.cu_arg_value.cu_arg_char_str ? a.cu_arg_value.cu_arg_char_str : "";
          if (c.flags.empty()) {
            out += v;
          } else {
            // Text can be longer than buf, so the first call only measures. With "%5s" and "ab" it
            // returns 5; six bytes are then allocated for the terminator and cut back to five.
            int need = std::snprintf(nullptr, 0, (conv + "s").c_str(), v);
            if (need > 0) {
              std::string tmp(static_cast<size_t>(need) + 1, '\0');
              std::snprintf(tmp.data(), tmp.size(), (conv + "s").c_str(), v);
              tmp.resize(static_cast<size_t>(need));
              out += tmp;
            }
          }
          break;
        }
        case CU_ARG_INT32:
          std::snprintf(buf, sizeof buf, (conv + "d").c_str(), a.cu_arg_value.cu_arg_int32);
          out += buf;
          break;
        case CU_ARG_UINT32:
          std::snprintf(buf, sizeof buf, (conv + letter).c_str(), a.cu_arg_value.cu_arg_uint32);
          out += buf;
          break;
        case CU_ARG_INT64:
          std::snprintf(buf, sizeof buf, (conv + "lld").c_str(), (long long)a.cu_arg_value.cu_arg_int64);
          out += buf;
          break;
        case CU_ARG_UINT64:
          std::snprintf(buf, sizeof buf, (conv + "ll" + letter).c_str(),
                        (unsigned long long)a.cu_arg_value.cu_arg_uint64);
          out += buf;
          break;
        case CU_ARG_FLOAT64:
          std::snprintf(buf, sizeof buf, (conv + letter).c_str(), a.cu_arg_value.cu_arg_float64);
          out += buf;
          break;
      }
    }
    // Copies the rest after the last conversion, or the whole text when there was none, again
    // turning "%%" into "%".
    size_t n = std::strlen(text);
    for (size_t i = at; i < n; ++i) {
      out += text[i];
      if (text[i] == '%' && i + 1 < n && text[i + 1] == '%') ++i;
    }
  }
  *msg = strdup(out.c_str());
  return *msg ? 0 : -1;
}

// Stores a copy, so the caller keeps its own object; null clears the pending error. The copy is
// made before the old error is released, so a failed copy leaves the old one pending.
extern "C" int cu_set_error_obj(const cu_error_t* err) {
  cu_error_t* copy = nullptr;
  if (err != nullptr) {
    copy = cu_dup_error(err);
    if (copy == nullptr) return -1;
  }
  cu_rel_error(tPending);
  tPending = copy;
  return 0;
}

extern "C" void cu_clear_error(void) {
  cu_rel_error(tPending);
  // Without this reset the next release would free the same object again.
  tPending = nullptr;
}

// Builds the new error first, then hands it to tPending without another copy. If packaging fails,
// the previous pending error stays; inserts may also point into it, as it is released only after
// they were copied.
extern "C" int cu_set_error(int32_t error_id, const char* ffdc_id, const char* msg_cat, int32_t msg_set,
                            int32_t msg_num, const char* default_text, ...) {
  va_list ap;
  va_start(ap, default_text);
  cu_error_t* e = nullptr;
  int rc = cu_vpkg_error(&e, error_id, ffdc_id, msg_cat, msg_set, msg_num, default_text, ap);
  va_end(ap);
  if (rc != 0) return rc;
  cu_rel_error(tPending);
  tPending = e;
  return 0;
}

// Returns a copy that the caller must release; the pending error stays set until it is replaced or
// cleared.
extern "C" int cu_get_error(cu_error_t** err) {
  if (err == nullptr) return -1;
  if (tPending != nullptr) {
    *err = cu_dup_error(tPending);
    return *err ? 0 : -1;
  }
  // With nothing pending the caller still gets an object, with id 0 and empty text, and has to
  // release it too.
  return cu_pkg_error(err, 0, nullptr, nullptr, 0, 0, "");
}
