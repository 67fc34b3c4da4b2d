// Address and host-name tests on arbitrary text from a remote server.
#include <cstdint>
#include <string>

#include "HostNameUtils.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string text(reinterpret_cast<const char*>(data), size);
  text = text.substr(0, text.find('\0'));
  (void)VESK_COMMON::isValidNonLoopbackIPAddress(text.c_str());
  (void)VESK_COMMON::isValidNonLocalMachineName(text.c_str());
  return 0;
}
