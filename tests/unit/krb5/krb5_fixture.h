// A temporary QV_ROOT with the folders the keytab transfer writes, the
// default keytab named by KRB5_KTNAME inside it, and a library configuration.
// Thread-safety: one test thread.
#ifndef VESK_TESTS_KRB5_FIXTURE_H
#define VESK_TESTS_KRB5_FIXTURE_H

#include <gtest/gtest.h>

#include <string>

class Krb5Test : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  // Writes "/etc/opt/vesk/<file>" under the root.
  void writeConf(const std::string& text, const char* file = "veskkrb5.conf");
  // A configuration naming Debian's MIT (or Heimdal) libraries.
  void useMit();
  void useHeimdal();
  std::string logText() const;

  std::string root_;
  std::string keytab_;  // the default keytab's path
  std::string log_;     // the transfer log
  std::string work_;    // the work file
};

#endif  // VESK_TESTS_KRB5_FIXTURE_H
