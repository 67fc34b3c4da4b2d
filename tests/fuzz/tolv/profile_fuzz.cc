// Fuzz target: tolvd's profile parser on arbitrary text.
#include <cstdint>
#include <string>

#include "profile.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  tolvd::State st;
  std::string why;
  tolvd::loadProfileText(std::string(reinterpret_cast<const char*>(data), size), &st, &why);
  return 0;
}
