// Idle memory of a node: starts tolvd and ZARN.VESKAgentRMd under a fresh
// QV_ROOT (tolvd once more after its first start) with N registry rows, waits until the class serves every
// row, lets both settle, and reads /proc/PID/smaps of each: RSS, PSS, anonymous and private dirty memory in
// all, and RSS by where it lies (the program file, each shared library, the heap, other anonymous mappings
// such as thread stacks and malloc arenas), and the thread count. With --burst K it then lists every row K
// times and measures again (what a burst leaves behind). With --define it then defines a management server
// (mgmt-sim on 127.0.0.2) and measures once more, VmHWM being the peak of each process so far (start-up and
// the registration included). Each DIR is a build's bin/ folder (default: this
// program's own): the builds run in turns, round by round, in alternating order, and the table shows each
// one's median over the rounds side by side. Usage: footprint [--rows N] [--rounds R] [--settle S] [--burst
// K] [--define] [DIR...] Single-threaded; everything it starts is stopped on every path.
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "qv_ms_rows.h"
#include "qv_node_stack.h"

namespace {

// KiB by figure name ("Rss", "Pss", "VmHWM", "rss:libcrypto.so.3", ...).
using Figures = std::map<std::string, long>;

// Where a mapping of smaps lies: the program, a library by its file name,
// the heap, the main stack, or other anonymous memory.
std::string placeOf(const std::string& path, const std::string& program) {
  if (path.empty()) return "anon";
  if (path == "[heap]" || path == "[stack]") return path;
  if (path[0] == '[') return "other";
  const std::string file = path.substr(path.rfind('/') + 1);
  if (file == program) return "program";
  return file;
}

// The figures of one process; empty when it cannot be read.
Figures readSmaps(pid_t pid, const std::string& program) {
  Figures f;
  std::ifstream in("/proc/" + std::to_string(pid) + "/smaps");
  std::string line, place;
  while (std::getline(in, line)) {
    std::istringstream words(line);
    std::string first;
    words >> first;
    if (first.empty()) continue;
    if (first.back() != ':') {
      // a mapping's header: range perms offset dev inode [path]
      std::string perms, offset, dev, inode, path;
      words >> perms >> offset >> dev >> inode;
      std::getline(words, path);
      path.erase(0, path.find_first_not_of(' '));
      place = placeOf(path, program);
      continue;
    }
    long kib = 0;
    words >> kib;
    const std::string key = first.substr(0, first.size() - 1);
    if (key == "Rss") f["rss:" + place] += kib;
    if (key == "Rss" || key == "Pss" || key == "Anonymous" || key == "Private_Dirty") f[key] += kib;
  }
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  while (std::getline(status, line))
    if (line.rfind("Threads:", 0) == 0)
      f["threads"] = std::atol(line.c_str() + 8);
    else if (line.rfind("VmHWM:", 0) == 0)
      f["VmHWM"] = std::atol(line.c_str() + 6);
  return f;
}

std::vector<qvtest::MsRow> rows(int n) {
  std::vector<qvtest::MsRow> r;
  // Numeric loopback addresses: the daemon looks every stored host up at
  // start, and names would wait for a name server (and leave this host).
  for (int i = 0; i < n; ++i)
    r.push_back({"127.1." + std::to_string(i / 250) + "." + std::to_string(i % 250 + 1),
                 i % 10 ? "VESK" : "PELK", "node1"});
  return r;
}

struct Sample {
  Figures daemon, tolvd, daemon_burst, tolvd_burst, daemon_define, tolvd_define;
};

struct Plan {
  int rows = 1000, settle = 2, burst = 0;
  bool define = false;
};

// One node on the build in dir: start, settle, measure, stop.
Sample measure(const std::string& dir, const Plan& p) {
  const int nrows = p.rows, settle = p.settle, burst = p.burst;
  setenv("QV_BIN_DIR", dir.c_str(), 1);
  qvtest::NodeOptions o;
  // a define writes the node's ACL file, which must then exist
  if (!p.define) o.acl_file = "";
  o.start_daemon = false;
  // a server on loopback is a remote one only when the daemon is told so
  o.loopback_node = p.define;
  o.short_table_delay = false;
  qvtest::NodeStack stack(o);
  // A node that ran before: its key made at the first start, which only
  // happens once.
  stack.node().restart();
  {
    qvtest::ScopedEnv root("QV_ROOT", stack.root());
    qvtest::writeManagementServerRows(rows(nrows));
  }
  const auto t0 = std::chrono::steady_clock::now();
  auto since = [&t0] { return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count(); };
  stack.startDaemon();
  std::fprintf(stderr, "  daemon serving after %.1f s\n", since());
  const bool all = qvtest::waitUntil(
      [&] {
        auto r = stack.tolv({"list", "ZARN.ManagementServer", "Name"});
        return r.exit_code == 0 && r.json.is_array() && r.json.size() == static_cast<size_t>(nrows);
      },
      std::chrono::seconds(30), std::chrono::milliseconds(100));
  if (!all) throw std::runtime_error("the daemon of " + dir + " did not serve every row within 30 s");
  std::fprintf(stderr, "  every row listed after %.1f s\n", since());
  std::this_thread::sleep_for(std::chrono::seconds(settle));
  Sample s;
  s.daemon = readSmaps(stack.daemonPid(), "ZARN.VESKAgentRMd");
  s.tolvd = readSmaps(stack.node().pid(), "tolvd");
  if (burst > 0) {
    for (int i = 0; i < burst; ++i) stack.tolv({"list", "ZARN.ManagementServer"});
    std::this_thread::sleep_for(std::chrono::seconds(settle));
    s.daemon_burst = readSmaps(stack.daemonPid(), "ZARN.VESKAgentRMd");
    s.tolvd_burst = readSmaps(stack.node().pid(), "tolvd");
  }
  if (p.define) {
    stack.startSim("127.0.0.2", {{"manager_type", "VESK"},
                                 {"protocol_mask", 31},
                                 {"node_id", "0x00000000000000b1"},
                                 {"primary_names", {"127.0.0.2"}},
                                 {"connectivity_names", {"127.0.0.2"}}});
    auto r = stack.define("127.0.0.2");
    if (r.exit_code != 0) throw std::runtime_error("the define on " + dir + " failed: " + r.out + r.err);
    std::this_thread::sleep_for(std::chrono::seconds(settle));
    s.daemon_define = readSmaps(stack.daemonPid(), "ZARN.VESKAgentRMd");
    s.tolvd_define = readSmaps(stack.node().pid(), "tolvd");
  }
  return s;
}

long median(std::vector<long> v) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

// Prints one table: a line per figure, a column per build (medians).
void printTable(const char* title, const std::vector<std::string>& dirs,
                const std::vector<std::vector<Figures>>& byDir) {
  std::map<std::string, bool> keys;
  for (const auto& samples : byDir)
    for (const auto& f : samples)
      for (const auto& [k, v] : f) keys[k] = true;
  if (keys.empty()) return;
  std::printf("\n%s (KiB, medians of %zu rounds)\n%-28s", title, byDir[0].size(), "figure");
  for (size_t d = 0; d < dirs.size(); ++d) std::printf(" %12s", ("build " + std::to_string(d + 1)).c_str());
  std::printf("\n");
  // totals first, then the places by name
  std::vector<std::string> order = {"Rss", "VmHWM", "Pss", "Anonymous", "Private_Dirty", "threads"};
  for (const auto& [k, unused] : keys)
    if (std::find(order.begin(), order.end(), k) == order.end()) order.push_back(k);
  for (const auto& k : order) {
    if (keys.count(k) == 0) continue;
    std::printf("%-28s", k.c_str());
    for (const auto& samples : byDir) {
      std::vector<long> v;
      for (const auto& f : samples) v.push_back(f.count(k) ? f.at(k) : 0);
      std::printf(" %12ld", median(v));
    }
    std::printf("\n");
  }
}

}  // namespace

int main(int argc, char** argv) {
  Plan plan;
  int rounds = 3;
  std::vector<std::string> dirs;
  for (int i = 1; i < argc; ++i) {
    auto number = [&](int* out) {
      if (i + 1 >= argc) return false;
      *out = std::atoi(argv[++i]);
      return true;
    };
    bool ok = true;
    if (std::strcmp(argv[i], "--rows") == 0)
      ok = number(&plan.rows);
    else if (std::strcmp(argv[i], "--rounds") == 0)
      ok = number(&rounds);
    else if (std::strcmp(argv[i], "--settle") == 0)
      ok = number(&plan.settle);
    else if (std::strcmp(argv[i], "--burst") == 0)
      ok = number(&plan.burst);
    else if (std::strcmp(argv[i], "--define") == 0)
      plan.define = true;
    else if (argv[i][0] == '-')
      ok = false;
    else
      dirs.emplace_back(argv[i]);
    if (!ok) {
      std::fprintf(stderr, "usage: %s [--rows N] [--rounds R] [--settle S] [--burst K] [--define] [DIR...]\n",
                   argv[0]);
      return 2;
    }
  }
  if (plan.rows < 0 || rounds < 1 || plan.settle < 0 || plan.burst < 0) {
    std::fprintf(stderr, "rows, settle and burst must be >= 0, rounds >= 1\n");
    return 2;
  }
  if (dirs.empty()) {
    const std::string self = argv[0];
    const size_t slash = self.rfind('/');
    dirs.push_back(slash == std::string::npos ? "." : self.substr(0, slash));
  }
  std::vector<std::vector<Figures>> daemon(dirs.size()), tolvd(dirs.size()), daemonBurst(dirs.size()),
      tolvdBurst(dirs.size()), daemonDefine(dirs.size()), tolvdDefine(dirs.size());
  try {
    for (int r = 0; r < rounds; ++r)
      for (size_t k = 0; k < dirs.size(); ++k) {
        // alternate the order, so that neither build always runs first
        const size_t d = r % 2 == 0 ? k : dirs.size() - 1 - k;
        Sample s = measure(dirs[d], plan);
        std::fprintf(stderr, "round %d build %zu: daemon %ld KiB, tolvd %ld KiB\n", r + 1, d + 1,
                     s.daemon["Rss"], s.tolvd["Rss"]);
        daemon[d].push_back(s.daemon);
        tolvd[d].push_back(s.tolvd);
        if (plan.burst > 0) {
          daemonBurst[d].push_back(s.daemon_burst);
          tolvdBurst[d].push_back(s.tolvd_burst);
        }
        if (plan.define) {
          daemonDefine[d].push_back(s.daemon_define);
          tolvdDefine[d].push_back(s.tolvd_define);
        }
      }
  } catch (const std::exception& e) {
    std::fprintf(stderr, "%s\n", e.what());
    return 1;
  }
  std::printf("rows=%d settle=%d s burst=%d define=%s\n", plan.rows, plan.settle, plan.burst,
              plan.define ? "yes" : "no");
  for (size_t d = 0; d < dirs.size(); ++d) std::printf("build %zu: %s\n", d + 1, dirs[d].c_str());
  printTable("daemon idle", dirs, daemon);
  printTable("tolvd idle", dirs, tolvd);
  if (plan.burst > 0) {
    printTable("daemon after the burst", dirs, daemonBurst);
    printTable("tolvd after the burst", dirs, tolvdBurst);
  }
  if (plan.define) {
    printTable("daemon after a define (VmHWM: its peak)", dirs, daemonDefine);
    printTable("tolvd after a define (VmHWM: its peak)", dirs, tolvdDefine);
  }
  return 0;
}
