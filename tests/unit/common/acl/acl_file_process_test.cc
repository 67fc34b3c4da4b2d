// ACL file editor across processes: the lock file, concurrent editors and
// edits killed at random moments.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <random>
#include <string>
#include <vector>

#include "ACLFile.h"
#include "StanzaEntry.h"
#include "acl_test_dir.h"

namespace {

// Child process that is always reaped, also when an assertion fails.
class Child {
 public:
  template <class F>
  explicit Child(F body) {
    _pid = fork();
    if (_pid == 0) _exit(body());
  }
  ~Child() {
    if (_pid > 0) {
      kill(_pid, SIGKILL);
      waitpid(_pid, nullptr, 0);
    }
  }
  pid_t pid() const { return _pid; }
  // Waits for the exit; answers the exit status or -1.
  int wait() {
    int st = 0;
    if (waitpid(_pid, &st, 0) != _pid) return -1;
    _pid = -1;
    return WIFEXITED(st) ? WEXITSTATUS(st) : -1;
  }
  void killNow() {
    kill(_pid, SIGKILL);
    waitpid(_pid, nullptr, 0);
    _pid = -1;
  }

 private:
  pid_t _pid;
};

StanzaEntry named(const std::string& id) {
  StanzaEntry e;
  e.init(id.c_str(), ACLFile::BOTH, ACLFile::READ, "c");
  return e;
}

TEST(ACLFileLock, BusyLockFileAnswersTwoAndChangesNothing) {
  AclTestDir dir;
  writeFile(dir.aclPath(), "S\n");
  int toChild[2], fromChild[2];
  ASSERT_EQ(pipe(toChild), 0);
  ASSERT_EQ(pipe(fromChild), 0);
  std::string lock = ACLFile::lockFilePath();
  Child holder([&] {
    int fd = open(lock.c_str(), O_WRONLY | O_CREAT, 0660);
    struct flock fl = {};
    fl.l_type = F_WRLCK;
    if (fd < 0 || fcntl(fd, F_SETLK, &fl) != 0) return 1;
    char c = 'L';
    if (write(fromChild[1], &c, 1) != 1) return 1;
    // Holds the lock until the parent says so (or dies).
    return read(toChild[0], &c, 1) == 1 ? 0 : 2;
  });
  char c;
  ASSERT_EQ(read(fromChild[0], &c, 1), 1);
  const StanzaEntry e = named("a");
  ACLFile f(dir.aclPath().c_str());
  EXPECT_EQ(f.AddOrUpdateEntries("S", &e, 1), 2);
  EXPECT_EQ(readFile(dir.aclPath()), "S\n");
  ASSERT_EQ(write(toChild[1], "x", 1), 1);
  EXPECT_EQ(holder.wait(), 0);
  EXPECT_EQ(f.AddOrUpdateEntries("S", &e, 1), 0);  // the lock is free again
  for (int fd : {toChild[0], toChild[1], fromChild[0], fromChild[1]}) close(fd);
}

// Adds entries "<tag>-<i>"; an edit that answers 2 (lock busy for three
// seconds) is retried. Exit 0 when every edit succeeded in the end.
int addMany(const std::string& path, const std::string& tag, int n) {
  ACLFile f(path.c_str());
  for (int i = 0; i < n; ++i) {
    StanzaEntry e = named(tag + "-" + std::to_string(i));
    int rc;
    while ((rc = f.AddOrUpdateEntries(i % 2 ? "A" : "B", &e, 1)) == 2) {
    }
    if (rc != 0) return 10 + rc;
  }
  return 0;
}

TEST(ACLFileLock, TwoProcessesEditingAtOnceLoseNothing) {
  AclTestDir dir;
  writeFile(dir.aclPath(), "A\nB\n");
  constexpr int kEdits = 60;
  std::string path = dir.aclPath();
  Child one([&] { return addMany(path, "one", kEdits); });
  Child two([&] { return addMany(path, "two", kEdits); });
  EXPECT_EQ(one.wait(), 0);
  EXPECT_EQ(two.wait(), 0);
  std::string text = readFile(path);
  for (const char* tag : {"one", "two"}) {
    for (int i = 0; i < kEdits; ++i) {
      std::string id = std::string(tag) + "-" + std::to_string(i);
      EXPECT_NE(text.find(" " + id + "\t"), std::string::npos) << id;
    }
  }
}

TEST(ACLFileCrash, KilledEditLeavesOldOrNewFile) {
  AclTestDir dir;
  std::string path = dir.aclPath();
  // A file of some size, so that an edit takes a while to copy.
  std::string body = "# head\nA\n";
  for (int i = 0; i < 300; ++i) body += "\t                         h" + std::to_string(i) + "\t* r  # x\n";
  body += "B\n\t                             z\t* r  # z\n";
  writeFile(path, body);
  const StanzaEntry e = named("toggled");
  std::string withEntry;
  {
    ACLFile f(path.c_str());
    ASSERT_EQ(f.AddOrUpdateEntries("B", &e, 1), 0);
    withEntry = readFile(path);
    const char* id = "toggled";
    ASSERT_EQ(f.DeleteEntries("B", &id, 1), 0);
    ASSERT_EQ(readFile(path), body);
  }
  std::mt19937 rng(12345);
  std::uniform_int_distribution<int> delay(0, 20000);
  for (int round = 0; round < 150; ++round) {
    SCOPED_TRACE(round);
    int ready[2];
    ASSERT_EQ(pipe(ready), 0);
    Child editor([&] {
      ACLFile f(path.c_str());
      if (write(ready[1], "r", 1) != 1) return 1;
      // Adds one at a time, removes through a batch: both paths swap the
      // same way.
      const std::vector<ACLFile::Edit> remove = {{0, "B", {e}}};
      for (;;) {
        if (f.AddOrUpdateEntries("B", &e, 1) != 0) return 2;
        if (f.ApplyEdits(remove) != 0) return 3;
      }
    });
    char c;
    ASSERT_EQ(read(ready[0], &c, 1), 1);
    close(ready[0]);
    close(ready[1]);
    usleep(static_cast<useconds_t>(delay(rng)));
    editor.killNow();
    std::string now = readFile(path);
    ASSERT_TRUE(now == body || now == withEntry) << "file is a mix after a kill";
  }
  // An edit after the kills works and the work file left behind does no harm.
  ACLFile f(path.c_str());
  const char* id = "toggled";
  EXPECT_EQ(f.DeleteEntries("B", &id, 1), 0);
  EXPECT_EQ(readFile(path), body);
}

}  // namespace
