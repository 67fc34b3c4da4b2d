// Select over a registry table of 10,000 rows, beside the floor: a plain
// prepared SQLite query on the same database file and data.
#include <benchmark/benchmark.h>
#include <sqlite3.h>
#include <stdlib.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "rmf/RMRegistry.h"

namespace {

using tessel_rmf::RMColumnValue;
using tessel_rmf::RMTable;
using tessel_rmf::RMTree;

// The six entries are in the same order as the cells c[0] to c[5] that the fixture passes to
// addRow, and the count 6 is repeated in both calls, so a new column has to be added in all three
// places.
const tessel_rmf2v::RMPersAttrDefs kDefs[] = {
    {"ResourceHandle", QV_RSRC_HANDLE_PTR, nullptr, nullptr, 0, 0, {2}},
    {"Name", QV_CHAR_PTR, nullptr, nullptr, 0, 0, {2}},
    {"Hostname", QV_CHAR_PTR, nullptr, nullptr, 0, 0, {2}},
    {"ManagerType", QV_CHAR_PTR, nullptr, nullptr, 0, 0, {2}},
    {"NodeIDs", QV_UINT64_ARRAY, nullptr, nullptr, 0, 0, {2}},
    {"MgmtSvrNodeID", QV_UINT64, nullptr, nullptr, 0, 0, {2}},
};
constexpr int kRows = 10000;
const char* kPath = "/ZARN/ManagementServer/Resources";

// Owns a temporary directory with the registry in it, and holds two ways into the same data: table
// for the registry benchmarks and raw for the plain SQLite ones.
struct Fixture {
  std::string root;
  std::unique_ptr<RMTree> tree;
  RMTable* table = nullptr;
  sqlite3* raw = nullptr;

  Fixture() {
    // mkdtemp overwrites the X characters in place, so the template must be a writable array and
    // not a string literal.
    char tmpl[] = "/tmp/qv-registry-bench-XXXXXX";
    root = ::mkdtemp(tmpl);
    ::setenv("QV_ROOT", root.c_str(), 1);
    // The tree is created only after QV_ROOT names the temporary directory, and it is mounted
    // before the table is created in it.
    tree.reset(new RMTree());
    tree->mountTree();
    table = tessel_rmf::RMCreateResourceTable(tree.get(), kPath, kDefs, 6, "ResourceHandle", nullptr, 1);
    sqlite3_open((tree->getPath() + "/registry.db").c_str(), &raw);
    // Rows go in through the registry (each addRow its own transaction).
    for (int i = 0; i < kRows; ++i) {
      qv_resource_handle_t h{1, 2, 3, 4, static_cast<uint32_t>(i)};
      // Each host name falls on two rows, i and i + 5000. Both have the same parity and so the
      // same manager type: "host4321" is on rows 4321 and 9321, both "PELK".
      std::string name = "ms" + std::to_string(i), host = "host" + std::to_string(i % 5000);
      auto* ids = static_cast<qv_array_t*>(std::calloc(1, QV_ARRAY_SIZE(2)));
      ids->element_count = 2;
      ids->elements[0].val_uint64 = 0xa1;
      // The row number is the second element, so 0x1f40 (8000) is held by row 8000 alone.
      ids->elements[1].val_uint64 = static_cast<uint64_t>(i);
      RMColumnValue c[6];
      c[0] = {"ResourceHandle", QV_RSRC_HANDLE_PTR, {}};
      c[0].value.ptr_rsrc_handle = &h;
      c[1] = {"Name", QV_CHAR_PTR, {}};
      c[1].value.ptr_char = name.data();
      c[2] = {"Hostname", QV_CHAR_PTR, {}};
      c[2].value.ptr_char = host.data();
      c[3] = {"ManagerType", QV_CHAR_PTR, {}};
      // Odd rows get "PELK" and even rows "VESK", 5000 of each.
      c[3].value.ptr_char = const_cast<char*>(i % 2 ? "PELK" : "VESK");
      c[4] = {"NodeIDs", QV_UINT64_ARRAY, {}};
      c[4].value.ptr_array = ids;
      c[5] = {"MgmtSvrNodeID", QV_UINT64, {}};
      // The base has its top bit set, so these values lie above the signed 64-bit range; adding at
      // most 9999 does not wrap.
      c[5].value.val_uint64 = 0xfedcba9876543210ull + static_cast<uint64_t>(i);
      table->addRow(c, 6);
      std::free(ids);
    }
  }
  // Closes the direct connection and the table while the tree still exists, then drops the tree,
  // and removes the directory last, when nothing here holds its files open.
  ~Fixture() {
    sqlite3_close(raw);
    tree->closeTable(table);
    tree.reset();
    // With the error_code overload a failed removal does not throw out of the destructor.
    std::error_code ec;
    std::filesystem::remove_all(root, ec);
  }
};

// The fixture is built on the first call and shared by all benchmarks. runRegistry and runFloor
// call this before their loops, which keeps the 10,000 inserts out of their timings.
Fixture& fx() {
  static Fixture f;
  return f;
}

// Registry select: parse, compile, run, copy the rows out; then read each
// row's columns as a caller does, and close.
void runRegistry(benchmark::State& state, const char* select) {
  Fixture& f = fx();
  const char* cols[] = {"ResourceHandle", "Hostname"};
  size_t rows = 0;
  for (auto _ : state) {
    RMTable* sel = f.table->select(cols, 2, select, nullptr, 0);
    uint32_t n = sel->getRowCount();
    for (uint32_t i = 0; i < n; ++i) {
      RMColumnValue c[2] = {{"ResourceHandle", 0, {}}, {"Hostname", 0, {}}};
      sel->getRow(i, c, 2);
      // getRow hands out heap copies, which the caller frees for each row.
      std::free(c[0].value.ptr_rsrc_handle);
      std::free(c[1].value.ptr_char);
    }
    rows = n;
    // Closed in every iteration, so that its cost is measured and selections do not pile up.
    f.tree->closeTable(sel);
  }
  state.counters["rows"] = static_cast<double>(rows);
}

// Floor: one prepared statement, reset and stepped, columns copied to the
// heap as the registry gives them.
void runFloor(benchmark::State& state, const char* sql, const std::vector<std::string>& texts) {
  Fixture& f = fx();
  sqlite3_stmt* st = nullptr;
  // Prepared once outside the loop, so the floor carries no parsing cost, while the registry side
  // takes its select string anew in each iteration.
  sqlite3_prepare_v2(f.raw, sql, -1, &st, nullptr);
  size_t rows = 0;
  for (auto _ : state) {
    // SQLite refuses to bind to a statement that has been stepped and not reset, so the reset
    // comes first.
    sqlite3_reset(st);
    // SQLite numbers parameters from 1, hence i + 1. SQLITE_STATIC makes no copy, so texts must
    // outlive the stepping.
    for (size_t i = 0; i < texts.size(); ++i)
      sqlite3_bind_text(st, static_cast<int>(i + 1), texts[i].c_str(), -1, SQLITE_STATIC);
    size_t n = 0;
    while (sqlite3_step(st) == SQLITE_ROW) {
      void* h = std::malloc(20);
      // The column pointers are valid only until the next step, so both values are copied before
      // it.
      std::memcpy(h, sqlite3_column_blob(st, 0), 20);
      char* s = strdup(reinterpret_cast<const char*>(sqlite3_column_text(st, 1)));
      // Keeps the compiler from dropping the otherwise unused copy.
      benchmark::DoNotOptimize(h);
      std::free(h);
      std::free(s);
      ++n;
    }
    rows = n;
  }
  sqlite3_finalize(st);
  state.counters["rows"] = static_cast<double>(rows);
}

// Two rows match, 4321 and 9321.
void BM_Registry_HostAndType(benchmark::State& s) {
  runRegistry(s, "Hostname==\"host4321\" && ManagerType==\"PELK\"");
}
void BM_Floor_HostAndType(benchmark::State& s) {
  runFloor(s,
           "SELECT \"ResourceHandle\", \"Hostname\" FROM \"/ZARN/ManagementServer/Resources\""
           " WHERE \"Hostname\" = ? AND \"ManagerType\" = ? ORDER BY _qv_row",
           {"host4321", "PELK"});
}
// Half the table matches, 5000 rows, so copying rows out weighs far more here than in the host
// query.
void BM_Registry_ManagerType(benchmark::State& s) { runRegistry(s, "ManagerType==\"VESK\""); }
void BM_Floor_ManagerType(benchmark::State& s) {
  runFloor(s,
           "SELECT \"ResourceHandle\", \"Hostname\" FROM \"/ZARN/ManagementServer/Resources\""
           " WHERE \"ManagerType\" = ? ORDER BY _qv_row",
           {"VESK"});
}
void BM_Registry_NodeIDsAny(benchmark::State& s) { runRegistry(s, "NodeIDs==0x1f40"); }
void BM_Registry_Count(benchmark::State& s) {
  for (auto _ : s) benchmark::DoNotOptimize(fx().table->countRows("ManagerType==\"VESK\""));
}
void BM_Floor_Count(benchmark::State& s) {
  sqlite3_stmt* st = nullptr;
  sqlite3_prepare_v2(fx().raw,
                     "SELECT count(*) FROM \"/ZARN/ManagementServer/Resources\" WHERE \"ManagerType\" = ?",
                     -1, &st, nullptr);
  for (auto _ : s) {
    sqlite3_reset(st);
    sqlite3_bind_text(st, 1, "VESK", -1, SQLITE_STATIC);
    // An aggregate without GROUP BY yields exactly one row, so a single step is enough.
    sqlite3_step(st);
    benchmark::DoNotOptimize(sqlite3_column_int(st, 0));
  }
  sqlite3_finalize(st);
}

BENCHMARK(BM_Registry_HostAndType)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Floor_HostAndType)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Registry_ManagerType)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Floor_ManagerType)->Unit(benchmark::kMicrosecond);
// The one registry benchmark here without a floor beside it.
BENCHMARK(BM_Registry_NodeIDsAny)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Registry_Count)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Floor_Count)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
