// The node side against mgmt-sim; see regit_fixture.h.
#include "regit_fixture.h"

#include <sqlite3.h>
#include <sys/stat.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

#include "ms_keys.h"
#include "qv_values.h"
#include "sec.h"

namespace {

bool has(const std::string& text, const std::string& piece) { return text.find(piece) != std::string::npos; }

using qvtest::readFile;

}  // namespace

Names::Names(std::vector<std::string> n) : v(std::move(n)) {
  a = qv_array_new(static_cast<uint32_t>(v.size()));
  for (size_t i = 0; i < v.size(); ++i) a->elements[i].ptr_char = v[i].data();
}

Names::~Names() { std::free(a); }

std::string hexOf(const void* bytes, size_t n) {
  static const char digits[] = "0123456789abcdef";
  std::string out;
  const auto* b = static_cast<const unsigned char*>(bytes);
  for (size_t i = 0; i < n; ++i) {
    out += digits[b[i] >> 4];
    out += digits[b[i] & 15];
  }
  return out;
}

std::string hexOf(const std::string& s) { return hexOf(s.data(), s.size()); }

void RegSimTest::SetUp() {
  RegTest::SetUp();
  const std::string script = "/opt/vesk/veskbin/setacls";
  local_->tempRoot().writeFile(
      script,
      "#!/bin/sh\nfor a in \"$@\"; do printf '[%s]' \"$a\"; done >> \"$QV_ROOT/ran\"\n"
      "echo >> \"$QV_ROOT/ran\"\n");
  chmod(local_->tempRoot().file(script).c_str(), 0755);
}

void RegSimTest::TearDown() {
  simPort_.reset();
  sim_.reset();
  RegTest::TearDown();
}

void RegSimTest::restartNode() {
  TearDown();
  SetUp();
}

void RegSimTest::startSim(const nlohmann::json& cfg) {
  simPort_.reset();
  sim_.reset();
  sim_ = std::make_unique<qvtest::SimServer>(cfg);
  simPort_ = std::make_unique<qvtest::ScopedEnv>("QV_PORT", std::to_string(sim_->port()));
}

GrantSeen RegSimTest::granted(const std::string& name) const {
  const std::string acl = aclFile(), tolv = tolvAcls(), runs = scriptRuns();
  GrantSeen g;
  g.aclFile = has(acl, " " + name + "\t") || has(acl, "\t" + name + "\t");
  g.tolvAcl = has(tolv, "\t" + name + "\t");
  g.script = has(runs, "[" + name + "]");
  return g;
}

std::string RegSimTest::scriptRuns() const { return readFile(local_->root() + "/ran"); }

std::set<std::string> RegSimTest::trustedHosts() const {
  std::set<std::string> out;
  const std::string path = local_->root() + "/var/qv/IW/sec/thl.db";
  sqlite3* db = nullptr;
  if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
    sqlite3_close(db);
    return out;
  }
  sqlite3_stmt* st = nullptr;
  if (sqlite3_prepare_v2(db, "SELECT name FROM host_tokens", -1, &st, nullptr) == SQLITE_OK)
    while (sqlite3_step(st) == SQLITE_ROW)
      out.insert(reinterpret_cast<const char*>(sqlite3_column_text(st, 0)));
  sqlite3_finalize(st);
  sqlite3_close(db);
  return out;
}

std::string RegSimTest::simKeyHex() const {
  // the security library reads its files under QV_ROOT at each call
  qvtest::ScopedEnv root("QV_ROOT", sim_->root() + "/server");
  sec_buffer_desc tok = {0, nullptr};
  if (sec_get_localhost_token(2, &tok) != SEC_S_OK) return "";
  std::string hex = hexOf(tok.value, static_cast<size_t>(tok.length));
  sec_release_buffer(&tok);
  return hex;
}

std::string RegSimTest::nodeKeyHex() {
  qv_binary* key = nullptr;
  if (ms_keys::getLocalHostPK(key) != 0 || key == nullptr) return "";
  std::string hex = hexOf(key->data, key->length);
  std::free(key);
  return hex;
}

nlohmann::json RegSimTest::simNodes() const {
  qvtest::RunResult r =
      qvtest::run({qvtest::binPath("mgmt-sim"), "--show", "--json", "--root", sim_->root() + "/server"}, {});
  if (r.exit_code != 0) return nlohmann::json{{"show_failed", r.err}};
  return nlohmann::json::parse(r.out, nullptr, false);
}
