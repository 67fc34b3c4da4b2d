// A tolvd started for one test under its own QV_ROOT.
#include "tolvd_process.h"

#include <stdlib.h>

#include <chrono>
#include <filesystem>

#include "lv.h"

// Runs one tolvd under a temporary root: the constructor makes the folders and points QV_ROOT at
// them, start launches the daemon and polls until a session opens, and the destructor stops it
// before QV_ROOT is cleared.
TolvdProcess::TolvdProcess() {
  for (const char* d : {"/var/qv/cfg", "/var/qv/lck", "/var/qv/soc", "/var/log", "/opt/vesk/veskbin"}) {
    std::filesystem::create_directories(root_.file(d));
  }
  setenv("QV_ROOT", root().c_str(), 1);
}

TolvdProcess::~TolvdProcess() {
  stop();
  unsetenv("QV_ROOT");
}

bool TolvdProcess::start(const std::string& profileJson) {
  root_.writeFile("/profile.json", profileJson);
  proc_.start({qvtest::binPath("tolvd"), "--foreground", "--profile", root_.file("/profile.json")}, {},
              root_.file("/tolvd.log"));
  // Set by the polling lambda. The wait also ends when the daemon has ended, so only this flag
  // tells the caller that a session opened.
  bool up = false;
  qvtest::waitUntil(
      [&] {
        lv_sess_hndl_t s = nullptr;
        up = lv_start_session_4(nullptr, 0, LV_SESSION_OPTS_LOCAL_SCOPE, &s) == 0;
        if (up) lv_end_session(s);
        return up || !proc_.running();  // ended: bad profile or binary
      },
      std::chrono::seconds(15), std::chrono::milliseconds(50));
  return up;
}

void TolvdProcess::stop() { proc_.stop(); }

std::string hexOf(const void* data, size_t len) {
  static const char* digits = "0123456789abcdef";
  std::string out;
  const unsigned char* p = static_cast<const unsigned char*>(data);
  for (size_t i = 0; i < len; ++i) {
    // High four bits first: the byte 0x2f gives "2f".
    out += digits[p[i] >> 4];
    out += digits[p[i] & 15];
  }
  return out;
}
