// A writer process killed at random moments: after each kill the table
// reopens, every row is whole (all its columns from one write) or absent, and
// every write the writer saw committed is there.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <random>

#include "registry_fixture.h"

using namespace regtest;
using tessel_rmf::RMTable;
using tessel_rmf::RMTree;

namespace {

// Columns of a row written with generation g: all derived from g, so a row
// mixing two writes is detectable.
struct GenRow {
  std::string host;
  std::vector<std::string> conn;
  qv_array_t* ids = nullptr;
  qv_array_t* connArr = nullptr;
  std::vector<RMColumnValue> cols;
  explicit GenRow(uint64_t g) : host("h" + std::to_string(g)) {
    for (uint64_t i = 0; i < g % 4 + 1; ++i)
      conn.push_back("c" + std::to_string(g) + "-" + std::to_string(i));
    ids = makeArray(static_cast<uint32_t>(g % 5 + 1), [&](uint32_t, qv_value_t* v) { v->val_uint64 = g; });
    connArr = makeArray(static_cast<uint32_t>(conn.size()),
                        [&](uint32_t i, qv_value_t* v) { v->ptr_char = const_cast<char*>(conn[i].c_str()); });
    qv_value_t v{};
    v.ptr_char = const_cast<char*>(host.c_str());
    cols.push_back({"Hostname", QV_CHAR_PTR, v});
    v = {};
    v.ptr_array = ids;
    cols.push_back({"NodeIDs", QV_UINT64_ARRAY, v});
    v = {};
    v.ptr_array = connArr;
    cols.push_back({"ConnectivityNames", QV_CHAR_PTR_ARRAY, v});
    v = {};
    v.val_uint64 = g;
    cols.push_back({"MgmtSvrNodeID", QV_UINT64, v});
  }
  ~GenRow() {
    std::free(ids);
    std::free(connArr);
  }
};

// The writer: adds rows with handle ids start, start+1, ... and rewrites
// earlier rows, telling the parent 'a' or 'u' after each commit.
[[noreturn]] void writer(int fd, uint32_t start) {
  try {
    RMTree tree;
    tree.mountTree();
    RMTable* t = tessel_rmf::RMCreateResourceTable(&tree, kResPath, kResDefs, kNumResDefs, "ResourceHandle",
                                                   nullptr, 1);
    std::mt19937 rng(start);
    for (uint32_t k = start;; ++k) {
      qv_resource_handle_t h{1, 0, 0, 0, k};
      GenRow row(k);
      qv_value_t hv{};
      hv.ptr_rsrc_handle = &h;
      row.cols.push_back({"ResourceHandle", QV_RSRC_HANDLE_PTR, hv});
      t->addRow(row.cols.data(), static_cast<unsigned>(row.cols.size()));
      if (::write(fd, "a", 1) != 1) ::_exit(3);
      // Rewrite an earlier row with a new generation.
      qv_resource_handle_t old{1, 0, 0, 0, static_cast<uint32_t>(rng() % (k + 1))};
      GenRow upd(k * 1000 + 7);
      qv_value_t key{};
      key.ptr_rsrc_handle = &old;
      try {
        t->setValuesByKey(key, upd.cols.data(), static_cast<unsigned>(upd.cols.size()));
        if (::write(fd, "u", 1) != 1) ::_exit(3);
      } catch (const tessel_rmf::RMRegistryError&) {
        // That row was never committed (its writer was killed first).
      }
    }
  } catch (...) {
    ::_exit(2);
  }
}

// Checks every row; *rows gets the number of rows.
void verifyAll(uint32_t* rows) {
  RMTree tree;
  tree.mountTree();
  RMTable* t =
      tessel_rmf::RMCreateResourceTable(&tree, kResPath, kResDefs, kNumResDefs, "ResourceHandle", nullptr, 1);
  const uint32_t n = t->getRowCount();
  *rows = n;
  for (uint32_t i = 0; i < n; ++i) {
    RMColumnValue c[4] = {
        {"Hostname", 0, {}}, {"NodeIDs", 0, {}}, {"ConnectivityNames", 0, {}}, {"MgmtSvrNodeID", 0, {}}};
    t->getRow(i, c, 4);
    const uint64_t g = c[3].value.val_uint64;
    SCOPED_TRACE("row " + std::to_string(i) + " generation " + std::to_string(g));
    GenRow want(g);
    ASSERT_NE(nullptr, c[0].value.ptr_char);
    EXPECT_EQ(want.host, c[0].value.ptr_char);
    ASSERT_NE(nullptr, c[1].value.ptr_array);
    ASSERT_EQ(want.ids->element_count, c[1].value.ptr_array->element_count);
    for (uint32_t e = 0; e < want.ids->element_count; ++e)
      EXPECT_EQ(g, c[1].value.ptr_array->elements[e].val_uint64);
    ASSERT_NE(nullptr, c[2].value.ptr_array);
    ASSERT_EQ(want.conn.size(), c[2].value.ptr_array->element_count);
    for (uint32_t e = 0; e < want.conn.size(); ++e)
      EXPECT_EQ(want.conn[e], c[2].value.ptr_array->elements[e].ptr_char);
    for (int k = 0; k < 3; ++k) std::free(c[k].value.ptr_char);  // c[3] is a number
  }
  tree.closeTable(t);
}

}  // namespace

TEST_F(RegistryTest, KilledWriterLeavesEveryRowWholeOrAbsent) {
  std::mt19937 rng(12345);
  uint32_t acknowledgedAdds = 0;
  uint32_t start = 0;
  for (int round = 0; round < 12; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    int fds[2];
    ASSERT_EQ(0, ::pipe(fds));
    pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      ::close(fds[0]);
      writer(fds[1], start);
    }
    ::close(fds[1]);
    // Let the writer commit a few operations, then kill it after a random
    // number of further ones, in the middle of whatever it is doing.
    const int before = 3 + static_cast<int>(rng() % 40);
    char b;
    int seen = 0;
    while (seen < before && ::read(fds[0], &b, 1) == 1) {
      if (b == 'a') ++acknowledgedAdds;
      ++seen;
    }
    ::usleep(rng() % 3000);
    ::kill(pid, SIGKILL);
    int status = 0;
    ASSERT_EQ(pid, ::waitpid(pid, &status, 0));
    EXPECT_TRUE(WIFSIGNALED(status)) << "the writer ended by itself with status " << status;
    while (::read(fds[0], &b, 1) == 1)
      if (b == 'a') ++acknowledgedAdds;
    ::close(fds[0]);
    uint32_t rows = 0;
    verifyAll(&rows);
    // Every committed add is there; at most the one in flight besides.
    EXPECT_GE(rows, acknowledgedAdds);
    EXPECT_LE(rows, acknowledgedAdds + 1);
    acknowledgedAdds = rows;  // an add in flight may have committed unseen
    start = 100000u * static_cast<uint32_t>(round + 1);
  }
}
