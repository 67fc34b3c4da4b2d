// The command runner: shell and argument-vector forms, exit statuses,
// chunked output, deadline, start failures and descriptor hygiene.
#include "rmf/CCommand.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

namespace {

using tessel_base::CCMD_CAPTURE_OUTPUT;
using tessel_base::CCommand;
using tessel_base::CCommandError;
using tessel_base::CCommandTimeout;

// Records every chunk it is handed.
class Recorder : public CCommand {
 public:
  explicit Recorder(unsigned chunk = 2048) : CCommand(chunk) {}
  // Text is appended by length, so it need not be null-terminated. The sizes are kept apart from
  // the joined text so that a test can check both the content and how it was cut up.
  void outputCapture(char* out, int outLen, char* err, int errLen) override {
    EXPECT_TRUE(outLen == 0 || errLen == 0) << "one stream per call";
    if (outLen > 0) out_.append(out, outLen), outChunks.push_back(outLen);
    if (errLen > 0) err_.append(err, errLen), errChunks.push_back(errLen);
  }
  void commandComplete(int status) override { completed = status; }
  void commandError(const std::exception& e) override { error = e.what(); }

  std::string out_, err_;
  std::vector<int> outChunks, errChunks;
  // Stays -1 until commandComplete is called, which lets a test tell "never completed" from an
  // exit status of 0.
  int completed = -1;
  std::string error;
};

TEST(CCommand, ShellCommandsGiveOutputAndStatus) {
  struct Case {
    const char* cmd;
    int status;
    const char* out;
    const char* err;
  } cases[] = {
      {"echo hello", 0, "hello\n", ""},
      {"echo a | tr a b", 0, "b\n", ""},
      {"echo oops >&2; exit 3", 3, "", "oops\n"},
      {"X=1; echo $X", 0, "1\n", ""},
      {"cat", 0, "", ""},               // standard input is /dev/null: ends at once
      {"kill -9 $$", 128 + 9, "", ""},  // ended by a signal
      {"exit 255", 255, "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.cmd);
    Recorder r;
    // Starts at a value no case expects, so a call that never stores a status cannot pass for
    // success.
    int status = -1;
    r.runUserCommandWait(c.cmd, nullptr, "root", &status, CCMD_CAPTURE_OUTPUT);
    EXPECT_EQ(status, c.status);
    EXPECT_EQ(r.out_, c.out);
    EXPECT_EQ(r.err_, c.err);
  }
}

TEST(CCommand, ArgumentVectorRunsWithoutShell) {
  Recorder r;
  // The vector takes pointers to non-const char, hence arrays instead of string literals. The
  // dollar sign, semicolon and blank are characters a shell would act on.
  char a0[] = "/bin/echo", a1[] = "$HOME;", a2[] = "a b";
  char* argv[] = {a0, a1, a2, nullptr};
  int status = -1;
  r.runUserCommandWait(nullptr, argv, "root", &status, CCMD_CAPTURE_OUTPUT);
  EXPECT_EQ(status, 0);
  EXPECT_EQ(r.out_, "$HOME; a b\n");  // nothing expanded or split
}

TEST(CCommand, OutputArrivesInChunksOfAtMostTheChunkSize) {
  Recorder r(100);
  int status = -1;
  // The shell receives '\0' in quotes, and tr turns each zero byte into an x, giving 1000
  // printable characters.
  r.runUserCommandWait("head -c 1000 /dev/zero | tr '\\0' x", nullptr, "root", &status, CCMD_CAPTURE_OUTPUT);
  EXPECT_EQ(status, 0);
  EXPECT_EQ(r.out_, std::string(1000, 'x'));
  // Only the upper bound is checked: a pipe read may return less than asked for, so there can be
  // more than the ten chunks that 1000 / 100 gives.
  for (int n : r.outChunks) EXPECT_LE(n, 100);
}

TEST(CCommand, WithoutCaptureOutputIsDiscarded) {
  Recorder r;
  int status = -1;
  r.runUserCommandWait("echo hidden; echo hidden >&2", nullptr, "root", &status, 0);
  EXPECT_EQ(status, 0);
  EXPECT_TRUE(r.out_.empty());
  EXPECT_TRUE(r.err_.empty());
}

TEST(CCommand, StartFailuresThrow) {
  char missing[] = "/nonexistent/program";
  char* argvMissing[] = {missing, nullptr};
  char devnull[] = "/dev/null";  // exists, not executable
  char* argvNoExec[] = {devnull, nullptr};
  int status = 0;
  Recorder r;
  EXPECT_THROW(r.runUserCommandWait(nullptr, argvMissing, "root", &status, 1), CCommandError);
  EXPECT_THROW(r.runUserCommandWait(nullptr, argvNoExec, "root", &status, 1), CCommandError);
  EXPECT_THROW(r.runUserCommandWait("true", nullptr, "no-such-user-qv", &status, 1), CCommandError);
  // Neither a shell command nor a vector is given, so there is nothing to run; the next call has a
  // command but nowhere to store its status.
  EXPECT_THROW(r.runUserCommandWait(nullptr, nullptr, "root", &status, 1), CCommandError);
  EXPECT_THROW(r.runUserCommandWait("true", nullptr, "root", nullptr, 1), CCommandError);
}

TEST(CCommand, HungCommandIsKilledAtTheDeadline) {
  Recorder r;
  r.setDeadline(std::chrono::milliseconds(200));
  int status = 0;
  // With exec, sleep takes over the shell's process, so the signal reaches it directly and no
  // grandchild is left holding the output pipe open.
  EXPECT_THROW(r.runUserCommandWait("echo started; exec sleep 60", nullptr, "root", &status, 1),
               CCommandTimeout);
  // The status is stored even though the call throws: 128 + 15 = 143, by the same rule that gives
  // 137 for kill -9.
  EXPECT_EQ(status, 128 + 15);  // ended by the runner's SIGTERM
  EXPECT_EQ(r.out_, "started\n");
}

TEST(CCommand, CaptureExceptionKillsTheCommandAndPropagates) {
  struct Thrower : CCommand {
    Thrower() : CCommand(64) {}
    void outputCapture(char*, int, char*, int) override { throw tessel_base::CNoMemory(); }
  } t;
  int status = 0;
  EXPECT_THROW(t.runUserCommandWait("echo x; exec sleep 60", nullptr, "root", &status, 1),
               tessel_base::CNoMemory);
  int ws;
  // Minus one means this process has no children at all. A result of 0 would be a command still
  // running, and a positive one a child that ended but had not been reaped.
  EXPECT_EQ(::waitpid(-1, &ws, WNOHANG), -1) << "no child left behind";
}

TEST(CCommand, CallerDescriptorsDoNotLeak) {
  int fd = ::open("/dev/null", O_RDONLY);  // deliberately without O_CLOEXEC
  // Numbers 0 to 2 are the standard streams, which the command has open in any case, so a lower
  // number would prove nothing about leaks.
  ASSERT_GE(fd, 3);
  Recorder r;
  int status = -1;
  // /proc/self is resolved by the process that looks, so the command inspects its own descriptors,
  // not those of the test.
  std::string cmd = "test -e /proc/self/fd/" + std::to_string(fd) + " && echo leaked || echo closed";
  r.runUserCommandWait(cmd.c_str(), nullptr, "root", &status, 1);
  ::close(fd);
  EXPECT_EQ(r.out_, "closed\n");
}

TEST(CCommand, RunReportsCompletionOrError) {
  Recorder ok;
  ok.setCommand("exit 7", nullptr, "root", 1);
  // run() returns nothing and reports through the callbacks instead. A non-zero exit such as 7
  // still counts as completion, not as an error.
  ok.run();
  EXPECT_EQ(ok.completed, 7);
  EXPECT_TRUE(ok.error.empty());

  Recorder bad;
  bad.setCommand("true", nullptr, "no-such-user-qv", 1);
  bad.run();
  // The failed start, which runUserCommandWait would throw, arrives through commandError, and
  // commandComplete is not called as well.
  EXPECT_EQ(bad.completed, -1);
  EXPECT_NE(bad.error.find("unknown user"), std::string::npos);
}

}  // namespace

namespace {

TEST(CCommandUser, RunsAsTheGivenUser) {
  if (::geteuid() != 0) GTEST_SKIP() << "switching users needs root; skipped";
  struct passwd* pw = ::getpwnam("nobody");
  if (pw == nullptr) GTEST_SKIP() << "no user nobody here; skipped";
  Recorder r;
  int status = -1;
  r.runUserCommandWait("id -u", nullptr, "nobody", &status, CCMD_CAPTURE_OUTPUT);
  EXPECT_EQ(status, 0);
  // The number is taken from the user database because the uid of nobody differs between systems;
  // id -u adds the newline.
  EXPECT_EQ(r.out_, std::to_string(pw->pw_uid) + "\n");
}

}  // namespace
