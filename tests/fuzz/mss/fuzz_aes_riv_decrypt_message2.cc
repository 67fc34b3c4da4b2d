// Fuzz target of mss_aes_riv_decrypt_message2: hostile messages with fixed keys, and hostile key
// values of each type (see fuzz_common.h for the input layout).
#include "fuzz_common.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const uint32_t kTypes[] = {MSS_KEY_AES128, MSS_KEY_AES256, MSS_KEY_DES_A};
  mss_fuzz::runOne(mss_aes_riv_decrypt_message2, data, size, kTypes, sizeof kTypes / sizeof kTypes[0]);
  return 0;
}
