/* ACL library: ACL entries (type code, permission mask, mechanism,
 * identity) and ACLs kept in a byte form of this library that the Tolv
 * daemon stores as opaque bytes.
 *
 * Byte form (all integers big-endian): "QACL", version byte 1, three zero
 * bytes, 32-bit entry count, then per entry: 32-bit type code, 32-bit
 * permission mask, 16-bit mechanism length and its bytes, 16-bit identity
 * length and its bytes. Mechanism and identity are 1 to 1024 bytes with no
 * blank, control character or byte 0x7f. No two entries share type,
 * mechanism and identity. No bytes follow the last entry. An empty byte
 * string is also read as an empty ACL.
 *
 * Thread-safety: no shared state; an entry or buffer is used by one thread
 * at a time. */
#ifndef QV_SEC_ACL_H
#define QV_SEC_ACL_H

#include <stdint.h>

#include "lv.h"
#include "sec.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Result codes besides those of sec.h (SEC_S_OK, SEC_E_ARG, SEC_E_NOMEM,
 * SEC_E_NOTFOUND). */
#define SEC_E_ACLDATA 26 /* ACL bytes or text that do not decode */

/* Entry type codes: an identity "user@host", and a bare host or node. */
#define SEC_ACLE_TYPE_USER 4u
#define SEC_ACLE_TYPE_HOST 8u

#define SEC_ACL_MAX_NAME 1024u     /* longest mechanism or identity */
#define SEC_ACL_MAX_ENTRIES 65536u /* most entries in one ACL */

typedef struct sec_acle* sec_acle_t;

/* Turns permission letters into a mask with the letters of set: each letter
 * must be in the set (repeats are allowed). "" gives 0.
 * SEC_E_ARG for a null argument or a letter the set does not have; *mask is
 * then 0. */
int sec_translate_perms(const char* perms, const lv_acl_permission_set_t* set, uint32_t* mask);

/* Makes an entry holding copies of mech and identity. SEC_E_ARG for a null
 * argument or a mechanism or identity that breaks the rules above;
 * SEC_E_NOMEM. On SEC_S_OK *acle is released with sec_release_acle. */
int sec_create_acle(uint32_t type, uint32_t mask, const char* mech, const char* identity, sec_acle_t* acle);

/* Checks length bytes at data and gives an ACL buffer holding a copy of
 * them. SEC_E_ACLDATA when they do not decode, SEC_E_ARG for a null acl or
 * null data with length > 0, SEC_E_NOMEM. On SEC_S_OK acl is released with
 * sec_release_acl; on failure acl is length 0, null. */
int sec_read_acl_from_data(uint32_t length, const void* data, sec_buffer_t acl);

/* Adds the entry to the ACL in acl, or gives an existing entry of the same
 * type, mechanism and identity the entry's mask. acl may be an empty buffer
 * (length 0, null: an empty ACL); it then holds a new ACL. SEC_E_ARG,
 * SEC_E_ACLDATA (acl does not decode; unchanged), SEC_E_NOMEM (unchanged). */
int sec_add_acle_to_acl(sec_acle_t acle, sec_buffer_t acl);

/* Removes the entry of the same type, mechanism and identity (the mask is
 * not compared). SEC_E_NOTFOUND (18) when there is none; other codes as for
 * sec_add_acle_to_acl. */
int sec_del_acle_from_acl(sec_acle_t acle, sec_buffer_t acl);

/* The union of the permission masks of the entries of the ACL bytes whose
 * identity equals one of the count names (ASCII case-insensitively; type and
 * mechanism are not compared). *mask is 0 when none does. SEC_E_ACLDATA
 * when the bytes do not decode (*mask 0), SEC_E_ARG for a null mask, null
 * data with length > 0, or null names with count > 0. */
int sec_acl_mask_for(const void* data, uint32_t length, const char* const* names, uint32_t count,
                     uint32_t* mask);

/* Frees the ACL bytes of acl and sets it to length 0, null. Null is allowed. */
void sec_release_acl(sec_buffer_t acl);
/* Frees an entry. Null is allowed. */
void sec_release_acle(sec_acle_t acle);

/* Text form of ACL bytes, one line per entry in ACL order:
 * "<type>\t<mechanism>\t<identity>\t<permissions>\n", where type is "user"
 * (4), "host" (8) or the decimal code, and permissions are the letters of
 * set for the mask bits in the set's order ("-" for an empty mask), or
 * "0x" and hexadecimal when the mask has a bit the set has no letter for.
 * An empty ACL gives "". On SEC_S_OK *text is a heap string freed with
 * free(); SEC_E_ACLDATA when the bytes do not decode (*text null). */
int sec_acl_to_text(const void* data, uint32_t length, const lv_acl_permission_set_t* set, char** text);

/* Reads the text form back into ACL bytes: lines as above (blank lines and
 * lines starting with '#' are skipped; a last line may lack its newline;
 * fields are separated by blanks or tabs). SEC_E_ACLDATA for a line that
 * does not parse or a repeated entry. On SEC_S_OK acl is released with
 * sec_release_acl. */
int sec_acl_from_text(const char* text, const lv_acl_permission_set_t* set, sec_buffer_t acl);

#ifdef __cplusplus
}
#endif

#endif /* QV_SEC_ACL_H */
