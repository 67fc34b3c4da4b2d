// ACLFile's file handling: paths, the lock file, opening, the default copy,
// the backup link and the swap of the work file into place.
// Thread-safety: see ACLFile.h.
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>

#include "ACLFile.h"
#include "qv_os.h"
#include "qv_retry.h"

qv::Mutex ACLFile::_file_mutex;

namespace {
// Relaxed order is enough because the counter guards no other data.
std::atomic<unsigned long> swaps{0};
}

unsigned long ACLFile::rewriteCount() { return swaps.load(std::memory_order_relaxed); }

namespace {

constexpr int kLockAttempts = 3;
constexpr int64_t kLockPauseMicros = 1000000;

std::string rooted(const char* path) { return qv_os::rootPath(path); }

// The ACL file says who may manage the node: it and its copies are never
// world-readable, group-writable or executable. Bits a source already lacks
// stay off, so a stricter default copy or file keeps its mode.
constexpr mode_t kAclFileModeMax = 0640;

mode_t aclFileMode(mode_t source) { return source & kAclFileModeMax; }

// The ACL file and the work file are read and written as stdio streams whose
// bytes go through the OS seam, so that every read and write error (and an
// injected one) reaches the edit as a stream error.
ssize_t streamRead(void* cookie, char* buf, size_t n) {
  size_t got = 0;
  if (int err = qv_os::env()->read(static_cast<int>(reinterpret_cast<intptr_t>(cookie)), buf, n, &got)) {
    errno = err;
    return -1;
  }
  return static_cast<ssize_t>(got);
}

ssize_t streamWrite(void* cookie, const char* buf, size_t n) {
  if (int err = qv_os::writeAll(static_cast<int>(reinterpret_cast<intptr_t>(cookie)), buf, n)) {
    errno = err;
    return 0;  // stdio's mark of a failed write
  }
  return static_cast<ssize_t>(n);
}

int streamClose(void* cookie) {
  return qv_os::env()->close(static_cast<int>(reinterpret_cast<intptr_t>(cookie))) == 0 ? 0 : EOF;
}

// A stream over fd that owns it (fclose closes fd); nullptr (fd closed) on failure.
FILE* seamStream(int fd, const char* mode) {
  cookie_io_functions_t io = {streamRead, streamWrite, nullptr, streamClose};
  FILE* f = fopencookie(reinterpret_cast<void*>(static_cast<intptr_t>(fd)), mode, io);
  if (f == nullptr) qv_os::env()->close(fd);
  return f;
}

// Sets path's permission bits to mode; 0 or an errno value.
int narrowMode(const char* path, mode_t mode) {
  qv_os::Env* os = qv_os::env();
  int fd = -1;
  if (int err = os->open(path, O_RDONLY, 0, &fd)) return err;
  int err = os->fchmod(fd, mode);
  os->close(fd);
  return err;
}

}  // namespace

std::string ACLFile::defaultACLFilePath() { return rooted("/var/qv/cfg/qvtolv.acls"); }
std::string ACLFile::defaultCopyPath() { return rooted("/usr/sbin/tessel/cfg/qvtolv.acls"); }
std::string ACLFile::lockFilePath() { return rooted("/var/qv/lck/qvtolv.acls.lock"); }

int ACLFile::_aquireFileLocks() {
  _file_mutex.lock();
  qv_os::Env* os = qv_os::env();
  int fd = -1;
  if (os->open(lockFilePath(), O_WRONLY | O_CREAT, 0660, &fd) != 0) {
    _file_mutex.unlock();
    return 2;
  }
  // Another process holding the lock may let go: kLockAttempts tries.
  const qv_os::Attempt got = qv_os::retry(qv_os::fixedPolicy(kLockAttempts, kLockPauseMicros), [&] {
    const int err = os->tryLock(fd);
    if (err == 0) return qv_os::Attempt::Done;
    return err == EACCES || err == EAGAIN ? qv_os::Attempt::Again : qv_os::Attempt::Stop;
  });
  if (got == qv_os::Attempt::Done) {
    _lock_file_fd = fd;
    return 0;
  }
  os->close(fd);
  _file_mutex.unlock();
  return 2;
}

int ACLFile::_releaseFileLocks() {
  int rc = 0;
  if (_lock_file_fd >= 0) {
    qv_os::Env* os = qv_os::env();
    if (os->unlock(_lock_file_fd) != 0) rc = 1;
    os->close(_lock_file_fd);
    _lock_file_fd = -1;
  }
  _file_mutex.unlock();
  return rc;
}

int ACLFile::_fileExists() {
  struct stat st;
  int err = qv_os::env()->stat(_input_file_name, &st);
  if (err == 0) {
    if (st.st_size > 0) return 1;
  } else if (err != ENOENT) {
    return 2;
  }
  // The copy replaces the file in one rename: a failure or a crash during
  // it leaves the file as it was, never a part of the default to edit.
  if (_copyDefaultFile() == 0) {
    _created_new_acl_file = true;
    return 0;
  }
  qv_os::env()->unlink(_input_file_name);  // an empty file is no ACL file either
  return 2;
}

int ACLFile::_copyDefaultFile() {
  return qv_os::copyFileAtomic(defaultCopyPath(), _input_file_name, kAclFileModeMax) == 0 ? 0 : 1;
}

int ACLFile::_openFiles() {
  _created_new_acl_file = false;
  if (_fileExists() == 2) return 2;
  qv_os::Env* os = qv_os::env();
  int in = -1;
  if (os->open(_input_file_name, O_RDONLY, 0, &in) != 0) return 1;
  _input_file_ptr = seamStream(in, "r");
  if (_input_file_ptr == nullptr) return 1;
  _input_fd = in;
  int n = snprintf(_output_file_name, sizeof _output_file_name, "%s.%s", _input_file_name, "new_file");
  // A work-file name cut short would name some other file.
  int out = -1;
  if (n >= 0 && static_cast<size_t>(n) < sizeof _output_file_name &&
      os->open(_output_file_name, O_WRONLY | O_CREAT | O_TRUNC, 0600, &out) == 0) {
    _output_file_ptr = seamStream(out, "w");
  }
  if (_output_file_ptr == nullptr) {
    _output_file_name[0] = '\0';
    _closeFiles();
    return 2;
  }
  _output_fd = out;
  setvbuf(_output_file_ptr, nullptr, _IOFBF, 1 << 16);
  // The swapped-in file keeps the permission bits of the file it replaces,
  // never looser than an ACL file may be.
  struct stat st;
  if (os->fstat(_input_fd, &st) == 0) os->fchmod(_output_fd, aclFileMode(st.st_mode & 07777));
  return 0;
}

int ACLFile::_closeFiles() {
  int rc = 0;
  if (_input_file_ptr != nullptr) {
    rc |= fclose(_input_file_ptr) != 0 ? 1 : 0;
    _input_file_ptr = nullptr;
  }
  if (_output_file_ptr != nullptr) {
    rc |= fclose(_output_file_ptr) != 0 ? 1 : 0;
    _output_file_ptr = nullptr;
  }
  _input_fd = -1;
  _output_fd = -1;
  return rc;
}

int ACLFile::_SwapFiles() {
  qv_os::Env* os = qv_os::env();
  if (!_backup_file_created) {
    char backup[sizeof _input_file_name + 8];
    snprintf(backup, sizeof backup, "%s.orig", _input_file_name);
    struct stat st;
    if (os->stat(_input_file_name, &st) != 0) return 1;
    if (st.st_size > 0) {
      // The backup is the old file's inode: a file made looser than an ACL
      // file may be (before this rule) is narrowed before it gets the name.
      if ((st.st_mode & 07777) != aclFileMode(st.st_mode & 07777) &&
          narrowMode(_input_file_name, aclFileMode(st.st_mode & 07777)) != 0)
        return 1;
      os->unlink(backup);
      if (os->link(_input_file_name, backup) != 0) return 1;
    }
    _backup_file_created = true;
  }
  if (fflush(_output_file_ptr) != 0) return 2;
  if (os->fsync(_output_fd) != 0) return 2;
  struct stat st;
  if (os->fstat(_output_fd, &st) != 0) return 1;
  if (st.st_size == 0) return 4;
  if (os->rename(_output_file_name, _input_file_name) != 0) return 2;
  _output_file_name[0] = '\0';  // nothing left to remove
  // The new file is in place; the folder sync only makes its name durable
  // sooner, so its failure does not undo the edit.
  if (_sync_folder) os->syncDir(qv_os::dirName(_input_file_name));
  swaps.fetch_add(1, std::memory_order_relaxed);
  return 0;
}
