// One edit of a 5,000-line ACL file through ACLFile, beside the floor of a
// plain rewrite of the same bytes (read, write, fdatasync, rename).
#include <benchmark/benchmark.h>
#include <fcntl.h>

#include <string>
#include <vector>

#include "ACLFile.h"
#include "StanzaEntry.h"
#include "acl_bench_file.h"

// Times edits through ACLFile on the file that BenchAclFile builds, with failures reported through
// SkipWithError. This first benchmark keeps one ACLFile and does not reset the file, so from the
// second iteration on it meets what the earlier edits left. The two grant benchmarks share the
// list from grantEdits(), restore the file with the clock paused and build a fresh ACLFile in each
// iteration. The last one does its rewrite with bare system calls.
static void BM_ACLFileAddFourEntries(benchmark::State& state) {
  BenchAclFile f;
  StanzaEntry e[4];
  e[0].init("root@0x00000000000000a1", ACLFile::BOTH, ACLFile::READ_WRITE, "grant root");
  e[1].init("0x00000000000000a1", ACLFile::BOTH, ACLFile::READ, "grant others");
  e[2].init("root@mgmt0.example", ACLFile::BOTH, ACLFile::READ_WRITE, "grant root");
  e[3].init("mgmt0.example", ACLFile::BOTH, ACLFile::READ, "grant others");
  ACLFile acl(f.path.c_str());
  for (auto _ : state) {
    if (acl.AddOrUpdateEntries("ZARN.ManagementServer", e, 4) != 0) state.SkipWithError("edit failed");
  }
}
BENCHMARK(BM_ACLFileAddFourEntries)->Unit(benchmark::kMillisecond);

// The grant of 10 names and a node ID in two stanzas as one rewrite per
// stanza and host (20 rewrites), beside the single batch rewrite.
static std::vector<ACLFile::Edit> grantEdits() {
  std::vector<ACLFile::Edit> edits;
  for (int i = 0; i < 10; ++i) {
    std::string h = "mgmt" + std::to_string(i) + ".example.com", root = "root@" + h;
    std::vector<StanzaEntry> e(4);
    e[0].init("root@0x00000000000000a1", ACLFile::BOTH, ACLFile::READ_WRITE, "grant root");
    e[1].init("0x00000000000000a1", ACLFile::BOTH, ACLFile::READ, "grant others");
    e[2].init(root.c_str(), ACLFile::BOTH, ACLFile::READ_WRITE, "grant root");
    e[3].init(h.c_str(), ACLFile::BOTH, ACLFile::READ, "grant others");
    // Both stanzas get the same four entries, so 10 hosts give 20 edits of 4 entries; the node ID
    // pair in e[0] and e[1] recurs in each of them.
    edits.push_back({1, "ZARN.ManagementServer", e});
    edits.push_back({1, "DEFAULT", e});
  }
  return edits;
}

static void BM_GrantAsTwentyRewrites(benchmark::State& state) {
  BenchAclFile f;
  const auto edits = grantEdits();
  for (auto _ : state) {
    state.PauseTiming();
    f.reset();
    state.ResumeTiming();
    // Built after the reset and inside the timed part, so whatever the constructor does counts as
    // part of the grant.
    ACLFile acl(f.path.c_str());
    for (const auto& e : edits) {
      if (acl.AddOrUpdateEntries(e.stanza.c_str(), e.entries.data(), 4) != 0) state.SkipWithError("edit");
    }
  }
  state.counters["rewrites"] = static_cast<double>(edits.size());
}
BENCHMARK(BM_GrantAsTwentyRewrites)->Unit(benchmark::kMillisecond);

static void BM_GrantAsOneBatch(benchmark::State& state) {
  BenchAclFile f;
  const auto edits = grantEdits();
  for (auto _ : state) {
    state.PauseTiming();
    f.reset();
    state.ResumeTiming();
    ACLFile acl(f.path.c_str());
    if (acl.ApplyEdits(edits) != 0) state.SkipWithError("batch");
  }
  state.counters["rewrites"] = 1;
}
BENCHMARK(BM_GrantAsOneBatch)->Unit(benchmark::kMillisecond);

static void BM_PlainRewriteReference(benchmark::State& state) {
  BenchAclFile f;
  std::string tmp = f.path + ".ref";
  // One read must take in the whole file: 5,000 lines of at most 61 bytes are at most 305,000
  // bytes, under the 1,048,576 here.
  std::vector<char> buf(1 << 20);
  for (auto _ : state) {
    int in = open(f.path.c_str(), O_RDONLY);
    ssize_t n = read(in, buf.data(), buf.size());
    close(in);
    int out = open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (n <= 0 || write(out, buf.data(), static_cast<size_t>(n)) != n) state.SkipWithError("io");
    fdatasync(out);
    close(out);
    // The rename puts identical bytes back under f.path, so each iteration reads the same input
    // without a reset().
    rename(tmp.c_str(), f.path.c_str());
  }
}
BENCHMARK(BM_PlainRewriteReference)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
