/* Security library: the node's RSA key pair, the trusted-host list (public
 * keys of other hosts keyed by host name) and the keyed message digest.
 * State lives under $QV_ROOT/var/qv/IW/sec/ with owner-only permissions.
 * Thread-safety: every call may be made from any thread and from several
 * processes at once. */
#ifndef QV_SEC_H
#define QV_SEC_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* A buffer of the security library: length bytes at value. Who frees value
 * is said by each call that fills one. */
typedef struct sec_buffer_s {
  int32_t length;
  void* value;
} sec_buffer_desc;
typedef struct sec_buffer_s* sec_buffer_t;

/* Result codes. */
#define SEC_S_OK 0
#define SEC_E_ARG 4       /* a null or malformed argument, or a refused name */
#define SEC_E_NOMEM 6     /* out of memory */
#define SEC_E_OPTION 8    /* an option value this library does not implement */
#define SEC_E_IO 10       /* a key or store file could not be read or written */
#define SEC_E_KEY 12      /* a stored key is damaged, or a key could not be made */
#define SEC_E_NOTFOUND 18 /* no entry for that host */
#define SEC_E_DIGEST 22   /* the digest does not verify */
#define SEC_E_AGAIN 30    /* the node key is being made by another process: try again */

/* Token selectors of sec_get_localhost_token. */
#define SEC_TOKEN_PRIVATE 1
#define SEC_TOKEN_PUBLIC 2

/* Key kinds in bytes 4 to 7 (big-endian) of a private token's header. */
#define SEC_KEY_KIND_RSA512 0x2001
#define SEC_KEY_KIND_RSA1024 0x2002
#define SEC_TOKEN_HEADER_LEN 8

/* The option of sec_prepare_message / sec_process_message that selects the
 * keyed digest (HMAC-SHA256, 32 bytes). */
#define SEC_OPT_KEYED_DIGEST 0x100000u
#define SEC_DIGEST_LEN 32

/* Gives a token of the local node. The key pair (RSA-1024) is made at the
 * first call of any process when none is stored.
 *   kind SEC_TOKEN_PUBLIC: the public key as X.509 SubjectPublicKeyInfo DER.
 *   kind SEC_TOKEN_PRIVATE: an 8-byte header (bytes 0-3: format version 1,
 *     bytes 4-7: SEC_KEY_KIND_RSA1024, both big-endian), then the private key
 *     as PKCS#8 PrivateKeyInfo DER.
 * REQUIRES: token not null. On SEC_S_OK token->value is a malloc block of
 * token->length bytes owned by the caller (a private token should be wiped,
 * e.g. with sec_release_buffer, before it is freed). On failure token is set
 * to length 0 and null. SEC_E_AGAIN while another process makes the key. */
int sec_get_localhost_token(int kind, sec_buffer_t token);

/* Makes the node key pair when none is stored, as the first
 * sec_get_localhost_token would, without reading (or checking) one that is:
 * a process that only needs the key to exist pays for no key parsing.
 * Returns SEC_S_OK when a key file is there afterwards, SEC_E_AGAIN while
 * another process makes it, SEC_E_IO or SEC_E_KEY when it cannot be made. */
int sec_make_localhost_key(void);

/* Stores (or replaces) the public key of a host in the trusted-host list.
 * The name is stored as text; it never becomes part of a path. A null or
 * empty name, one longer than 1024 bytes, or one holding a blank, a control
 * character or beginning with '-' is refused with SEC_E_ARG and nothing is
 * written. REQUIRES: token holds length > 0 bytes. The store is atomic:
 * after a crash the old or the new entry is there, never a part. */
int sec_store_host_token(const char* hostname, sec_buffer_t token);

/* Stores token as the key of each of count names, all in one atomic change
 * (after a crash the old entries or all the new ones are there). Every name
 * is checked as above before anything is written: one refused name, no
 * names or a null list is SEC_E_ARG and nothing is written. Names that
 * already hold token are not written again. */
int sec_store_host_tokens(const char* const* hostnames, size_t count, sec_buffer_t token);

/* Removes the entry of a host. SEC_S_OK, SEC_E_NOTFOUND when there was none,
 * SEC_E_ARG for a refused name, SEC_E_IO when the store cannot be written. */
int sec_delete_host_token(const char* hostname);

/* Reads the stored key of a host. On SEC_S_OK token->value is a malloc block
 * owned by the caller; SEC_E_NOTFOUND when there is none. */
int sec_get_host_token(const char* hostname, sec_buffer_t token);

/* The names whose stored key is exactly token, in ascending order, as one
 * malloc block of NUL-terminated names (*names, *length bytes in all; null
 * and 0 when no name holds it) owned by the caller. SEC_E_ARG for a null
 * place or an empty token, SEC_E_IO when the list cannot be read. */
int sec_host_names_with_token(sec_buffer_t token, char** names, size_t* length);

/* Computes the keyed digest of data under key into digest.
 * REQUIRES: options == SEC_OPT_KEYED_DIGEST (else SEC_E_OPTION); key with
 * length > 0; data with length >= 0 (value may be null only for length 0);
 * digest not null. On SEC_S_OK digest->value is a malloc block of
 * SEC_DIGEST_LEN bytes owned by the caller; on failure digest is length 0,
 * null. */
int sec_prepare_message(sec_buffer_t key, uint32_t options, sec_buffer_t data, sec_buffer_t digest);

/* Checks that digest is the keyed digest of data under key: SEC_S_OK when it
 * verifies, SEC_E_DIGEST when it does not (also for a digest of another
 * length), SEC_E_ARG / SEC_E_OPTION for bad arguments. The comparison takes
 * the same time whatever bytes differ. */
int sec_process_message(sec_buffer_t key, uint32_t options, sec_buffer_t data, sec_buffer_t digest);

/* Signs data with the node's private key (RSA PKCS#1 v1.5 over SHA-256),
 * making the key pair first when there is none. Reading the key needs the
 * rights of its owner (root on a real node). On SEC_S_OK signature->value is
 * a malloc block owned by the caller; on failure it is length 0, null.
 * SEC_E_ARG, SEC_E_IO (the key cannot be read), SEC_E_KEY, SEC_E_AGAIN. */
int sec_sign_with_node_key(sec_buffer_t data, sec_buffer_t signature);

/* Checks that signature is a signature of data made with the private key of
 * public_key (SubjectPublicKeyInfo DER, as sec_get_host_token gives it).
 * SEC_S_OK when it verifies, SEC_E_DIGEST when it does not, SEC_E_KEY when
 * public_key does not parse, SEC_E_ARG for a null or malformed buffer. */
int sec_verify_signature(sec_buffer_t public_key, sec_buffer_t data, sec_buffer_t signature);

/* Wipes and frees buf->value and sets buf to length 0, null. Null is allowed. */
void sec_release_buffer(sec_buffer_t buf);

#ifdef __cplusplus
}
#endif

#endif /* QV_SEC_H */
