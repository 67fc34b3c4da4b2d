// For fuzz targets on a real registry: SQLite's default VFS with its sync
// calls skipped, where nearly all of such a target's time would go (samples
// show fdatasync under every commit). A fuzzing process needs no durability
// across a power cut; every other file call is the real one.
// Thread-safety: install once, before the registry opens a database.
#ifndef FUZZ_SQLITE_NOSYNC_H
#define FUZZ_SQLITE_NOSYNC_H

#include <sqlite3.h>
#include <stdlib.h>

#include <map>
#include <mutex>

namespace fuzz_sqlite {

inline sqlite3_vfs* real() {
  static sqlite3_vfs* v = sqlite3_vfs_find(nullptr);
  return v;
}

// The file methods of the real VFS with xSync answering success at once;
// one copy per set of real methods.
inline const sqlite3_io_methods* withoutSync(const sqlite3_io_methods* m) {
  static std::mutex mu;
  static std::map<const sqlite3_io_methods*, sqlite3_io_methods> copies;
  std::lock_guard<std::mutex> l(mu);
  auto [it, fresh] = copies.try_emplace(m, *m);
  if (fresh) it->second.xSync = [](sqlite3_file*, int) { return SQLITE_OK; };
  return &it->second;
}

// Makes the VFS without syncs SQLite's default; aborts when SQLite refuses.
inline void installWithoutSync() {
  static bool done = [] {
    static sqlite3_vfs vfs = *real();
    vfs.zName = "qv-fuzz-nosync";
    vfs.xOpen = [](sqlite3_vfs*, const char* name, sqlite3_file* f, int flags, int* outFlags) {
      int rc = real()->xOpen(real(), name, f, flags, outFlags);
      if (f->pMethods != nullptr) f->pMethods = withoutSync(f->pMethods);
      return rc;
    };
    return sqlite3_vfs_register(&vfs, 1) == SQLITE_OK;
  }();
  if (!done) abort();
}

}  // namespace fuzz_sqlite

#endif  // FUZZ_SQLITE_NOSYNC_H
