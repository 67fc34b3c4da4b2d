// Test helpers for the keytab transfer: a temporary root, keytabs made with
// ktutil, messages encrypted for the node's key, and the system libraries.
// Thread-safety: one test thread.
#ifndef VESK_TESTS_KRB5_TEST_UTIL_H
#define VESK_TESTS_KRB5_TEST_UTIL_H

#include <string>
#include <vector>

namespace krb5test {

struct Entry {
  std::string principal;
  int kvno;
  std::string enctype;
  std::string password;
};

// Writes a keytab with ktutil; empty on success, else ktutil's output.
std::string makeKeytab(const std::string& path, const std::vector<Entry>& entries);
// "klist -k -e" lines "KVNO principal (enctype)" of a keytab, sorted.
std::vector<std::string> listKeytab(const std::string& path);

// The security-service RSA message (0x01, length, blocks of 0x00 payload 0xFF
// under the raw public-key operation) of plain for a SubjectPublicKeyInfo DER.
std::string encryptFor(const std::string& spkiDer, const std::string& plain);
// The node's public key (sec_get_localhost_token kind 2) under the current
// QV_ROOT.
std::string nodePublicKey();
// A fresh RSA-1024 public key that is not the node's.
std::string otherPublicKey();

// First existing path matching a glob ("" when none).
std::string findLibrary(const char* pattern);
std::string readFile(const std::string& path);
void writeFile(const std::string& path, const std::string& content);
bool exists(const std::string& path);
int modeOf(const std::string& path);

}  // namespace krb5test

#endif  // VESK_TESTS_KRB5_TEST_UTIL_H
