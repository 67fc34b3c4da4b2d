// Fuzz target: ACL text as `tolv setacl` reads it. Whatever parses must give
// bytes that decode, and their text must parse to the same bytes.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "fuzz_perms.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string text(reinterpret_cast<const char*>(data), size);
  text = text.c_str();  // the text form ends at the first NUL
  sec_buffer_desc acl = {0, nullptr};
  if (sec_acl_from_text(text.c_str(), &kFuzzSet, &acl) != SEC_S_OK) return 0;
  char* shown = nullptr;
  if (sec_acl_to_text(acl.value, static_cast<uint32_t>(acl.length), &kFuzzSet, &shown) != SEC_S_OK) {
    abort();
  }
  sec_buffer_desc back = {0, nullptr};
  if (sec_acl_from_text(shown, &kFuzzSet, &back) != SEC_S_OK) abort();
  if (back.length != acl.length || memcmp(back.value, acl.value, static_cast<size_t>(acl.length)) != 0) {
    abort();
  }
  sec_release_acl(&back);
  sec_release_acl(&acl);
  free(shown);
  return 0;
}
