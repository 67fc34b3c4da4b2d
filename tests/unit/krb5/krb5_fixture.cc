#include "krb5_fixture.h"

#include <stdlib.h>

#include "krb5_test_util.h"

using namespace krb5test;

void Krb5Test::SetUp() {
  char tmpl[] = "/tmp/qv-krb5-XXXXXX";
  ASSERT_NE(mkdtemp(tmpl), nullptr);
  root_ = tmpl;
  setenv("QV_ROOT", root_.c_str(), 1);
  system(
      ("mkdir -p '" + root_ + "/etc/opt/vesk' '" + root_ + "/var/log/vesk' '" + root_ + "/etc/krb'").c_str());
  writeFile(root_ + "/etc/krb5.conf", "");
  setenv("KRB5_CONFIG", (root_ + "/etc/krb5.conf").c_str(), 1);
  keytab_ = root_ + "/etc/krb/krb5.keytab";
  setenv("KRB5_KTNAME", ("FILE:" + keytab_).c_str(), 1);
  log_ = root_ + "/var/log/vesk/process_krb5_key.log";
  work_ = root_ + "/var/qv/IW/sec/krb5/vesk/k5keytabs/keytab.tmp";
}

void Krb5Test::TearDown() {
  system(("rm -rf '" + root_ + "'").c_str());
  unsetenv("QV_ROOT");
  unsetenv("KRB5_KTNAME");
  unsetenv("KRB5_CONFIG");
}

void Krb5Test::writeConf(const std::string& text, const char* file) {
  writeFile(root_ + "/etc/opt/vesk/" + file, text);
}

void Krb5Test::useMit() {
  std::string krb5 = findLibrary("/usr/lib/*/libkrb5.so.3");
  std::string adm = findLibrary("/usr/lib/*/libkadm5clnt_mit.so.*");
  ASSERT_FALSE(krb5.empty() || adm.empty()) << "MIT Kerberos libraries missing (scripts/install-deps)";
  writeConf("# MIT\n[libs]\n" + krb5 + "\n" + adm + "\n");
}

void Krb5Test::useHeimdal() {
  std::string krb5 = findLibrary("/usr/lib/*/libkrb5.so.26");
  std::string adm = findLibrary("/usr/lib/*/libkadm5clnt.so.7");
  ASSERT_FALSE(krb5.empty() || adm.empty()) << "Heimdal libraries missing (scripts/install-deps)";
  writeConf("[libs]\n" + krb5 + "\n" + adm + "\n");
}

std::string Krb5Test::logText() const { return readFile(log_); }
