// Helpers of the message-decryption tests: the thread's error, OpenSSL keys
// and raw RSA, CBC encryption with OpenSSL, message framing.
#ifndef MSS_TEST_UTIL_H
#define MSS_TEST_UTIL_H

#include <openssl/evp.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "mss.h"

using Bytes = std::vector<uint8_t>;

// The calling thread's pending error: identifier, catalogue and message
// number, and the formatted text.
struct SeenError {
  int32_t id = 0;
  std::string cat;
  int32_t msg = 0;
  std::string text;
  std::vector<uint64_t> ints;  // the integer inserts, in order
};
SeenError lastError();

// An RSA key made by OpenSSL with its DER forms.
struct RsaKey {
  std::shared_ptr<EVP_PKEY> pkey;
  Bytes pkcs8, pkcs1, spki;
  int k = 0;
};
RsaKey makeRsa(int bits);

// Raw RSA with OpenSSL, no padding: the public-key operation (m^e) and the
// private-key operation (c^d) of one k-byte block.
Bytes rawPublic(const RsaKey& key, const Bytes& block);
Bytes rawPrivate(const RsaKey& key, const Bytes& block);

// CBC encryption without padding by OpenSSL ("AES-128-CBC", "DES-EDE3-CBC",
// "DES-CBC" ...; single DES through the legacy provider).
Bytes opensslCbc(const char* cipher, const Bytes& key, const Bytes& iv, const Bytes& pt);

Bytes be32(uint32_t v);
Bytes cat(std::initializer_list<Bytes> parts);
Bytes randomBytes(size_t n, uint32_t seed);
std::string hex(const Bytes& b);
Bytes fromHexOrDie(const std::string& h);

// A sec_key_s over bytes the caller keeps alive; no schedule.
sec_key_s keyOver(uint32_t type, Bytes& value);

// Runs one entry point on `in`; out starts as junk so that clearing is seen.
struct Result {
  int rc;
  Bytes out;
  bool outEmpty;  // length 0 and null
};
using EntryPoint = int (*)(sec_key_t, sec_buffer_t, sec_buffer_t);
Result run(EntryPoint fn, sec_key_s* key, const Bytes& in);

#endif  // MSS_TEST_UTIL_H

// Keys made once per test binary (RSA key generation is slow).
const RsaKey& rsa512();
const RsaKey& rsa1024();

// Message for mss_rsa_decrypt_message (first 0x01, with length) or
// mss_rsa_decrypt_message3 (first 0x02, length inside the payload):
// plaintext cut into k-2 byte payloads (the last filled with random bytes),
// each framed 0x00 payload 0xFF and encrypted with OpenSSL's raw RSA — the
// public-key operation when `forPrivate`, else the private-key operation.
// extraBlocks adds blocks of filler after the plaintext.
Bytes rsaMessage(const RsaKey& key, const Bytes& plain, bool forPrivate, bool form3 = false,
                 int extraBlocks = 0);
// One framed block (k bytes, before encryption) with the given payload.
Bytes rsaBlock(const RsaKey& key, const Bytes& payload);
