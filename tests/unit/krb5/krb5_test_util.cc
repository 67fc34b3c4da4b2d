// Test helpers for the keytab transfer (OpenSSL stands in for the sender).
#include "krb5_test_util.h"

#include <glob.h>
#include <openssl/evp.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>
#include <stdio.h>
#include <sys/stat.h>

#include <algorithm>
#include <fstream>
#include <sstream>

#include "sec.h"

namespace krb5test {

namespace {

std::string run(const std::string& cmd) {
  std::string out;
  FILE* p = popen(cmd.c_str(), "r");
  if (p == nullptr) return "popen failed";
  char buf[512];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  int status = pclose(p);
  return status == 0 ? out : "FAILED(" + std::to_string(status) + "): " + out;
}

}  // namespace

std::string makeKeytab(const std::string& path, const std::vector<Entry>& entries) {
  std::string script;
  for (const Entry& e : entries)
    script += "addent -password -p " + e.principal + " -k " + std::to_string(e.kvno) + " -e " + e.enctype +
              "\n" + e.password + "\n";
  script += "wkt " + path + "\nquit\n";
  std::string in = path + ".ktutil";
  writeFile(in, script);
  std::string out = run("KRB5_CONFIG=/dev/null ktutil < '" + in + "' 2>&1");
  remove(in.c_str());
  return exists(path) ? "" : out;
}

std::vector<std::string> listKeytab(const std::string& path) {
  std::string out = run("KRB5_CONFIG=/dev/null klist -k -e '" + path + "' 2>&1");
  std::vector<std::string> lines;
  std::istringstream s(out);
  std::string line;
  while (std::getline(s, line)) {
    if (line.find('@') == std::string::npos || line.find('(') == std::string::npos) continue;
    size_t a = line.find_first_not_of(' ');
    size_t b = line.find_last_not_of(' ');
    lines.push_back(line.substr(a, b - a + 1));
  }
  std::sort(lines.begin(), lines.end());
  return lines;
}

std::string encryptFor(const std::string& spkiDer, const std::string& plain) {
  const unsigned char* p = reinterpret_cast<const unsigned char*>(spkiDer.data());
  EVP_PKEY* pkey = d2i_PUBKEY(nullptr, &p, (long)spkiDer.size());
  if (pkey == nullptr) return "";
  size_t k = (size_t)EVP_PKEY_get_size(pkey);
  size_t payload = k - 2;
  std::string msg(1, '\x01');
  uint32_t L = (uint32_t)plain.size();
  for (int s = 24; s >= 0; s -= 8) msg.push_back((char)(L >> s));
  EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new(pkey, nullptr);
  EVP_PKEY_encrypt_init(ctx);
  EVP_PKEY_CTX_set_rsa_padding(ctx, RSA_NO_PADDING);
  size_t blocks = plain.empty() ? 1 : (plain.size() + payload - 1) / payload;
  for (size_t b = 0; b < blocks; ++b) {
    std::string block(k, '\0');
    block[k - 1] = '\xff';
    size_t off = b * payload;
    if (off < plain.size()) block.replace(1, std::min(payload, plain.size() - off), plain, off, payload);
    block.resize(k);
    block[k - 1] = '\xff';
    std::string out(k, '\0');
    size_t outLen = k;
    EVP_PKEY_encrypt(ctx, reinterpret_cast<unsigned char*>(out.data()), &outLen,
                     reinterpret_cast<const unsigned char*>(block.data()), k);
    msg += out.substr(0, outLen);
  }
  EVP_PKEY_CTX_free(ctx);
  EVP_PKEY_free(pkey);
  return msg;
}

std::string nodePublicKey() {
  sec_buffer_desc tok{0, nullptr};
  if (sec_get_localhost_token(SEC_TOKEN_PUBLIC, &tok) != 0) return "";
  std::string der(static_cast<const char*>(tok.value), (size_t)tok.length);
  free(tok.value);
  return der;
}

std::string otherPublicKey() {
  EVP_PKEY* key = EVP_RSA_gen(1024);
  unsigned char* der = nullptr;
  int n = i2d_PUBKEY(key, &der);
  std::string out(reinterpret_cast<char*>(der), n > 0 ? (size_t)n : 0);
  OPENSSL_free(der);
  EVP_PKEY_free(key);
  return out;
}

std::string findLibrary(const char* pattern) {
  glob_t g;
  std::string found;
  if (glob(pattern, 0, nullptr, &g) == 0 && g.gl_pathc > 0) found = g.gl_pathv[0];
  globfree(&g);
  return found;
}

std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

void writeFile(const std::string& path, const std::string& content) {
  std::ofstream(path, std::ios::binary) << content;
}

bool exists(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0;
}

int modeOf(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 ? (int)(st.st_mode & 07777) : -1;
}

}  // namespace krb5test
