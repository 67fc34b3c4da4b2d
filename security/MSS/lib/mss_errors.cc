// The module's errors: codes, catalogue message numbers and default texts
// of "qvseclib.cat", set on the calling thread with cu_set_error, and
// copied to the "_SEM" Errors category. Thread-safety: per-thread error only.
#include "cu.h"
#include "mss_internal.h"

namespace mss {
namespace {

// Turns each failure of the decryption code into a per-thread catalogue error, a trace record and
// a result code. Every setter takes the same path: it passes its message number, default text and
// inserts to cu_set_error, calls traceError, then returns the code, so a caller can report and
// return in one expression. Nothing here frees memory or touches the output buffer; callers do
// that themselves.
constexpr const char* kCat = "qvseclib.cat";
constexpr int32_t kSet = 1;

// The numbered inserts of each text must match, in order and type, the arguments its setter passes
// after the text.
constexpr const char* kText179 =
    "2650-500 libqv_mss: Incorrect parameters provided to %1$s.\n\tPositional parameter number: "
    "%2$d\n\tParameter value: 0x%3$x\n";
constexpr const char* kText180 =
    "2650-501 libqv_mss: Memory allocation failure in %1$s.\n\tAttempted allocation: %2$d bytes\n";
constexpr const char* kText189 =
    "2650-510 libqv_mss: The key provided does not have a\n\tsupported type (0x%1$08x) or is "
    "mal-formatted.\n";
constexpr const char* kText245 =
    "2650-604 libqv_crypt: Invalid buffer provided for decryption routine (%1$s):buffer length(%2$d)\n";
constexpr const char* kText568 =
    "2650-570 qvmss_crypto Failure:  A Kavu cryptographic routine encountered\nan error during its "
    "execution.\n\tRoutine: %1$s\n\tReturn code: 0x%2$08x\n\tFile: %3$s\n\tLine: %4$d\n";
constexpr const char* kText569 =
    "2650-572 qvmss_crypto Failure:  The value of the typed key provided is\nnot valid: it does not "
    "represent a valid PKCS#8 encoded private or SPKI\nencoded public key.\n\tKey type: 0x%1$08x\n\t"
    "Classification: 0x%2$x\n\tFile: %3$s\n\tLine: %4$d\n";
constexpr const char* kText570 =
    "2650-573 qvscrypto Failure:  The decrypted message is not valid.\n\tFile: %1$s\n\tLine: %2$d\n";

// Writes only when category 0 is on at detail 1; errFraming from the AES entry gives "error 7
// (catalogue message 245): mss_aes_decrypt_message".
void traceError(int code, int msg, const char* what) {
  auto* t = semTrace();
  if (TR_ON(t, 0, 1)) t->recordf(0, "error %d (catalogue message %d): %s", code, msg, what);
}

}  // namespace

int errArg(const char* routine, int param, const void* value) {
  // The %x insert takes an unsigned, so only the pointer's low 32 bits are shown; null prints as
  // 0x0.
  cu_set_error(MSS_E_ARG, nullptr, kCat, kSet, 179, kText179, routine, param,
               unsigned(reinterpret_cast<uintptr_t>(value)));
  traceError(MSS_E_ARG, 179, routine);
  return MSS_E_ARG;
}

int errKey(uint32_t type) {
  cu_set_error(MSS_E_ARG, nullptr, kCat, kSet, 189, kText189, unsigned(type));
  traceError(MSS_E_ARG, 189, "key type or form not supported");
  return MSS_E_ARG;
}

int errNoMem(const char* routine, size_t bytes) {
  // The %d insert takes an int, so larger sizes are capped: 3221225472 bytes are reported as
  // 2147483647.
  cu_set_error(MSS_E_NOMEM, nullptr, kCat, kSet, 180, kText180, routine,
               int(bytes > 0x7fffffff ? 0x7fffffff : bytes));
  traceError(MSS_E_NOMEM, 180, routine);
  return MSS_E_NOMEM;
}

int errFraming(const char* routine, int32_t length) {
  cu_set_error(MSS_E_FRAMING, nullptr, kCat, kSet, 245, kText245, routine, int(length));
  traceError(MSS_E_FRAMING, 245, routine);
  return MSS_E_FRAMING;
}

int errKeyMaterial(uint32_t type, int32_t cls, const char* file, int line) {
  cu_set_error(MSS_E_KEYMAT, nullptr, kCat, kSet, 569, kText569, unsigned(type), unsigned(cls), file, line);
  traceError(MSS_E_KEYMAT, 569, "key material is not an RSA key");
  return MSS_E_KEYMAT;
}

// The code may also be an unexpected size or length, as from Kavu_getSize; -1 prints as
// 0xffffffff.
int errCrypto(const char* call, int32_t code, const char* file, int line) {
  cu_set_error(MSS_E_CRYPTO, nullptr, kCat, kSet, 568, kText568, call, unsigned(code), file, line);
  traceError(MSS_E_CRYPTO, 568, call);
  return MSS_E_CRYPTO;
}

// Shares code 29 with errCrypto; only message 570 against 568 tells bad block framing from a
// failed primitive.
int errDecrypted(const char* file, int line) {
  cu_set_error(MSS_E_CRYPTO, nullptr, kCat, kSet, 570, kText570, file, line);
  traceError(MSS_E_CRYPTO, 570, "decrypted message not valid");
  return MSS_E_CRYPTO;
}

}  // namespace mss
