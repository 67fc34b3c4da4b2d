// Cipher key preparation: the Kavu AES or DES key object of a symmetric
// sec_key_s, made on an unseeded software context and kept in `schedule`.
// Thread-safety: changes only the key it is given.
#include "kavu_obj.h"
#include "kavu_sym.h"
#include "mss_internal.h"

namespace mss {

int prepareSchedule(sec_key_s* key, Cipher cipher) {
  const uint32_t want = cipher == Cipher::AES ? KAVU_T_AESKEY : KAVU_T_DESKEY;
  // A stored schedule serves only while the key bytes are those it was made
  // from: a caller may put new bytes into the same sec_key_s.
  if (key->schedule != nullptr && Kavu_typeOf(key->schedule) == want &&
      Kavu_symKeyMatches(key->schedule, key->value, key->length))
    return 0;
  void* ctx = nullptr;
  int32_t rc = Kavu_getUnseededSwContext(&ctx);
  if (rc != 0) return errCrypto("Kavu_getUnseededSwContext", rc, MSS_HERE);
  // A schedule of the other cipher or of other bytes is replaced (Kavu_new
  // reuses or releases it).
  if (cipher == Cipher::AES) {
    rc = Kavu_aesKey(&key->schedule, ctx, 0, key->value, key->length, 16);
    if (rc != 0) {
      Kavu_dispose(&ctx);
      return errCrypto("Kavu_aesKey", rc, MSS_HERE);
    }
  } else {
    rc = Kavu_desKey(&key->schedule, ctx, 0, key->value, key->length);
    if (rc != 0) {
      Kavu_dispose(&ctx);
      return errCrypto("Kavu_desKey", rc, MSS_HERE);
    }
  }
  Kavu_dispose(&ctx);
  return 0;
}

}  // namespace mss
