// Fuzz target: the ACL file as tolvd reads and enforces it. Any text gives
// rules that write back to a text reading the same rules; the first entry of
// a stanza decides for the identity it names, and a session that is not
// authenticated gets what OTHER's first ANYONE entry gives, on every class.
#include <stdlib.h>

#include <cctype>
#include <cstdint>
#include <string>
#include <vector>

#include "acl_rules.h"

namespace {

using tolvd::AclRules;
using tolvd::FileEntry;

bool sameEntry(const FileEntry& a, const FileEntry& b) {
  return a.identity == b.identity && a.class_ops == b.class_ops && a.resource_ops == b.resource_ops &&
         a.read == b.read && a.write == b.write;
}

bool sameRules(const AclRules& a, const AclRules& b) {
  if (a.stanzas.size() != b.stanzas.size()) return false;
  for (const auto& [name, es] : a.stanzas) {
    auto it = b.stanzas.find(name);
    if (it == b.stanzas.end() || it->second.size() != es.size()) return false;
    for (size_t i = 0; i < es.size(); ++i)
      if (!sameEntry(es[i], it->second[i])) return false;
  }
  return true;
}

// The rules in the file's own form: a stanza name in column 0, its entries
// indented, "identity type levels".
std::string write(const AclRules& r) {
  std::string out;
  for (const auto& [name, es] : r.stanzas) {
    out += name + "\n";
    for (const auto& e : es) {
      out += "\t" + e.identity + " " + (e.class_ops && e.resource_ops ? "*" : e.class_ops ? "C" : "R");
      if (e.read || e.write) out += std::string(" ") + (e.read ? "r" : "") + (e.write ? "w" : "");
      out += "\n";
    }
  }
  return out;
}

// Whole identities, ignoring ASCII case.
bool sameIdentity(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (tolower(static_cast<unsigned char>(a[i])) != tolower(static_cast<unsigned char>(b[i]))) return false;
  return true;
}

bool grants(const FileEntry& e, bool class_level, bool write) {
  return (class_level ? e.class_ops : e.resource_ops) && (write ? e.write : e.read);
}

// Every operation kind agrees with what expect gives for it.
template <typename Expect>
void checkKinds(const AclRules& r, const std::string& cls, const tolvd::Identity& id, Expect expect) {
  for (bool class_level : {false, true})
    for (bool w : {false, true})
      if (tolvd::fileAllows(r, cls, id, class_level, w) != expect(class_level, w)) abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  std::vector<std::string> skipped;
  const AclRules rules = tolvd::parseAclRules(text, &skipped);

  for (const auto& [name, es] : rules.stanzas) {
    if (name.empty() || !isalpha(static_cast<unsigned char>(name[0]))) abort();
    for (const auto& e : es) {
      if (e.identity.empty() || (!e.class_ops && !e.resource_ops)) abort();
      if (e.identity.find_first_of(" \t\n\v\f\r") != std::string::npos) abort();
    }
  }
  if (!sameRules(rules, tolvd::parseAclRules(write(rules), nullptr))) abort();

  // The first entry of each stanza, as user@host (or a bare host), decides
  // for that identity on the stanza's class.
  for (const auto& [name, es] : rules.stanzas) {
    if (es.empty()) continue;
    const FileEntry& first = es[0];
    const size_t at = first.identity.find('@');
    tolvd::Identity id;
    if (at != std::string::npos) {
      tolvd::setIdentity(&id, first.identity.substr(0, at), {first.identity.substr(at + 1)});
    } else {
      // A bare host decides when no entry names the user at that host.
      tolvd::setIdentity(&id, "fuzz", {first.identity});
      bool named = false;
      for (const auto& e : es) named = named || sameIdentity(e.identity, id.names[0]);
      if (named) continue;
    }
    checkKinds(rules, name, id, [&](bool c, bool w) { return grants(first, c, w); });
  }

  // Unauthenticated: only OTHER's first ANYONE entry counts.
  const FileEntry* anyone = nullptr;
  if (auto other = rules.stanzas.find("OTHER"); other != rules.stanzas.end()) {
    for (const auto& e : other->second) {
      if (sameIdentity(e.identity, tolvd::kAnyone)) {
        anyone = &e;
        break;
      }
    }
  }
  const tolvd::Identity nobody;
  std::vector<std::string> classes = {"ZARN.ManagementServer", "DEFAULT", "OTHER"};
  for (const auto& [name, es] : rules.stanzas) classes.push_back(name);
  for (const auto& cls : classes)
    checkKinds(rules, cls, nobody,
               [&](bool c, bool w) { return anyone != nullptr && grants(*anyone, c, w); });
  return 0;
}
