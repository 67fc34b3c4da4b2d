// Granting a management server with 10 names and a node ID in the stanzas
// "ZARN.ManagementServer" and "DEFAULT" of a 5,000-line ACL file, through
// ms_access::updateACLFileEntries, with the number of rewrites.
// No Tolv daemon runs: the closing refresh fails at once (not part of the
// goal); the file edits are what is measured.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "ACLFile.h"
#include "ManagementServer.h"
#include "acl_bench_file.h"
#include "ms_access.h"
#include "strent.h"

static void BM_GrantTenNamesAndNodeId(benchmark::State& state) {
  BenchAclFile f;
  std::vector<std::string> names;
  for (int i = 0; i < 10; ++i) names.push_back("mgmt" + std::to_string(i) + ".example.com");
  qv_array_t* hosts = static_cast<qv_array_t*>(malloc(QV_ARRAY_SIZE(names.size())));
  hosts->element_count = static_cast<qv_uint32_t>(names.size());
  for (size_t i = 0; i < names.size(); ++i) hosts->elements[i].ptr_char = names[i].data();
  strent* stanzas = createstrent("ZARN.ManagementServer");
  addstrtolst(stanzas, createstrent("DEFAULT"));
  qv_value_t node;
  node.val_uint64 = 0xa1;
  unsigned long rewrites = 0;
  for (auto _ : state) {
    state.PauseTiming();
    f.reset();
    unsigned long before = ACLFile::rewriteCount();
    state.ResumeTiming();
    if (ms_access::updateACLFileEntries(hosts, 0, stanzas, &node) != 0) {
      state.SkipWithError("grant failed");
    }
    rewrites = ACLFile::rewriteCount() - before;
  }
  state.counters["rewrites"] = static_cast<double>(rewrites);
  freestrlst(stanzas);
  free(hosts);
}
BENCHMARK(BM_GrantTenNamesAndNodeId)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
