// The seam between the system and the operating system: every file, lock,
// clock and sleep of the product goes through the current Env, so that a test
// can put an Env in its place that fails a chosen call (qv_os_fault.h).
// Results are 0 or an errno value; EINTR never reaches a caller.
// Thread-safety: every call is safe on any thread. The current Env is
// replaced only by ScopedEnv, before the threads that use it start.
#ifndef QV_OS_H
#define QV_OS_H

#include <errno.h>
#include <stddef.h>
#include <stdint.h>
#include <stdio.h>
#include <sys/stat.h>
#include <sys/types.h>

#include <string>
#include <string_view>

namespace qv_os {

// The primitive calls. Each one that can be interrupted retries EINTR.
class Env {
 public:
  virtual ~Env() = default;

  // The QV_ROOT setting with trailing '/' removed; "" when unset.
  virtual std::string root() = 0;
  // open(2) with O_CLOEXEC added. On success *fd is the new descriptor.
  virtual int open(const std::string& path, int flags, mode_t mode, int* fd) = 0;
  // One read(2): *got is the byte count, 0 at end of file.
  virtual int read(int fd, void* buf, size_t n, size_t* got) = 0;
  // One write(2): *put is the byte count, at least 1 on success.
  virtual int write(int fd, const void* buf, size_t n, size_t* put) = 0;
  virtual int fsync(int fd) = 0;
  // Releases fd in every case (an EINTR from close is success: the
  // descriptor is gone, and retrying could close one another thread opened).
  virtual int close(int fd) = 0;
  virtual int rename(const std::string& from, const std::string& to) = 0;
  virtual int unlink(const std::string& path) = 0;
  // link(2): a second name for the file at from; EEXIST when to exists.
  virtual int link(const std::string& from, const std::string& to) = 0;
  // stat(2) and fstat(2): *st is filled on success (type and permission bits
  // in st_mode, st_size, st_nlink, st_ino at least).
  virtual int stat(const std::string& path, struct stat* st) = 0;
  virtual int fstat(int fd, struct stat* st) = 0;
  // lstat(2): as stat, but a symbolic link at path is described itself
  // rather than what it names.
  virtual int lstat(const std::string& path, struct stat* st) = 0;
  // fchmod(2) and chmod(2): the permission bits (mode & 07777) of fd's file
  // or of the file or folder at path.
  virtual int fchmod(int fd, mode_t mode) = 0;
  virtual int chmod(const std::string& path, mode_t mode) = 0;
  // mkdir(2): EEXIST when something is already there.
  virtual int mkdir(const std::string& path, mode_t mode) = 0;
  // Makes the entries of folder dir durable (after a rename into it).
  virtual int syncDir(const std::string& dir) = 0;
  // A write lock on the whole of fd's file, without waiting: EAGAIN (or
  // EACCES) when another process holds it.
  virtual int tryLock(int fd) = 0;
  virtual int unlock(int fd) = 0;
  // Microseconds of the monotonic clock.
  virtual int64_t nowMicros() = 0;
  // Microseconds since the epoch of the wall clock (time stamps and
  // wall-clock due times; it may jump when the clock is set).
  virtual int64_t wallMicros() = 0;
  // Sleeps for us microseconds (resumed after signals).
  virtual void sleepMicros(int64_t us) = 0;
};

// The Env of the real system.
Env* posixEnv();
// The Env in use: posixEnv() unless a ScopedEnv replaced it.
Env* env();

// Puts e in place of the current Env for its lifetime (tests).
// REQUIRES: no other thread uses the seam while it is made or destroyed.
class ScopedEnv {
 public:
  explicit ScopedEnv(Env* e);
  ~ScopedEnv();
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  Env* previous_;
};

// ---- built on the current Env ----

// True when QV_ROOT is set to something.
bool rootSet();
// An absolute path under QV_ROOT ("/var/qv/x" -> "$QV_ROOT/var/qv/x");
// a relative path is returned as it is.
std::string rootPath(std::string_view path);

// Writes all n bytes to fd. EIO when the file takes no more.
int writeAll(int fd, const void* data, size_t n);
// Reads the whole file into *out. EFBIG when it holds more than maxBytes
// (then *out is cleared). extraFlags are added to O_RDONLY (O_NOFOLLOW, ...).
int readFile(const std::string& path, size_t maxBytes, std::string* out, int extraFlags = 0);
// Replaces path with data so that a reader or a crash sees the old file or
// the new one, never a part: a work file beside it with the given permission
// bits, fsync, rename over path, fsync of the folder. On failure path is as
// it was and no work file is left.
int writeFileAtomic(const std::string& path, std::string_view data, mode_t mode);
// The same replacement without the fsync of the folder, for a file its
// writer rebuilds from durable state at every start: a crash still leaves
// the old file or the new one whole; a power loss may bring the old one back
// until the next start rewrites it.
int replaceRebuildableFile(const std::string& path, std::string_view data, mode_t mode);
// The same replacement of dst with a byte copy of src, with src's
// permission bits narrowed to those of keep (the default keeps them all).
int copyFileAtomic(const std::string& src, const std::string& dst, mode_t keep = 07777);
// mkdir -p with mode for each folder it makes. ENOTDIR when a part exists
// and is not a folder.
int makeDirs(const std::string& dir, mode_t mode);
// The folder part of path ("/a/b" -> "/a", "b" -> ".", "/b" -> "/").
std::string dirName(const std::string& path);

// A stdio stream over a file opened through the current Env: the open, each
// read and write, and the close at fclose go through that Env, so that a
// test can fail them or keep the file in memory. flags and mode as for
// Env::open; how as for fopen ("r", "a", "w"). Sequential use only: the
// stream cannot seek. Null with errno set when the file cannot be opened.
// The caller owns the stream (fclose).
FILE* openStream(const std::string& path, int flags, mode_t mode, const char* how);

// Runs f until it returns something other than -1 with errno EINTR, for
// the calls the Env does not cover (poll, recv, waitpid, ...). A call with a
// timeout recomputes it inside f.
template <class F>
auto retryEintr(F&& f) -> decltype(f()) {
  for (;;) {
    auto r = f();
    if (!(r == -1 && errno == EINTR)) return r;
  }
}

}  // namespace qv_os

#endif  // QV_OS_H
