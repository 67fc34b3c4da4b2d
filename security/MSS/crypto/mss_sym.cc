// The AES and DES entry points: the length-prefixed form (initial vector
// from the key's own bytes) and the random-initial-vector form with its
// trailing padding count. Thread-safety: no state beyond the key's schedule.
#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "kavu_obj.h"
#include "kavu_sym.h"
#include "mss_internal.h"

using namespace mss;

namespace {

constexpr uint32_t kAesTypes[] = {MSS_KEY_AES128, MSS_KEY_AES256};
constexpr uint32_t kDesTypes[] = {MSS_KEY_DES_B, MSS_KEY_DES_A, MSS_KEY_3DES};

struct Sym {
  Cipher cipher;         // AES, or DES for both DES and triple-DES keys
  int32_t block;         // 16 or 8
  const char* callName;  // the primitive named in errors
};

constexpr Sym kAes = {Cipher::AES, 16, "Kavu_aes"};
constexpr Sym kDes = {Cipher::DES, 8, "Kavu_des"};

int32_t cbcDecrypt(const Sym& c, const void* sched, uint8_t* iv, const uint8_t* in, uint8_t* out,
                   int32_t len) {
  return c.cipher == Cipher::AES ? Kavu_aes(sched, KAVU_DECRYPT, iv, in, out, len)
                                 : Kavu_des(sched, KAVU_DECRYPT, iv, in, out, len);
}

// Decrypts ct (ctlen bytes) into a new buffer *plain of ctlen bytes.
int decryptAll(const char* name, const Sym& c, sec_key_s* key, uint8_t* iv, const uint8_t* ct, int32_t ctlen,
               uint8_t** plain) {
  int rc = prepareSchedule(key, c.cipher);
  if (rc != 0) return rc;
  auto* buf = static_cast<uint8_t*>(std::malloc(size_t(ctlen)));
  if (buf == nullptr) return errNoMem(name, size_t(ctlen));
  const int32_t r = cbcDecrypt(c, key->schedule, iv, ct, buf, ctlen);
  if (r != c.block) {
    wipeFree(buf, size_t(ctlen));
    return errCrypto(c.callName, r, MSS_HERE);
  }
  *plain = buf;
  return 0;
}

// Hands the first n bytes of plain (ctlen bytes, wiped and freed here) to
// out as a new block.
int deliver(const char* name, uint8_t* plain, int32_t ctlen, int32_t n, sec_buffer_s* out) {
  auto* o = static_cast<uint8_t*>(std::malloc(n == 0 ? 1 : size_t(n)));
  if (o == nullptr) {
    wipeFree(plain, size_t(ctlen));
    return errNoMem(name, size_t(n));
  }
  std::memcpy(o, plain, size_t(n));
  wipeFree(plain, size_t(ctlen));
  out->value = o;
  out->length = n;
  return 0;
}

int lengthPrefixed(const char* name, uint32_t id, const Sym& c, const uint32_t* types, size_t ntypes,
                   sec_key_s* key, sec_buffer_s* in, sec_buffer_s* out) {
  RoutineTrace tr(name, id, key, in);
  clearOut(out);
  int rc = checkArgs(name, key, in, out, types, ntypes);
  if (rc != 0) return tr.done(rc, out);
  const auto* msg = static_cast<const uint8_t*>(in->value);
  const int32_t len = in->length;
  if (len < 6 || msg[0] != 0x01 || (len - 5) % c.block != 0) return tr.done(errFraming(name, len), out);
  const int32_t ctlen = len - 5;
  const uint32_t want = be32(msg + 1);
  if (want > uint32_t(ctlen)) return tr.done(errFraming(name, len), out);
  // The initial vector is the key's own first block (a key shorter than a
  // block is copied into zeros).
  uint8_t iv[16] = {};
  std::memcpy(iv, key->value, size_t(std::min(key->length, c.block)));
  uint8_t* plain = nullptr;
  rc = decryptAll(name, c, key, iv, msg + 5, ctlen, &plain);
  if (rc == 0) rc = deliver(name, plain, ctlen, int32_t(want), out);
  Kavu_wipe(iv, sizeof iv);
  return tr.done(rc, out);
}

int randomIv(const char* name, uint32_t id, const Sym& c, const uint32_t* types, size_t ntypes,
             sec_key_s* key, sec_buffer_s* in, sec_buffer_s* out) {
  RoutineTrace tr(name, id, key, in);
  clearOut(out);
  int rc = checkArgs(name, key, in, out, types, ntypes);
  if (rc != 0) return tr.done(rc, out);
  const auto* msg = static_cast<const uint8_t*>(in->value);
  const int32_t len = in->length;
  if (len < c.block + 1 || len % c.block != 0) return tr.done(errFraming(name, len), out);
  uint8_t iv[16] = {};
  std::memcpy(iv, msg, size_t(c.block));
  const int32_t ctlen = len - c.block;
  uint8_t* plain = nullptr;
  rc = decryptAll(name, c, key, iv, msg + c.block, ctlen, &plain);
  if (rc == 0) {
    const int32_t pad = int32_t(plain[ctlen - 1]) + 1;
    if (pad > ctlen) {
      wipeFree(plain, size_t(ctlen));
      rc = errFraming(name, len);
    } else {
      rc = deliver(name, plain, ctlen, ctlen - pad, out);
    }
  }
  return tr.done(rc, out);
}

}  // namespace

int mss_aes_decrypt_message(sec_key_t key, sec_buffer_t in, sec_buffer_t out) {
  return lengthPrefixed("mss_aes_decrypt_message", 3, kAes, kAesTypes, 2, key, in, out);
}

int mss_des_decrypt_message(sec_key_t key, sec_buffer_t in, sec_buffer_t out) {
  return lengthPrefixed("mss_des_decrypt_message", 4, kDes, kDesTypes, 3, key, in, out);
}

int mss_aes_riv_decrypt_message2(sec_key_t key, sec_buffer_t in, sec_buffer_t out) {
  return randomIv("mss_aes_riv_decrypt_message2", 5, kAes, kAesTypes, 2, key, in, out);
}

int mss_des_riv_decrypt_message2(sec_key_t key, sec_buffer_t in, sec_buffer_t out) {
  return randomIv("mss_des_riv_decrypt_message2", 6, kDes, kDesTypes, 3, key, in, out);
}
