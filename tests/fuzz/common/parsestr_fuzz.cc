// parsestr round trip: the first byte is the separator, the rest the text;
// joining the pieces with the separator gives the text back (less one
// trailing separator).
#include <cstdint>
#include <cstdlib>
#include <string>

#include "strent.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  char sep = static_cast<char>(data[0]);
  std::string text(reinterpret_cast<const char*>(data) + 1, size - 1);
  text = text.substr(0, text.find('\0'));  // parsestr takes a C string
  strent* list = parsestr(text.c_str(), sep);
  std::string joined;
  size_t n = 0;
  for (strent* p = list; p; p = p->next, ++n) {
    if (n) joined += sep;
    joined += p->str;
  }
  std::string expect = text;
  if (sep != '\0' && expect.size() >= 1 && expect.back() == sep && n > 0) expect.pop_back();
  if (text.empty() ? list != nullptr : joined != expect) std::abort();
  if (list) {
    if (checkstrinlist(list->str, list) != 1) std::abort();
    if (addstrifuniqtolist(list->str, list) != 0) std::abort();
  }
  freestrlst(list);
  return 0;
}
