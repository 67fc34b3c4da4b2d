/* Decryption of security-service messages: RSA (length-prefixed and second
 * form), AES and DES (length-prefixed and random-iv forms).
 * Thread-safety: the calls keep no state and may run on several threads,
 * but one sec_key_s must not be used by two threads at once while its
 * symmetric schedule is still null (the first call stores it). */
#ifndef QV_MSS_H
#define QV_MSS_H

#include <stdint.h>

#if defined(__has_include)
#if __has_include("sec.h")
#include "sec.h"
#endif
#endif

#ifndef QV_SEC_H
#ifndef QV_SEC_BUFFER_S_DEFINED
#define QV_SEC_BUFFER_S_DEFINED
/* Same layout as the security library's buffer, for builds without sec.h. */
typedef struct sec_buffer_s {
  int32_t length;
  void* value;
} sec_buffer_desc;
typedef struct sec_buffer_s* sec_buffer_t;
#endif
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* Key type codes. */
#define MSS_KEY_DES_A 0x010101u   /* DES, 8 bytes */
#define MSS_KEY_DES_B 0x010202u   /* DES, 8 bytes */
#define MSS_KEY_3DES 0x020203u    /* triple DES, 24 bytes */
#define MSS_KEY_AES256 0x030204u  /* AES, 32 bytes */
#define MSS_KEY_RSA512 0x040305u  /* RSA, 64-byte blocks */
#define MSS_KEY_RSA1024 0x050306u /* RSA, 128-byte blocks */
#define MSS_KEY_AES128 0x060207u  /* AES, 16 bytes */

/* A typed key. value holds length bytes: the symmetric key itself, or RSA
 * key material (DER PKCS#8 / PKCS#1 private key or SubjectPublicKeyInfo;
 * the security service's own forms start with 0x12 (public) or 0x11
 * (private)). schedule: null, or the cipher key object that this module
 * prepared from this key's value; a symmetric entry point that finds it
 * null prepares it and stores it here, so that later calls reuse it —
 * release it with mss_release_key_schedule. RSA keys never get one. */
typedef struct sec_key_s {
  uint32_t type;
  int32_t version;
  int32_t length;
  unsigned char* value;
  void* schedule;
} sec_key_desc;
typedef struct sec_key_s* sec_key_t;

/* Result codes; each failure also sets the thread's error (cu_set_error)
 * with a message of the catalogue "qvseclib.cat", set 1. */
#define MSS_OK 0
#define MSS_E_ARG 4     /* bad argument, invalid key, or a key of another cipher */
#define MSS_E_NOMEM 6   /* out of memory */
#define MSS_E_FRAMING 7 /* the message is not framed as its entry point needs */
#define MSS_E_KEYMAT 27 /* the RSA key material is not an RSA key */
#define MSS_E_CRYPTO 29 /* a primitive failed, or the decrypted framing is wrong */

/* Every entry point: REQUIRES key, in (with length > 0 and bytes) and out
 * not null, and a valid key of the entry point's cipher. On MSS_OK
 * out->value is a new malloc block with the plaintext (never null, also for
 * an empty plaintext) and out->length its length; the caller frees it (and
 * should wipe it first). On failure out, when not null, is length 0 and
 * null, and nothing stays allocated. in is only read. */

/* RSA (0x040305: k = 64, 0x050306: k = 128). in: 0x01, 4-byte big-endian
 * plaintext length L, then blocks of k bytes; each block after the raw RSA
 * operation (private-key operation for a private key, public-key operation
 * for a public key) reads 0x00, k-2 payload bytes, 0xFF. The plaintext is the
 * first L payload bytes. */
int mss_rsa_decrypt_message(sec_key_t key, sec_buffer_t in, sec_buffer_t out);

/* RSA, second form. in: 0x02 then blocks of k bytes; the concatenated
 * payload starts with a 4-byte big-endian length L and the L bytes after it
 * are the plaintext. */
int mss_rsa_decrypt_message3(sec_key_t key, sec_buffer_t in, sec_buffer_t out);

/* AES (0x060207, 0x030204) / DES (0x010101, 0x010202, 0x020203) CBC. in:
 * 0x01, 4-byte big-endian plaintext length L, then the ciphertext (a
 * multiple of the block). The initial vector is the first block of the
 * key's own bytes. The plaintext is the first L decrypted bytes. */
int mss_aes_decrypt_message(sec_key_t key, sec_buffer_t in, sec_buffer_t out);
int mss_des_decrypt_message(sec_key_t key, sec_buffer_t in, sec_buffer_t out);

/* AES / DES CBC with a random initial vector. in: the initial vector (one
 * block), then the ciphertext; in's length is a multiple of the block and
 * at least two blocks. The last decrypted byte N says that the last N+1
 * decrypted bytes are padding. */
int mss_aes_riv_decrypt_message2(sec_key_t key, sec_buffer_t in, sec_buffer_t out);
int mss_des_riv_decrypt_message2(sec_key_t key, sec_buffer_t in, sec_buffer_t out);

/* Releases (and wipes) the schedule a symmetric entry point stored in key
 * and sets it to null. Null key or schedule: nothing. */
void mss_release_key_schedule(sec_key_t key);

#ifdef __cplusplus
}
#endif

#endif /* QV_MSS_H */
