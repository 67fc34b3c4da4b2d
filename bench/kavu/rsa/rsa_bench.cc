// RSA private-key operation (CRT) of kavu beside OpenSSL in the same run:
// RSA-512 and RSA-1024, kavu's portable, SSE2, wide, ADX and automatic paths
// (ADX applies to 16-word primes, i.e. RSA-1024; elsewhere it falls back).
#include <benchmark/benchmark.h>
#include <openssl/evp.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>
#include <time.h>

#include <vector>

#include "bn.h"
#include "kavu.h"

namespace {

// Times the RSA private-key operation on one generated key held by both libraries: the key is made
// by OpenSSL, exported as PKCS#8 and imported into kavu, so both work on the same numbers and the
// same input. The plain benchmarks time one library each, while the ratio ones time both within
// each round and report a counter. The path a kavu run uses is a setting outside the benchmark
// state, so it is chosen before the loop and put back to 0, automatic, afterwards.
struct Fixture {
  EVP_PKEY* ref = nullptr;
  void* ctx = nullptr;
  void* key = nullptr;
  std::vector<uint8_t> in;
  explicit Fixture(int bits) {
    ref = EVP_RSA_gen(static_cast<unsigned>(bits));
    PKCS8_PRIV_KEY_INFO* p8 = EVP_PKEY2PKCS8(ref);
    // Starting as null makes i2d allocate the buffer itself, which is why OPENSSL_free releases it
    // below.
    unsigned char* der = nullptr;
    int len = i2d_PKCS8_PRIV_KEY_INFO(p8, &der);
    PKCS8_PRIV_KEY_INFO_free(p8);
    Kavu_getUnseededSwContext(&ctx);
    Kavu_importKey(&key, ctx, KAVU_IMPORT_PKCS8, der, len);
    OPENSSL_free(der);
    in.assign(static_cast<size_t>(bits / 8), 0x5A);
    // With no padding the input must be as long as the modulus yet smaller in value. The modulus
    // has its top bit set, so a zero first byte guarantees that: for 512 bits, 64 bytes of which
    // the first is 0.
    in[0] = 0;
  }
  ~Fixture() {
    Kavu_dispose(&key);
    Kavu_dispose(&ctx);
    EVP_PKEY_free(ref);
  }
};

// Both keys are made on the first call, whichever size is asked for. Callers fetch the fixture
// before their loop, so key generation stays out of the timing.
Fixture& fixture(int bits) {
  static Fixture f512(512), f1024(1024);
  return bits == 512 ? f512 : f1024;
}

void BM_OpenSsl(benchmark::State& st) {
  Fixture& f = fixture(static_cast<int>(st.range(0)));
  EVP_PKEY_CTX* c = EVP_PKEY_CTX_new(f.ref, nullptr);
  EVP_PKEY_decrypt_init(c);
  EVP_PKEY_CTX_set_rsa_padding(c, RSA_NO_PADDING);
  std::vector<uint8_t> out(f.in.size());
  for (auto _ : st) {
    // Set again each round, because the call reads n as the room in out and overwrites it with the
    // length written.
    size_t n = out.size();
    if (EVP_PKEY_decrypt(c, out.data(), &n, f.in.data(), f.in.size()) != 1) st.SkipWithError("openssl");
    benchmark::DoNotOptimize(out.data());
  }
  EVP_PKEY_CTX_free(c);
}

void kavu(benchmark::State& st, int path) {
  // Checked before the path is set, so a skipped run leaves the setting untouched.
  if ((path == 2 && !bn_haveSse2()) || (path == 3 && !bn_haveWide()) || (path == 4 && !bn_haveAdx())) {
    st.SkipWithError("form not available");
    return;
  }
  Fixture& f = fixture(static_cast<int>(st.range(0)));
  bn_setMontPath(path);
  std::vector<uint8_t> out(f.in.size());
  for (auto _ : st) {
    int32_t rc = Kavu_rsaDecrypt(f.key, 0, 0, f.in.data(), static_cast<int32_t>(f.in.size()), out.data());
    if (rc < 0) st.SkipWithError("kavu");
    benchmark::DoNotOptimize(out.data());
  }
  bn_setMontPath(0);
}

// Thread CPU time, so that preemption on a shared machine is not counted.
double cpuNow() {
  timespec ts{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

// Both libraries alternately in one loop, so that load on a shared machine
// touches both alike; reports kavu's CPU time over OpenSSL's as "ratio".
void ratio(benchmark::State& st, int path) {
  Fixture& f = fixture(static_cast<int>(st.range(0)));
  EVP_PKEY_CTX* c = EVP_PKEY_CTX_new(f.ref, nullptr);
  EVP_PKEY_decrypt_init(c);
  EVP_PKEY_CTX_set_rsa_padding(c, RSA_NO_PADDING);
  std::vector<uint8_t> out(f.in.size());
  bn_setMontPath(path);
  double tRef = 0, tKavu = 0;
  for (auto _ : st) {
    double t0 = cpuNow();
    size_t n = out.size();
    EVP_PKEY_decrypt(c, out.data(), &n, f.in.data(), f.in.size());
    // Ends OpenSSL's share and starts kavu's, so no time falls between the two.
    double t1 = cpuNow();
    Kavu_rsaDecrypt(f.key, 0, 0, f.in.data(), static_cast<int32_t>(f.in.size()), out.data());
    double t2 = cpuNow();
    tRef += t1 - t0;
    tKavu += t2 - t1;
  }
  bn_setMontPath(0);
  EVP_PKEY_CTX_free(c);
  // Above 1 means kavu took longer: 30 ms against 20 ms gives 1.5. If no reference time was
  // measured, 0 is reported instead of dividing by zero.
  st.counters["ratio"] = tRef > 0 ? tKavu / tRef : 0;
}

void BM_RatioPortable(benchmark::State& st) { ratio(st, 1); }
void BM_RatioSse2(benchmark::State& st) { ratio(st, 2); }
void BM_RatioWide(benchmark::State& st) { ratio(st, 3); }
void BM_RatioAdx(benchmark::State& st) { ratio(st, 4); }
void BM_RatioAuto(benchmark::State& st) { ratio(st, 0); }

void BM_KavuPortable(benchmark::State& st) { kavu(st, 1); }
void BM_KavuSse2(benchmark::State& st) { kavu(st, 2); }
void BM_KavuWide(benchmark::State& st) { kavu(st, 3); }
void BM_KavuAdx(benchmark::State& st) { kavu(st, 4); }
void BM_KavuAuto(benchmark::State& st) { kavu(st, 0); }

// Each Arg is the modulus size in bits, read back through st.range(0).
BENCHMARK(BM_OpenSsl)->Arg(512)->Arg(1024)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_KavuPortable)->Arg(512)->Arg(1024)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_KavuSse2)->Arg(512)->Arg(1024)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_KavuWide)->Arg(512)->Arg(1024)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_KavuAdx)->Arg(512)->Arg(1024)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_KavuAuto)->Arg(512)->Arg(1024)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_RatioPortable)->Arg(512)->Arg(1024)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_RatioSse2)->Arg(512)->Arg(1024)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_RatioWide)->Arg(512)->Arg(1024)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_RatioAdx)->Arg(512)->Arg(1024)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_RatioAuto)->Arg(512)->Arg(1024)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
