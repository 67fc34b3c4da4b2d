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
 * and not beginning with '-' (it would read as an option). Bytes from 0x80
 * up are allowed (UTF-8). A null name is not safe. */
int cu_name_is_safe(const char* name, size_t len, size_t max_len);

#ifdef __cplusplus
}

#include <string_view>

/* The same check of a C++ string (an embedded NUL makes it unsafe). */
inline bool cuNameIsSafe(std::string_view name, size_t max_len) {
  return cu_name_is_safe(name.data(), name.size(), max_len) != 0;
}
/* The same check of a NUL-terminated name (null is unsafe). */
inline bool cuNameIsSafe(const char* name, size_t max_len) {
  return name != nullptr && cuNameIsSafe(std::string_view(name), max_len);
}
#endif

#endif
