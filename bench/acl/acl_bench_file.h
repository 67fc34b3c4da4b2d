// A 5,000-line ACL file for the benchmarks, under a temporary QV_ROOT.
#ifndef VESK_BENCH_ACL_FILE_H
#define VESK_BENCH_ACL_FILE_H

#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

struct BenchAclFile {
  std::string root, path, text;
  BenchAclFile() {
    char tmpl[] = "/tmp/aclbench.XXXXXX";
    if (mkdtemp(tmpl) == nullptr) abort();
    root = tmpl;
    for (const char* d : {"/var/qv/cfg", "/var/qv/lck", "/usr/sbin/tessel/cfg", "/var/qv/soc"}) {
      std::filesystem::create_directories(root + d);
    }
    setenv("QV_ROOT", root.c_str(), 1);
    path = root + "/var/qv/cfg/qvtolv.acls";
    // 50 stanzas of 99 entries and a header each, with the two stanzas the
    // grant edits in the middle and at the end.
    text = "# Tolv ACL file\n";
    int lines = 1;
    for (int s = 0; s < 50; ++s) {
      std::string name = s == 25   ? "ZARN.ManagementServer"
                         : s == 49 ? "DEFAULT"
                                   : "ZARN.Class" + std::to_string(s);
      text += name + "\n";
      ++lines;
      for (int e = 0; e < 99 && lines < 5000; ++e, ++lines) {
        char buf[160];
        snprintf(buf, sizeof buf, "\t%30s\t* r  # entry %d of stanza %d\n",
                 ("user" + std::to_string(e) + "@host" + std::to_string(s) + ".example").c_str(), e, s);
        text += buf;
      }
    }
    reset();
  }
  ~BenchAclFile() {
    std::error_code ec;
    std::filesystem::remove_all(root, ec);
  }
  void reset() const {
    std::ofstream out(path, std::ios::trunc | std::ios::binary);
    out << text;
  }
};

#endif
