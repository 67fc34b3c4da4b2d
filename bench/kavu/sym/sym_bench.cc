// CBC decryption of 4 KiB: AES-128 (portable, AES-NI, VAES and automatic
// paths) and
// three-key triple DES, each beside OpenSSL's EVP doing the same work (same
// key, same ciphertext, the iv set again on every round) in the same run.
// The cases run interleaved in random order over several repetitions, and
// the closing lines give each kavu/OpenSSL ratio of the median times (CPU
// time, and wall time, which a busy machine inflates).
#include <benchmark/benchmark.h>
#include <openssl/evp.h>

#include <cstdio>
#include <cstring>
#include <map>
#include <string>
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

// The inputs both sides decrypt.
const std::vector<uint8_t>& aesKey() {
  static const auto k = pattern(16, 1);
  return k;
}
const std::vector<uint8_t>& tdesKey() {
  static const auto k = pattern(24, 3);
  return k;
}
const std::vector<uint8_t>& ciphertext() {
  static const auto c = pattern(kLen, 2);
  return c;
}
const uint8_t kIv[16] = {9, 8, 7, 6, 5, 4, 3, 2, 1, 0, 1, 2, 3, 4, 5, 6};

void BM_Kavu_AES128_CBC_Decrypt(benchmark::State& st, int32_t impl) {
  if ((impl == KAVU_AES_NI && !Kavu_aesHaveNI()) || (impl == KAVU_AES_VAES && !Kavu_aesHaveVaes())) {
    st.SkipWithError("no such instructions");
    return;
  }
  std::vector<uint8_t> out(kLen);
  void* k = nullptr;
  Kavu_aesKey(&k, nullptr, 0, aesKey().data(), 16, 16);
  uint8_t iv[16];
  for (auto _ : st) {
    std::memcpy(iv, kIv, sizeof iv);  // each round starts a new chain, as on the OpenSSL side
    benchmark::DoNotOptimize(Kavu_aesWith(impl, k, KAVU_DECRYPT, iv, ciphertext().data(), out.data(), kLen));
    benchmark::ClobberMemory();
  }
  st.SetBytesProcessed(int64_t(st.iterations()) * kLen);
  Kavu_dispose(&k);
}
BENCHMARK_CAPTURE(BM_Kavu_AES128_CBC_Decrypt, portable, KAVU_AES_PORTABLE);
BENCHMARK_CAPTURE(BM_Kavu_AES128_CBC_Decrypt, aesni, KAVU_AES_NI);
BENCHMARK_CAPTURE(BM_Kavu_AES128_CBC_Decrypt, vaes, KAVU_AES_VAES);
BENCHMARK_CAPTURE(BM_Kavu_AES128_CBC_Decrypt, auto, KAVU_AES_AUTO);

void BM_Kavu_TDES_CBC_Decrypt(benchmark::State& st) {
  std::vector<uint8_t> out(kLen);
  void* k = nullptr;
  Kavu_desKey(&k, nullptr, 0, tdesKey().data(), 24);
  uint8_t iv[8];
  for (auto _ : st) {
    std::memcpy(iv, kIv, sizeof iv);
    benchmark::DoNotOptimize(Kavu_des(k, KAVU_DECRYPT, iv, ciphertext().data(), out.data(), kLen));
    benchmark::ClobberMemory();
  }
  st.SetBytesProcessed(int64_t(st.iterations()) * kLen);
  Kavu_dispose(&k);
}
BENCHMARK(BM_Kavu_TDES_CBC_Decrypt);

// The reference: one EVP context set up once, as a caller decrypting many
// messages with one key would use it; each round sets the iv again.
void BM_OpenSSL_CBC_Decrypt(benchmark::State& st, const EVP_CIPHER* c, int keylen) {
  const std::vector<uint8_t>& key = keylen == 16 ? aesKey() : tdesKey();
  std::vector<uint8_t> out(kLen + 32);
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  EVP_DecryptInit_ex(ctx, c, nullptr, key.data(), kIv);
  EVP_CIPHER_CTX_set_padding(ctx, 0);
  for (auto _ : st) {
    int n = 0;
    EVP_DecryptInit_ex(ctx, nullptr, nullptr, nullptr, kIv);
    benchmark::DoNotOptimize(EVP_DecryptUpdate(ctx, out.data(), &n, ciphertext().data(), kLen));
    benchmark::ClobberMemory();
  }
  st.SetBytesProcessed(int64_t(st.iterations()) * kLen);
  EVP_CIPHER_CTX_free(ctx);
}
BENCHMARK_CAPTURE(BM_OpenSSL_CBC_Decrypt, aes128, EVP_aes_128_cbc(), 16);
BENCHMARK_CAPTURE(BM_OpenSSL_CBC_Decrypt, tdes, EVP_des_ede3_cbc(), 24);

// Console output plus, at the end, kavu's median time over OpenSSL's for
// each pair that did the same work.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& r : runs)
      if (r.run_type == Run::RT_Aggregate && r.aggregate_name == "median")
        _median[r.run_name.str()] = {r.GetAdjustedCPUTime(), r.GetAdjustedRealTime()};
    ConsoleReporter::ReportRuns(runs);
  }
  void Finalize() override {
    ConsoleReporter::Finalize();
    const char* pairs[][3] = {
        {"AES-128-CBC decrypt, portable", "BM_Kavu_AES128_CBC_Decrypt/portable",
         "BM_OpenSSL_CBC_Decrypt/aes128"},
        {"AES-128-CBC decrypt, AES-NI", "BM_Kavu_AES128_CBC_Decrypt/aesni", "BM_OpenSSL_CBC_Decrypt/aes128"},
        {"AES-128-CBC decrypt, VAES", "BM_Kavu_AES128_CBC_Decrypt/vaes", "BM_OpenSSL_CBC_Decrypt/aes128"},
        {"AES-128-CBC decrypt, automatic", "BM_Kavu_AES128_CBC_Decrypt/auto",
         "BM_OpenSSL_CBC_Decrypt/aes128"},
        {"3DES-CBC decrypt", "BM_Kavu_TDES_CBC_Decrypt", "BM_OpenSSL_CBC_Decrypt/tdes"},
    };
    for (const auto& p : pairs) {
      auto a = _median.find(p[1]), b = _median.find(p[2]);
      if (a == _median.end() || b == _median.end() || b->second.cpu <= 0 || b->second.real <= 0) continue;
      std::printf("ratio kavu/OpenSSL %-30s CPU %.2fx  real %.2fx\n", p[0], a->second.cpu / b->second.cpu,
                  a->second.real / b->second.real);
    }
  }

 private:
  struct Times {
    double cpu, real;
  };
  std::map<std::string, Times> _median;
};

}  // namespace

// Defaults that make the comparison fair: the cases interleaved in random
// order, 12 repetitions, medians reported. Arguments given override them.
int main(int argc, char** argv) {
  std::vector<char*> args(argv, argv + argc);
  std::string interleave = "--benchmark_enable_random_interleaving=true";
  std::string reps = "--benchmark_repetitions=12";
  std::string aggregates = "--benchmark_report_aggregates_only=true";
  args.insert(args.begin() + 1, {interleave.data(), reps.data(), aggregates.data()});
  int n = static_cast<int>(args.size());
  benchmark::Initialize(&n, args.data());
  if (benchmark::ReportUnrecognizedArguments(n, args.data())) return 1;
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  return 0;
}
