// Feeds arbitrary bytes as veskkrb5.conf to the configuration reader: it
// must never read past a line, overflow a library name or crash; whatever it
// keeps is a path of an existing file that fits the name buffers.
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <string>

#include "krb5lib.h"

namespace {

std::string setUpRoot() {
  char tmpl[] = "/tmp/qv-krb5conf-fuzz-XXXXXX";
  if (mkdtemp(tmpl) == nullptr) abort();
  std::string root = tmpl;
  setenv("QV_ROOT", root.c_str(), 1);
  mkdir((root + "/etc").c_str(), 0700);
  mkdir((root + "/etc/opt").c_str(), 0700);
  mkdir((root + "/etc/opt/vesk").c_str(), 0700);
  return root;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const std::string root = setUpRoot();
  static const std::string conf = root + "/etc/opt/vesk/veskkrb5.conf";
  FILE* fp = fopen(conf.c_str(), "wb");
  if (fp == nullptr) abort();
  if (size > 0) fwrite(data, 1, size, fp);
  fclose(fp);
  FILE* log = fopen("/dev/null", "w");
  find_linux_libkrb5(log);
  fclose(log);
  for (const char* name : {krb5libname, krb5admlibname}) {
    size_t n = strnlen(name, sizeof krb5libname);
    if (n == sizeof krb5libname) abort();
    struct stat st;
    if (n > 0 && stat(name, &st) != 0) abort();
  }
  return 0;
}
