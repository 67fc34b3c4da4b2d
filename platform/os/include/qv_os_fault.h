// An Env for tests that fails a chosen call: the n-th call of one kind whose
// path holds a given text returns a given errno, once per failOn(). Every
// other call goes to the real system.
// Thread-safety: every member is safe on any thread.
#ifndef QV_OS_FAULT_H
#define QV_OS_FAULT_H

#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "qv_os.h"

namespace qv_os {

enum class Op { Open, Read, Write, Fsync, Close, Rename, Unlink, Mkdir, SyncDir, Lock, Link, Stat, Chmod };

class FaultEnv : public Env {
 public:
  // Arms one fault: after `skip` matching calls of op, the next one fails
  // with err. A call matches when its path (for descriptor calls: the path
  // it was opened with; for rename: either name) holds pathPart.
  void failOn(Op op, int err, std::string pathPart = "", int skip = 0);
  // Arms a crash: the chosen call ends the process at once with status
  // kCrashStatus, as a kill at that point would (nothing after it runs).
  void crashOn(Op op, std::string pathPart = "", int skip = 0);
  static constexpr int kCrashStatus = 86;
  // Disarms every fault not yet fired.
  void clear();
  // How many faults have fired.
  int fired() const;
  // Matching calls of op made so far (pathPart as in failOn).
  int calls(Op op, const std::string& pathPart = "") const;

  std::string root() override;
  int open(const std::string& path, int flags, mode_t mode, int* fd) override;
  int read(int fd, void* buf, size_t n, size_t* got) override;
  int write(int fd, const void* buf, size_t n, size_t* put) override;
  int fsync(int fd) override;
  int close(int fd) override;
  int rename(const std::string& from, const std::string& to) override;
  int unlink(const std::string& path) override;
  int link(const std::string& from, const std::string& to) override;
  // stat, fstat and lstat are Op::Stat; fchmod and chmod are Op::Chmod.
  int stat(const std::string& path, struct stat* st) override;
  int fstat(int fd, struct stat* st) override;
  int lstat(const std::string& path, struct stat* st) override;
  int fchmod(int fd, mode_t mode) override;
  int chmod(const std::string& path, mode_t mode) override;
  int mkdir(const std::string& path, mode_t mode) override;
  int syncDir(const std::string& dir) override;
  int tryLock(int fd) override;
  int unlock(int fd) override;
  int64_t nowMicros() override;
  int64_t wallMicros() override;
  void sleepMicros(int64_t us) override;

 private:
  struct Fault {
    Op op;
    int err;
    std::string part;
    int skip;
  };
  // 0 to go on, else the errno of a fault that fires for this call.
  int check(Op op, const std::string& a, const std::string& b = "");
  std::string pathOf(int fd);

  mutable std::mutex mu_;  // guards everything below
  std::vector<Fault> faults_;
  std::vector<std::pair<Op, std::string>> log_;
  std::map<int, std::string> paths_;
  int fired_ = 0;
};

}  // namespace qv_os

#endif  // QV_OS_FAULT_H
