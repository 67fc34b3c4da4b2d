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

#include "ACLFile.h"

pthread_mutex_t ACLFile::_file_mutex = PTHREAD_MUTEX_INITIALIZER;

namespace {
std::atomic<unsigned long> swaps{0};
}

unsigned long ACLFile::rewriteCount() { return swaps.load(std::memory_order_relaxed); }

namespace {

constexpr int kLockAttempts = 3;

std::string rooted(const char* path) {
  const char* root = getenv("QV_ROOT");
  return std::string(root != nullptr ? root : "") + path;
}

int closeRetry(int fd) {
  // close() is not retried on EINTR: the descriptor is gone either way.
  return close(fd);
}

// Makes dst a byte copy of src with src's permission bits: 0, or -1.
int copyBytes(const char* src, const char* dst) {
  int in = open(src, O_RDONLY | O_CLOEXEC);
  if (in < 0) return -1;
  struct stat st;
  if (fstat(in, &st) != 0) {
    closeRetry(in);
    return -1;
  }
  int out = open(dst, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, st.st_mode & 0777);
  if (out < 0) {
    closeRetry(in);
    return -1;
  }
  int rc = 0;
  char buf[65536];
  for (;;) {
    ssize_t n = read(in, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      rc = -1;
      break;
    }
    if (n == 0) break;
    for (ssize_t off = 0; off < n;) {
      ssize_t w = write(out, buf + off, static_cast<size_t>(n - off));
      if (w < 0 && errno == EINTR) continue;
      if (w <= 0) {
        rc = -1;
        break;
      }
      off += w;
    }
    if (rc != 0) break;
  }
  if (closeRetry(out) != 0) rc = -1;
  closeRetry(in);
  return rc;
}

}  // namespace

std::string ACLFile::defaultACLFilePath() { return rooted("/var/qv/cfg/qvtolv.acls"); }
std::string ACLFile::defaultCopyPath() { return rooted("/usr/sbin/tessel/cfg/qvtolv.acls"); }
std::string ACLFile::lockFilePath() { return rooted("/var/qv/lck/qvtolv.acls.lock"); }

int ACLFile::_aquireFileLocks() {
  pthread_mutex_lock(&_file_mutex);
  int fd = open(lockFilePath().c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0660);
  if (fd < 0) {
    pthread_mutex_unlock(&_file_mutex);
    return 2;
  }
  for (int attempt = 1; attempt <= kLockAttempts;) {
    struct flock fl;
    memset(&fl, 0, sizeof fl);
    fl.l_type = F_WRLCK;
    fl.l_whence = SEEK_SET;
    fl.l_start = 0;
    fl.l_len = 0;
    if (fcntl(fd, F_SETLK, &fl) == 0) {
      _lock_file_fd = fd;
      return 0;
    }
    if (errno == EINTR) continue;
    if (errno != EACCES && errno != EAGAIN) break;
    sleep(1);
    ++attempt;
  }
  closeRetry(fd);
  pthread_mutex_unlock(&_file_mutex);
  return 2;
}

int ACLFile::_releaseFileLocks() {
  int rc = 0;
  if (_lock_file_fd >= 0) {
    struct flock fl;
    memset(&fl, 0, sizeof fl);
    fl.l_type = F_UNLCK;
    fl.l_whence = SEEK_SET;
    if (fcntl(_lock_file_fd, F_SETLK, &fl) != 0) rc = 1;
    closeRetry(_lock_file_fd);
    _lock_file_fd = -1;
  }
  pthread_mutex_unlock(&_file_mutex);
  return rc;
}

int ACLFile::_fileExists() {
  struct stat st;
  if (stat(_input_file_name, &st) == 0) {
    if (st.st_size > 0) return 1;
  } else if (errno != ENOENT) {
    return 2;
  }
  if (_copyDefaultFile() == 0) {
    _created_new_acl_file = true;
    return 0;
  }
  unlink(_input_file_name);
  return 2;
}

int ACLFile::_copyDefaultFile() {
  std::string def = defaultCopyPath();
  if (copyBytes(def.c_str(), _input_file_name) != 0) return 1;
  struct stat a, b;
  if (stat(def.c_str(), &a) != 0 || stat(_input_file_name, &b) != 0) return 1;
  return a.st_size == b.st_size ? 0 : 1;
}

int ACLFile::_openFiles() {
  _created_new_acl_file = false;
  if (_fileExists() == 2) return 2;
  _input_file_ptr = fopen(_input_file_name, "re");
  if (_input_file_ptr == nullptr) return 1;
  rewind(_input_file_ptr);
  int n = snprintf(_output_file_name, sizeof _output_file_name, "%s.%s", _input_file_name, "new_file");
  // A work-file name cut short would name some other file.
  if (n < 0 || static_cast<size_t>(n) >= sizeof _output_file_name)
    _output_file_ptr = nullptr;
  else
    _output_file_ptr = fopen(_output_file_name, "we");
  if (_output_file_ptr == nullptr) {
    fclose(_input_file_ptr);
    _input_file_ptr = nullptr;
    return 2;
  }
  setvbuf(_output_file_ptr, nullptr, _IOFBF, 1 << 16);
  // The swapped-in file keeps the permission bits of the file it replaces.
  struct stat st;
  if (fstat(fileno(_input_file_ptr), &st) == 0) fchmod(fileno(_output_file_ptr), st.st_mode & 07777);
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
  return rc;
}

int ACLFile::_SwapFiles() {
  if (!_backup_file_created) {
    char backup[sizeof _input_file_name + 8];
    snprintf(backup, sizeof backup, "%s.orig", _input_file_name);
    struct stat st;
    if (stat(_input_file_name, &st) != 0) return 1;
    if (st.st_size > 0) {
      unlink(backup);
      if (link(_input_file_name, backup) != 0) return 1;
    }
    _backup_file_created = true;
  }
  if (fflush(_output_file_ptr) != 0) return 2;
  if (fdatasync(fileno(_output_file_ptr)) != 0) return 2;
  struct stat st;
  if (fstat(fileno(_output_file_ptr), &st) != 0) return 1;
  if (st.st_size == 0) return 4;
  if (rename(_output_file_name, _input_file_name) != 0) return 2;
  swaps.fetch_add(1, std::memory_order_relaxed);
  return 0;
}
