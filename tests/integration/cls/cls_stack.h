// A node for integration tests: a temporary QV_ROOT, registry rows of
// "ZARN.ManagementServer" written before start-up, tolvd on 127.0.0.1 with a
// free port, the daemon, and `tolv` runs. Everything started is stopped by
// stop() or the destructor, also when a test fails.
// Thread-safety: one test thread.
#ifndef VESK_CLS_STACK_H
#define VESK_CLS_STACK_H

#include <sys/types.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

struct ClsRow {
  std::string hostname;
  std::string managerType;
  std::string localHostname;
};

class ClsStack {
 public:
  ClsStack();
  ~ClsStack();
  ClsStack(const ClsStack&) = delete;
  ClsStack& operator=(const ClsStack&) = delete;

  // Writes the class table and one resource row per entry (handles of node
  // 0xa1 ... as tolvd announces it) into the daemon's registry tree.
  void writeRows(const std::vector<ClsRow>& rows);
  // Starts tolvd, waits for its socket; then the daemon, and waits until
  // `tolv list` answers. False (with *why) when either does not come up
  // within 30 s.
  bool start(std::string* why);
  // The two halves of start().
  bool startTolvd(std::string* why);
  bool startDaemon(std::string* why);
  // Stops the daemon and tolvd (SIGTERM, then SIGKILL after 10 s).
  void stop();

  // Runs `tolv --json ARGS...`; returns its exit status and the parsed
  // answer in *out (null when it is not JSON).
  int tolv(const std::vector<std::string>& args, nlohmann::json* out);
  // Starts `tolv --json ARGS...` in the background with its output in a file;
  // returns its process id.
  pid_t startTolv(const std::vector<std::string>& args, const std::string& outFile);
  // Ends a background process it started and waits for it.
  void endProcess(pid_t pid);

  const std::string& root() const { return root_; }
  std::string binary(const char* name) const;
  pid_t daemonPid() const { return daemon_; }

 private:
  pid_t spawn(const std::vector<std::string>& argv, const std::string& outFile);
  std::string root_;
  int port_ = 0;
  pid_t tolvd_ = -1;
  pid_t daemon_ = -1;
  std::vector<pid_t> others_;
};

// Reads the JSON lines of a file that a background tolv writes; waits until
// pred holds for one of them (true) or 20 s pass (false). A deadline, not a
// measurement: it only keeps a lost event from hanging the test.
bool waitForLine(const std::string& file, bool (*pred)(const nlohmann::json&, const void*), const void* arg,
                 nlohmann::json* found);

#endif  // VESK_CLS_STACK_H
