// The ownership invariant; see qv_grant_invariant.h.
#include <sqlite3.h>

#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "ManagementServer.h"
#include "ManagementServerDefs.h"
#include "ms_journal.h"
#include "ms_own.h"
#include "qv_grant_invariant.h"
#include "rmf/RMRegistry.h"

namespace qvtest {

namespace {

// Checks that the grants a node has in effect are exactly those its resource rows hold. One set of
// helpers reads the rows from the registry, another reads the actual state: the ACL file, the
// daemon's ACLs, the trusted-key database and the listener script's log.
// grantOwnershipViolations() compares the two in both directions, so a missing grant and an
// orphaned one are both reported. Readers append their failures to a shared text instead of
// throwing. The ACLs of "ZARN.LPCommands" come from a tolv call, so the daemon must be running
// during a check.
struct Row {
  std::string host;
  ms_internal::NodeGrants grants;
};

// Zero-padded to 16 lowercase digits so that it can be compared as text with ACL identities: 0xc3
// becomes 0x00000000000000c3.
std::string nodeText(uint64_t id) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "0x%016" PRIx64, id);
  return buf;
}

// The resource table as the daemon opens it (its attributes and the grant
// record column).
tessel_rmf::RMTable* openTable(tessel_rmf::RMTree& tree) {
  tree.mountTree();
  std::vector<tessel_rmf2v::RMPersAttrDefs> cols(persResAttrs, persResAttrs + numPersResAttrs);
  cols.push_back({kGrantRecordColumn, QV_CHAR_PTR, nullptr, nullptr, 0, 0, {0}});
  return tessel_rmf::RMCreateResourceTable(&tree, "/ZARN/ManagementServer/Resources", cols.data(),
                                           static_cast<unsigned>(cols.size()), "ResourceHandle", nullptr, 1);
}

// Rows of the resource table with their grant records (or derived ones).
std::vector<Row> readRows(const std::string& root, std::string& why) {
  std::vector<Row> out;
  tessel_rmf::RMTree tree((root + tessel_rmf::kLocalTreePath).c_str());
  try {
    tessel_rmf::RMTable* t = openTable(tree);
    const uint32_t n = t->getRowCount();
    for (uint32_t i = 0; i < n; ++i) {
      tessel_rmf::RMColumnValue c[4] = {{"Hostname", QV_CHAR_PTR, {}},
                                        {kGrantRecordColumn, QV_CHAR_PTR, {}},
                                        {"MgmtSvrPrimaryNames", QV_CHAR_PTR_ARRAY, {}},
                                        {"MgmtSvrNodeID", QV_UINT64, {}}};
      t->getRow(i, c, 4);
      Row r;
      r.host = c[0].value.ptr_char ? c[0].value.ptr_char : "";
      ms_journal::Entry e;
      // A null or empty record takes the derived path below, which is the state
      // forgetGrantRecords() puts every row in. A record that is present but does not decode is
      // reported instead, and its row then counts as holding nothing.
      if (c[1].value.ptr_char != nullptr && *c[1].value.ptr_char != '\0') {
        if (ms_journal::decodeRecord(c[1].value.ptr_char, e) == 0)
          r.grants = e.grants;
        else
          why += "row " + r.host + ": grant record unreadable\n";
      } else {
        r.grants = ms_own::derivedRecord(r.host.c_str(), c[2].value.ptr_array, c[3].value.val_uint64);
      }
      // Frees the three pointer columns through one member, after their last use; the fourth
      // column is a plain number and must not be freed.
      for (unsigned k = 0; k < 3; ++k) std::free(c[k].value.ptr_char);
      out.push_back(std::move(r));
    }
    tree.closeTable(t);
    tree.unmountTree();
  } catch (const std::exception& e) {
    // Rows read before the failure are still returned, so the caller has to look at why to know
    // that the list may be short.
    why += std::string("registry: ") + e.what() + "\n";
  }
  return out;
}

// Identities of the ACL file's server stanzas ("ZARN.ManagementServer",
// "DEFAULT", "OTHER"), by stanza.
std::map<std::string, std::set<std::string>> aclFileIdentities(const std::string& text) {
  std::map<std::string, std::set<std::string>> out;
  std::stringstream in(text);
  std::string stanza;
  for (std::string line; std::getline(in, line);) {
    const size_t first = line.find_first_not_of(" \t");
    if (first == std::string::npos || line[first] == '#') continue;
    std::stringstream words(line);
    std::string word;
    words >> word;
    // A letter in column 0 starts a stanza. Other lines that are neither blank nor a # comment
    // count as entries of the current stanza, and only their first word, the identity, is kept.
    if (first == 0 && std::isalpha(static_cast<unsigned char>(line[0]))) {
      stanza = word;
      continue;
    }
    if (stanza == "ZARN.ManagementServer" || stanza == "DEFAULT" || stanza == "OTHER")
      out[stanza].insert(word);
  }
  return out;
}

// Identities of the Tolv ACL entries of "ZARN.LPCommands" (class and
// resource ACLs), from `tolv --json getacl`: each entry line is
// "type mechanism identity permissions".
std::set<std::string> tolvAclIdentities(const Tolvd& node, std::string& why) {
  std::set<std::string> out;
  const Tolvd::TolvResult r = node.tolv({"getacl", "ZARN.LPCommands"});
  if (r.exit_code != 0 || !r.json.is_object() || !r.json["acls"].is_array()) {
    why += "tolv getacl failed: " + r.out + r.err + "\n";
    return out;
  }
  for (const auto& acl : r.json["acls"]) {
    std::stringstream in(acl.value("entries", ""));
    for (std::string line; std::getline(in, line);) {
      std::stringstream words(line);
      std::string type, mech, identity;
      // Lines with fewer than three words are skipped; the permissions are not looked at.
      if (words >> type >> mech >> identity) out.insert(identity);
    }
  }
  return out;
}

std::set<std::string> trustedKeyNames(const std::string& root, std::string& why) {
  std::set<std::string> out;
  sqlite3* db = nullptr;
  const std::string path = root + "/var/qv/IW/sec/thl.db";
  // Read-only mode does not create a missing database, so the check leaves the node's root as it
  // was. SQLite can hand back a handle even when opening fails, hence the close on that path.
  if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
    sqlite3_close(db);
    return out;  // no store yet: no keys
  }
  sqlite3_stmt* st = nullptr;
  if (sqlite3_prepare_v2(db, "SELECT name FROM host_tokens", -1, &st, nullptr) == SQLITE_OK) {
    while (sqlite3_step(st) == SQLITE_ROW)
      out.insert(reinterpret_cast<const char*>(sqlite3_column_text(st, 0)));
  } else if (std::string(sqlite3_errmsg(db)).rfind("no such table", 0) != 0) {
    // a store whose table was never made holds no keys
    why += std::string("trusted-host list: ") + sqlite3_errmsg(db) + "\n";
  }
  // If the prepare failed, st is still null, which sqlite3_finalize accepts as a no-op.
  sqlite3_finalize(st);
  sqlite3_close(db);
  return out;
}

// The last listener operation ("add" / "delete") of each name in the
// listener script's log ("$QV_ROOT/ran", one "[arg]..." line per run).
std::map<std::string, std::string> listenerState(const std::string& root) {
  std::map<std::string, std::string> out;
  std::stringstream in(readFile(root + "/ran"));
  for (std::string line; std::getline(in, line);) {
    std::vector<std::string> args;
    // Takes the text between each bracket pair: "[--operation=add][a]" gives "--operation=add" and
    // "a". An unclosed bracket ends the line's parsing.
    for (size_t at = 0; (at = line.find('[', at)) != std::string::npos;) {
      const size_t end = line.find(']', at);
      if (end == std::string::npos) break;
      args.push_back(line.substr(at + 1, end - at - 1));
      at = end;
    }
    // The operation is found in a pass of its own, so names listed before it are recorded too.
    // Later lines overwrite earlier ones, which leaves the last operation of each name.
    std::string op;
    for (const std::string& a : args) {
      if (a == "--operation=add") op = "add";
      if (a == "--operation=delete") op = "delete";
    }
    for (const std::string& a : args)
      if (a.rfind("--", 0) != 0 && !op.empty()) out[a] = op;
  }
  return out;
}

// A local identity the daemon never grants to a server.
bool localIdentity(const std::string& id) {
  // The suffix "@LOCALHOST" has 10 characters, and the size test demands at least one before it:
  // "root@LOCALHOST" matches, the bare suffix does not.
  return id == "LOCALHOST" || (id.size() > 10 && id.compare(id.size() - 10, 10, "@LOCALHOST") == 0);
}

}  // namespace

// Returns one line per violation; an empty list means the invariant holds. After a read failure
// the comparison still runs on what was read, so further lines may only be consequences of the
// "unreadable" one.
std::vector<std::string> grantOwnershipViolations(const Tolvd& node) {
  std::vector<std::string> bad;
  std::string why;
  const std::vector<Row> rows = readRows(node.root(), why);
  const auto file = aclFileIdentities(readFile(node.root() + "/var/qv/cfg/qvtolv.acls"));
  const std::set<std::string> tolvAcls = tolvAclIdentities(node, why);
  const std::set<std::string> keys = trustedKeyNames(node.root(), why);
  const auto listeners = listenerState(node.root());
  if (!why.empty()) bad.push_back("unreadable: " + why);

  // what the rows hold, as identities
  std::set<std::string> heldIds, heldKeys;
  for (const Row& r : rows) {
    // A row with ACL names also holds its node ID as a subject, and each subject stands for two
    // identities. Names {"a"} with node 0xc3 give a, root@a, 0x00000000000000c3 and
    // root@0x00000000000000c3. Without names the node ID is not expected anywhere.
    std::vector<std::string> subjects = r.grants.acl;
    if (!r.grants.acl.empty()) subjects.push_back(nodeText(r.grants.nodeId.val_uint64));
    for (const std::string& s : subjects) {
      heldIds.insert(s);
      heldIds.insert("root@" + s);
    }
    heldKeys.insert(r.grants.keys.begin(), r.grants.keys.end());
  }
  // every row holds its grants
  for (const Row& r : rows) {
    std::vector<std::string> subjects = r.grants.acl;
    if (!r.grants.acl.empty()) subjects.push_back(nodeText(r.grants.nodeId.val_uint64));
    for (const std::string& s : subjects)
      for (const std::string& id : {s, "root@" + s}) {
        // "OTHER" is not required to have the entry, but its identities are still read and take
        // part in the orphan check.
        for (const char* stanza : {"ZARN.ManagementServer", "DEFAULT"}) {
          auto f = file.find(stanza);
          if (f == file.end() || f->second.count(id) == 0)
            bad.push_back("row " + r.host + ": no ACL file entry " + id + " in " + stanza);
        }
        if (tolvAcls.count(id) == 0) bad.push_back("row " + r.host + ": no Tolv ACL entry " + id);
      }
    for (const std::string& k : r.grants.keys)
      if (keys.count(k) == 0) bad.push_back("row " + r.host + ": no trusted key under " + k);
    for (const std::string& l : r.grants.listeners) {
      auto it = listeners.find(l);
      // A missing listener counts only once the row says its listeners were added.
      if (r.grants.listenersAdded && (it == listeners.end() || it->second != "add"))
        bad.push_back("row " + r.host + ": listener " + l + " not added");
    }
  }
  // every entry is held by a row
  for (const auto& [stanza, ids] : file)
    for (const std::string& id : ids)
      if (!localIdentity(id) && heldIds.count(id) == 0)
        bad.push_back("orphan: ACL file entry " + id + " in " + stanza);
  for (const std::string& id : tolvAcls)
    if (!localIdentity(id) && heldIds.count(id) == 0) bad.push_back("orphan: Tolv ACL entry " + id);
  for (const std::string& k : keys)
    if (heldKeys.count(k) == 0) bad.push_back("orphan: trusted key under " + k);
  for (const auto& [name, op] : listeners) {
    bool held = false;
    // Any row naming the listener is enough here, whatever its listenersAdded says. A name whose
    // last operation was "delete" is no orphan.
    for (const Row& r : rows) held = held || r.grants.listeners.count(name) > 0;
    if (op == "add" && !held) bad.push_back("orphan: listener " + name);
  }
  return bad;
}

// Blanks the grant record of every row and passes no other column to setRow(), so readRows()
// derives the grants afterwards. Registry exceptions reach the caller, unlike in readRows().
void forgetGrantRecords(const std::string& root) {
  tessel_rmf::RMTree tree((root + tessel_rmf::kLocalTreePath).c_str());
  tessel_rmf::RMTable* t = openTable(tree);
  const uint32_t n = t->getRowCount();
  for (uint32_t i = 0; i < n; ++i) {
    tessel_rmf::RMColumnValue c = {kGrantRecordColumn, QV_CHAR_PTR, {}};
    c.value.ptr_char = const_cast<char*>("");
    t->setRow(i, &c, 1);
  }
  tree.closeTable(t);
  tree.unmountTree();
}

// Returns an empty string when the invariant holds, otherwise the violations followed by the state
// they were judged on. That state is read a second time, so it can differ if the node changed in
// between.
std::string grantOwnershipReport(const Tolvd& node) {
  const std::vector<std::string> bad = grantOwnershipViolations(node);
  if (bad.empty()) return "";
  std::string out;
  for (const std::string& b : bad) out += b + "\n";
  out += "ACL file:\n" + readFile(node.root() + "/var/qv/cfg/qvtolv.acls");
  // Failures of this second reading are dropped; those of the first are already among the
  // violations.
  std::string why;
  out += "Tolv ACL identities:";
  for (const std::string& id : tolvAclIdentities(node, why)) out += " " + id;
  out += "\ntrusted keys:";
  for (const std::string& k : trustedKeyNames(node.root(), why)) out += " " + k;
  out += "\n";
  out += "listener runs:\n" + readFile(node.root() + "/ran");
  return out;
}

}  // namespace qvtest
