// The integration node: process start and stop, registry rows, tolv runs.
#include "cls_stack.h"

#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "ManagementServerDefs.h"
#include "qv_test_support.h"
#include "qv_values.h"
#include "rmf/RMRegistry.h"

namespace {

using Clock = std::chrono::steady_clock;

// Waits for pid to end within ms; true when it ended (reaped, with its
// wait status in *status when given).
bool waitEnd(pid_t pid, int ms, int* status = nullptr) {
  const auto end = Clock::now() + std::chrono::milliseconds(ms);
  while (Clock::now() < end) {
    int st = 0;
    pid_t r = waitpid(pid, &st, WNOHANG);
    if (status) *status = st;
    // waitpid fails with ECHILD when pid is no longer a child of this process, for example because
    // it was already reaped. More polling could not change that, so an error counts as ended too.
    if (r == pid || r < 0) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return false;
}

void terminate(pid_t pid) {
  // The ids start as -1 and return to it after a stop. kill() with -1 would signal every process
  // the user may signal, and with 0 the test's own process group, so neither may reach it.
  if (pid <= 0) return;
  kill(pid, SIGTERM);
  if (!waitEnd(pid, 10000)) {
    kill(pid, SIGKILL);
    // SIGKILL cannot be caught, so this wait is mainly there to reap the child; without it a
    // zombie would stay until the test program ends.
    waitEnd(pid, 5000);
  }
}

}  // namespace

ClsStack::ClsStack() {
  char tmpl[] = "/tmp/cls_it_XXXXXX";
  if (mkdtemp(tmpl) != nullptr) root_ = tmpl;
  port_ = qvtest::freePort();
  // Set in the test's own environment because spawn() uses execv, which hands the environment on
  // unchanged. Two stacks alive in one process would overwrite each other's values.
  setenv("QV_ROOT", root_.c_str(), 1);
  setenv("QV_PORT", std::to_string(port_).c_str(), 1);
}

ClsStack::~ClsStack() {
  // The processes must be gone before the tree is removed, as they could still write files into
  // it.
  stop();
  if (getenv("CLS_KEEP_ROOT") != nullptr) return;  // left for inspection
  std::error_code ec;
  // The error_code overload reports a failure instead of throwing, which would end the program
  // inside a destructor.
  std::filesystem::remove_all(root_, ec);
}

std::string ClsStack::binary(const char* name) const {
  const char* dir = getenv("QV_BIN_DIR");
  return std::string(dir ? dir : ".") + "/" + name;
}

void ClsStack::writeRows(const std::vector<ClsRow>& rows) {
  tessel_rmf::RMTree tree(tessel_rmf::kLocalTreePath);
  tree.mountTree();
  tessel_rmf::RMTable* cls = tessel_rmf::RMCreateClassTable(&tree, "/ZARN/ManagementServer/Class",
                                                            persClassAttrs, numPersClassAttrs, "Variety");
  tree.closeTable(cls);
  tessel_rmf::RMTable* res = tessel_rmf::RMCreateResourceTable(
      &tree, "/ZARN/ManagementServer/Resources", persResAttrs, numPersResAttrs, "ResourceHandle", nullptr, 1);
  uint32_t serial = 1;
  for (const ClsRow& r : rows) {
    qv_resource_handle h;
    // The serial makes the handles differ: the first row gets 1, the second 2, while the other
    // parts stay the same for every row.
    qv_make_handle(&h, qv_class_id_of(MS_CLASS_NAME), 0xa1, serial++, 0x5eed);
    // The value only points at the row's own text. That holds here because r outlives the addRow
    // call; a temporary string passed to s() would leave a dangling pointer.
    auto s = [](const std::string& t) {
      qv_value_t v;
      v.ptr_char = const_cast<char*>(t.c_str());
      return v;
    };
    qv_value_t hv, variety;
    hv.ptr_rsrc_handle = &h;
    variety.val_uint64 = 1;
    tessel_rmf::RMColumnValue cols[] = {{"ResourceHandle", QV_RSRC_HANDLE_PTR, hv},
                                        {"Name", QV_CHAR_PTR, s(r.hostname)},
                                        {"Variety", QV_UINT32, variety},
                                        {"Hostname", QV_CHAR_PTR, s(r.hostname)},
                                        {"ManagerType", QV_CHAR_PTR, s(r.managerType)},
                                        {"LocalHostname", QV_CHAR_PTR, s(r.localHostname)}};
    // The 6 must match the number of entries in cols, so a new column needs both changed.
    res->addRow(cols, 6);
  }
  tree.closeTable(res);
  tree.unmountTree();
}

pid_t ClsStack::spawn(const std::vector<std::string>& argv, const std::string& outFile) {
  pid_t pid = fork();
  if (pid == 0) {
    int fd = open(outFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (fd >= 0) {
      dup2(fd, 1);
      // Both descriptors come from one open() and share its file offset, so normal and error
      // output follow each other in the file instead of overwriting one another.
      dup2(fd, 2);
      close(fd);
    }
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    execv(args[0], args.data());
    // _exit skips the exit handlers and stdio buffers copied from the test process, which would
    // otherwise run or be flushed twice. A binary that cannot be executed thus shows up as exit
    // status 127.
    _exit(127);
  }
  return pid;
}

bool ClsStack::start(std::string* why) { return startTolvd(why) && startDaemon(why); }

bool ClsStack::startTolvd(std::string* why) {
  // tolvd shows its local socket only once its TCP listener is bound; a
  // tolvd that ends first lost its free port to a parallel test and is
  // started again on another one.
  const std::string sock = root_ + "/var/qv/soc/tolvd.sock";
  for (int attempt = 1; attempt <= 5; ++attempt) {
    if (attempt > 1) {
      port_ = qvtest::freePort();
      setenv("QV_PORT", std::to_string(port_).c_str(), 1);
    }
    tolvd_ = spawn({binary("tolvd"), "--listen", "127.0.0.1:" + std::to_string(port_), "--foreground"},
                   root_ + "/tolvd.out");
    const auto end = Clock::now() + std::chrono::seconds(30);
    struct stat st;
    for (;;) {
      if (stat(sock.c_str(), &st) == 0) return true;
      int status = 0;
      if (waitpid(tolvd_, &status, WNOHANG) == tolvd_) {
        // waitpid has just reaped this child, so its id may be given to another process.
        // Forgetting it keeps stop() from signalling a stranger.
        tolvd_ = -1;
        break;
      }
      if (Clock::now() > end) {
        *why = "tolvd did not come up";
        // A tolvd that hangs is not retried, unlike one that ends. It is still running and tolvd_
        // keeps its id, so stop() can end it.
        return false;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  }
  // Reached only after five early ends. spawn() truncates the file each time, so the message holds
  // the output of the last attempt alone.
  std::ifstream in(root_ + "/tolvd.out");
  std::stringstream ss;
  ss << in.rdbuf();
  *why = "tolvd ended: " + ss.str();
  return false;
}

bool ClsStack::startDaemon(std::string* why) {
  daemon_ = spawn({binary("ZARN.VESKAgentRMd")}, root_ + "/daemon.out");
  const auto end = Clock::now() + std::chrono::seconds(30);
  for (;;) {
    nlohmann::json j;
    // A successful list shows that the whole path works, from the client through tolvd to the
    // daemon, which the mere existence of the daemon's process would not.
    if (tolv({"list", MS_CLASS_NAME}, &j) == 0) return true;
    int st2 = 0;
    if (waitpid(daemon_, &st2, WNOHANG) == daemon_) {
      daemon_ = -1;
      std::ifstream in(root_ + "/daemon.out");
      std::stringstream ss;
      ss << in.rdbuf();
      *why = "the daemon ended: " + ss.str();
      return false;
    }
    if (Clock::now() > end) {
      *why = "the daemon did not answer tolv list";
      return false;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

void ClsStack::stop() {
  // Clients go first, then the daemon, then tolvd, the reverse of the start order. The ids are
  // cleared on the way, so a second call, such as the destructor's after a test's own stop(),
  // finds nothing to end.
  for (pid_t p : others_) terminate(p);
  others_.clear();
  terminate(daemon_);
  daemon_ = -1;
  terminate(tolvd_);
  tolvd_ = -1;
}

int ClsStack::tolv(const std::vector<std::string>& args, nlohmann::json* out) {
  std::vector<std::string> argv = {binary("tolv"), "--json"};
  argv.insert(argv.end(), args.begin(), args.end());
  // Every run truncates this same file, so a background run must not use it; startTolv() takes a
  // file name of its own for that reason.
  const std::string file = root_ + "/tolv.out";
  pid_t pid = spawn(argv, file);
  int st = 0;
  // tolv's own calls have deadlines; this one only guards against a hang
  if (!waitEnd(pid, 120000, &st)) {
    kill(pid, SIGKILL);
    waitpid(pid, &st, 0);
    return -1;
  }
  std::ifstream in(file);
  std::stringstream ss;
  ss << in.rdbuf();
  *out = nlohmann::json::parse(ss.str(), nullptr, false);
  // parse() was told not to throw and marks bad input as discarded instead. The assignment stores
  // a JSON null in the caller's value; it does not clear the pointer. Since stderr lands in the
  // same file, a stray message beside the JSON also ends up here.
  if (out->is_discarded()) *out = nullptr;
  // A tolv ended by a signal has no exit status and gives -1, the same as one that timed out.
  return WIFEXITED(st) ? WEXITSTATUS(st) : -1;
}

pid_t ClsStack::startTolv(const std::vector<std::string>& args, const std::string& outFile) {
  std::vector<std::string> argv = {binary("tolv"), "--json"};
  argv.insert(argv.end(), args.begin(), args.end());
  pid_t pid = spawn(argv, outFile);
  others_.push_back(pid);
  return pid;
}

void ClsStack::endProcess(pid_t pid) {
  for (size_t i = 0; i < others_.size(); ++i)
    if (others_[i] == pid) others_.erase(others_.begin() + static_cast<long>(i));
  // The id has left others_ by now, so a later stop() does not signal it again after it was reaped
  // and perhaps reused.
  terminate(pid);
}

bool waitForLine(const std::string& file, bool (*pred)(const nlohmann::json&, const void*), const void* arg,
                 nlohmann::json* found) {
  const auto end = Clock::now() + std::chrono::seconds(20);
  while (Clock::now() < end) {
    // The file is read again from its start in every round, so lines written before the call count
    // as well. To wait for a new event, pred must tell it from older ones.
    std::ifstream in(file);
    std::string line;
    while (std::getline(in, line)) {
      // The writer may be in the middle of its last line. Such a fragment is normally no valid
      // JSON, is passed over, and is read in full in a later round.
      nlohmann::json j = nlohmann::json::parse(line, nullptr, false);
      if (!j.is_discarded() && pred(j, arg)) {
        if (found) *found = j;
        return true;
      }
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return false;
}
