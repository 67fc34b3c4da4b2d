// The console's shared key stays a secret through a whole console cycle:
// a node (tolvd and the daemon, every trace at its most verbose) on a
// simulated partition finds a console (mgmt-sim on 127.0.0.2) in its
// firmware slot, is granted with setACL, re-verifies it when the slot
// changes, answers SyncData, asks it to set the peer domain up and undefines
// it again. Afterwards no file under either QV_ROOT and no captured output
// holds the key in any form the system could write it in.
#include <dirent.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <set>
#include <string>
#include <vector>

#include "qv_node_stack.h"

namespace {

using qvtest::readFile;

// A polling step runs every five seconds and more; each check runs tolv.
bool waitFor(const std::function<bool()>& done) {
  return qvtest::waitUntil(done, std::chrono::seconds(90), std::chrono::milliseconds(100));
}

// 16 bytes whose hex text has letters, so that the two cases differ, and no
// run that is common elsewhere.
const char* const kKeyHex = "c0ffeec0dedeadbeeffacade5eed5a1e";
const char* const kMostVerbose = "*:*=255";

std::string bytesOf(const std::string& hex) {
  std::string out;
  for (size_t i = 0; i + 1 < hex.size(); i += 2)
    out.push_back(static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16)));
  return out;
}

std::string hexOf(const std::string& bytes, bool upper) {
  static const char* lower = "0123456789abcdef";
  static const char* higher = "0123456789ABCDEF";
  const char* d = upper ? higher : lower;
  std::string out;
  for (unsigned char c : bytes) {
    out.push_back(d[c >> 4]);
    out.push_back(d[c & 15]);
  }
  return out;
}

std::string base64(const std::string& in) {
  static const char* t = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  size_t i = 0;
  for (; i + 2 < in.size(); i += 3) {
    const unsigned v = (static_cast<unsigned char>(in[i]) << 16) |
                       (static_cast<unsigned char>(in[i + 1]) << 8) | static_cast<unsigned char>(in[i + 2]);
    for (int s = 18; s >= 0; s -= 6) out.push_back(t[(v >> s) & 63]);
  }
  return out;  // whole groups only: the tail depends on what follows
}

struct Needle {
  std::string what;
  std::string bytes;
};

// Every form the key could take in a file or an answer: its hex text as the
// slot holds it (lower case), in upper case, its bytes, the hex of the text
// (a binary value holding the text), and base64 of the bytes and of the text
// at each of the three alignments a longer base64 stream may give them.
// Halves are searched too: a cut or partly masked key is still a leak.
std::vector<Needle> needles() {
  const std::string text = kKeyHex;
  const std::string raw = bytesOf(text);
  std::vector<Needle> out;
  auto add = [&out](const std::string& what, const std::string& form) {
    out.push_back({what, form});
    out.push_back({what + " (first half)", form.substr(0, form.size() / 2)});
    out.push_back({what + " (second half)", form.substr(form.size() / 2)});
  };
  add("hex text", text);
  add("hex text, upper case", hexOf(raw, true));
  add("key bytes", raw);
  add("hex of the hex text", hexOf(text, false));
  for (const auto& [name, src] : {std::pair<std::string, std::string>{"bytes", raw}, {"text", text}}) {
    for (size_t lead = 0; lead < 3; ++lead) {
      // with lead bytes before it, the groups that hold only key bytes
      const std::string enc = base64(std::string(lead, '\0') + src);
      const size_t skip = lead == 0 ? 0 : 4;
      if (enc.size() > skip + 8)
        add("base64 of the " + name + " after " + std::to_string(lead) + " bytes", enc.substr(skip));
    }
  }
  return out;
}

// Every regular file below dir (links are not followed).
void walk(const std::string& dir, std::vector<std::string>* files) {
  DIR* d = opendir(dir.c_str());
  if (d == nullptr) return;
  while (dirent* e = readdir(d)) {
    const std::string n = e->d_name;
    if (n == "." || n == "..") continue;
    const std::string p = dir + "/" + n;
    struct stat st {};
    if (lstat(p.c_str(), &st) != 0) continue;
    if (S_ISDIR(st.st_mode)) {
      walk(p, files);
    } else if (S_ISREG(st.st_mode)) {
      files->push_back(p);
    }
  }
  closedir(d);
}

// The leaks found in text: one line per needle found, naming where.
std::vector<std::string> leaksIn(const std::string& where, const std::string& text) {
  std::vector<std::string> out;
  for (const Needle& n : needles())
    if (text.find(n.bytes) != std::string::npos) out.push_back(where + ": " + n.what);
  return out;
}

TEST(KeyLeakNeedles, EveryFormIsFoundAndPlainTextIsNot) {
  // the search itself: each planted form is found, text without it is not
  const std::string raw = bytesOf(kKeyHex);
  const std::vector<std::pair<std::string, bool>> cases = {
      {std::string("x TOLVKey=") + kKeyHex + ";", true},
      {"TOLVKey=C0FFEEC0DEDEADBEEFFACADE5EED5A1E", true},
      {"\x01\x02" + raw, true},
      {"hex of text: " + hexOf(kKeyHex, false), true},
      {"b64: " + base64("ab" + raw + "z"), true},
      {"b64: " + base64("a" + std::string(kKeyHex) + "zz"), true},
      {"half cut: c0ffeec0dedeadbe", true},
      // not a leak: the masked printable copy of the slot string
      {"TOLVKey=xxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx;", false},
      // not a leak: an unrelated digest
      {"00112233445566778899aabbccddeeff", false},
  };
  for (const auto& [text, leak] : cases) {
    SCOPED_TRACE(text);
    EXPECT_EQ(!leaksIn("t", text).empty(), leak);
  }
}

TEST(KeyLeak, WholeConsoleCycleNeverShowsTheKey) {
  if (std::string why = qvtest::netnsUnavailable(); !why.empty()) GTEST_SKIP() << why << "; skipped";
  qvtest::NodeOptions o;
  o.net = qvtest::NodeOptions::Net::Netns;  // polling defines consoles on non-loopback addresses only
  o.netns.hosts = true;                     // the console takes names
  o.trace_spec = kMostVerbose;
  qvtest::Console c;
  c.sim = {{"manager_type", "PELK"},
           {"protocol_mask", 1},  // SETACL: setACL and clearACL of the older protocol
           {"shared_key", kKeyHex},
           {"primary_names", {"console.example"}},
           {"connectivity_names", {o.netns.peer_addresses.front()}}};
  c.key = kKeyHex;
  c.domain_state = 2;  // offline: every poll asks the console to set it up
  o.console = c;
  qvtest::NodeStack st(o);

  // A second slot with the same key that fails to parse (status 9) and
  // names an address where no console answers: the error paths trace too.
  st.writeSlot("H1", std::string("OxelIPAddr=198.18.0.1;OxelHostName=198.18.0.1;TOLVKey=") + kKeyHex +
                         ";TOLVKeyLength=16;PelkStat=9;OxelName=broken");
  // 1. polling finds the console and defines it: setACL, the grant, the
  // ManagedNode on the console
  ASSERT_TRUE(st.setPolling(5));
  ASSERT_TRUE(waitFor([&] { return st.consoles().size() == 1 && !st.consoleDoc()["grants"].empty(); }))
      << st.trace() << st.simLog();
  // 2. the peer-domain step asks the console to set the domain up
  ASSERT_TRUE(waitFor([&] { return !st.consoleDoc()["peer_domain_requests"].empty(); })) << st.trace();
  // 3. the console is re-verified by the next polls until nothing changes;
  // then its slot changes, and it is verified again with the new data
  ASSERT_TRUE(waitFor([&] { return st.trace().find("No change in RTAS") != std::string::npos; }))
      << st.trace();
  st.writeSlot("H0", st.slotText(kKeyHex, "console-renamed"));
  ASSERT_TRUE(waitFor([&] {
    return st.trace().find("RTAS information has changed for management server") != std::string::npos;
  })) << st.trace();
  // 4. SyncData on the console resource
  auto sync = st.tolv({"resaction", "ZARN.ManagementServer", "-s", "ManagerType==\"PELK\"", "SyncData",
                       "v:QV_INT32=1", "id:QV_INT32=6", "name:QV_CHAR_PTR=127.0.0.1"});
  EXPECT_EQ(sync.exit_code, 0) << sync.out << sync.err;
  // 5. every view a client has of the resource and the class
  st.tolv({"list", "ZARN.ManagementServer"});
  st.tolv({"classattrs", "ZARN.ManagementServer"});
  st.tolv({"getacl", "ZARN.LPCommands"});
  qvtest::RunResult show =
      qvtest::run({qvtest::binPath("mgmt-sim"), "--show", "--json", "--root", st.simRoot()}, {}, 60);
  st.addOutput("mgmt-sim --show (stdout)", show.out);
  st.addOutput("mgmt-sim --show (stderr)", show.err);
  // 6. polling off, the slot emptied, the console undefined: clearACL
  ASSERT_TRUE(st.setPolling(0));
  st.removeSlot("H0");
  st.removeSlot("H1");
  // a step that read the slot before it went may still define it once more
  EXPECT_TRUE(waitFor([&] {
    st.tolv({"undefine", "ZARN.ManagementServer", "-s", "ManagerType==\"PELK\""});
    return st.consoles().empty() && st.consoleDoc()["grants"].empty();
  })) << st.trace();

  // Everything is stopped first, so that every trace is in its file.
  st.stopAll();
  // the search proves little unless the traces were at their most verbose
  // and the cycle ran through
  const std::string trace = st.trace();
  for (const char* seen : {"Slot info is [", "invoking setACL() on the PELK", "setupMMPeerDomain",
                           "RTAS information has changed", "Undefining PELK ManagementServer at [",
                           "is not a valid value.", "None of the PELK IP addresses were good"})
    EXPECT_NE(trace.find(seen), std::string::npos) << seen;
  // and the other traces at theirs: every request of both tolvds, the
  // console's own actions
  const std::pair<std::string, const char*> others[] = {
      {st.node().root() + "/var/qv/log/tolvd.trace", "request ResAction"},
      {st.simRoot() + "/var/qv/log/tolvd.trace", "request ClassAction"},
      {st.simRoot() + "/var/qv/log/mgmt-sim/trace", "setACL"}};
  for (const auto& [file, seen] : others)
    EXPECT_NE(readFile(file).find(seen), std::string::npos) << file << ": " << seen;

  // The one file that holds the key by design: the console's configuration
  // the test wrote (the console's side of the shared key). The node's
  // firmware slots, its own source of the key, were removed above.
  const std::set<std::string> byDesign = {st.simConfigPath(0)};
  std::vector<std::string> files;
  walk(st.node().root(), &files);
  walk(st.sim(0).root(), &files);
  std::vector<std::string> leaks;
  size_t searched = 0;
  for (const std::string& f : files) {
    if (byDesign.count(f) != 0) continue;
    ++searched;
    for (const auto& l : leaksIn(f, readFile(f))) leaks.push_back(l);
  }
  for (const auto& [where, text] : st.outputs())
    for (const auto& l : leaksIn(where, text)) leaks.push_back(l);
  EXPECT_GT(searched, 10u);
  std::string report;
  for (const auto& l : leaks) report += l + "\n";
  EXPECT_TRUE(leaks.empty()) << report;
}

}  // namespace
