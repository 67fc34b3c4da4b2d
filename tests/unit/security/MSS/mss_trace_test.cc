// The "_SEM" trace: entry and exit records at detail 1 and 8, and no key or
// message bytes in them.
#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

#include "mss_test_util.h"
#include "trace.h"

namespace {

// Decrypts one AES-128 message while tracing to a file in a fresh /tmp directory and returns the
// file's text, so the test can compare what detail 8 and detail 1 write for the same input. The
// trace manager is one shared instance: the file is opened and the setting applied before the
// call, then the trace is flushed, closed and reset before it is read back.
std::string traceOf(const char* traceSetting, sec_key_s* key, const Bytes& msg) {
  char dir[] = "/tmp/mss_trace_XXXXXX";
  EXPECT_NE(mkdtemp(dir), nullptr);
  const std::string path = std::string(dir) + "/trace";
  auto& tm = tessel_base::TraceManager::instance();
  EXPECT_EQ(tm.openFile(path, 1 << 20, 1 << 21), 0);
  EXPECT_EQ(tm.applySpec(traceSetting), 0);
  Result r = run(mss_aes_decrypt_message, key, msg);
  EXPECT_EQ(r.rc, 0);
  tm.flush();
  tm.closeFile();
  tm.resetToDefaults();
  std::ifstream in(path);
  std::stringstream ss;
  ss << in.rdbuf();
  unlink(path.c_str());
  rmdir(dir);
  return ss.str();
}

TEST(MssTrace, RecordsWithoutSecrets) {
  Bytes value = fromHexOrDie("5ec2e75ec2e75ec2e75ec2e75ec2e75e");
  sec_key_s key = keyOver(MSS_KEY_AES128, value);
  const Bytes plain(40, 0xAB);
  // Zero padding brings the 40 bytes to 48, three whole AES blocks. The header still carries 40,
  // which is the output length the exit record has to show.
  Bytes padded = cat({plain, Bytes(8, 0)});
  const Bytes msg = cat({Bytes{0x01}, be32(40), opensslCbc("AES-128-CBC", value, value, padded)});

  const std::string full = traceOf("_SEM:Routines=8", &key, msg);
  EXPECT_NE(full.find("_SEM:Routines mss_aes_decrypt_message entered: key type 0x00060207"),
            std::string::npos)
      << full;
  EXPECT_NE(full.find("mss_aes_decrypt_message returns 0, output length 40"), std::string::npos) << full;
  const std::string ids = traceOf("_SEM:Routines=1", &key, msg);
  EXPECT_NE(ids.find("mss_aes_decrypt_message"), std::string::npos) << ids;
  EXPECT_EQ(ids.find("entered"), std::string::npos) << "detail 1 records identifiers only";
  for (const std::string& t : {full, ids}) {
    EXPECT_EQ(t.find("5ec2e7"), std::string::npos) << "key bytes traced";
    EXPECT_EQ(t.find("abab"), std::string::npos) << "plaintext traced";
  }
  mss_release_key_schedule(&key);
}

}  // namespace
