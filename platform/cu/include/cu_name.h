/* The one check of names that come from outside (remote servers, clients,
 * stored files) before they go into ACL files, command arguments, stores,
 * routing tables and traces. Callers add their own rules on top of it.
 * Thread-safety: pure function. */
#ifndef QV_CU_NAME_H
#define QV_CU_NAME_H

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

/* 1 when the len bytes at name are a safe name, else 0: 1 to max_len bytes,
 * no byte at or below 0x20 (blanks, control characters, NUL) and no 0x7f,
 * not beginning with '-' (it would read as an option), and valid UTF-8
 * (cu_text_is_utf8): a name must print and compare the same everywhere it
 * is stored. A null name is not safe. */
int cu_name_is_safe(const char* name, size_t len, size_t max_len);

/* 1 when the len bytes at text are valid UTF-8 (no over-long form, no
 * surrogate, nothing beyond U+10FFFF, no sequence cut short), else 0. A
 * null text answers 0; an empty one 1. */
int cu_text_is_utf8(const char* text, size_t len);

#ifdef __cplusplus
}

#include <string>
#include <string_view>

/* The same check of a C++ string (an embedded NUL makes it unsafe). */
inline bool cuNameIsSafe(std::string_view name, size_t max_len) {
  return cu_name_is_safe(name.data(), name.size(), max_len) != 0;
}
/* The same check of a NUL-terminated name (null is unsafe). */
inline bool cuNameIsSafe(const char* name, size_t max_len) {
  return name != nullptr && cuNameIsSafe(std::string_view(name), max_len);
}

/* The text with every byte that could act on a terminal or a line-based
 * reader written as \xNN: control characters (below 0x20, also tab and
 * newline), DEL, the C1 controls U+0080..U+009F, and each byte that is not
 * part of valid UTF-8. The result is valid UTF-8 with no control
 * character, for traces and for printing bytes from outside. */
std::string cuPrintable(std::string_view text);
#endif

#endif
