// Trace components: default levels, settings, the file sink.
#include "trace.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "qv_wait.h"

namespace {

using tessel_base::tr_category_description;
using tessel_base::TraceManager;

// Checks how trace components get their detail levels and that their records reach a file of
// bounded size. Both tests share the one TraceManager instance, so settings and an open file would
// carry over from one to the other; each test uses its own component names and resets or closes
// what it changed.
const tr_category_description kCats[] = {{0, "Errors", 1, 0}, {1, "Info", 1, 0}};

std::string readAll(const std::string& path) {
  std::ifstream in(path);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

struct TempDir {
  std::string path;
  TempDir() {
    char dir[] = "/tmp/qvtraceXXXXXX";
    if (mkdtemp(dir) != nullptr) path = dir;
  }
  ~TempDir() {
    if (!path.empty()) std::system(("rm -rf " + path).c_str());
  }
};

// Runs body in a child process that then kills itself with SIGKILL, so no
// exit handler or destructor gets a chance to write buffered records.
void inKilledChild(const std::function<void()>& body) {
  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    body();
    raise(SIGKILL);
    _exit(0);
  }
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFSIGNALED(status));
}

// These run first, before this process opened a trace file: the children
// fork from a process whose trace flusher thread has not started.
TEST(TraceKill, StartUpRecordsSurviveAKill) {
  TempDir d;
  ASSERT_FALSE(d.path.empty());
  std::string path = d.path + "/trace";
  inKilledChild([&] {
    auto& tm = TraceManager::instance();
    if (tm.openFile(path, 1 << 20, 1 << 20) != 0) _exit(2);
    tm.newComponent("_K1", kCats, 2)->recordf(1, "creating the daemon object");
  });
  EXPECT_NE(readAll(path).find("_K1:Info creating the daemon object"), std::string::npos);
}

TEST(TraceKill, ErrorRecordsSurviveAKillAndOthersReachTheFileSoon) {
  TempDir d;
  ASSERT_FALSE(d.path.empty());
  std::string path = d.path + "/trace";
  inKilledChild([&] {
    auto& tm = TraceManager::instance();
    if (tm.openFile(path, 1 << 20, 1 << 20) != 0) _exit(2);
    tm.startUpDone();
    tm.newComponent("_K2", kCats, 2)->recordf(0, "registry cannot be opened");
  });
  EXPECT_NE(readAll(path).find("_K2:Errors registry cannot be opened"), std::string::npos);

  // A flow record after start-up: the child keeps running (it never flushes
  // by itself); the record must appear without any exit or flush call.
  std::string path2 = d.path + "/trace2";
  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    auto& tm = TraceManager::instance();
    if (tm.openFile(path2, 1 << 20, 1 << 20) != 0) _exit(2);
    tm.startUpDone();
    tm.newComponent("_K3", kCats, 2)->recordf(1, "request served");
    for (;;) pause();
  }
  // bounded wait for the background flush (one second by contract)
  const bool seen =
      qvtest::waitUntil([&] { return readAll(path2).find("_K3:Info request served") != std::string::npos; },
                        std::chrono::seconds(30), std::chrono::milliseconds(100));
  kill(pid, SIGKILL);
  waitpid(pid, nullptr, 0);
  EXPECT_TRUE(seen);
}

TEST(Trace, DefaultsAndSpecs) {
  auto& tm = TraceManager::instance();
  auto* c = tm.newComponent("_T1", kCats, 2);
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(tm.newComponent("_T1", kCats, 2), c);  // same id, same component
  EXPECT_EQ(c->getDetailLevel(0), 1u);
  EXPECT_EQ(c->getDetailLevel(1), 1u);
  EXPECT_EQ(c->getDetailLevel(7), 0u);  // unknown category is off

  // The star reaches _T1 for Errors, while the entry for _RMF must leave it alone, giving _T1
  // levels 255 and 3.
  ASSERT_EQ(tm.applySpec("*:Errors=255,_RMF:Info=2,_T1:Info=3"), 0);
  EXPECT_EQ(c->getDetailLevel(0), 255u);
  EXPECT_EQ(c->getDetailLevel(1), 3u);
  // a setting names components not yet created: applied when they appear
  ASSERT_EQ(tm.applySpec("_LATE:1=8"), 0);
  auto* late = tm.newComponent("_LATE", kCats, 2);
  EXPECT_EQ(late->getDetailLevel(1), 8u);
  // A record is on when its level is at most the component's: 8 passes against 8, 9 does not. A
  // null component counts as off.
  EXPECT_TRUE(TR_ON(late, 1, 8));
  EXPECT_FALSE(TR_ON(late, 1, 9));
  EXPECT_FALSE(TR_ON(static_cast<tessel_base::TraceComponent*>(nullptr), 0, 0));

  for (const char* bad : {"nocolon", "_T1:Info", "_T1:=3", ":Info=3", "_T1:Info=x", "_T1:Info="}) {
    SCOPED_TRACE(bad);
    EXPECT_EQ(tm.applySpec(bad), -1);
  }
  tm.resetToDefaults();
  EXPECT_EQ(c->getDetailLevel(0), 1u);
  EXPECT_EQ(c->getDetailLevel(1), 1u);
  EXPECT_EQ(tm.newComponent("_T0", kCats, 0), nullptr);
}

TEST(Trace, RecordsReachTheFile) {
  // mkdtemp writes the final name over the X characters, so this must be a writable array.
  char dir[] = "/tmp/qvtraceXXXXXX";
  ASSERT_NE(mkdtemp(dir), nullptr);
  std::string path = std::string(dir) + "/trace";
  auto& tm = TraceManager::instance();
  ASSERT_EQ(tm.openFile(path, 4096, 3 * 4096), 0);
  auto* c = tm.newComponent("_T2", kCats, 2);
  c->recordf(1, "%s called", "enumerateResources");
  const unsigned char bytes[] = {0x00, 0xab, 0xff};
  c->recordData(1, "digest", bytes, sizeof bytes);
  c->recordId(0, 83);
  // The file is read while the sink still has it open, so buffered records must be flushed first.
  tm.flush();
  std::ifstream in(path);
  std::stringstream ss;
  ss << in.rdbuf();
  std::string all = ss.str();
  EXPECT_NE(all.find("_T2:Info enumerateResources called"), std::string::npos) << all;
  EXPECT_NE(all.find("digest (3 bytes): 00abff"), std::string::npos) << all;
  EXPECT_NE(all.find("_T2:Errors [83]"), std::string::npos) << all;
  // rotation keeps the disk use bounded
  std::string filler(200, 'x');
  // 200 records of at least 200 bytes come to over 40000 bytes, well beyond the limit of 12288, so
  // old data has to go.
  for (int i = 0; i < 200; ++i) c->recordf(1, "%s", filler.c_str());
  tm.closeFile();
  std::string cmd = "du -sb " + std::string(dir) + " | cut -f1 > " + dir + "/size";
  ASSERT_EQ(std::system(cmd.c_str()), 0);
  std::ifstream sz(std::string(dir) + "/size");
  long total = 0;
  sz >> total;
  // du counts the directory itself as well, hence the extra 4096 on top of the limit.
  EXPECT_LE(total, 3 * 4096 + 4096);
  std::system((std::string("rm -rf ") + dir).c_str());
}

// A record is one line whatever its inserts hold: a newline from outside
// cannot forge a record, an escape sequence cannot reach the reader.
TEST(Trace, RecordsWithControlCharactersStayOneLine) {
  char dir[] = "/tmp/qvtraceXXXXXX";
  ASSERT_NE(mkdtemp(dir), nullptr);
  std::string path = std::string(dir) + "/trace";
  auto& tm = TraceManager::instance();
  ASSERT_EQ(tm.openFile(path, 1 << 20, 1 << 20), 0);
  auto* c = tm.newComponent("_T3", kCats, 2);
  struct Case {
    const char* insert;
    const char* shown;
  } cases[] = {
      {.insert = "x\n2027-01-01 00:00:00.000000 [1] _VKD:Errors forged", .shown = "x\\x0a2027-01-01"},
      {.insert = "\x1b]0;owned\x07", .shown = "\\x1b]0;owned\\x07"},
      {.insert = "ends in newlines\n\n", .shown = "value [ends in newlines\\x0a\\x0a]"},
      {.insert = "bad \xff byte", .shown = "bad \\xff byte"},
  };
  for (const auto& k : cases) c->recordf(1, "value [%s]", k.insert);
  c->recordf(1, "format ends in a newline\n");
  tm.flush();
  tm.closeFile();
  std::ifstream in(path);
  std::vector<std::string> lines;
  for (std::string l; std::getline(in, l);) lines.push_back(l);
  ASSERT_EQ(lines.size(), std::size(cases) + 1) << "each record is one line";
  for (size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(cases[i].shown);
    EXPECT_NE(lines[i].find(cases[i].shown), std::string::npos) << lines[i];
    for (unsigned char ch : lines[i]) EXPECT_FALSE(ch < 0x20 || ch == 0x7f) << lines[i];
  }
  EXPECT_NE(lines.back().find("format ends in a newline"), std::string::npos);
  std::system((std::string("rm -rf ") + dir).c_str());
}

}  // namespace
