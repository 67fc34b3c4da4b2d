// Private helpers of the message decryption: key table and checks, error
// setters with the catalogue texts, the "_SEM" trace, RSA block decryption
// and symmetric schedules. Thread-safety: no mutable state except the trace
// component, registered once.
#ifndef QV_MSS_INTERNAL_H
#define QV_MSS_INTERNAL_H

#include <cstddef>
#include <cstdint>

#include "mss.h"
#include "trace.h"

namespace mss {

// ---- Key table ----------------------------------------------------------
enum class Cipher { DES, TDES, AES, RSA };

struct KeyType {
  uint32_t type;
  Cipher cipher;
  int32_t keylen;  // symmetric key bytes; 0 for RSA
  int32_t k;       // RSA block bytes; 0 for symmetric types
  int32_t pubLen;  // RSA: length of the security service's public form (0x12)
  int32_t prvLen;  // RSA: length of its private form (0x11)
};

// The module's table, in its order, and the symmetric and asymmetric lists.
extern const KeyType mss__key_types[7];
extern const uint32_t mss__sym_key_types[5];
extern const uint32_t mss__asym_key_types[2];

// Entry of the table for `type`, or null.
const KeyType* findKeyType(uint32_t type);

// Argument and key checks of every entry point, in order: key (parameter
// 1), in (2: not null, length > 0, bytes), out (3), the key's validity, then
// the entry point's own types. Sets the error and returns MSS_E_ARG, or 0.
int checkArgs(const char* routine, const sec_key_s* key, const sec_buffer_s* in, const sec_buffer_s* out,
              const uint32_t* types, size_t ntypes);

// ---- Errors (cu_set_error with "qvseclib.cat", set 1); each returns its code.
int errArg(const char* routine, int param, const void* value);               // 4, message 179
int errKey(uint32_t type);                                                   // 4, message 189
int errNoMem(const char* routine, size_t bytes);                             // 6, message 180
int errFraming(const char* routine, int32_t length);                         // 7, message 245
int errKeyMaterial(uint32_t type, int32_t cls, const char* file, int line);  // 27, message 569
int errCrypto(const char* call, int32_t code, const char* file, int line);   // 29, message 568
int errDecrypted(const char* file, int line);                                // 29, message 570

// Source file name without its directories, for the file insert.
constexpr const char* baseName(const char* path) {
  const char* b = path;
  for (const char* p = path; *p; ++p)
    if (*p == '/') b = p + 1;
  return b;
}
#define MSS_HERE ::mss::baseName(__FILE__), __LINE__

// ---- Trace ("_SEM": 0 "Errors", 1 "Routines") ---------------------------
tessel_base::TraceComponent* semTrace();

// Entry and exit records of one entry point: identifiers only at detail 1,
// with the arguments and the result at detail 8. Never key or message bytes.
class RoutineTrace {
 public:
  RoutineTrace(const char* routine, uint32_t id, const sec_key_s* key, const sec_buffer_s* in);
  // Records the exit with the result and the output length.
  int done(int rc, const sec_buffer_s* out);

 private:
  const char* _routine;
  uint32_t _id;
};

// ---- Buffers ------------------------------------------------------------
// Zeroes n bytes in a way the compiler keeps, then frees p (null allowed).
void wipeFree(void* p, size_t n);
// Empties out (length 0, null) when it is not null.
void clearOut(sec_buffer_s* out);
inline uint32_t be32(const uint8_t* p) {
  return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | uint32_t(p[3]);
}

// ---- RSA ----------------------------------------------------------------
// Decrypts nblocks blocks of k bytes with the RSA key and copies their
// payloads in order into dst, at most dstlen bytes in all (the rest of the
// payload is checked but dropped). Returns 0 or an error code (error set);
// all scratch (key material, decrypted blocks) is wiped and released.
int rsaDecryptBlocks(const sec_key_s* key, const uint8_t* blocks, size_t nblocks, int32_t k, uint8_t* dst,
                     size_t dstlen);

// ---- Symmetric ----------------------------------------------------------
// The key's cipher schedule: key->schedule when it already holds a key
// object of the cipher's type, else a new one prepared from key->value and
// stored there. Returns 0 or MSS_E_CRYPTO (error set).
int prepareSchedule(sec_key_s* key, Cipher cipher);

}  // namespace mss

#endif  // QV_MSS_INTERNAL_H
