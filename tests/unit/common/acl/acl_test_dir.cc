// Temporary QV_ROOT for ACL file tests.
#include "acl_test_dir.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <sstream>

// Sets up a throwaway directory tree and points the process-wide QV_ROOT at it, so ACL code that
// reads the variable works on files below that root.
AclTestDir::AclTestDir() {
  const char* tmp = getenv("TMPDIR");
  std::string tmpl = std::string(tmp != nullptr ? tmp : "/tmp") + "/acltest.XXXXXX";
  // mkdtemp replaces the X characters inside tmpl itself, so the string can be kept as the root
  // only after this call.
  if (mkdtemp(tmpl.data()) == nullptr) abort();
  _root = tmpl;
  for (const char* d : {"/var/qv/cfg", "/var/qv/lck", "/usr/sbin/tessel/cfg"}) {
    std::filesystem::create_directories(_root + d);
  }
  setenv("QV_ROOT", _root.c_str(), 1);
}

AclTestDir::~AclTestDir() {
  unsetenv("QV_ROOT");
  std::error_code ec;
  // The overload with an error_code reports failure without throwing, which matters because an
  // exception leaving a destructor ends the process.
  std::filesystem::remove_all(_root, ec);
}

std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return "<missing>";
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

void writeFile(const std::string& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
  ASSERT_TRUE(out.good()) << path;
}

bool fileExists(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0;
}
