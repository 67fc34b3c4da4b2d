// Fuzz target: ACL bytes. Whatever decodes must survive the round trip
// bytes -> text -> bytes unchanged, and edits of it must decode again.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "fuzz_perms.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > UINT32_MAX) return 0;
  sec_buffer_desc acl = {0, nullptr};
  if (sec_read_acl_from_data(static_cast<uint32_t>(size), data, &acl) != SEC_S_OK) return 0;
  char* text = nullptr;
  if (sec_acl_to_text(acl.value, static_cast<uint32_t>(acl.length), &kFuzzSet, &text) != SEC_S_OK) {
    abort();  // decoded bytes always have a text form
  }
  sec_buffer_desc back = {0, nullptr};
  if (sec_acl_from_text(text, &kFuzzSet, &back) != SEC_S_OK) abort();
  if (size > 0 && (back.length != acl.length || memcmp(back.value, acl.value, size) != 0)) abort();
  sec_acle_t e = nullptr;
  if (sec_create_acle(SEC_ACLE_TYPE_HOST, 1, "unix", "fuzz.host", &e) != SEC_S_OK) abort();
  if (sec_add_acle_to_acl(e, &acl) != SEC_S_OK) abort();
  if (sec_del_acle_from_acl(e, &acl) != SEC_S_OK) abort();
  sec_buffer_desc again = {0, nullptr};
  if (sec_read_acl_from_data(static_cast<uint32_t>(acl.length), acl.value, &again) != SEC_S_OK) {
    abort();
  }
  sec_release_acle(e);
  sec_release_acl(&again);
  sec_release_acl(&back);
  sec_release_acl(&acl);
  free(text);
  return 0;
}
