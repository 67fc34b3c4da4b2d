// CBC decryption of 4 KiB: AES-128 (portable and AES-NI paths) and
// three-key triple DES, each beside OpenSSL's EVP on the same machine and run.
#include <benchmark/benchmark.h>
#include <openssl/evp.h>

#include <cstring>
#include <vector>

#include "kavu_obj.h"
#include "kavu_sym.h"

namespace {

constexpr int kLen = 4096;

std::vector<uint8_t> pattern(size_t n, uint8_t seed) {
  std::vector<uint8_t> v(n);
  for (size_t i = 0; i < n; ++i) v[i] = uint8_t(seed + i * 131);
  return v;
}

void BM_Kavu_AES128_CBC_Decrypt(benchmark::State& st, int32_t impl) {
  if (impl == KAVU_AES_NI && !Kavu_aesHaveNI()) {
    st.SkipWithError("no AES instructions");
    return;
  }
  const auto key = pattern(16, 1), in = pattern(kLen, 2);
  std::vector<uint8_t> out(kLen);
  void* k = nullptr;
  Kavu_aesKey(&k, nullptr, 0, key.data(), 16, 16);
  uint8_t iv[16] = {};
  for (auto _ : st) {
    benchmark::DoNotOptimize(Kavu_aesWith(impl, k, KAVU_DECRYPT, iv, in.data(), out.data(), kLen));
    benchmark::ClobberMemory();
  }
  st.SetBytesProcessed(int64_t(st.iterations()) * kLen);
  Kavu_dispose(&k);
}
BENCHMARK_CAPTURE(BM_Kavu_AES128_CBC_Decrypt, portable, KAVU_AES_PORTABLE);
BENCHMARK_CAPTURE(BM_Kavu_AES128_CBC_Decrypt, aesni, KAVU_AES_NI);

void BM_Kavu_TDES_CBC_Decrypt(benchmark::State& st) {
  const auto key = pattern(24, 3), in = pattern(kLen, 4);
  std::vector<uint8_t> out(kLen);
  void* k = nullptr;
  Kavu_desKey(&k, nullptr, 0, key.data(), 24);
  uint8_t iv[8] = {};
  for (auto _ : st) {
    benchmark::DoNotOptimize(Kavu_des(k, KAVU_DECRYPT, iv, in.data(), out.data(), kLen));
    benchmark::ClobberMemory();
  }
  st.SetBytesProcessed(int64_t(st.iterations()) * kLen);
  Kavu_dispose(&k);
}
BENCHMARK(BM_Kavu_TDES_CBC_Decrypt);

// The reference: one EVP context set up once, as a caller decrypting many
// messages with one key would use it; each iteration re-sets only the iv.
void BM_OpenSSL_CBC_Decrypt(benchmark::State& st, const EVP_CIPHER* c, int keylen) {
  const auto key = pattern(size_t(keylen), 5), in = pattern(kLen, 6);
  std::vector<uint8_t> out(kLen + 32);
  uint8_t iv[16] = {};
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  EVP_DecryptInit_ex(ctx, c, nullptr, key.data(), iv);
  EVP_CIPHER_CTX_set_padding(ctx, 0);
  for (auto _ : st) {
    int n = 0;
    EVP_DecryptInit_ex(ctx, nullptr, nullptr, nullptr, iv);
    benchmark::DoNotOptimize(EVP_DecryptUpdate(ctx, out.data(), &n, in.data(), kLen));
    benchmark::ClobberMemory();
  }
  st.SetBytesProcessed(int64_t(st.iterations()) * kLen);
  EVP_CIPHER_CTX_free(ctx);
}
BENCHMARK_CAPTURE(BM_OpenSSL_CBC_Decrypt, aes128, EVP_aes_128_cbc(), 16);
BENCHMARK_CAPTURE(BM_OpenSSL_CBC_Decrypt, tdes, EVP_des_ede3_cbc(), 24);

}  // namespace

BENCHMARK_MAIN();
