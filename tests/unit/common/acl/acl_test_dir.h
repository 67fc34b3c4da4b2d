// Temporary QV_ROOT for ACL file tests: the folders of the ACL file, its lock
// file and its default copy, removed again by the destructor.
// Thread-safety: one object per test; it sets the process's QV_ROOT.
#ifndef VESK_TESTS_ACL_TEST_DIR_H
#define VESK_TESTS_ACL_TEST_DIR_H

#include <string>

class AclTestDir {
 public:
  AclTestDir();   // mkdtemp under TMPDIR or /tmp, sets QV_ROOT to it
  ~AclTestDir();  // removes the tree, unsets QV_ROOT
  const std::string& root() const { return _root; }
  std::string aclPath() const { return _root + "/var/qv/cfg/qvtolv.acls"; }
  std::string defaultCopyPath() const { return _root + "/usr/sbin/tessel/cfg/qvtolv.acls"; }

 private:
  std::string _root;
};

// Whole file as bytes; "<missing>" when it cannot be read.
std::string readFile(const std::string& path);
// Writes the bytes (truncating); aborts the test on failure.
void writeFile(const std::string& path, const std::string& text);
bool fileExists(const std::string& path);

#endif
