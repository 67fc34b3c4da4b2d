// An Env whose files, folders and locks live in memory, for fuzz targets and
// tests whose time would otherwise go to the disk (fsync above all). Paths
// are taken as absolute (a relative one is read from "/"); "." and ".." are
// resolved as names, without symbolic links. Every caller has every access
// right (permission bits are kept and reported, never checked), and the
// umask is 0. A lock belongs to the descriptor that took it: another
// descriptor of the same file gets EAGAIN, as another process would, and
// close releases it. The clock starts at 0 and moves only by sleepMicros,
// which returns at once. Descriptors are numbered from kFirstFd, far above
// the real ones, so a stray real call on one fails with EBADF.
// Thread-safety: every member is safe on any thread (one mutex).
#ifndef QV_OS_MEM_H
#define QV_OS_MEM_H

#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "qv_os.h"

namespace qv_os {

class MemEnv : public Env {
 public:
  static constexpr int kFirstFd = 1 << 20;

  // An empty file system holding only the folder "/"; root() answers root.
  explicit MemEnv(std::string root = "");
  ~MemEnv() override;
  MemEnv(const MemEnv&) = delete;
  MemEnv& operator=(const MemEnv&) = delete;

  // Descriptors still open (a test's check that every open was closed).
  int openCount() const;

  std::string root() override;
  // Honours the access mode, O_CREAT, O_EXCL, O_TRUNC, O_APPEND and
  // O_DIRECTORY; other flags are ignored.
  int open(const std::string& path, int flags, mode_t mode, int* fd) override;
  int read(int fd, void* buf, size_t n, size_t* got) override;
  int write(int fd, const void* buf, size_t n, size_t* put) override;
  int fsync(int fd) override;
  int close(int fd) override;
  // Replaces an existing file at to in one step; a folder moves with all it
  // holds and may replace only an empty folder.
  int rename(const std::string& from, const std::string& to) override;
  int unlink(const std::string& path) override;
  int link(const std::string& from, const std::string& to) override;
  int stat(const std::string& path, struct stat* st) override;
  int fstat(int fd, struct stat* st) override;
  // No symbolic links here: lstat is stat.
  int lstat(const std::string& path, struct stat* st) override;
  int fchmod(int fd, mode_t mode) override;
  int chmod(const std::string& path, mode_t mode) override;
  int mkdir(const std::string& path, mode_t mode) override;
  int syncDir(const std::string& dir) override;
  int tryLock(int fd) override;
  int unlock(int fd) override;
  int64_t nowMicros() override;
  // The monotonic clock above, read as a wall clock.
  int64_t wallMicros() override;
  void sleepMicros(int64_t us) override;

 private:
  struct Node;
  struct Open;
  // The normalised form of path ("/a/b"), "/" for the top.
  static std::string normal(const std::string& path);
  // 0 when the folder that would hold p (normalised) exists, else the errno.
  int parentOk(const std::string& p) const;
  Open* openOf(int fd);
  static void fill(const Node& n, struct stat* st);
  int renameFolder(const std::string& from, const std::string& to);

  const std::string root_;
  mutable std::mutex mu_;  // guards everything below
  std::map<std::string, std::shared_ptr<Node>> names_;
  std::map<int, std::unique_ptr<Open>> open_;
  int nextFd_ = kFirstFd;
  ino_t nextIno_ = 1;
  int64_t now_ = 0;
};

}  // namespace qv_os

#endif  // QV_OS_MEM_H
