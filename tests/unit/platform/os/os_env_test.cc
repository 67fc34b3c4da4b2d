// The OS seam: rooted paths, whole-file reads, atomic replacement that leaves
// the old file whole when any step fails, folder creation, EINTR retries and
// lock files; and the failing Env itself.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <pthread.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "qv_os.h"
#include "qv_os_fault.h"
#include "qv_test_support.h"

namespace {

using qv_os::Op;

std::string slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// Names in dir other than the ones given: work files left behind.
std::vector<std::string> strays(const std::string& dir, const std::vector<std::string>& keep) {
  std::vector<std::string> out;
  for (const auto& e : std::filesystem::directory_iterator(dir)) {
    std::string n = e.path().filename().string();
    if (std::find(keep.begin(), keep.end(), n) == keep.end()) out.push_back(n);
  }
  return out;
}

class OsEnvTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* old = std::getenv("QV_ROOT");
    hadRoot_ = old != nullptr;
    if (hadRoot_) oldRoot_ = old;
    setenv("QV_ROOT", root_.path().c_str(), 1);
    dir_ = root_.path() + "/d";
    ASSERT_EQ(mkdir(dir_.c_str(), 0755), 0);
  }
  void TearDown() override {
    if (hadRoot_)
      setenv("QV_ROOT", oldRoot_.c_str(), 1);
    else
      unsetenv("QV_ROOT");
  }
  qvtest::TempRoot root_;
  std::string dir_;
  bool hadRoot_ = false;
  std::string oldRoot_;
};

TEST_F(OsEnvTest, RootPathJoinsOnlyAbsolutePaths) {
  struct Case {
    const char* root;  // nullptr: unset
    const char* path;
    const char* want;
  } cases[] = {
      {nullptr, "/var/qv/x", "/var/qv/x"},
      {"", "/var/qv/x", "/var/qv/x"},
      {"/r", "/var/qv/x", "/r/var/qv/x"},
      // Trailing slashes of the setting would double the separator.
      {"/r///", "/var/qv/x", "/r/var/qv/x"},
      // A relative path names a place of the caller's, not of the system.
      {"/r", "rel/x", "rel/x"},
      {"/r", "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.root ? c.root : "(unset)") + " + " + c.path);
    if (c.root)
      setenv("QV_ROOT", c.root, 1);
    else
      unsetenv("QV_ROOT");
    EXPECT_EQ(qv_os::rootPath(c.path), c.want);
    EXPECT_EQ(qv_os::rootSet(), c.root != nullptr && *c.root != '\0');
  }
}

TEST_F(OsEnvTest, DirNameOfEachForm) {
  EXPECT_EQ(qv_os::dirName("/a/b/c"), "/a/b");
  EXPECT_EQ(qv_os::dirName("/c"), "/");
  EXPECT_EQ(qv_os::dirName("c"), ".");
}

TEST_F(OsEnvTest, WriteAtomicReplacesWithTheAskedMode) {
  std::string path = dir_ + "/f";
  ASSERT_EQ(qv_os::writeFileAtomic(path, "first", 0600), 0);
  ASSERT_EQ(qv_os::writeFileAtomic(path, "second", 0640), 0);
  EXPECT_EQ(slurp(path), "second");
  struct stat st;
  ASSERT_EQ(stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0640u);
  EXPECT_TRUE(strays(dir_, {"f"}).empty());
}

// Each step of the replacement failing once, in both forms: the error is
// returned, the old file is whole and no work file stays behind (the new
// file's own sync is one of the steps).
TEST_F(OsEnvTest, WriteAtomicFailureKeepsTheOldFile) {
  const Op steps[] = {Op::Open, Op::Write, Op::Fsync, Op::Close, Op::Rename};
  using Replace = int (*)(const std::string&, std::string_view, mode_t);
  const Replace forms[] = {qv_os::writeFileAtomic, qv_os::replaceRebuildableFile};
  std::string path = dir_ + "/f";
  for (Replace replace : forms) {
    for (Op op : steps) {
      SCOPED_TRACE(static_cast<int>(op));
      ASSERT_EQ(qv_os::writeFileAtomic(path, "old", 0600), 0);
      qv_os::FaultEnv fault;
      qv_os::ScopedEnv use(&fault);
      fault.failOn(op, EIO, ".tmp.");
      EXPECT_EQ(replace(path, std::string(100000, 'n'), 0600), EIO);
      EXPECT_EQ(fault.fired(), 1);
      EXPECT_EQ(slurp(path), "old");
      EXPECT_TRUE(strays(dir_, {"f"}).empty());
    }
  }
}

// The folder sync comes after the rename: its failure is reported, the new
// file is in place. A rebuildable file's replacement does not sync it.
TEST_F(OsEnvTest, WriteAtomicSyncsTheFolder) {
  std::string path = dir_ + "/f";
  qv_os::FaultEnv fault;
  qv_os::ScopedEnv use(&fault);
  fault.failOn(Op::SyncDir, ENOSPC, dir_);
  EXPECT_EQ(qv_os::writeFileAtomic(path, "new", 0600), ENOSPC);
  EXPECT_EQ(slurp(path), "new");
  EXPECT_EQ(qv_os::replaceRebuildableFile(path, "newer", 0640), 0);
  EXPECT_EQ(slurp(path), "newer");
  struct stat st;
  ASSERT_EQ(stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0640u);
}

TEST_F(OsEnvTest, CopyAtomicKeepsTheSourceModeAndFailsWhole) {
  std::string src = dir_ + "/src", dst = dir_ + "/dst";
  std::string big(300000, 'x');  // several read and write calls
  for (size_t i = 0; i < big.size(); i += 7) big[i] = static_cast<char>('a' + i % 26);
  { std::ofstream(src, std::ios::binary) << big; }
  ASSERT_EQ(chmod(src.c_str(), 0604), 0);
  ASSERT_EQ(qv_os::copyFileAtomic(src, dst), 0);
  EXPECT_EQ(slurp(dst), big);
  struct stat st;
  ASSERT_EQ(stat(dst.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0604u);

  const Op steps[] = {Op::Read, Op::Write, Op::Fsync, Op::Rename};
  for (Op op : steps) {
    SCOPED_TRACE(static_cast<int>(op));
    ASSERT_EQ(qv_os::writeFileAtomic(dst, "old", 0600), 0);
    qv_os::FaultEnv fault;
    qv_os::ScopedEnv use(&fault);
    // The second call of the kind: part of the copy has been done.
    fault.failOn(op, EIO, op == Op::Read ? "/src" : ".tmp.", op == Op::Read || op == Op::Write ? 1 : 0);
    EXPECT_EQ(qv_os::copyFileAtomic(src, dst), EIO);
    EXPECT_EQ(fault.fired(), 1);
    EXPECT_EQ(slurp(dst), "old");
    EXPECT_TRUE(strays(dir_, {"src", "dst"}).empty());
  }
  EXPECT_EQ(qv_os::copyFileAtomic(dir_ + "/absent", dst), ENOENT);
}

TEST_F(OsEnvTest, ReadFileBoundsAndErrors) {
  std::string path = dir_ + "/r";
  std::string text(10000, 'r');
  ASSERT_EQ(qv_os::writeFileAtomic(path, text, 0600), 0);
  std::string out;
  EXPECT_EQ(qv_os::readFile(path, text.size(), &out), 0);
  EXPECT_EQ(out, text);
  // One byte over the limit is refused, and nothing partial is returned.
  EXPECT_EQ(qv_os::readFile(path, text.size() - 1, &out), EFBIG);
  EXPECT_TRUE(out.empty());
  EXPECT_EQ(qv_os::readFile(dir_ + "/none", 10, &out), ENOENT);
  ASSERT_EQ(symlink(path.c_str(), (dir_ + "/link").c_str()), 0);
  EXPECT_EQ(qv_os::readFile(dir_ + "/link", 1 << 20, &out, O_NOFOLLOW), ELOOP);

  qv_os::FaultEnv fault;
  qv_os::ScopedEnv use(&fault);
  fault.failOn(Op::Read, EIO, "/r", 1);
  EXPECT_EQ(qv_os::readFile(path, 1 << 20, &out), EIO);
  EXPECT_TRUE(out.empty());
}

TEST_F(OsEnvTest, MakeDirsCreatesEachLevel) {
  std::string deep = dir_ + "/a/b/c/";
  ASSERT_EQ(qv_os::makeDirs(deep, 0750), 0);
  struct stat st;
  ASSERT_EQ(stat((dir_ + "/a/b/c").c_str(), &st), 0);
  EXPECT_TRUE(S_ISDIR(st.st_mode));
  EXPECT_EQ(qv_os::makeDirs(deep, 0750), 0);  // already there
  ASSERT_EQ(qv_os::writeFileAtomic(dir_ + "/file", "x", 0600), 0);
  EXPECT_EQ(qv_os::makeDirs(dir_ + "/file/sub", 0750), ENOTDIR);
  // The last part itself being a file is no folder either.
  EXPECT_EQ(qv_os::makeDirs(dir_ + "/file", 0750), ENOTDIR);

  qv_os::FaultEnv fault;
  qv_os::ScopedEnv use(&fault);
  fault.failOn(Op::Mkdir, EACCES, "/x/y");
  EXPECT_EQ(qv_os::makeDirs(dir_ + "/x/y/z", 0750), EACCES);
}

std::atomic<int> gSignals{0};
void countSignal(int) { gSignals.fetch_add(1); }

// A read blocked on a pipe is interrupted by signals (no SA_RESTART); the
// seam resumes it and returns the byte that finally comes.
TEST_F(OsEnvTest, ReadResumesAfterSignals) {
  struct sigaction sa, old;
  memset(&sa, 0, sizeof sa);
  sa.sa_handler = countSignal;
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = 0;
  ASSERT_EQ(sigaction(SIGUSR1, &sa, &old), 0);
  int p[2];
  ASSERT_EQ(pipe(p), 0);
  std::atomic<bool> started{false};
  int err = -1;
  size_t got = 0;
  char c = 0;
  pthread_t reader_id{};
  std::thread reader([&] {
    reader_id = pthread_self();
    started = true;
    err = qv_os::env()->read(p[0], &c, 1, &got);
  });
  while (!started) std::this_thread::yield();
  for (int i = 0; i < 20; ++i) {
    pthread_kill(reader_id, SIGUSR1);
    usleep(5000);
  }
  ASSERT_EQ(write(p[1], "z", 1), 1);
  reader.join();
  sigaction(SIGUSR1, &old, nullptr);
  close(p[0]);
  close(p[1]);
  EXPECT_GT(gSignals.load(), 0);
  EXPECT_EQ(err, 0);
  EXPECT_EQ(got, 1u);
  EXPECT_EQ(c, 'z');
}

TEST_F(OsEnvTest, RetryEintrStopsAtAnyOtherResult) {
  int calls = 0;
  int r = qv_os::retryEintr([&] {
    if (++calls < 3) {
      errno = EINTR;
      return -1;
    }
    return 5;
  });
  EXPECT_EQ(r, 5);
  EXPECT_EQ(calls, 3);
  calls = 0;
  r = qv_os::retryEintr([&] {
    ++calls;
    errno = EBADF;
    return -1;
  });
  EXPECT_EQ(r, -1);
  EXPECT_EQ(calls, 1);
}

// A lock held by another process is refused without waiting, and free again
// once that process lets go.
TEST_F(OsEnvTest, TryLockSeesAnotherProcessesLock) {
  std::string path = dir_ + "/lock";
  int fd = -1;
  ASSERT_EQ(qv_os::env()->open(path, O_WRONLY | O_CREAT, 0600, &fd), 0);
  int toChild[2], toParent[2];
  ASSERT_EQ(pipe(toChild), 0);
  ASSERT_EQ(pipe(toParent), 0);
  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    int cfd = ::open(path.c_str(), O_WRONLY);
    char c = qv_os::env()->tryLock(cfd) == 0 ? 'L' : 'F';
    (void)!::write(toParent[1], &c, 1);
    (void)!::read(toChild[0], &c, 1);
    _exit(0);
  }
  char c = 0;
  ASSERT_EQ(read(toParent[0], &c, 1), 1);
  ASSERT_EQ(c, 'L');
  int held = qv_os::env()->tryLock(fd);
  EXPECT_TRUE(held == EAGAIN || held == EACCES) << held;
  ASSERT_EQ(write(toChild[1], "x", 1), 1);
  int status = 0;
  waitpid(pid, &status, 0);
  EXPECT_EQ(qv_os::env()->tryLock(fd), 0);
  EXPECT_EQ(qv_os::env()->unlock(fd), 0);
  EXPECT_EQ(qv_os::env()->close(fd), 0);
  for (int f : {toChild[0], toChild[1], toParent[0], toParent[1]}) close(f);
}

// lstat describes a symbolic link itself, stat what it names; chmod by path
// sets only the permission bits; the wall clock is the epoch's.
TEST_F(OsEnvTest, LstatChmodAndTheWallClockOfTheRealSystem) {
  qv_os::Env* os = qv_os::posixEnv();
  const std::string file = dir_ + "/f", link = dir_ + "/l";
  ASSERT_EQ(qv_os::writeFileAtomic(file, "x", 0600), 0);
  ASSERT_EQ(symlink(file.c_str(), link.c_str()), 0);
  struct stat st;
  ASSERT_EQ(os->lstat(link, &st), 0);
  EXPECT_TRUE(S_ISLNK(st.st_mode));
  ASSERT_EQ(os->stat(link, &st), 0);
  EXPECT_TRUE(S_ISREG(st.st_mode));
  EXPECT_EQ(os->lstat(dir_ + "/none", &st), ENOENT);
  ASSERT_EQ(os->chmod(file, 0100640), 0);
  ASSERT_EQ(os->stat(file, &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0640u);
  EXPECT_EQ(os->chmod(dir_ + "/none", 0600), ENOENT);
  const int64_t wall = os->wallMicros();
  EXPECT_LE(std::abs(wall / 1000000 - static_cast<int64_t>(time(nullptr))), 1);
  // the failing Env counts them with stat and fchmod
  qv_os::FaultEnv fault;
  fault.failOn(Op::Stat, EIO, "/l");
  fault.failOn(Op::Chmod, EPERM, "/f");
  EXPECT_EQ(fault.lstat(link, &st), EIO);
  EXPECT_EQ(fault.chmod(file, 0600), EPERM);
  EXPECT_EQ(fault.lstat(link, &st), 0);
}

// A write the Env refuses is the stream's error, seen at the flush.
TEST_F(OsEnvTest, StreamWriteFaultReachesTheCaller) {
  qv_os::FaultEnv fault;
  qv_os::ScopedEnv use(&fault);
  fault.failOn(Op::Write, ENOSPC, "/s");
  FILE* w = qv_os::openStream(dir_ + "/s", O_WRONLY | O_CREAT | O_APPEND, 0600, "a");
  ASSERT_NE(w, nullptr);
  fputs("lost", w);
  EXPECT_NE(fflush(w), 0);
  fclose(w);
  EXPECT_EQ(fault.fired(), 1);
  EXPECT_EQ(fault.calls(Op::Close, "/s"), 1);
}

// The failing Env: the skip count, the path filter (descriptor calls by the
// path they were opened with), one firing per armed fault.
TEST_F(OsEnvTest, FaultEnvFailsTheChosenCallOnce) {
  qv_os::FaultEnv fault;
  qv_os::ScopedEnv use(&fault);
  EXPECT_EQ(qv_os::env(), &fault);
  fault.failOn(Op::Write, ENOSPC, "/b", 1);
  int a = -1, b = -1;
  ASSERT_EQ(fault.open(dir_ + "/a", O_WRONLY | O_CREAT, 0600, &a), 0);
  ASSERT_EQ(fault.open(dir_ + "/b", O_WRONLY | O_CREAT, 0600, &b), 0);
  size_t put = 0;
  EXPECT_EQ(fault.write(a, "1", 1, &put), 0);  // other path
  EXPECT_EQ(fault.write(b, "1", 1, &put), 0);  // skipped
  EXPECT_EQ(fault.write(b, "1", 1, &put), ENOSPC);
  EXPECT_EQ(fault.write(b, "1", 1, &put), 0);  // fired once only
  EXPECT_EQ(fault.fired(), 1);
  EXPECT_EQ(fault.calls(Op::Write, "/b"), 3);
  EXPECT_EQ(fault.calls(Op::Write), 4);
  fault.failOn(Op::Fsync, EIO);
  fault.clear();
  EXPECT_EQ(fault.fsync(a), 0);
  fault.close(a);
  fault.close(b);
}

// A crash in the middle of a replacement (all of the new text written, not
// yet synced) leaves the old file whole for the next reader.
TEST_F(OsEnvTest, CrashDuringReplaceLeavesTheOldFile) {
  std::string path = dir_ + "/f";
  ASSERT_EQ(qv_os::writeFileAtomic(path, "old", 0600), 0);
  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    qv_os::FaultEnv fault;
    qv_os::ScopedEnv use(&fault);
    fault.crashOn(Op::Fsync, ".tmp.");
    qv_os::writeFileAtomic(path, std::string(1 << 20, 'n'), 0600);
    _exit(0);
  }
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), qv_os::FaultEnv::kCrashStatus);
  EXPECT_EQ(slurp(path), "old");
}

TEST(OsEnvScope, ScopedEnvRestoresThePrevious) {
  qv_os::Env* before = qv_os::env();
  EXPECT_EQ(before, qv_os::posixEnv());
  {
    qv_os::FaultEnv outer, inner;
    qv_os::ScopedEnv a(&outer);
    {
      qv_os::ScopedEnv b(&inner);
      EXPECT_EQ(qv_os::env(), &inner);
    }
    EXPECT_EQ(qv_os::env(), &outer);
  }
  EXPECT_EQ(qv_os::env(), before);
}

}  // namespace
