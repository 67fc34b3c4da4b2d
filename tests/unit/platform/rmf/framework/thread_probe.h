// Test helper: the threads of this process and how often each has gone to
// sleep and woken again (voluntary context switches, from /proc). Used to
// show that an idle framework thread does not wake.
// Thread-safety: reads /proc only; callable from any thread.
#ifndef RMF_TEST_THREAD_PROBE_H
#define RMF_TEST_THREAD_PROBE_H

#include <dirent.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <set>
#include <string>
#include <thread>

#include "qv_wait.h"

namespace rmftest {

// Thread ids of this process now.
inline std::set<int> threadIds() {
  std::set<int> out;
  DIR* d = opendir("/proc/self/task");
  if (d == nullptr) return out;
  while (dirent* e = readdir(d))
    if (e->d_name[0] != '.') out.insert(std::atoi(e->d_name));
  closedir(d);
  return out;
}

// The threads in `now` that are not in `before` (and not the caller).
inline std::set<int> newThreads(const std::set<int>& before) {
  std::set<int> out;
  int self = static_cast<int>(syscall(SYS_gettid));
  for (int t : threadIds())
    if (before.count(t) == 0 && t != self) out.insert(t);
  return out;
}

// A field of /proc/self/task/<tid>/status ("State", "voluntary_ctxt_switches"),
// empty when the thread is gone.
inline std::string statusField(int tid, const std::string& name) {
  std::ifstream in("/proc/self/task/" + std::to_string(tid) + "/status");
  std::string line;
  while (std::getline(in, line))
    if (line.rfind(name + ":", 0) == 0) return line.substr(line.find_first_not_of(" \t", name.size() + 1));
  return "";
}

// Sum of the voluntary context switches of tids: each is one wake-up.
inline long long wakeUps(const std::set<int>& tids) {
  long long n = 0;
  for (int t : tids) n += std::atoll(statusField(t, "voluntary_ctxt_switches").c_str());
  return n;
}

// Waits until every thread of tids is asleep ("S") at one look; false when
// that has not happened within 30 s (a deadline, not a timing check).
inline bool waitAllAsleep(const std::set<int>& tids) {
  return qvtest::waitUntil([&] {
    bool all = true;
    for (int t : tids) all = all && statusField(t, "State").rfind("S", 0) == 0;
    return all;
  });
}

// Wake-ups of tids while the caller sleeps for `idle`, counted once they
// are all asleep; -1 when they never all fell asleep.
inline long long wakeUpsWhileIdle(const std::set<int>& tids, std::chrono::milliseconds idle) {
  if (!waitAllAsleep(tids)) return -1;
  long long before = wakeUps(tids);
  std::this_thread::sleep_for(idle);
  return wakeUps(tids) - before;
}

}  // namespace rmftest

#endif  // RMF_TEST_THREAD_PROBE_H
