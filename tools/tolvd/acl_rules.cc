// Reading and applying the ACL file's rules. Thread-safety: see acl_rules.h.
#include "acl_rules.h"

#include <cctype>
#include <sstream>

namespace tolvd {

namespace {

std::vector<std::string> tokens(const std::string& line) {
  std::vector<std::string> out;
  std::istringstream in(line);
  std::string t;
  while (in >> t) out.push_back(t);
  return out;
}

// Levels are optional: "hostA C" parses with read and write both false. Such an entry grants
// nothing, yet it still matches its identity and so ends the search in fileAllows. On false, *e
// may be half filled and must be dropped.
bool parseEntry(const std::vector<std::string>& t, FileEntry* e) {
  if (t.size() < 2) return false;
  e->identity = t[0];
  if (t[1] == "C") {
    e->class_ops = true;
  } else if (t[1] == "R") {
    e->resource_ops = true;
  } else if (t[1] == "*") {
    e->class_ops = e->resource_ops = true;
  } else {
    return false;
  }
  // Tokens are split on whitespace and never empty, so indexing their first character is in range.
  if (t.size() > 2 && t[2][0] != '#') {
    for (char c : t[2]) {
      if (c == 'r')
        e->read = true;
      else if (c == 'w')
        e->write = true;
      else
        return false;
    }
    if (t.size() > 3 && t[3][0] != '#') return false;
  }
  return true;
}

// Identities compare whole and case-insensitively: a name that shares a
// long prefix with an entry is another name.
bool same(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (tolower(static_cast<unsigned char>(a[i])) != tolower(static_cast<unsigned char>(b[i]))) return false;
  return true;
}

// The entry of stanza es that names id: user@host first, then the host
// (the order of id.names).
const FileEntry* entryFor(const std::vector<FileEntry>& es, const Identity& id) {
  if (!id.authenticated) return nullptr;
  // Names form the outer loop, so an entry for an earlier name wins even when the file lists a
  // later name's entry first.
  for (const auto& n : id.names)
    for (const auto& e : es)
      if (same(e.identity, n)) return &e;
  return nullptr;
}

// w does not imply r: an entry "hostA * w" refuses reads.
bool grants(const FileEntry& e, bool class_level, bool write) {
  return (class_level ? e.class_ops : e.resource_ops) && (write ? e.write : e.read);
}

}  // namespace

AclRules parseAclRules(const std::string& text, std::vector<std::string>* skipped) {
  AclRules r;
  std::vector<FileEntry>* current = nullptr;
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == '#') continue;
    if (isalpha(static_cast<unsigned char>(line[0]))) {
      auto t = tokens(line);
      // The first stanza of a name counts, as for the file's editor.
      auto [it, fresh] = r.stanzas.try_emplace(t[0]);
      // Entries under a repeated header are still parsed, so bad ones reach *skipped, but null
      // drops the good ones. The pointer stays valid as stanzas grow, since map insertion moves no
      // elements.
      current = fresh ? &it->second : nullptr;
      continue;
    }
    auto t = tokens(line);
    // A line of blanks only yields no tokens; test that before t[0].
    if (t.empty() || t[0][0] == '#') continue;
    FileEntry e;
    if (!parseEntry(t, &e)) {
      if (skipped != nullptr) skipped->push_back(line);
      continue;
    }
    if (current != nullptr) current->push_back(std::move(e));
  }
  return r;
}

AclRules builtinAclRules() {
  AclRules r;
  r.source = "built-in";
  r.stanzas["DEFAULT"] = {{"root@LOCALHOST", true, true, true, true}, {"LOCALHOST", true, true, true, false}};
  return r;
}

bool fileAllows(const AclRules& rules, const std::string& cls, const Identity& id, bool class_level,
                bool write) {
  auto s = rules.stanzas.find(cls);
  // A class with a stanza of its own, even an empty one, never falls back to DEFAULT.
  if (s == rules.stanzas.end()) s = rules.stanzas.find("DEFAULT");
  if (s != rules.stanzas.end()) {
    // A matching entry that refuses is final: with "hostA R r" here, a resource write is denied
    // even if OTHER would grant it.
    if (const FileEntry* e = entryFor(s->second, id)) return grants(*e, class_level, write);
  }
  auto other = rules.stanzas.find("OTHER");
  if (other == rules.stanzas.end()) return false;
  if (const FileEntry* e = entryFor(other->second, id)) return grants(*e, class_level, write);
  // Unauthenticated sessions match nothing in entryFor, so this is the one place they can be
  // granted access.
  for (const auto& e : other->second)
    if (same(e.identity, kAnyone)) return grants(e, class_level, write);
  return false;
}

}  // namespace tolvd
