// Helpers of the message-decryption tests.
#include "mss_test_util.h"

#include <gtest/gtest.h>
#include <openssl/provider.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>

#include <cstdlib>
#include <random>

#include "cu.h"

// Makes keys, ciphertexts and framed messages with OpenSSL, and gives the tests one way to call an
// entry point and read its error. RSA payloads pass through rsaBlock and rawOp inside rsaMessage,
// symmetric plaintext through opensslCbc; run then makes the call and takes over the output. The
// providers must be loaded before a key or cipher is requested, which holds while that happens
// inside tests. A failed helper is reported by EXPECT and does not stop the test.
SeenError lastError() {
  SeenError s;
  cu_error_t* e = nullptr;
  // No pending error gives the default SeenError, with id 0 and empty text.
  if (cu_get_error(&e) != 0 || e == nullptr) return s;
  s.id = e->cu_error_id;
  s.cat = e->cu_msg_cat ? e->cu_msg_cat : "";
  s.msg = e->cu_msg_num;
  for (uint32_t i = 0; i < e->cu_arg_cnt; ++i) {
    const cu_error_arg_t& a = e->cu_args[i];
    if (a.cu_arg_type == CU_ARG_UINT32) s.ints.push_back(a.cu_arg_value.cu_arg_uint32);
    // The step through uint32_t prevents sign extension: -4 is stored as 4294967292. Inserts of
    // other types are skipped.
    if (a.cu_arg_type == CU_ARG_INT32) s.ints.push_back(uint64_t(uint32_t(a.cu_arg_value.cu_arg_int32)));
  }
  char* m = nullptr;
  if (cu_get_errmsg(e, &m) == 0 && m != nullptr) {
    s.text = m;
    cu_rel_errmsg(m);
  }
  cu_rel_error(e);
  return s;
}

namespace {

// Single DES lives in OpenSSL's legacy provider: loaded for the whole run
// and unloaded at its end, so that leak checks see nothing left.
class Providers : public ::testing::Environment {
 public:
  void SetUp() override {
    _legacy = OSSL_PROVIDER_load(nullptr, "legacy");
    // Loading a provider explicitly turns off OpenSSL's automatic fallback to the default one, so
    // AES and RSA need this second load.
    _default = OSSL_PROVIDER_load(nullptr, "default");
  }
  void TearDown() override {
    if (_legacy) OSSL_PROVIDER_unload(_legacy);
    if (_default) OSSL_PROVIDER_unload(_default);
  }

 private:
  OSSL_PROVIDER* _legacy = nullptr;
  OSSL_PROVIDER* _default = nullptr;
};

// Kept for its initializer, which registers the environment before the tests run; GoogleTest then
// owns and deletes the object.
[[maybe_unused]] ::testing::Environment* const g_providers =
    ::testing::AddGlobalTestEnvironment(new Providers);

// Given a null p, an i2d function allocates the buffer and returns its length. An error gives n <=
// 0 and an empty result.
template <typename T, typename F>
Bytes der(T* obj, F i2d) {
  unsigned char* p = nullptr;
  int n = i2d(obj, &p);
  EXPECT_GT(n, 0);
  Bytes out(p, p + (n > 0 ? n : 0));
  OPENSSL_free(p);
  return out;
}

// Without padding, OpenSSL needs exactly k bytes whose value is below the modulus; a leading 0x00
// ensures the latter.
Bytes rawOp(const RsaKey& key, const Bytes& block, bool pub) {
  std::unique_ptr<EVP_PKEY_CTX, decltype(&EVP_PKEY_CTX_free)> ctx(EVP_PKEY_CTX_new(key.pkey.get(), nullptr),
                                                                  EVP_PKEY_CTX_free);
  Bytes out(size_t(key.k));
  size_t n = out.size();
  bool ok = ctx && (pub ? EVP_PKEY_encrypt_init(ctx.get()) : EVP_PKEY_decrypt_init(ctx.get())) == 1 &&
            EVP_PKEY_CTX_set_rsa_padding(ctx.get(), RSA_NO_PADDING) == 1 &&
            (pub ? EVP_PKEY_encrypt(ctx.get(), out.data(), &n, block.data(), block.size())
                 : EVP_PKEY_decrypt(ctx.get(), out.data(), &n, block.data(), block.size())) == 1;
  EXPECT_TRUE(ok);
  // OpenSSL's raw decryption may drop leading zeros; restore k bytes.
  out.resize(n);
  if (n < size_t(key.k)) out.insert(out.begin(), size_t(key.k) - n, 0);
  return out;
}

}  // namespace

RsaKey makeRsa(int bits) {
  RsaKey k;
  k.pkey.reset(EVP_RSA_gen(unsigned(bits)), EVP_PKEY_free);
  EXPECT_TRUE(k.pkey);
  PKCS8_PRIV_KEY_INFO* p8 = EVP_PKEY2PKCS8(k.pkey.get());
  k.pkcs8 = der(p8, i2d_PKCS8_PRIV_KEY_INFO);
  PKCS8_PRIV_KEY_INFO_free(p8);
  k.pkcs1 = der(k.pkey.get(), i2d_PrivateKey);  // RSAPrivateKey for an RSA key
  k.spki = der(k.pkey.get(), i2d_PUBKEY);
  k.k = EVP_PKEY_get_size(k.pkey.get());
  return k;
}

Bytes rawPublic(const RsaKey& key, const Bytes& block) { return rawOp(key, block, true); }
Bytes rawPrivate(const RsaKey& key, const Bytes& block) { return rawOp(key, block, false); }

// With padding off, pt must be whole blocks or the final step fails. Key and iv sizes are not
// checked, so they must fit the cipher.
Bytes opensslCbc(const char* cipher, const Bytes& key, const Bytes& iv, const Bytes& pt) {
  EVP_CIPHER* c = EVP_CIPHER_fetch(nullptr, cipher, nullptr);
  EXPECT_NE(c, nullptr) << cipher;
  Bytes out(pt.size() + 32);
  int n1 = 0, n2 = 0;
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  bool ok = c && ctx && EVP_EncryptInit_ex(ctx, c, nullptr, key.data(), iv.data()) == 1 &&
            EVP_CIPHER_CTX_set_padding(ctx, 0) == 1 &&
            EVP_EncryptUpdate(ctx, out.data(), &n1, pt.data(), int(pt.size())) == 1 &&
            EVP_EncryptFinal_ex(ctx, out.data() + n1, &n2) == 1;
  EXPECT_TRUE(ok);
  EVP_CIPHER_CTX_free(ctx);
  EVP_CIPHER_free(c);
  out.resize(size_t(n1 + n2));
  return out;
}

Bytes be32(uint32_t v) { return {uint8_t(v >> 24), uint8_t(v >> 16), uint8_t(v >> 8), uint8_t(v)}; }

Bytes cat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

// A seed gives the same bytes on every run, and a shorter result is a prefix of a longer one.
Bytes randomBytes(size_t n, uint32_t seed) {
  std::mt19937 g(seed);
  Bytes b(n);
  for (auto& x : b) x = uint8_t(g());
  return b;
}

std::string hex(const Bytes& b) {
  static const char* d = "0123456789abcdef";
  std::string s;
  for (uint8_t x : b) {
    s += d[x >> 4];
    s += d[x & 15];
  }
  return s;
}

Bytes fromHexOrDie(const std::string& h) {
  Bytes b;
  for (size_t i = 0; i + 1 < h.size(); i += 2) b.push_back(uint8_t(std::stoul(h.substr(i, 2), nullptr, 16)));
  return b;
}

// Length and pointer are taken once, so resizing value afterwards leaves the key stale.
sec_key_s keyOver(uint32_t type, Bytes& value) {
  sec_key_s k{};
  k.type = type;
  k.version = -1;
  k.length = int32_t(value.size());
  k.value = value.data();
  k.schedule = nullptr;
  return k;
}

Result run(EntryPoint fn, sec_key_s* key, const Bytes& in) {
  Bytes copy = in;
  sec_buffer_s bin{int32_t(copy.size()), copy.data()};
  static uint8_t junk;
  // An entry point that fails without clearing its output leaves these values, and outEmpty
  // becomes false.
  sec_buffer_s bout{12345, &junk};
  Result r;
  r.rc = fn(key, &bin, &bout);
  r.outEmpty = bout.length == 0 && bout.value == nullptr;
  // On success the block is the caller's to free, even when its length is 0.
  if (r.rc == 0 && bout.value != nullptr) {
    const auto* p = static_cast<const uint8_t*>(bout.value);
    r.out.assign(p, p + bout.length);
    std::free(bout.value);
  }
  EXPECT_EQ(copy, in) << "input changed";
  return r;
}

const RsaKey& rsa512() {
  static const RsaKey k = makeRsa(512);
  return k;
}

const RsaKey& rsa1024() {
  static const RsaKey k = makeRsa(1024);
  return k;
}

Bytes rsaBlock(const RsaKey& key, const Bytes& payload) {
  // The vector starts zeroed, so a short payload is followed by zeros. A payload may hold at most
  // k - 2 bytes, or it would overwrite the closing 0xFF.
  Bytes b(size_t(key.k));
  b[0] = 0x00;
  b[size_t(key.k) - 1] = 0xFF;
  std::copy(payload.begin(), payload.end(), b.begin() + 1);
  return b;
}

Bytes rsaMessage(const RsaKey& key, const Bytes& plain, bool forPrivate, bool form3, int extraBlocks) {
  const size_t per = size_t(key.k) - 2;
  Bytes stream = form3 ? cat({be32(uint32_t(plain.size())), plain}) : plain;
  // With k = 128, form 3 and 200 bytes, the stream is 204 bytes: two blocks, 48 bytes of filler
  // and a message of 1 + 256 bytes.
  size_t nblocks = (stream.size() + per - 1) / per + size_t(extraBlocks);
  // Reached by an empty form 1 message without extra blocks, which would otherwise be a bare
  // header and be refused.
  if (nblocks == 0) nblocks = 1;
  const Bytes filler = randomBytes(nblocks * per - stream.size(), uint32_t(plain.size()) * 7 + 1);
  stream.insert(stream.end(), filler.begin(), filler.end());
  Bytes msg = form3 ? Bytes{0x02} : cat({Bytes{0x01}, be32(uint32_t(plain.size()))});
  for (size_t i = 0; i < nblocks; ++i) {
    Bytes payload(stream.begin() + long(i * per), stream.begin() + long((i + 1) * per));
    Bytes block = rsaBlock(key, payload);
    Bytes enc = forPrivate ? rawPublic(key, block) : rawPrivate(key, block);
    msg.insert(msg.end(), enc.begin(), enc.end());
  }
  return msg;
}
