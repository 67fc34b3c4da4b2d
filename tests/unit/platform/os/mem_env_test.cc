// The in-memory Env: files, folders, hard links, atomic replacement, locks
// and the clock behave as the seam's callers expect of the real system, and
// the seam's helpers run on it without touching the disk.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>

#include "qv_os.h"
#include "qv_os_mem.h"

namespace {

class MemEnvTest : public ::testing::Test {
 protected:
  // Creates path holding text; answers 0 or the first errno.
  int put(const std::string& path, const std::string& text, int extra = O_TRUNC) {
    int fd = -1;
    if (int e = m_.open(path, O_WRONLY | O_CREAT | extra, 0640, &fd)) return e;
    size_t n = 0;
    int e = m_.write(fd, text.data(), text.size(), &n);
    m_.close(fd);
    return e;
  }
  // The whole file at path, or "!errno" when it cannot be read.
  std::string get(const std::string& path) {
    int fd = -1;
    if (int e = m_.open(path, O_RDONLY, 0, &fd)) return "!" + std::to_string(e);
    std::string out;
    char buf[3];  // small, so that reads continue from the offset
    size_t got = 0;
    while (m_.read(fd, buf, sizeof buf, &got) == 0 && got > 0) out.append(buf, got);
    m_.close(fd);
    return out;
  }
  qv_os::MemEnv m_{"/r"};
};

TEST_F(MemEnvTest, FilesKeepWhatIsWrittenAndHonourTheOpenFlags) {
  ASSERT_EQ(m_.mkdir("/d", 0700), 0);
  ASSERT_EQ(put("/d/f", "hello world"), 0);
  EXPECT_EQ(get("/d/f"), "hello world");
  EXPECT_EQ(get("/d/./../d//f"), "hello world");  // names resolve as the kernel's do
  EXPECT_EQ(get("/d/./f"), "hello world");
  EXPECT_EQ(get("d/f"), "hello world");  // relative: from "/"
  ASSERT_EQ(put("/d/f", "bye"), 0);      // O_TRUNC drops the old bytes
  EXPECT_EQ(get("/d/f"), "bye");
  ASSERT_EQ(put("/d/f", "+", O_APPEND), 0);
  EXPECT_EQ(get("/d/f"), "bye+");
  ASSERT_EQ(put("/d/f", "B", 0), 0);  // neither: overwrite from the start
  EXPECT_EQ(get("/d/f"), "Bye+");

  int fd = -1;
  EXPECT_EQ(m_.open("/d/f", O_WRONLY | O_CREAT | O_EXCL, 0600, &fd), EEXIST);
  ASSERT_EQ(m_.open("/d/f", O_RDONLY, 0, &fd), 0);
  EXPECT_GE(fd, qv_os::MemEnv::kFirstFd);
  char c;
  size_t n = 0;
  EXPECT_EQ(m_.write(fd, "x", 1, &n), EBADF);  // read-only descriptor
  EXPECT_EQ(m_.tryLock(fd), EBADF);            // a write lock needs write access
  EXPECT_EQ(m_.close(fd), 0);
  EXPECT_EQ(m_.close(fd), EBADF);
  EXPECT_EQ(m_.read(fd, &c, 1, &n), EBADF);
  ASSERT_EQ(m_.open("/d/f", O_WRONLY, 0, &fd), 0);
  EXPECT_EQ(m_.read(fd, &c, 1, &n), EBADF);  // write-only descriptor
  m_.close(fd);
  EXPECT_EQ(m_.openCount(), 0);
}

TEST_F(MemEnvTest, CallsFailWithTheErrnoOfTheRealSystem) {
  ASSERT_EQ(m_.mkdir("/d", 0700), 0);
  ASSERT_EQ(m_.mkdir("/d/sub", 0700), 0);
  ASSERT_EQ(put("/d/sub/x", "x"), 0);
  ASSERT_EQ(m_.mkdir("/e", 0700), 0);
  ASSERT_EQ(put("/d/f", "f"), 0);
  struct Case {
    const char* what;
    int got;
    int want;
  };
  int fd = -1;
  struct stat st;
  const Case cases[] = {
      {"open of a missing file", m_.open("/d/none", O_RDONLY, 0, &fd), ENOENT},
      {"create in a missing folder", m_.open("/nodir/f", O_WRONLY | O_CREAT, 0600, &fd), ENOENT},
      {"create below a file", m_.open("/d/f/g", O_WRONLY | O_CREAT, 0600, &fd), ENOTDIR},
      {"a folder opened for writing", m_.open("/d", O_WRONLY, 0, &fd), EISDIR},
      {"a file opened as a folder", m_.open("/d/f", O_RDONLY | O_DIRECTORY, 0, &fd), ENOTDIR},
      {"mkdir over a folder", m_.mkdir("/d", 0700), EEXIST},
      {"mkdir over a file", m_.mkdir("/d/f", 0700), EEXIST},
      {"mkdir in a missing folder", m_.mkdir("/x/y", 0700), ENOENT},
      {"mkdir below a file", m_.mkdir("/d/f/y", 0700), ENOTDIR},
      {"unlink of a folder", m_.unlink("/d"), EISDIR},
      {"unlink of a missing file", m_.unlink("/d/none"), ENOENT},
      {"rename of a missing file", m_.rename("/d/none", "/d/g"), ENOENT},
      {"rename into a missing folder", m_.rename("/d/f", "/x/g"), ENOENT},
      {"a file renamed over a folder", m_.rename("/d/f", "/e"), EISDIR},
      {"a folder renamed over a file", m_.rename("/e", "/d/f"), ENOTDIR},
      {"a folder renamed over a full one", m_.rename("/e", "/d"), ENOTEMPTY},
      {"a folder moved into itself", m_.rename("/d", "/d/sub/in"), EINVAL},
      {"link over an existing name", m_.link("/d/f", "/d/sub/x"), EEXIST},
      {"link of a folder", m_.link("/d", "/d2"), EPERM},
      {"link of a missing file", m_.link("/d/none", "/d/l"), ENOENT},
      {"stat of a missing file", m_.stat("/d/none", &st), ENOENT},
      {"stat below a file", m_.stat("/d/f/g", &st), ENOTDIR},
      {"syncDir of a file", m_.syncDir("/d/f"), ENOTDIR},
      {"syncDir of a missing folder", m_.syncDir("/none"), ENOENT},
      {"fstat of a descriptor never opened", m_.fstat(7, &st), EBADF},
      {"fsync of a descriptor never opened", m_.fsync(7), EBADF},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(c.got, c.want);
  }
  EXPECT_EQ(m_.openCount(), 0);  // no failed open left a descriptor
  EXPECT_EQ(get("/d/f"), "f");   // and no failed call changed a file
  EXPECT_EQ(get("/d/sub/x"), "x");
}

TEST_F(MemEnvTest, RenameReplacesTheTargetInOneStep) {
  ASSERT_EQ(put("/old", "old"), 0);
  ASSERT_EQ(put("/new", "new"), 0);
  int reader = -1;
  ASSERT_EQ(m_.open("/old", O_RDONLY, 0, &reader), 0);
  ASSERT_EQ(m_.rename("/new", "/old"), 0);
  EXPECT_EQ(get("/old"), "new");
  EXPECT_EQ(get("/new"), "!" + std::to_string(ENOENT));
  // A descriptor opened before still reads the file it opened.
  char buf[8];
  size_t got = 0;
  ASSERT_EQ(m_.read(reader, buf, sizeof buf, &got), 0);
  EXPECT_EQ(std::string(buf, got), "old");
  m_.close(reader);
  // Two names of one file: nothing changes.
  ASSERT_EQ(m_.link("/old", "/same"), 0);
  EXPECT_EQ(m_.rename("/same", "/old"), 0);
  EXPECT_EQ(get("/same"), "new");
}

TEST_F(MemEnvTest, FoldersMoveWithWhatTheyHold) {
  ASSERT_EQ(m_.mkdir("/a", 0700), 0);
  ASSERT_EQ(m_.mkdir("/a/b", 0700), 0);
  ASSERT_EQ(put("/a/b/f", "deep"), 0);
  ASSERT_EQ(put("/ab", "beside"), 0);  // shares the prefix, not the folder
  ASSERT_EQ(m_.mkdir("/empty", 0700), 0);
  ASSERT_EQ(m_.rename("/a", "/empty"), 0);  // an empty folder may be replaced
  EXPECT_EQ(get("/empty/b/f"), "deep");
  EXPECT_EQ(get("/a/b/f"), "!" + std::to_string(ENOENT));
  EXPECT_EQ(get("/ab"), "beside");
  struct stat st;
  EXPECT_EQ(m_.stat("/a", &st), ENOENT);
}

TEST_F(MemEnvTest, HardLinksShareOneFile) {
  ASSERT_EQ(put("/f", "one"), 0);
  ASSERT_EQ(m_.link("/f", "/g"), 0);
  struct stat st;
  ASSERT_EQ(m_.stat("/g", &st), 0);
  EXPECT_EQ(st.st_nlink, 2u);
  ASSERT_EQ(put("/g", "two"), 0);
  EXPECT_EQ(get("/f"), "two");
  ASSERT_EQ(m_.unlink("/f"), 0);
  ASSERT_EQ(m_.stat("/g", &st), 0);
  EXPECT_EQ(st.st_nlink, 1u);
  EXPECT_EQ(get("/g"), "two");
}

TEST_F(MemEnvTest, StatReportsTypeSizeAndPermissionBits) {
  ASSERT_EQ(m_.mkdir("/d", 0751), 0);
  ASSERT_EQ(put("/d/f", "12345"), 0);
  struct stat st;
  ASSERT_EQ(m_.stat("/d", &st), 0);
  EXPECT_TRUE(S_ISDIR(st.st_mode));
  EXPECT_EQ(st.st_mode & 07777, 0751u);
  ASSERT_EQ(m_.stat("/d/f", &st), 0);
  EXPECT_TRUE(S_ISREG(st.st_mode));
  EXPECT_EQ(st.st_mode & 07777, 0640u);
  EXPECT_EQ(st.st_size, 5);
  int fd = -1;
  ASSERT_EQ(m_.open("/d/f", O_RDONLY, 0, &fd), 0);
  ASSERT_EQ(m_.fchmod(fd, 0100604), 0);  // only the permission bits are taken
  struct stat viaFd;
  ASSERT_EQ(m_.fstat(fd, &viaFd), 0);
  m_.close(fd);
  EXPECT_EQ(viaFd.st_mode, static_cast<mode_t>(S_IFREG | 0604));
  EXPECT_EQ(viaFd.st_ino, st.st_ino);
}

// A stdio stream over the Env: what is written lands in the Env's file,
// appended; what is read comes from it; fclose closes the descriptor.
TEST_F(MemEnvTest, StreamsReadAndWriteThroughTheEnv) {
  qv_os::ScopedEnv installed(&m_);
  for (const char* text : {"one 1\n", "two\n"}) {
    FILE* w = qv_os::openStream("/log", O_WRONLY | O_CREAT | O_APPEND, 0644, "a");
    ASSERT_NE(w, nullptr);
    fputs(text, w);
    ASSERT_EQ(fclose(w), 0);
  }
  EXPECT_EQ(get("/log"), "one 1\ntwo\n");
  FILE* r = qv_os::openStream("/log", O_RDONLY, 0, "r");
  ASSERT_NE(r, nullptr);
  char line[16];
  ASSERT_NE(fgets(line, sizeof line, r), nullptr);
  EXPECT_STREQ(line, "one 1\n");
  ASSERT_NE(fgets(line, sizeof line, r), nullptr);
  EXPECT_STREQ(line, "two\n");
  EXPECT_EQ(fgets(line, sizeof line, r), nullptr);
  EXPECT_EQ(fclose(r), 0);
  EXPECT_EQ(m_.openCount(), 0);
  errno = 0;
  EXPECT_EQ(qv_os::openStream("/none/x", O_RDONLY, 0, "r"), nullptr);
  EXPECT_EQ(errno, ENOENT);
}

TEST_F(MemEnvTest, ChmodByPathAndLstatOfAFileWithoutLinks) {
  ASSERT_EQ(m_.mkdir("/d", 0700), 0);
  ASSERT_EQ(m_.chmod("/d", 040755), 0);  // only the permission bits are taken
  struct stat st;
  ASSERT_EQ(m_.lstat("/d", &st), 0);
  EXPECT_EQ(st.st_mode, static_cast<mode_t>(S_IFDIR | 0755));
  EXPECT_EQ(m_.chmod("/d/none", 0600), ENOENT);
  EXPECT_EQ(m_.lstat("/d/none", &st), ENOENT);
}

TEST_F(MemEnvTest, ALockIsHeldByOneDescriptorUntilUnlockOrClose) {
  int a = -1, b = -1;
  ASSERT_EQ(m_.open("/lock", O_WRONLY | O_CREAT, 0600, &a), 0);
  ASSERT_EQ(m_.open("/lock", O_WRONLY, 0, &b), 0);
  ASSERT_EQ(m_.tryLock(a), 0);
  EXPECT_EQ(m_.tryLock(a), 0);  // taking it again is no conflict
  EXPECT_EQ(m_.tryLock(b), EAGAIN);
  ASSERT_EQ(m_.unlock(a), 0);
  ASSERT_EQ(m_.tryLock(b), 0);
  EXPECT_EQ(m_.tryLock(a), EAGAIN);
  EXPECT_EQ(m_.unlock(a), 0);  // not the holder: the lock stays
  EXPECT_EQ(m_.tryLock(a), EAGAIN);
  ASSERT_EQ(m_.close(b), 0);
  EXPECT_EQ(m_.tryLock(a), 0);
  m_.close(a);
}

TEST_F(MemEnvTest, TheClockMovesOnlyBySleeping) {
  int64_t t0 = m_.nowMicros();
  m_.sleepMicros(1500000);
  m_.sleepMicros(-5);
  EXPECT_EQ(m_.nowMicros() - t0, 1500000);
  EXPECT_EQ(m_.wallMicros(), m_.nowMicros());
}

TEST_F(MemEnvTest, TheSeamHelpersRunOnItWithoutTheDisk) {
  qv_os::ScopedEnv installed(&m_);
  EXPECT_EQ(qv_os::env()->root(), "/r");
  std::string dir = qv_os::rootPath("/var/qv/cfg");
  ASSERT_EQ(qv_os::makeDirs(dir, 0700), 0);
  ASSERT_EQ(qv_os::makeDirs(dir, 0700), 0);  // again: nothing to do
  ASSERT_EQ(qv_os::writeFileAtomic(dir + "/a", "alpha", 0600), 0);
  ASSERT_EQ(qv_os::writeFileAtomic(dir + "/a", "beta", 0604), 0);
  ASSERT_EQ(qv_os::copyFileAtomic(dir + "/a", dir + "/b"), 0);
  std::string got;
  ASSERT_EQ(qv_os::readFile(dir + "/b", 100, &got), 0);
  EXPECT_EQ(got, "beta");
  struct stat st;
  ASSERT_EQ(m_.stat(dir + "/b", &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0604u);  // the copy keeps the source's bits
  EXPECT_EQ(qv_os::readFile(dir + "/b", 2, &got), EFBIG);
  EXPECT_EQ(qv_os::makeDirs(dir + "/a/x", 0700), ENOTDIR);
  EXPECT_EQ(::stat((dir + "/a").c_str(), &st), -1);  // nothing reached the disk
  EXPECT_EQ(m_.openCount(), 0);
}

}  // namespace
