// The failing Env of tests: checks each call against the armed faults, then
// passes it to the real system.
// Thread-safety: one mutex guards the faults, the call log and the paths of
// open descriptors; it is never held across a real call.
#include <unistd.h>

#include "qv_os_fault.h"

namespace qv_os {

namespace {
// Negative, so it cannot be mistaken for an errno value, which is positive.
constexpr int kCrash = -1;  // the err of a crash fault
}

// Faults queue in the order they were armed, and each serves one call. skip is the number of
// matching calls let through first: with skip 2 the third one fails. An empty pathPart matches
// every path.
void FaultEnv::failOn(Op op, int err, std::string pathPart, int skip) {
  std::lock_guard<std::mutex> l(mu_);
  faults_.push_back({op, err, std::move(pathPart), skip});
}

void FaultEnv::crashOn(Op op, std::string pathPart, int skip) {
  failOn(op, kCrash, std::move(pathPart), skip);
}

// Only the armed faults go; the call log and the fired count carry on.
void FaultEnv::clear() {
  std::lock_guard<std::mutex> l(mu_);
  faults_.clear();
}

// Counts the errors handed out. A crash never shows here, since it ends the process first.
int FaultEnv::fired() const {
  std::lock_guard<std::mutex> l(mu_);
  return fired_;
}

// Counts from the log that check() keeps, so calls that were made to fail are included, and a call
// with two paths counts once even when both match.
int FaultEnv::calls(Op op, const std::string& pathPart) const {
  std::lock_guard<std::mutex> l(mu_);
  int n = 0;
  for (const auto& [o, p] : log_)
    if (o == op && p.find(pathPart) != std::string::npos) ++n;
  return n;
}

// The gate in front of the real calls: returns 0 to let the call through, or the errno the caller
// must return without making it (close alone goes on regardless).
int FaultEnv::check(Op op, const std::string& a, const std::string& b) {
  std::lock_guard<std::mutex> l(mu_);
  log_.emplace_back(op, b.empty() ? a : a + "\n" + b);
  for (auto it = faults_.begin(); it != faults_.end(); ++it) {
    if (it->op != op) continue;
    if (a.find(it->part) == std::string::npos && (b.empty() || b.find(it->part) == std::string::npos))
      continue;
    // A skipped fault uses up one skip and the search goes on, so a later fault can still hit this
    // same call. With A at skip 1 armed before B at skip 0, the first matching call gets B's error
    // and the second gets A's.
    if (it->skip > 0) {
      --it->skip;
      continue;
    }
    int err = it->err;
    // _exit runs no destructors or exit handlers and flushes no stdio buffers, so files stay as a
    // sudden death would leave them.
    if (err == kCrash) _exit(kCrashStatus);
    faults_.erase(it);
    ++fired_;
    return err;
  }
  return 0;
}

// Gives the path as it was passed to open, or an empty string for a descriptor not opened here;
// such a call can only meet faults armed with an empty part.
std::string FaultEnv::pathOf(int fd) {
  std::lock_guard<std::mutex> l(mu_);
  auto it = paths_.find(fd);
  return it != paths_.end() ? it->second : std::string();
}

std::string FaultEnv::root() { return posixEnv()->root(); }

int FaultEnv::open(const std::string& path, int flags, mode_t mode, int* fd) {
  if (int e = check(Op::Open, path)) return e;
  int e = posixEnv()->open(path, flags, mode, fd);
  if (e == 0) {
    std::lock_guard<std::mutex> l(mu_);
    paths_[*fd] = path;
  }
  return e;
}

int FaultEnv::read(int fd, void* buf, size_t n, size_t* got) {
  if (int e = check(Op::Read, pathOf(fd))) return e;
  return posixEnv()->read(fd, buf, n, got);
}

int FaultEnv::write(int fd, const void* buf, size_t n, size_t* put) {
  if (int e = check(Op::Write, pathOf(fd))) return e;
  return posixEnv()->write(fd, buf, n, put);
}

int FaultEnv::fsync(int fd) {
  if (int e = check(Op::Fsync, pathOf(fd))) return e;
  return posixEnv()->fsync(fd);
}

int FaultEnv::close(int fd) {
  std::string path = pathOf(fd);
  {
    // Forgotten before the real close: once that returns, the system may give the same number to
    // an open on another thread, and a late erase would drop the new entry.
    std::lock_guard<std::mutex> l(mu_);
    paths_.erase(fd);
  }
  // A failing close still releases the descriptor, as the real one does.
  int e = check(Op::Close, path);
  int real = posixEnv()->close(fd);
  return e != 0 ? e : real;
}

int FaultEnv::rename(const std::string& from, const std::string& to) {
  if (int e = check(Op::Rename, from, to)) return e;
  return posixEnv()->rename(from, to);
}

int FaultEnv::unlink(const std::string& path) {
  if (int e = check(Op::Unlink, path)) return e;
  return posixEnv()->unlink(path);
}

int FaultEnv::link(const std::string& from, const std::string& to) {
  if (int e = check(Op::Link, from, to)) return e;
  return posixEnv()->link(from, to);
}

int FaultEnv::stat(const std::string& path, struct stat* st) {
  if (int e = check(Op::Stat, path)) return e;
  return posixEnv()->stat(path, st);
}

int FaultEnv::fstat(int fd, struct stat* st) {
  if (int e = check(Op::Stat, pathOf(fd))) return e;
  return posixEnv()->fstat(fd, st);
}

int FaultEnv::lstat(const std::string& path, struct stat* st) {
  if (int e = check(Op::Stat, path)) return e;
  return posixEnv()->lstat(path, st);
}

int FaultEnv::fchmod(int fd, mode_t mode) {
  if (int e = check(Op::Chmod, pathOf(fd))) return e;
  return posixEnv()->fchmod(fd, mode);
}

int FaultEnv::chmod(const std::string& path, mode_t mode) {
  if (int e = check(Op::Chmod, path)) return e;
  return posixEnv()->chmod(path, mode);
}

int FaultEnv::mkdir(const std::string& path, mode_t mode) {
  if (int e = check(Op::Mkdir, path)) return e;
  return posixEnv()->mkdir(path, mode);
}

int FaultEnv::syncDir(const std::string& dir) {
  if (int e = check(Op::SyncDir, dir)) return e;
  return posixEnv()->syncDir(dir);
}

int FaultEnv::tryLock(int fd) {
  if (int e = check(Op::Lock, pathOf(fd))) return e;
  return posixEnv()->tryLock(fd);
}

// Neither logged nor open to faults, like the root and clock calls.
int FaultEnv::unlock(int fd) { return posixEnv()->unlock(fd); }

int64_t FaultEnv::nowMicros() { return posixEnv()->nowMicros(); }

int64_t FaultEnv::wallMicros() { return posixEnv()->wallMicros(); }

void FaultEnv::sleepMicros(int64_t us) { posixEnv()->sleepMicros(us); }

}  // namespace qv_os
