// Fuzz target of mss_rsa_decrypt_message: hostile messages with fixed keys, and hostile key
// values of each type (see fuzz_common.h for the input layout).
#include "fuzz_common.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const uint32_t kTypes[] = {MSS_KEY_RSA512, MSS_KEY_RSA1024};
  mss_fuzz::runOne(mss_rsa_decrypt_message, data, size, kTypes, sizeof kTypes / sizeof kTypes[0]);
  return 0;
}
