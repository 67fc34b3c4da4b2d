// dlopen of the Kerberos 5 and administration client libraries and dlsym of
// the functions the keytab merge needs; detection of MIT and Heimdal.
// Thread-safety: used by one keytab action at a time.
#include <dlfcn.h>
#include <errno.h>

#include "krb5_internal.h"
#include "krb5lib.h"

int writableops;
int policy;

namespace vesk_krb5 {
Krb5Api krb5api;
}

namespace {

void* krb5Handle;
void* admHandle;

struct Symbol {
  const char* name;
  bool required;
  void** into;  // null: looked up only so that a library lacking it is refused
};

template <typename F>
void** slot(F& fn) {
  return reinterpret_cast<void**>(&fn);
}

bool lookUp(FILE* log, void* handle, const char* library, const Symbol* symbols, size_t n) {
  for (size_t i = 0; i < n; ++i) {
    void* addr = dlsym(handle, symbols[i].name);
    if (symbols[i].into != nullptr) *symbols[i].into = addr;
    if (addr == nullptr && symbols[i].required) {
      LogMsg(log, 31, "2657-010 Could not establish address for %1$s in %2$s.\n", symbols[i].name, library);
      return false;
    }
  }
  return true;
}

void* openLibrary(FILE* log, const char* path) {
  void* h = dlopen(path, RTLD_NOW);
  if (h == nullptr) LogMsg(log, 30, "2657-009 Error on dlopen of library: %1$s errno=%2$d \n", path, errno);
  return h;
}

}  // namespace

int secLoadKRB5Lib(FILE* log) {
  using vesk_krb5::krb5api;
  if (find_linux_libkrb5(log) != 0) return 1;
  krb5Handle = openLibrary(log, krb5libname);
  if (krb5Handle == nullptr) return 1;
  krb5api = vesk_krb5::Krb5Api{};
  const Symbol symbols[] = {
      {"krb5_init_context", true, slot(krb5api.init_context)},
      {"krb5_kt_resolve", true, slot(krb5api.kt_resolve)},
      {"krb5_kt_start_seq_get", false, slot(krb5api.kt_start_seq_get)},
      {"krb5_kt_next_entry", false, slot(krb5api.kt_next_entry)},
      {"krb5_kt_get_entry", false, slot(krb5api.kt_get_entry)},
      {"krb5_kt_end_seq_get", false, slot(krb5api.kt_end_seq_get)},
      {"krb5_kt_close", false, slot(krb5api.kt_close)},
      {"krb5_get_default_realm", true, nullptr},
      {"krb5_parse_name", true, nullptr},
      {"krb5_sname_to_principal", true, nullptr},
      {"krb5_build_principal_ext", true, nullptr},
      {"krb5_cc_resolve", true, nullptr},
      {"krb5_cc_close", false, nullptr},
      {"krb5_cc_destroy", false, nullptr},
      {"krb5_cc_store_cred", false, nullptr},
      {"krb5_free_cred_contents", true, nullptr},
      {"krb5_cc_default_name", true, nullptr},
      {"krb5_cc_initialize", false, nullptr},
      {"krb5_get_init_creds_keytab", false, nullptr},
      {"krb5_get_init_creds_opt_init", false, nullptr},
      {"krb5_get_init_creds_opt_set_default_flags", false, nullptr},
      {"krb5_get_in_tkt_with_keytab", true, nullptr},
      {"krb5_free_principal", true, nullptr},
      {"krb5_free_context", true, slot(krb5api.free_context)},
      {"krb5_cc_default", true, nullptr},
      {"krb5_kt_read_service_key", true, nullptr},
      {"krb5_kt_default", true, nullptr},
      {"krb5_kt_default_name", true, slot(krb5api.kt_default_name)},
      {"krb5_kt_register", true, slot(krb5api.kt_register)},
      {"krb5_kt_add_entry", true, slot(krb5api.kt_add_entry)},
      {"krb5_kt_free_entry", true, slot(krb5api.kt_free_entry)},
      {"krb5_free_keyblock_contents", true, nullptr},
  };
  if (!lookUp(log, krb5Handle, krb5libname, symbols, sizeof symbols / sizeof symbols[0])) return 1;
  krb5api.ktf_writable_ops =
      static_cast<const struct _krb5_kt_ops*>(dlsym(krb5Handle, "krb5_ktf_writable_ops"));
  if (krb5api.ktf_writable_ops != nullptr) writableops = 1;
  return 0;
}

int secLoadKRB5AdminLib(FILE* log) {
  admHandle = openLibrary(log, krb5admlibname);
  if (admHandle == nullptr) return 1;
  const Symbol first[] = {
      {"kadm5_create_principal", true, nullptr},
      {"kadm5_modify_principal", true, nullptr},
      {"kadm5_get_principal", true, nullptr},
      {"kadm5_init_with_password", true, nullptr},
  };
  if (!lookUp(log, admHandle, krb5admlibname, first, sizeof first / sizeof first[0])) return 1;
  // Heimdal: its administration library may carry hdb_kt_ops; Debian's does
  // not (it lives in libhdb), so Heimdal's own writable keytab operations in
  // its Kerberos 5 library count too. A Heimdal library must never be given
  // MIT's entry layout.
  if (dlsym(admHandle, "hdb_kt_ops") != nullptr ||
      (krb5Handle != nullptr && dlsym(krb5Handle, "krb5_wrfkt_ops") != nullptr))
    writableops = 2;
  policy = (dlsym(admHandle, "kadm5_get_policy") != nullptr &&
            dlsym(admHandle, "kadm5_free_policy_ent") != nullptr)
               ? 1
               : 0;
  const Symbol last[] = {
      {"kadm5_free_principal_ent", true, nullptr},
      {"kadm5_randkey_principal", true, nullptr},
  };
  return lookUp(log, admHandle, krb5admlibname, last, sizeof last / sizeof last[0]) ? 0 : 1;
}
