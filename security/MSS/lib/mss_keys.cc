// The key table and lists, the argument and key checks, and buffer helpers.
// Thread-safety: read-only tables; the checks only read their arguments.
#include <cstdlib>
#include <cstring>

#include "kavu_key.h"
#include "kavu_obj.h"
#include "mss_internal.h"

namespace mss {

// Holds the fixed key table and the gate an entry point passes its arguments through before use.
// checkArgs looks at the pointers first, then has keyIsValid find the key's table row and compare
// length or RSA content with it, and last matches the type against the caller's own list. The
// remaining helpers wipe, reset and release what calls leave behind.
const KeyType mss__key_types[7] = {
    {MSS_KEY_DES_A, Cipher::DES, 8, 0, 0, 0},      {MSS_KEY_DES_B, Cipher::DES, 8, 0, 0, 0},
    {MSS_KEY_3DES, Cipher::TDES, 24, 0, 0, 0},     {MSS_KEY_AES256, Cipher::AES, 32, 0, 0, 0},
    {MSS_KEY_RSA512, Cipher::RSA, 0, 64, 69, 131}, {MSS_KEY_RSA1024, Cipher::RSA, 0, 128, 133, 259},
    {MSS_KEY_AES128, Cipher::AES, 16, 0, 0, 0},
};
const uint32_t mss__sym_key_types[5] = {MSS_KEY_DES_A, MSS_KEY_DES_B, MSS_KEY_3DES, MSS_KEY_AES128,
                                        MSS_KEY_AES256};
const uint32_t mss__asym_key_types[2] = {MSS_KEY_RSA512, MSS_KEY_RSA1024};

const KeyType* findKeyType(uint32_t type) {
  for (const auto& t : mss__key_types)
    if (t.type == type) return &t;
  return nullptr;
}

namespace {

// Reads v[0] without a length test, so len must be at least 1; keyIsValid ensures that. A value
// with a known lead byte but another length still gets its chance as DER material.
bool rsaValueIsValid(const KeyType& t, const uint8_t* v, int32_t len) {
  if (v[0] == 0x12 && len == t.pubLen) return true;
  if (v[0] == 0x11 && len == t.prvLen) return true;
  Kavu_item items[KAVU_MAT_ITEMS];
  const int32_t cls = Kavu_key_decodeMaterial(v, len, items);
  return cls == KAVU_MAT_RSA_PRIVATE || cls == KAVU_MAT_RSA_PUBLIC;
}

bool keyIsValid(const sec_key_s& key) {
  const KeyType* t = findKeyType(key.type);
  if (t == nullptr || key.value == nullptr || key.length <= 0) return false;
  // Symmetric keys need the exact length: 32 passes for MSS_KEY_AES256, 31 or 33 does not.
  if (t->cipher != Cipher::RSA) return key.length == t->keylen;
  return rsaValueIsValid(*t, key.value, key.length);
}

}  // namespace

// The numbers given to errArg are argument positions. For out only the pointer is tested, not its
// contents. With ntypes 0 even a well-formed key is refused.
int checkArgs(const char* routine, const sec_key_s* key, const sec_buffer_s* in, const sec_buffer_s* out,
              const uint32_t* types, size_t ntypes) {
  if (key == nullptr) return errArg(routine, 1, key);
  if (in == nullptr || in->length <= 0 || in->value == nullptr) return errArg(routine, 2, in);
  if (out == nullptr) return errArg(routine, 3, out);
  if (!keyIsValid(*key)) return errKey(key->type);
  for (size_t i = 0; i < ntypes; ++i)
    if (types[i] == key->type) return 0;
  return errKey(key->type);
}

void wipeFree(void* p, size_t n) {
  if (p == nullptr) return;
  // The wipe must come before the free, while the block is still owned; n must not exceed its
  // size.
  Kavu_wipe(p, n);
  std::free(p);
}

// Frees nothing, so a buffer that out->value pointed to still belongs to whoever holds it.
void clearOut(sec_buffer_s* out) {
  if (out == nullptr) return;
  out->length = 0;
  out->value = nullptr;
}

}  // namespace mss

void mss_release_key_schedule(sec_key_t key) {
  if (key == nullptr) return;
  Kavu_dispose(&key->schedule);  // Kavu_dispose wipes the object it frees
  key->schedule = nullptr;
}
