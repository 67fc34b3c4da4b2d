// Private parts of the keytab module: paths under QV_ROOT and the function
// pointers filled by the loader.
// Thread-safety: as krb5lib.h.
#ifndef VESK_KRB5_INTERNAL_H
#define VESK_KRB5_INTERNAL_H

#include <krb5.h>

#include <string>

// The library's operations record of a key table type (opaque here).
struct _krb5_kt_ops;

namespace vesk_krb5 {

// path (absolute) under $QV_ROOT.
std::string rootPath(const char* path);
// Makes the folder dir (its parent exists) owner-only (0700) unless
// something is there already: 0, or the errno of the failed step.
int makeOwnerFolder(const std::string& dir);

// The Kerberos functions the keytab merge calls; null when not found.
struct Krb5Api {
  krb5_error_code (*init_context)(krb5_context*);
  void (*free_context)(krb5_context);
  krb5_error_code (*kt_register)(krb5_context, const struct _krb5_kt_ops*);
  krb5_error_code (*kt_default_name)(krb5_context, char*, int);
  krb5_error_code (*kt_resolve)(krb5_context, const char*, krb5_keytab*);
  krb5_error_code (*kt_start_seq_get)(krb5_context, krb5_keytab, krb5_kt_cursor*);
  krb5_error_code (*kt_next_entry)(krb5_context, krb5_keytab, krb5_keytab_entry*, krb5_kt_cursor*);
  krb5_error_code (*kt_get_entry)(krb5_context, krb5_keytab, krb5_const_principal, krb5_kvno, krb5_enctype,
                                  krb5_keytab_entry*);
  krb5_error_code (*kt_end_seq_get)(krb5_context, krb5_keytab, krb5_kt_cursor*);
  krb5_error_code (*kt_close)(krb5_context, krb5_keytab);
  krb5_error_code (*kt_add_entry)(krb5_context, krb5_keytab, krb5_keytab_entry*);
  krb5_error_code (*kt_free_entry)(krb5_context, krb5_keytab_entry*);
  const struct _krb5_kt_ops* ktf_writable_ops;
};
extern Krb5Api krb5api;

// The key table handle and operations record of MIT Kerberos 5, as its
// library lays them out in memory; used only when the library does not
// export a sequence or close function.
struct MitKtOps {
  krb5_magic magic;
  char* prefix;
  void* resolve;
  void* get_name;
  krb5_error_code (*close)(krb5_context, krb5_keytab);
  void* get;
  krb5_error_code (*start_seq_get)(krb5_context, krb5_keytab, krb5_kt_cursor*);
  krb5_error_code (*get_next)(krb5_context, krb5_keytab, krb5_keytab_entry*, krb5_kt_cursor*);
  krb5_error_code (*end_get)(krb5_context, krb5_keytab, krb5_kt_cursor*);
};
struct MitKt {
  krb5_magic magic;
  const MitKtOps* ops;
  void* data;
};

// Kerberos codes the merge relies on.
constexpr krb5_error_code kKtTypeExists = -1765328192;
constexpr krb5_error_code kKtEnd = -1765328202;
constexpr krb5_error_code kKtEndAlt = -1765328242;

}  // namespace vesk_krb5

#endif  // VESK_KRB5_INTERNAL_H
