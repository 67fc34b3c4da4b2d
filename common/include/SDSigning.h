// Signing of structured data: the byte form (marshalled elements) over which
// a keyed digest is computed and checked, the conversions between security
// library buffers and qv_binary values, and the hex text form of a key.
// Thread-safety: stateless; every function may run on any thread at once.
#ifndef VESK_COMMON_SDSIGNING_H
#define VESK_COMMON_SDSIGNING_H

#include "qv_types.h"
#include "sec.h"

namespace VESK_COMMON {

// The digest option passed to the security library on every call.
constexpr uint32_t kDigestOption = 0x100000u;

// Concatenates the contributions of count elements, in order, with no
// separator or terminator: QV_INT32 "%i", QV_UINT32 "%u", QV_INT64 "%lli",
// QV_UINT64 "%llu" as decimal text; QV_CHAR_PTR the characters without the
// NUL; QV_BINARY_PTR its bytes; any other type (and a null pointer value)
// nothing. Results: 0 with out.value a malloc block of exactly out.length
// bytes (the caller frees it); 1 elements null or count < 1; 3 nothing to
// marshal; 4 out of memory (or a total beyond 2^31 - 1 bytes). out is set
// only on 0.
int marshalSD(const qv_sd_element_t* elements, int count, sec_buffer_s& out);

// Digest of the marshalled elements under key into *digest (a malloc'd
// value owned by the caller afterwards, see sec_prepare_message). 0; -1, -3
// or -4 for the marshalling codes; or the security library's code.
int signSD(const qv_sd_element_t* elements, int count, sec_buffer_s* key, sec_buffer_s* digest);

// 0 when digest is the digest of the marshalled elements under key; 1, 3, 4
// the marshalling codes; 5 the digest does not verify (or bad arguments).
int verifySD(const qv_sd_element_t* elements, int count, sec_buffer_s* key, sec_buffer_s* digest);

// A new heap qv_binary (one block, released with free) holding a copy of the
// buffer's bytes. 0, or 1 when out of memory or the buffer is null, negative
// or has length > 0 with no bytes. out is set only on 0.
int sec2binary(const sec_buffer_s* buf, qv_binary*& out);

// Makes *out point into bin without copying (length and first data byte); it
// is valid as long as bin is. A null bin gives length 0, null.
void binary2sec(qv_binary* bin, sec_buffer_s* out);

class SecBufferConvert {
 public:
  // "%02x" of each byte, in order: a new char[2n + 1] (delete[]), null for a
  // length below 1 or a null key.
  static char* convertKeyToASCII(const void* key, int length);
  // One byte per two characters (each pair parsed as strtoul base 16 does;
  // an odd last character alone): a new unsigned char[strlen(text)]
  // (delete[]); the key length is strlen(text) / 2. Null for a null text.
  static unsigned char* convertASCIIToKey(const char* text);
};

}  // namespace VESK_COMMON

#endif  // VESK_COMMON_SDSIGNING_H
