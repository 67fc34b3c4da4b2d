// The RSA entry points: framing of the two message forms, the plaintext
// length, and the output buffer. Thread-safety: no state.
#include <cstdlib>
#include <cstring>

#include "mss_internal.h"

using namespace mss;

namespace {

constexpr uint32_t kRsaTypes[] = {MSS_KEY_RSA512, MSS_KEY_RSA1024};

// A new malloc block of n bytes (at least one, so that an empty plaintext
// still gets a block the caller can free).
uint8_t* allocOut(size_t n) { return static_cast<uint8_t*>(std::malloc(n == 0 ? 1 : n)); }

// Clears out and checks the arguments of a decryption; on success *k is the
// key's block length. Returns 0 or the error code.
int beginDecrypt(const char* name, sec_key_t key, sec_buffer_t in, sec_buffer_t out, int32_t* k) {
  clearOut(out);
  const int rc = checkArgs(name, key, in, out, kRsaTypes, 2);
  if (rc == 0) *k = findKeyType(key->type)->k;
  return rc;
}

// Decrypts nblocks blocks of k bytes into a new malloc block of n bytes in
// *plain. On failure nothing stays allocated (a partial result is wiped)
// and *plain is null.
int decryptToNew(const char* name, sec_key_t key, const uint8_t* blocks, size_t nblocks, int32_t k, size_t n,
                 uint8_t** plain) {
  *plain = allocOut(n);
  if (*plain == nullptr) return errNoMem(name, n);
  const int rc = rsaDecryptBlocks(key, blocks, nblocks, k, *plain, n);
  if (rc != 0) {
    wipeFree(*plain, n);
    *plain = nullptr;
  }
  return rc;
}

}  // namespace

int mss_rsa_decrypt_message(sec_key_t key, sec_buffer_t in, sec_buffer_t out) {
  static const char* kName = "mss_rsa_decrypt_message";
  RoutineTrace tr(kName, 1, key, in);
  int32_t k = 0;
  int rc = beginDecrypt(kName, key, in, out, &k);
  if (rc != 0) return tr.done(rc, out);
  const auto* msg = static_cast<const uint8_t*>(in->value);
  const int32_t len = in->length;
  if (len < 6 || msg[0] != 0x01 || (len - 5) % k != 0) return tr.done(errFraming(kName, len), out);
  const size_t nblocks = size_t(len - 5) / size_t(k);
  const uint32_t want = be32(msg + 1);
  // Refused before anything is allocated: a length beyond the payload would
  // otherwise cost an allocation of up to 4 GiB first.
  if (uint64_t(want) > uint64_t(nblocks) * uint64_t(k - 2)) return tr.done(errFraming(kName, len), out);
  uint8_t* plain = nullptr;
  rc = decryptToNew(kName, key, msg + 5, nblocks, k, want, &plain);
  if (rc != 0) return tr.done(rc, out);
  out->value = plain;
  out->length = int32_t(want);
  return tr.done(0, out);
}

int mss_rsa_decrypt_message3(sec_key_t key, sec_buffer_t in, sec_buffer_t out) {
  static const char* kName = "mss_rsa_decrypt_message3";
  RoutineTrace tr(kName, 2, key, in);
  int32_t k = 0;
  int rc = beginDecrypt(kName, key, in, out, &k);
  if (rc != 0) return tr.done(rc, out);
  const auto* msg = static_cast<const uint8_t*>(in->value);
  const int32_t len = in->length;
  if (len < 2 || msg[0] != 0x02 || (len - 1) % k != 0) return tr.done(errFraming(kName, len), out);
  const size_t nblocks = size_t(len - 1) / size_t(k);
  const size_t total = nblocks * size_t(k - 2);
  uint8_t* buf = nullptr;
  rc = decryptToNew(kName, key, msg + 1, nblocks, k, total, &buf);
  if (rc != 0) return tr.done(rc, out);
  const uint32_t want = be32(buf);
  if (uint64_t(want) > total - 4) {
    wipeFree(buf, total);
    return tr.done(errFraming(kName, len), out);
  }
  uint8_t* plain = allocOut(want);
  if (plain == nullptr) {
    wipeFree(buf, total);
    return tr.done(errNoMem(kName, want), out);
  }
  std::memcpy(plain, buf + 4, want);
  wipeFree(buf, total);
  out->value = plain;
  out->length = int32_t(want);
  return tr.done(0, out);
}
