// The file system of the ACL fuzz targets: an in-memory Env installed once
// per fuzzing process (the disk's fsyncs would take nearly all the time),
// holding the folders of the ACL file and its lock. Files are put and read
// back through the OS seam, as the editor reaches them.
// Thread-safety: for the fuzzing thread only (the Env is installed once).
#ifndef FUZZ_ACL_ROOT_H
#define FUZZ_ACL_ROOT_H

#include <fcntl.h>
#include <stdlib.h>

#include <cstdint>
#include <string>

#include "qv_os.h"
#include "qv_os_mem.h"

// Installs the in-memory Env (root "/fuzz") and answers the ACL file's path.
inline std::string fuzzAclRoot() {
  static qv_os::MemEnv mem("/fuzz");
  static qv_os::ScopedEnv installed(&mem);
  if (qv_os::makeDirs("/fuzz/var/qv/cfg", 0700) != 0 || qv_os::makeDirs("/fuzz/var/qv/lck", 0700) != 0)
    abort();
  return qv_os::rootPath("/var/qv/cfg/qvtolv.acls");
}

// Replaces the file at path with the given bytes; aborts on failure.
inline void fuzzAclPut(const std::string& path, const uint8_t* data, size_t size) {
  if (qv_os::writeFileAtomic(path, std::string_view(reinterpret_cast<const char*>(data), size), 0644) != 0)
    abort();
}

// The whole file at path; aborts when it cannot be read.
inline std::string fuzzAclGet(const std::string& path) {
  std::string s;
  if (qv_os::readFile(path, SIZE_MAX, &s) != 0) abort();
  return s;
}

#endif  // FUZZ_ACL_ROOT_H
