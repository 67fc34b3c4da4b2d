// OpenSSL reference helpers for the kavu tests (see ossl_ref.h).
#include "ossl_ref.h"

#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/rand.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>

#include <stdexcept>

// Wraps OpenSSL calls as byte-vector helpers and builds small DER structures by hand. The i2d
// serializers let OpenSSL allocate the output and pass it to take, which copies and frees it.
// Encryption and decryption share crypt, which reports failure as an empty vector, while key
// generation and parameter lookup throw. derInt builds on der, and cat joins finished elements
// into the contents of an outer one.
Pkey ref_genRsa(int bits) {
  Pkey k(EVP_RSA_gen(static_cast<unsigned>(bits)));
  if (!k) throw std::runtime_error("EVP_RSA_gen failed");
  return k;
}

// Takes ownership of p, which i2d allocated because its output pointer was null; p is dead after
// the call.
static Bytes take(unsigned char* p, int len) {
  if (len <= 0) return {};
  Bytes out(p, p + len);
  OPENSSL_free(p);
  return out;
}

Bytes ref_pkcs8(EVP_PKEY* k) {
  PKCS8_PRIV_KEY_INFO* p8 = EVP_PKEY2PKCS8(k);
  unsigned char* buf = nullptr;
  int len = i2d_PKCS8_PRIV_KEY_INFO(p8, &buf);
  PKCS8_PRIV_KEY_INFO_free(p8);
  return take(buf, len);
}

Bytes ref_pkcs1(EVP_PKEY* k) {
  unsigned char* buf = nullptr;
  int len = i2d_PrivateKey(k, &buf);
  return take(buf, len);
}

Bytes ref_spki(EVP_PKEY* k) {
  unsigned char* buf = nullptr;
  int len = i2d_PUBKEY(k, &buf);
  return take(buf, len);
}

Bytes ref_param(EVP_PKEY* k, const char* name) {
  BIGNUM* bn = nullptr;
  if (EVP_PKEY_get_bn_param(k, name, &bn) != 1) throw std::runtime_error(name);
  // BN_num_bytes counts no leading zeros, so the result can be shorter than the field the value
  // usually fills.
  Bytes out(static_cast<size_t>(BN_num_bytes(bn)));
  BN_bn2bin(bn, out.data());
  BN_clear_free(bn);
  return out;
}

static Bytes crypt(EVP_PKEY* k, int padding, const Bytes& in, bool enc) {
  EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new(k, nullptr);
  Bytes out;
  size_t outlen = 0;
  bool ok = ctx != nullptr && (enc ? EVP_PKEY_encrypt_init(ctx) : EVP_PKEY_decrypt_init(ctx)) == 1 &&
            EVP_PKEY_CTX_set_rsa_padding(ctx, padding) == 1;
  // With a null output, this call only sets outlen to the size the buffer needs.
  if (ok)
    ok = (enc ? EVP_PKEY_encrypt(ctx, nullptr, &outlen, in.data(), in.size())
              : EVP_PKEY_decrypt(ctx, nullptr, &outlen, in.data(), in.size())) == 1;
  if (ok) {
    out.resize(outlen);
    ok = (enc ? EVP_PKEY_encrypt(ctx, out.data(), &outlen, in.data(), in.size())
              : EVP_PKEY_decrypt(ctx, out.data(), &outlen, in.data(), in.size())) == 1;
    // The second call rewrites outlen with the real length: decrypting a padded 3-byte message
    // under a 512-bit key may reserve 64 bytes but keeps 3.
    out.resize(ok ? outlen : 0);
  }
  EVP_PKEY_CTX_free(ctx);
  return ok ? out : Bytes{};
}

Bytes ref_encrypt(EVP_PKEY* k, int padding, const Bytes& in) { return crypt(k, padding, in, true); }
Bytes ref_decrypt(EVP_PKEY* k, int padding, const Bytes& in) { return crypt(k, padding, in, false); }

Bytes ref_random(size_t n) {
  Bytes b(n);
  if (n > 0) RAND_bytes(b.data(), static_cast<int>(n));
  return b;
}

Bytes der(uint8_t tag, const Bytes& c) {
  Bytes out{tag};
  size_t n = c.size();
  if (n < 0x80) {
    out.push_back(static_cast<uint8_t>(n));
  } else {
    Bytes len;
    // Inserting at the front makes the length big-endian: n = 300 gives 2C, then 01 2C, and the
    // prefix byte becomes 82.
    for (size_t v = n; v > 0; v >>= 8) len.insert(len.begin(), static_cast<uint8_t>(v));
    out.push_back(static_cast<uint8_t>(0x80 | len.size()));
    out.insert(out.end(), len.begin(), len.end());
  }
  out.insert(out.end(), c.begin(), c.end());
  return out;
}

Bytes derInt(const Bytes& m) {
  Bytes c = m;
  // Without the 00, a set top bit would read as negative: magnitude 80 is written 02 02 00 80.
  if (c.empty() || (c[0] & 0x80)) c.insert(c.begin(), 0x00);
  return der(0x02, c);
}

Bytes cat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

Bytes hex(const std::string& h) {
  Bytes out;
  // Holds the pending high digit, or -1 between pairs. Other characters are skipped without
  // resetting it, so "4 d" still gives 4D.
  int hi = -1;
  for (char c : h) {
    int v = (c >= '0' && c <= '9')   ? c - '0'
            : (c >= 'a' && c <= 'f') ? c - 'a' + 10
            : (c >= 'A' && c <= 'F') ? c - 'A' + 10
                                     : -1;
    if (v < 0) continue;
    if (hi < 0) {
      hi = v;
    } else {
      out.push_back(static_cast<uint8_t>(hi * 16 + v));
      hi = -1;
    }
  }
  return out;
}
