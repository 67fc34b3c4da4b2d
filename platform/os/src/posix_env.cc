// The Env of the real system: thin calls of POSIX, EINTR retried here.
// Thread-safety: stateless; safe on any thread.
#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

#include "qv_os.h"

namespace qv_os {

namespace {

// Adapts POSIX calls to one convention: 0 for success, otherwise the errno value, with results
// passed through out-pointers that open, read and write set only on success. Locking goes through
// lockOp, and syncDir is built from the class's own open, fsync and close. posixEnv hands out the
// single shared instance.
int lockOp(int fd, short type) {
  struct flock fl;
  // Zero l_start and l_len, counted from SEEK_SET, cover the whole file, including bytes appended
  // later.
  std::memset(&fl, 0, sizeof fl);
  fl.l_type = type;
  fl.l_whence = SEEK_SET;
  // F_SETLK does not wait: a conflicting lock gives EACCES or EAGAIN at once. The lock belongs to
  // the process, so closing any of its descriptors for the file drops it.
  return retryEintr([&] { return ::fcntl(fd, F_SETLK, &fl); }) == 0 ? 0 : errno;
}

class PosixEnv final : public Env {
 public:
  std::string root() override {
    const char* r = std::getenv("QV_ROOT");
    // Unset and empty count the same; "/srv/qv//" becomes "/srv/qv", and "/" becomes "".
    std::string s = r != nullptr ? r : "";
    while (!s.empty() && s.back() == '/') s.pop_back();
    return s;
  }

  int open(const std::string& path, int flags, mode_t mode, int* fd) override {
    int r = retryEintr([&] { return ::open(path.c_str(), flags | O_CLOEXEC, mode); });
    if (r < 0) return errno;
    *fd = r;
    return 0;
  }

  int read(int fd, void* buf, size_t n, size_t* got) override {
    ssize_t r = retryEintr([&] { return ::read(fd, buf, n); });
    if (r < 0) return errno;
    *got = static_cast<size_t>(r);
    // Success with *got at 0 means end of file when n > 0.
    return 0;
  }

  int write(int fd, const void* buf, size_t n, size_t* put) override {
    ssize_t r = retryEintr([&] { return ::write(fd, buf, n); });
    if (r < 0) return errno;
    // Taking no bytes sets no errno, and a caller looping until all is written would never finish.
    if (r == 0 && n > 0) return EIO;
    *put = static_cast<size_t>(r);
    return 0;
  }

  int fsync(int fd) override {
    return retryEintr([&] { return ::fsync(fd); }) == 0 ? 0 : errno;
  }

  int close(int fd) override {
    // Linux has already released the descriptor on EINTR; a second close could hit one another
    // thread just opened.
    if (::close(fd) == 0 || errno == EINTR) return 0;
    return errno;
  }

  int rename(const std::string& from, const std::string& to) override {
    return ::rename(from.c_str(), to.c_str()) == 0 ? 0 : errno;
  }

  int unlink(const std::string& path) override { return ::unlink(path.c_str()) == 0 ? 0 : errno; }

  int link(const std::string& from, const std::string& to) override {
    return ::link(from.c_str(), to.c_str()) == 0 ? 0 : errno;
  }

  int stat(const std::string& path, struct stat* st) override {
    return ::stat(path.c_str(), st) == 0 ? 0 : errno;
  }

  int fstat(int fd, struct stat* st) override { return ::fstat(fd, st) == 0 ? 0 : errno; }

  int lstat(const std::string& path, struct stat* st) override {
    return ::lstat(path.c_str(), st) == 0 ? 0 : errno;
  }

  // The mask drops file type bits, so a whole st_mode such as 0100644 works as 0644.
  int fchmod(int fd, mode_t mode) override { return ::fchmod(fd, mode & 07777) == 0 ? 0 : errno; }

  int chmod(const std::string& path, mode_t mode) override {
    return ::chmod(path.c_str(), mode & 07777) == 0 ? 0 : errno;
  }

  int mkdir(const std::string& path, mode_t mode) override {
    return ::mkdir(path.c_str(), mode) == 0 ? 0 : errno;
  }

  // Makes completed renames, links and unlinks in the directory durable; syncing a file alone need
  // not save its entry.
  int syncDir(const std::string& dir) override {
    int fd = -1;
    if (int e = open(dir, O_RDONLY | O_DIRECTORY, 0, &fd)) return e;
    int e = fsync(fd);
    close(fd);
    return e;
  }

  int tryLock(int fd) override { return lockOp(fd, F_WRLCK); }
  int unlock(int fd) override { return lockOp(fd, F_UNLCK); }

  int64_t nowMicros() override {
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<int64_t>(ts.tv_sec) * 1000000 + ts.tv_nsec / 1000;
  }

  int64_t wallMicros() override {
    struct timespec ts;
    clock_gettime(CLOCK_REALTIME, &ts);
    return static_cast<int64_t>(ts.tv_sec) * 1000000 + ts.tv_nsec / 1000;
  }

  void sleepMicros(int64_t us) override {
    if (us <= 0) return;
    struct timespec req = {static_cast<time_t>(us / 1000000), static_cast<long>(us % 1000000) * 1000};
    // nanosleep stores the unslept time back in req, so a signal does not restart the full wait.
    while (nanosleep(&req, &req) != 0 && errno == EINTR) {
    }
  }
};

}  // namespace

Env* posixEnv() {
  static PosixEnv e;
  return &e;
}

}  // namespace qv_os
