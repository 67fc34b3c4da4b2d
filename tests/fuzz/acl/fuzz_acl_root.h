// A temporary QV_ROOT with the folders of the ACL file and its lock, made
// once per fuzzing process: answers the ACL file's path.
#ifndef FUZZ_ACL_ROOT_H
#define FUZZ_ACL_ROOT_H

#include <stdlib.h>
#include <sys/stat.h>

#include <string>

inline std::string fuzzAclRoot(const char* name) {
  std::string tmpl = std::string("/tmp/") + name + ".XXXXXX";
  if (mkdtemp(tmpl.data()) == nullptr) abort();
  for (const char* d : {"/var", "/var/qv", "/var/qv/cfg", "/var/qv/lck"}) mkdir((tmpl + d).c_str(), 0700);
  setenv("QV_ROOT", tmpl.c_str(), 1);
  return tmpl + "/var/qv/cfg/qvtolv.acls";
}

#endif  // FUZZ_ACL_ROOT_H
