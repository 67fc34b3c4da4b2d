// Costs of the common utilities beside their floors: signing a request's
// elements beside a bare HMAC-SHA256 of the same bytes; the routing probe
// beside a bare connect/getsockname; a command through CmdExec beside popen.
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

#include "CmdExec.h"
#include "HostNameUtils.h"
#include "SDSigning.h"

namespace {

// Sets three library calls against the least work that gives the same answer, so the gap between
// the two figures of a pair is what the wrapper adds. The pairs share their input, so a change to
// one side has to be made on the other. The library benchmarks free their result inside the timed
// loop, which counts that cost too, while the floors keep theirs on the stack.
qv_sd_element_t str(const char* s) {
  qv_sd_element_t e{};
  e.data_type = QV_CHAR_PTR;
  // Only the pointer is stored, so the string must outlive the element; the literals passed here
  // do.
  e.value.ptr_char = const_cast<char*>(s);
  return e;
}

void BM_SignSD(benchmark::State& st) {
  qv_sd_element_t els[4] = {str("005"), str("9117-MMA*ABCDEFG"), str("node1.example.com"), {}};
  els[3].data_type = QV_UINT64;
  els[3].value.val_uint64 = 0x00000000000000a1ull;
  char keyBytes[] = "0123456789abcdef0123456789abcdef";
  sec_buffer_s key{32, keyBytes};
  for (auto _ : st) {
    sec_buffer_s digest{0, nullptr};
    if (VESK_COMMON::signSD(els, 4, &key, &digest) != 0) st.SkipWithError("signSD failed");
    std::free(digest.value);
  }
}
BENCHMARK(BM_SignSD);

void BM_HmacFloor(benchmark::State& st) {
  // The four elements of BM_SignSD run together as text, the number 0xa1 in decimal as 161; sizeof
  // msg - 1 leaves out the closing NUL.
  const char msg[] = "0059117-MMA*ABCDEFGnode1.example.com161";
  const char key[] = "0123456789abcdef0123456789abcdef";
  unsigned char out[32];
  unsigned int n;
  for (auto _ : st) {
    HMAC(EVP_sha256(), key, 32, reinterpret_cast<const unsigned char*>(msg), sizeof msg - 1, out, &n);
    benchmark::DoNotOptimize(out);
  }
}
BENCHMARK(BM_HmacFloor);

void BM_FetchConnectivityNames(benchmark::State& st) {
  char* list[] = {const_cast<char*>("127.0.0.1"), nullptr};
  for (auto _ : st) {
    qv_array* out = nullptr;
    if (VESK_COMMON::fetchConnectivityNames(list, &out, 0) != 0) st.SkipWithError("probe failed");
    std::free(out);
  }
}
BENCHMARK(BM_FetchConnectivityNames);

void BM_ProbeFloor(benchmark::State& st) {
  sockaddr_in to{};
  to.sin_family = AF_INET;
  // Connecting a datagram socket sends nothing: it only fixes the peer and picks the local
  // address, so no listener is needed on this port.
  to.sin_port = htons(657);
  inet_aton("127.0.0.1", &to.sin_addr);
  for (auto _ : st) {
    int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
    ::connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to);
    sockaddr_in local{};
    socklen_t len = sizeof local;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &len);
    ::close(fd);
    benchmark::DoNotOptimize(local);
  }
}
BENCHMARK(BM_ProbeFloor);

void BM_CmdExec(benchmark::State& st) {
  for (auto _ : st) {
    CmdExec e;
    char cmd[] = "echo x";
    char* out = nullptr;
    e.Execute(cmd, nullptr, 1, &out, nullptr);
    std::free(out);
  }
}
BENCHMARK(BM_CmdExec)->Unit(benchmark::kMillisecond);

void BM_PopenFloor(benchmark::State& st) {
  for (auto _ : st) {
    std::FILE* p = ::popen("echo x", "r");
    char buf[16];
    // Reads to end of file, so that the command can finish writing before pclose waits for it.
    while (std::fgets(buf, sizeof buf, p)) {
    }
    ::pclose(p);
  }
}
BENCHMARK(BM_PopenFloor)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
