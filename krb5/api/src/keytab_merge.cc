// Decryption of the received keytab with the node's private key, the work
// file, and the merge of its entries into the system's default keytab.
// Thread-safety: one run at a time (keytab_accept.cc serialises).
#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "keytab_internal.h"
#include "krb5_internal.h"
#include "krb5lib.h"
#include "mss.h"
#include "qv_os.h"

namespace vesk_krb5 {
namespace {

constexpr const char* kProgram = "process_krb5_key";
constexpr size_t kDefaultNameLen = 500;

void wipeFree(void* p, size_t n) {
  if (p == nullptr) return;
  volatile unsigned char* v = static_cast<volatile unsigned char*>(p);
  for (size_t i = 0; i < n; ++i) v[i] = 0;
  free(p);
}

// The node's private key as a typed key of the decryption module.
struct PrivateKey {
  sec_key_desc key{};
  ~PrivateKey() { wipeFree(key.value, key.length > 0 ? (size_t)key.length : 0); }
};

int fetchPrivateKey(FILE* log, PrivateKey& out) {
  sec_buffer_desc token{0, nullptr};
  if (sec_get_localhost_token(SEC_TOKEN_PRIVATE, &token) != SEC_S_OK ||
      token.length <= SEC_TOKEN_HEADER_LEN) {
    wipeFree(token.value, token.length > 0 ? (size_t)token.length : 0);
    LogMsg(log, 44, "2657-023 Error reading private key.\n");
    return 1;
  }
  const unsigned char* t = static_cast<const unsigned char*>(token.value);
  uint32_t kind = (uint32_t)t[4] << 24 | (uint32_t)t[5] << 16 | (uint32_t)t[6] << 8 | t[7];
  out.key.type = kind == SEC_KEY_KIND_RSA512    ? MSS_KEY_RSA512
                 : kind == SEC_KEY_KIND_RSA1024 ? MSS_KEY_RSA1024
                                                : 0;
  out.key.version = -1;
  out.key.length = token.length - SEC_TOKEN_HEADER_LEN;
  out.key.value = static_cast<unsigned char*>(malloc((size_t)out.key.length));
  if (out.key.value == nullptr) {
    wipeFree(token.value, (size_t)token.length);
    out.key.length = 0;
    LogMsg(log, 38, "2657-017 Memory allocation did not succeed in %1$s.\n", kProgram);
    return 1;
  }
  memcpy(out.key.value, t + SEC_TOKEN_HEADER_LEN, (size_t)out.key.length);
  wipeFree(token.value, (size_t)token.length);
  return 0;
}

int makeFolders(FILE* log) {
  const char* const dirs[] = {"/var/qv/IW/sec", "/var/qv/IW/sec/krb5", "/var/qv/IW/sec/krb5/vesk",
                              "/var/qv/IW/sec/krb5/vesk/k5keytabs"};
  for (const char* d : dirs) {
    // owner-only and traversable: the folder holds the plaintext keytab
    const std::string dir = rootPath(d);
    if (makeOwnerFolder(dir) != 0) {
      LogMsg(log, 32, "2657-011 Could not create the directory: %1$s \n", dir.c_str());
      return 1;
    }
  }
  return 0;
}

int writeWorkFile(FILE* log, const std::string& path, const sec_buffer_desc& plain) {
  qv_os::Env* os = qv_os::env();
  int fd = -1;
  if (os->open(path, O_RDWR | O_CREAT | O_TRUNC | O_NOFOLLOW, 0600, &fd) != 0) {
    LogMsg(log, 35, "2657-014 Could not open file: %1$s.\n", path.c_str());
    return 1;
  }
  // An older work file may have had a wider mode.
  os->fchmod(fd, 0600);
  const int wrc = qv_os::writeAll(fd, plain.value, plain.length > 0 ? (size_t)plain.length : 0);
  os->close(fd);
  if (wrc != 0) {
    LogMsg(log, 45, "2657-024 Error writing KRB5 keytab file: %1$s.\n", path.c_str());
    return 1;
  }
  return 0;
}

// The sequence and close operations: the exported function, else the one of
// the operations record the MIT key table handle points to.
template <typename F>
F ktOp(F exported, krb5_keytab kt, F MitKtOps::*member) {
  if (exported != nullptr) return exported;
  const MitKt* handle = reinterpret_cast<const MitKt*>(kt);
  if (handle == nullptr || handle->ops == nullptr) return nullptr;
  return handle->ops->*member;
}

bool sameKey(const krb5_keytab_entry& a, const krb5_keytab_entry& b) {
  return a.key.enctype == b.key.enctype && a.key.length == b.key.length &&
         (a.key.length == 0 || memcmp(a.key.contents, b.key.contents, a.key.length) == 0);
}

// The destination already holds this entry (same principal, version,
// encryption type and key): adding it again would duplicate it.
bool alreadyHeld(krb5_context ctx, krb5_keytab dest, krb5_keytab_entry& entry) {
  if (krb5api.kt_get_entry == nullptr) return false;
  krb5_keytab_entry held;
  if (krb5api.kt_get_entry(ctx, dest, entry.principal, entry.vno, entry.key.enctype, &held) != 0)
    return false;
  bool same = held.vno == entry.vno && sameKey(held, entry);
  krb5api.kt_free_entry(ctx, &held);
  return same;
}

// The writable name of the default keytab: unchanged when it is already of
// the writable file type; else "WRFILE" and the name from its first ":" on,
// or "WRFILE:" and the whole name when it has no type.
std::string writableName(const char* name) {
  if (strncmp(name, "WRFILE", 6) == 0) return name;
  const char* colon = strchr(name, ':');
  return colon ? std::string("WRFILE") + colon : std::string("WRFILE:") + name;
}

// Merges every entry of the work file into the default keytab; expected is
// the number of entries the file holds (keytabRecordCount).
int mergeInto(FILE* log, const std::string& workPath, long expected) {
  krb5_context ctx = nullptr;
  krb5_error_code code = krb5api.init_context(&ctx);
  if (code != 0) {
    LogErrorMsg(log, code, "krb5_init_context");
    return 1;
  }
  int rc = 1;
  krb5_keytab dest = nullptr, src = nullptr;
  krb5_kt_cursor cursor = nullptr;
  bool seq = false;
  auto fail = [&](const char* fn, krb5_error_code c) {
    LogErrorMsg(log, c, fn);
    return 1;
  };
  decltype(krb5api.kt_end_seq_get) endSeq = nullptr;
  decltype(krb5api.kt_close) closeOp = nullptr;
  do {
    if (writableops == 0) {
      LogMsg(log, 59,
             "2657-038 Could not establish a writable operations routine for krb5_kt_add function.\n");
      break;
    }
    if (writableops == 2) {
      LogMsg(log, 74,
             "2657-053 Automatic keyfile update is not supported using Heimdal Kerberos Libraries. You can "
             "used the "
             "transferred keytab in %1$s and update the krb5.keytab manually.\n",
             workPath.c_str());
      break;
    }
    code = krb5api.kt_register(ctx, krb5api.ktf_writable_ops);
    if (code != 0 && code != kKtTypeExists) {
      fail("krb5_kt_register", code);
      break;
    }
    char name[kDefaultNameLen];
    code = krb5api.kt_default_name(ctx, name, (int)sizeof name);
    if (code != 0) {
      fail("krb5_kt_default_name", code);
      break;
    }
    if (checkpath(log, name) != 0) break;
    std::string destName = writableName(name);
    if ((code = krb5api.kt_resolve(ctx, destName.c_str(), &dest)) != 0) {
      dest = nullptr;
      fail("krb5_kt_resolve", code);
      break;
    }
    if ((code = krb5api.kt_resolve(ctx, workPath.c_str(), &src)) != 0) {
      src = nullptr;
      fail("krb5_kt_resolve", code);
      break;
    }
    auto startSeq = ktOp(krb5api.kt_start_seq_get, src, &MitKtOps::start_seq_get);
    auto next = ktOp(krb5api.kt_next_entry, src, &MitKtOps::get_next);
    endSeq = ktOp(krb5api.kt_end_seq_get, src, &MitKtOps::end_get);
    closeOp = ktOp(krb5api.kt_close, src, &MitKtOps::close);
    if (startSeq == nullptr || next == nullptr || endSeq == nullptr || closeOp == nullptr) {
      fail(startSeq == nullptr ? "krb5_kt_start_seq_get"
           : next == nullptr   ? "krb5_kt_next_entry"
           : endSeq == nullptr ? "krb5_kt_end_seq_get"
                               : "krb5_kt_close",
           -1);
      break;
    }
    if ((code = startSeq(ctx, src, &cursor)) != 0) {
      fail("krb5_kt_start_seq_get", code);
      break;
    }
    seq = true;
    bool ok = true;
    long read = 0;
    for (;;) {
      krb5_keytab_entry entry;
      code = next(ctx, src, &entry, &cursor);
      if (code == kKtEnd || code == kKtEndAlt) break;
      if (code != 0) {
        ok = !fail("krb5_kt_next_entry", code);
        break;
      }
      ++read;
      if (!alreadyHeld(ctx, dest, entry) && (code = krb5api.kt_add_entry(ctx, dest, &entry)) != 0) {
        krb5api.kt_free_entry(ctx, &entry);
        ok = !fail("krb5_kt_add_entry", code);
        break;
      }
      // read back: an entry the keytab cannot give back (a bad record in
      // front of it, a write that did not land) was not merged
      const bool held = alreadyHeld(ctx, dest, entry);
      krb5api.kt_free_entry(ctx, &entry);
      if (!held) {
        ok = !fail("krb5_kt_get_entry", -1);
        break;
      }
    }
    if (!ok) break;
    if (read != expected) {
      // the library ended early on an entry it could not read
      fail("krb5_kt_next_entry", kKtEnd);
      break;
    }
    seq = false;
    if ((code = endSeq(ctx, src, &cursor)) != 0) {
      fail("krb5_kt_end_seq_get", code);
      break;
    }
    rc = 0;
  } while (false);
  if (seq && endSeq != nullptr) endSeq(ctx, src, &cursor);
  if (closeOp == nullptr) closeOp = krb5api.kt_close;
  if (dest != nullptr && closeOp != nullptr && (code = closeOp(ctx, dest)) != 0)
    rc = fail("krb5_kt_close", code);
  if (src != nullptr && closeOp != nullptr && (code = closeOp(ctx, src)) != 0)
    rc = fail("krb5_kt_close", code);
  if (krb5api.free_context != nullptr) krb5api.free_context(ctx);
  return rc;
}

}  // namespace

int DecKeytab(FILE* log, sec_buffer_t in) {
  PrivateKey key;
  if (fetchPrivateKey(log, key) != 0) return 1;

  sec_buffer_desc plain{0, nullptr};
  int code = mss_rsa_decrypt_message(&key.key, in, &plain);
  if (code != 0) {
    LogMsg(log, 41, "2657-020 Error returned from %1$s return code=%2$d.\n", "mss_rsa_decrypt_message", code);
    unsigned first =
        (in != nullptr && in->length > 0 && in->value) ? *static_cast<unsigned char*>(in->value) : 0;
    LogMsg(log, 69, "2657-048 process_krb5_keytab received length=%1$d firstdata=%2$x\n",
           in != nullptr ? in->length : 0, first);
    return 1;
  }
  // The plaintext is the node's service keys: wiped as soon as it is written.
  struct Wipe {
    sec_buffer_desc& b;
    ~Wipe() { wipeFree(b.value, b.length > 0 ? (size_t)b.length : 0); }
  } wipe{plain};

  const long entries = keytabRecordCount(static_cast<const unsigned char*>(plain.value),
                                         plain.length > 0 ? (size_t)plain.length : 0);
  if (entries < 0) {
    LogMsg(log, 68, "2657-047 Invalid data received by updatekeytab .\n");
    return 1;
  }
  umask(0177);
  if (makeFolders(log) != 0) return 1;
  std::string workPath = rootPath(kKeytabDir) + kWorkFile;
  if (writeWorkFile(log, workPath, plain) != 0) return 1;
  if (secLoadKRB5Lib(log) != 0 || secLoadKRB5AdminLib(log) != 0) return 1;
  if (mergeInto(log, workPath, entries) != 0) return 1;
  // Merged: the plaintext keys are not left on disk.
  qv_os::env()->unlink(workPath);
  return 0;
}

}  // namespace vesk_krb5
