// Test helpers: RSA keys made by OpenSSL (the independent reference), their
// DER forms and reference operations, plus a tiny DER writer for hand-made
// material. Test-only; the code under test never calls OpenSSL.
#ifndef KAVU_TEST_OSSL_REF_H
#define KAVU_TEST_OSSL_REF_H

#include <openssl/evp.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

using Bytes = std::vector<uint8_t>;

struct PkeyFree {
  void operator()(EVP_PKEY* p) const { EVP_PKEY_free(p); }
};
using Pkey = std::unique_ptr<EVP_PKEY, PkeyFree>;

// A fresh RSA key of `bits` with public exponent 65537.
Pkey ref_genRsa(int bits);

Bytes ref_pkcs8(EVP_PKEY* k);  // PrivateKeyInfo DER
Bytes ref_pkcs1(EVP_PKEY* k);  // RSAPrivateKey DER
Bytes ref_spki(EVP_PKEY* k);   // SubjectPublicKeyInfo DER

// Big-endian magnitude of an RSA parameter ("n", "e", "d", "rsa-factor1",
// "rsa-factor2", "rsa-exponent1", "rsa-exponent2", "rsa-coefficient1").
Bytes ref_param(EVP_PKEY* k, const char* name);

// OpenSSL's public-key encryption / private-key decryption with padding
// RSA_NO_PADDING, RSA_PKCS1_PADDING or RSA_PKCS1_OAEP_PADDING. Empty on failure.
Bytes ref_encrypt(EVP_PKEY* k, int padding, const Bytes& in);
Bytes ref_decrypt(EVP_PKEY* k, int padding, const Bytes& in);

Bytes ref_random(size_t n);

// DER writer: tag + length + contents; INTEGER of a big-endian magnitude
// (a 00 is prefixed when the top bit is set; empty magnitude encodes 0).
Bytes der(uint8_t tag, const Bytes& contents);
Bytes derInt(const Bytes& magnitude);
Bytes cat(std::initializer_list<Bytes> parts);
Bytes hex(const std::string& h);

#endif  // KAVU_TEST_OSSL_REF_H
