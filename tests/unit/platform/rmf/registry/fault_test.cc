// Write failures injected under SQLite (a wrapping VFS made the default for
// this process): every failing add or update is reported as an exception and
// leaves the table as it was; nothing earlier is lost. Also several threads
// on one table at once.
#include <sqlite3.h>

#include <atomic>
#include <cstdio>
#include <thread>

#include "registry_fixture.h"

using namespace regtest;
using tessel_rmf::RMTable;
using tessel_rmf::RMTree;

namespace {

// ---- a VFS that fails writes, syncs and truncates once armed ----

std::atomic<int> gWritesLeft{-1};  // -1: never fail; n: fail after n more

// Decides the fate of one write, sync or truncate. With the counter at 2, two calls pass (2 to 1,
// 1 to 0), then the third and all later ones fail, because 0 is not counted down further. A
// negative value skips the loop, so nothing fails until a test stores a new count.
bool failNow() {
  int left = gWritesLeft.load();
  while (left >= 0) {
    if (left == 0) return true;
    // When another thread changed the counter first, the exchange reloads left and the loop
    // decides again, so no permitted write is counted twice.
    if (gWritesLeft.compare_exchange_weak(left, left - 1)) return false;
  }
  return false;
}

// The VFS that was the default before the wrapper; non-null also marks the wrapper as installed.
sqlite3_vfs* gReal = nullptr;

// base has to stay the first member: SQLite knows only the sqlite3_file pointer, and realOf()
// casts it back to FaultFile. The real file object lives in a separate allocation because its size
// is known only at run time.
struct FaultFile {
  sqlite3_file base;
  sqlite3_file* real;
};
sqlite3_file* realOf(sqlite3_file* f) { return reinterpret_cast<FaultFile*>(f)->real; }

// Closes the real file if it has methods, then frees the allocation made in vOpen. The FaultFile
// memory itself belongs to SQLite.
int fClose(sqlite3_file* f) {
  int rc = realOf(f)->pMethods ? realOf(f)->pMethods->xClose(realOf(f)) : SQLITE_OK;
  sqlite3_free(realOf(f));
  return rc;
}
int fRead(sqlite3_file* f, void* b, int n, sqlite3_int64 o) {
  return realOf(f)->pMethods->xRead(realOf(f), b, n, o);
}
// The error is returned before the real write, so a failed call puts no bytes into the file.
int fWrite(sqlite3_file* f, const void* b, int n, sqlite3_int64 o) {
  if (failNow()) return SQLITE_IOERR_WRITE;
  return realOf(f)->pMethods->xWrite(realOf(f), b, n, o);
}
int fTruncate(sqlite3_file* f, sqlite3_int64 s) {
  if (failNow()) return SQLITE_IOERR_TRUNCATE;
  return realOf(f)->pMethods->xTruncate(realOf(f), s);
}
// Syncs draw on the same counter as writes and truncates, so the n-th operation means the n-th of
// the three kinds together, in the order SQLite issues them.
int fSync(sqlite3_file* f, int fl) {
  if (failNow()) return SQLITE_IOERR_FSYNC;
  return realOf(f)->pMethods->xSync(realOf(f), fl);
}
int fSize(sqlite3_file* f, sqlite3_int64* s) { return realOf(f)->pMethods->xFileSize(realOf(f), s); }
int fLock(sqlite3_file* f, int l) { return realOf(f)->pMethods->xLock(realOf(f), l); }
int fUnlock(sqlite3_file* f, int l) { return realOf(f)->pMethods->xUnlock(realOf(f), l); }
int fCheck(sqlite3_file* f, int* r) { return realOf(f)->pMethods->xCheckReservedLock(realOf(f), r); }
int fCtl(sqlite3_file* f, int op, void* a) { return realOf(f)->pMethods->xFileControl(realOf(f), op, a); }
int fSector(sqlite3_file* f) { return realOf(f)->pMethods->xSectorSize(realOf(f)); }
int fDev(sqlite3_file* f) { return realOf(f)->pMethods->xDeviceCharacteristics(realOf(f)); }
// The shared-memory calls go straight through and are not counted; only file writes, truncates and
// syncs can be made to fail.
int fShmMap(sqlite3_file* f, int i, int sz, int ext, void volatile** pp) {
  return realOf(f)->pMethods->xShmMap(realOf(f), i, sz, ext, pp);
}
int fShmLock(sqlite3_file* f, int o, int n, int fl) {
  return realOf(f)->pMethods->xShmLock(realOf(f), o, n, fl);
}
void fShmBarrier(sqlite3_file* f) { realOf(f)->pMethods->xShmBarrier(realOf(f)); }
int fShmUnmap(sqlite3_file* f, int d) { return realOf(f)->pMethods->xShmUnmap(realOf(f), d); }

// Version 2 of the method table covers the shared-memory calls. The two null entries at the end
// are the memory-mapping methods of version 3, which SQLite does not call for a version 2 table.
const sqlite3_io_methods kMethods = {2,        fClose,      fRead,     fWrite,  fTruncate, fSync, fSize,
                                     fLock,    fUnlock,     fCheck,    fCtl,    fSector,   fDev,  fShmMap,
                                     fShmLock, fShmBarrier, fShmUnmap, nullptr, nullptr};

int vOpen(sqlite3_vfs*, sqlite3_filename name, sqlite3_file* f, int flags, int* outFlags) {
  auto* ff = reinterpret_cast<FaultFile*>(f);
  // SQLite calls xClose only when pMethods is set, so it stays null until the real open succeeds.
  // The failure paths must therefore free real themselves.
  ff->base.pMethods = nullptr;
  ff->real = static_cast<sqlite3_file*>(sqlite3_malloc(gReal->szOsFile));
  if (!ff->real) return SQLITE_NOMEM;
  // Zeroing leaves the real pMethods null, which lets fClose test it before use.
  std::memset(ff->real, 0, gReal->szOsFile);
  // The real VFS must get itself as first argument, not the wrapper, since its functions may
  // depend on their own VFS object.
  int rc = gReal->xOpen(gReal, name, ff->real, flags, outFlags);
  if (rc != SQLITE_OK) {
    sqlite3_free(ff->real);
    return rc;
  }
  ff->base.pMethods = &kMethods;
  return SQLITE_OK;
}
int vDelete(sqlite3_vfs*, const char* n, int s) { return gReal->xDelete(gReal, n, s); }
int vAccess(sqlite3_vfs*, const char* n, int fl, int* r) { return gReal->xAccess(gReal, n, fl, r); }
int vFull(sqlite3_vfs*, const char* n, int sz, char* out) { return gReal->xFullPathname(gReal, n, sz, out); }
int vRandom(sqlite3_vfs*, int n, char* out) { return gReal->xRandomness(gReal, n, out); }
int vSleep(sqlite3_vfs*, int us) { return gReal->xSleep(gReal, us); }
int vTime(sqlite3_vfs*, double* t) { return gReal->xCurrentTime(gReal, t); }
int vErr(sqlite3_vfs*, int n, char* b) { return gReal->xGetLastError(gReal, n, b); }
int vTime64(sqlite3_vfs*, sqlite3_int64* t) { return gReal->xCurrentTimeInt64(gReal, t); }

// The VFS object is static because SQLite keeps the pointer after registration. The early return
// matters too: a second run would find the wrapper as the default and make it forward to itself.
void installFaultVfs() {
  static sqlite3_vfs vfs;
  if (gReal) return;
  gReal = sqlite3_vfs_find(nullptr);
  // SQLite allocates as many bytes per open file as the second field says, so it must be the size
  // of FaultFile and not that of the real file object. The extension-loading entries stay null.
  vfs = sqlite3_vfs{2,
                    static_cast<int>(sizeof(FaultFile)),
                    gReal->mxPathname,
                    nullptr,
                    "qv_fault",
                    nullptr,
                    vOpen,
                    vDelete,
                    vAccess,
                    vFull,
                    nullptr,
                    nullptr,
                    nullptr,
                    nullptr,
                    vRandom,
                    vSleep,
                    vTime,
                    vErr,
                    vTime64,
                    nullptr,
                    nullptr,
                    nullptr};
  // The last argument makes this the default VFS, so connections opened without naming one go
  // through it.
  ASSERT_EQ(SQLITE_OK, sqlite3_vfs_register(&vfs, 1));
}

// Reads one column of the row with key k. The returned string is owned by the caller, so it is
// copied before being freed.
std::string hostOf(RMTable* t, uint32_t k) {
  qv_resource_handle_t h{1, 0, 0, 0, k};
  qv_value_t key{};
  key.ptr_rsrc_handle = &h;
  RMColumnValue c[1] = {{"Hostname", 0, {}}};
  t->getValuesByKey(key, c, 1);
  std::string s = c[0].value.ptr_char;
  std::free(c[0].value.ptr_char);
  return s;
}

void addRow(RMTable* t, uint32_t k, const std::string& host) {
  ResRow r;
  r.handle = {1, 0, 0, 0, k};
  r.name = "r" + std::to_string(k);
  r.hostname = host;
  r.managerType = "VESK";
  r.nodeIds = {k, k + 1};
  r.connectivity = {host, host};
  RowWriter w(r);
  t->addRow(w.cols.data(), static_cast<unsigned>(w.cols.size()));
}

}  // namespace

TEST_F(RegistryTest, FailedWritesLeaveTheTableAsItWas) {
  // Installed before the first tree is mounted, so that its files are opened through the wrapper.
  // The counter is still -1, so the base row is stored without failures.
  installFaultVfs();
  {
    RMTree tree;
    tree.mountTree();
    RMTable* t = tessel_rmf::RMCreateResourceTable(&tree, kResPath, kResDefs, kNumResDefs, "ResourceHandle",
                                                   nullptr, 1);
    addRow(t, 0, "base");
    tree.closeTable(t);
  }
  // Fail the n-th write, sync or truncate of an add and of an update, for
  // every n until the operation gets through.
  uint32_t added = 1;
  // With n = 0 both operations should fail at their first write, which already gives the two
  // failures required at the end.
  int failedOps = 0, rounds = 0;
  for (int n = 0; n < 60; ++n) {
    ++rounds;
    SCOPED_TRACE("failing operation " + std::to_string(n));
    bool addFailed = false, updateFailed = false;
    {
      RMTree tree;
      tree.mountTree();
      RMTable* t = tessel_rmf::RMCreateResourceTable(&tree, kResPath, kResDefs, kNumResDefs, "ResourceHandle",
                                                     nullptr, 1);
      // Armed only after mounting and table creation, so the failure falls on the add and not on
      // the set-up.
      gWritesLeft = n;
      try {
        // The key depends on n, so a row that did get stored in one round cannot collide with the
        // add of a later round.
        addRow(t, 1000 + static_cast<uint32_t>(n), "new");
      } catch (const tessel_rmf::RMRegistryError&) {
        addFailed = true;
      }
      // The add has used up some or all of the count, so the update gets a fresh one and fails at
      // its own n-th operation.
      gWritesLeft = n;
      try {
        qv_resource_handle_t h{1, 0, 0, 0, 0};
        qv_value_t key{};
        key.ptr_rsrc_handle = &h;
        char host[] = "changed";
        RMColumnValue c[1] = {{"Hostname", QV_CHAR_PTR, {}}};
        c[0].value.ptr_char = host;
        t->setValuesByKey(key, c, 1);
      } catch (const tessel_rmf::RMRegistryError&) {
        updateFailed = true;
      }
      // Disarmed before closing, so that closing and the checks that follow can write normally.
      gWritesLeft = -1;
      tree.closeTable(t);
    }
    // A fresh connection sees exactly what the results said.
    RMTree tree;
    tree.mountTree();
    RMTable* t = tessel_rmf::RMCreateResourceTable(&tree, kResPath, kResDefs, kNumResDefs, "ResourceHandle",
                                                   nullptr, 1);
    // Rows added in earlier rounds remain, so the expected count grows by one each time an add
    // succeeds, even while the update still fails.
    if (!addFailed) ++added;
    failedOps += (addFailed ? 1 : 0) + (updateFailed ? 1 : 0);
    EXPECT_EQ(added, t->getRowCount());
    EXPECT_EQ(updateFailed ? "base" : "changed", hostOf(t, 0));
    // Put the base row back for the next round.
    qv_resource_handle_t h{1, 0, 0, 0, 0};
    qv_value_t key{};
    key.ptr_rsrc_handle = &h;
    char base[] = "base";
    RMColumnValue c[1] = {{"Hostname", QV_CHAR_PTR, {}}};
    c[0].value.ptr_char = base;
    // Without this reset, a later failed update would find the value "changed" from an earlier
    // round and the check could not tell the two apart.
    t->setValuesByKey(key, c, 1);
    tree.closeTable(t);
    if (!addFailed && !updateFailed) break;
  }
  // The injection did bite (each operation failed at its first write) and
  // both operations got through in the end.
  EXPECT_GE(failedOps, 2);
  // Fewer than 60 rounds means the loop ended through its break, with both operations successful.
  EXPECT_LT(rounds, 60);
  std::printf("write failures injected: %d over %d rounds\n", failedOps, rounds);
}

TEST_F(RegistryTest, ThreadsShareOneTable) {
  RMTree tree;
  tree.mountTree();
  RMTable* t =
      tessel_rmf::RMCreateResourceTable(&tree, kResPath, kResDefs, kNumResDefs, "ResourceHandle", nullptr, 1);
  constexpr int kThreads = 4, kEach = 40;
  std::atomic<int> failures{0};
  std::vector<std::thread> threads;
  for (int th = 0; th < kThreads; ++th) {
    // th is captured by value because the loop changes it; the rest is shared by reference and
    // stays valid until the joins below.
    threads.emplace_back([&, th] {
      try {
        for (int i = 0; i < kEach; ++i) {
          // Each thread has its own key range, for example 2000 to 2039 for thread 2, so no two
          // threads add the same key.
          addRow(t, static_cast<uint32_t>(th * 1000 + i), "host" + std::to_string(th));
          const char* cols[] = {"Name"};
          RMTable* sel = t->select(cols, 1, ("Hostname == \"host" + std::to_string(th) + "\"").c_str());
          // The host name differs per thread, so the selection counts only this thread's rows: 1
          // after the first add, 40 after the last, whatever the others do meanwhile.
          if (sel->getRowCount() != static_cast<uint32_t>(i + 1)) ++failures;
          tree.closeTable(sel);
        }
      } catch (...) {
        // An exception leaving the thread function would end the whole process, so it is counted
        // as a failure instead.
        ++failures;
      }
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(0, failures.load());
  // 4 threads with 40 rows each must leave 160 rows, so no add was lost.
  EXPECT_EQ(static_cast<uint32_t>(kThreads * kEach), t->getRowCount());
  tree.closeTable(t);
}
