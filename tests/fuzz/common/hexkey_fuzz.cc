// Hex key text: any text converts without reading past it; bytes converted
// to text and back are unchanged.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "SDSigning.h"

using VESK_COMMON::SecBufferConvert;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string text(reinterpret_cast<const char*>(data), size);
  text = text.substr(0, text.find('\0'));
  unsigned char* key = SecBufferConvert::convertASCIIToKey(text.c_str());
  delete[] key;

  if (size == 0 || size > 4096) return 0;
  char* hex = SecBufferConvert::convertKeyToASCII(data, static_cast<int>(size));
  if (hex == nullptr || std::strlen(hex) != 2 * size) std::abort();
  unsigned char* back = SecBufferConvert::convertASCIIToKey(hex);
  if (std::memcmp(back, data, size) != 0) std::abort();
  delete[] back;
  delete[] hex;
  return 0;
}
