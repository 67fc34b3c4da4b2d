// ms_access::updateACLFileEntries and refreshLocalTOLV: the
// management server's access entries in the ACL file stanzas, then the
// refresh of the local Tolv daemon when the file changed. Thread-safety:
// batches are serialised by ACLMutex (then ACLFile's mutex, then the file
// lock).
#include <stdio.h>
#include <string.h>

#include <atomic>
#include <cctype>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "ACLFile.h"
#include "ACLMaintInternal.h"
#include "StanzaEntry.h"
#include "SystemInfo.h"
#include "VESKAgentRMErrors.h"
#include "ms_access.h"
#include "qv_os.h"
#include "refreshtolv.h"
#include "strent.h"

using namespace vesk_aclmaint;

namespace {

void traceId(unsigned id, const char* text) {
  if (VESK_TRACE_INFO()) pTrace->recordId(1, id, text);
}

// Appends the edits that grant or remove one host in every stanza.
void editsForHost(std::vector<ACLFile::Edit>& edits, const char* h, int operation, const strent* stanzas,
                  const qv_value_t* nodeID) {
  char rootAtHost[512], rootAtNode[512], node[32], rootComment[256], otherComment[256];
  snprintf(rootAtHost, sizeof rootAtHost, "root@%s", h);
  snprintf(rootComment, sizeof rootComment,
           "grant root on %s r/w access. Required for VESK to function - do not disable", h);
  snprintf(otherComment, sizeof otherComment,
           "grant everyone else on %s read-only access. Required for VESK to function - do not "
           "disable",
           h);
  if (nodeID != nullptr) {
    snprintf(node, sizeof node, "%s", nodeIdText(nodeID).c_str());
    snprintf(rootAtNode, sizeof rootAtNode, "root@%s", node);
    if (VESK_TRACE_INFO()) {
      pTrace->recordf(1, "%s acces to NodeIDs %s and %s (@ %s)", operation == 0 ? "granting" : "removing",
                      rootAtNode, node, h);
    }
  }
  if (operation == 0) {
    StanzaEntry normal[4], readOnly[4];
    int n = 0;
    if (nodeID != nullptr) {
      normal[n].init(rootAtNode, ACLFile::BOTH, ACLFile::READ_WRITE, rootComment);
      readOnly[n++].init(rootAtNode, ACLFile::BOTH, ACLFile::READ, otherComment);
      normal[n].init(node, ACLFile::BOTH, ACLFile::READ, otherComment);
      readOnly[n++].init(node, ACLFile::BOTH, ACLFile::READ, otherComment);
    }
    normal[n].init(rootAtHost, ACLFile::BOTH, ACLFile::READ_WRITE, rootComment);
    readOnly[n++].init(rootAtHost, ACLFile::BOTH, ACLFile::READ, otherComment);
    normal[n].init(h, ACLFile::BOTH, ACLFile::READ, otherComment);
    readOnly[n++].init(h, ACLFile::BOTH, ACLFile::READ, otherComment);
    for (const strent* c = stanzas; c != nullptr; c = c->next) {
      if (c->str == nullptr) continue;
      if (runningOnAnPELK() && strcmp(c->str, "DEFAULT") == 0) {
        if (VESK_TRACE_INFO()) {
          pTrace->recordf(1,
                          "Granting READ-ONLY (since we are on an PELK) access from host [%s] to "
                          "class [%s]",
                          h, c->str);
        }
        edits.push_back({1, c->str, std::vector<StanzaEntry>(readOnly, readOnly + n)});
      } else {
        if (VESK_TRACE_INFO()) {
          pTrace->recordf(1, "Granting access from host [%s] to class [%s]", h, c->str);
        }
        edits.push_back({1, c->str, std::vector<StanzaEntry>(normal, normal + n)});
      }
    }
  } else {
    std::vector<StanzaEntry> names(nodeID != nullptr ? 4 : 2);
    size_t n = 0;
    if (nodeID != nullptr) {
      names[n++].init(rootAtNode, ACLFile::BOTH, ACLFile::READ, "");
      names[n++].init(node, ACLFile::BOTH, ACLFile::READ, "");
    }
    names[n++].init(rootAtHost, ACLFile::BOTH, ACLFile::READ, "");
    names[n++].init(h, ACLFile::BOTH, ACLFile::READ, "");
    for (const strent* c = stanzas; c != nullptr; c = c->next) {
      if (c->str == nullptr) continue;
      edits.push_back({0, c->str, names});
      if (VESK_TRACE_INFO()) {
        pTrace->recordf(1, "Removing access from host [%s] to class [%s]", h, c->str);
      }
    }
    // Only the first identity (root at the node ID, else root at the host).
    edits.push_back({0, "OTHER", {names[0]}});
  }
}

// Appends the edits that remove the node ID's own entries (root at the node
// ID and the node ID) from every stanza, and root at the node ID from
// "OTHER": what a removal with hosts takes away for the node ID.
void editsForNodeOnly(std::vector<ACLFile::Edit>& edits, const strent* stanzas, const qv_value_t* nodeID) {
  const std::string node = nodeIdText(nodeID);
  std::vector<StanzaEntry> names(2);
  names[0].init(("root@" + node).c_str(), ACLFile::BOTH, ACLFile::READ, "");
  names[1].init(node.c_str(), ACLFile::BOTH, ACLFile::READ, "");
  if (VESK_TRACE_INFO()) pTrace->recordf(1, "removing access of NodeID %s", node.c_str());
  for (const strent* c = stanzas; c != nullptr; c = c->next)
    if (c->str != nullptr) edits.push_back({0, c->str, names});
  edits.push_back({0, "OTHER", {names[0]}});
}

// The largest ACL file the start-up re-grant reads to see what it holds.
constexpr size_t kMaxAclFileBytes = 64u << 20;

// The identities (first tokens, lower case, cut at the length the file
// compares) of the entry lines of the first stanza of each name.
using StanzaIdentities = std::map<std::string, std::set<std::string>>;

std::string identityKey(std::string_view t) {
  std::string k(t.substr(0, 128));
  for (char& c : k) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return k;
}

StanzaIdentities identitiesOf(std::string_view text) {
  StanzaIdentities out;
  std::set<std::string>* cur = nullptr;
  while (!text.empty()) {
    const size_t nl = text.find('\n');
    std::string_view line = text.substr(0, nl);
    text.remove_prefix(nl == std::string_view::npos ? text.size() : nl + 1);
    if (line.empty() || line[0] == '#') continue;
    const size_t b = line.find_first_not_of(" \t");
    if (b == std::string_view::npos) continue;
    const std::string_view token = line.substr(b, line.find_first_of(" \t", b) - b);
    if (b == 0 && std::isalpha(static_cast<unsigned char>(line[0]))) {
      // a header; a later stanza of the same name is not the one edited
      auto [it, fresh] = out.try_emplace(std::string(token));
      cur = fresh ? &it->second : nullptr;
    } else if (cur != nullptr && token[0] != '#') {
      cur->insert(identityKey(token));
    }
  }
  return out;
}

// True when each stanza holds every identity a grant of host (with node,
// unless it is "") writes.
bool holdsGrant(const StanzaIdentities& held, const std::string& host, const std::string& node,
                const strent* stanzas) {
  std::vector<std::string> ids = {"root@" + host, host};
  if (!node.empty()) ids.insert(ids.end(), {"root@" + node, node});
  for (const strent* c = stanzas; c != nullptr; c = c->next) {
    if (c->str == nullptr) continue;
    auto s = held.find(c->str);
    if (s == held.end()) return false;
    for (const std::string& id : ids)
      if (s->second.count(identityKey(id)) == 0) return false;
  }
  return true;
}

// Whether the local Tolv daemon may hold an older ACL file than the one on
// disk: true until this process's first refresh, and after a refresh that
// failed, until one succeeds.
bool refreshOwed GUARDED_BY(ms_access::ACLMutex) = true;
std::atomic<unsigned long> refreshesSent{0};

// Refreshes the local Tolv daemon when the file changed or a refresh is
// owed: a grant the file held already needs no re-read.
void refreshIfNeeded(bool changed) REQUIRES(ms_access::ACLMutex) {
  if (!changed && !refreshOwed) return;
  refreshOwed = ms_access::refreshLocalTOLV() != 0;
}

}  // namespace

qv::Mutex ms_access::ACLMutex;

int ms_access::updateACLFileEntries(const qv_array_t* hosts, int operation, const strent* stanzas,
                                    const qv_value_t* nodeID, bool regrantedAtStart) {
  ACLFile file(ACLFile::defaultACLFilePath().c_str());
  // A grant made again at every start is mended there if a power loss
  // undoes its rename; a removal keeps the folder sync (no start takes back
  // the stanzas of a server no row lists).
  if (operation == 0 && regrantedAtStart) file.setFolderSync(false);
  qv::MutexLock hold(ACLMutex);
  traceId(kFileEntry, "updateACLFileEntries");
  int rc = 0;
  uint32_t count = hosts != nullptr ? hosts->element_count : 0;
  // Every stanza and host is one edit; they are applied in this order in a
  // single rewrite, which leaves the file the edits one by one would leave
  // (all of them or, on failure, none).
  std::vector<ACLFile::Edit> edits;
  for (uint32_t i = 0; i < count; ++i) {
    const char* h = hosts->elements[i].ptr_char;
    if (!aclHostNameIsSafe(h, nodeID)) {
      // The name would add lines or options of its own: nothing is written.
      if (VESK_TRACE_ERRORS()) {
        pTrace->recordf(0,
                        "updateACLFileEntries: refusing host name [%s]: empty, blank, "
                        "control character, leading '-', '@', too long or a local name",
                        traceableName(h).c_str());
      }
      rc |= 1;
      continue;
    }
    editsForHost(edits, h, operation, stanzas, nodeID);
  }
  if (count == 0 && operation != 0 && nodeID != nullptr) editsForNodeOnly(edits, stanzas, nodeID);
  // any rewrite of this process counts: another one only adds a refresh
  const unsigned long before = ACLFile::rewriteCount();
  if (!edits.empty()) rc |= file.ApplyEdits(edits);
  refreshIfNeeded(ACLFile::rewriteCount() != before);
  traceId(kFileExit, "updateACLFileEntries");
  return rc;
}

int ms_access::regrantACLFileEntries(const std::vector<RowAclGrants>& rows, const strent* stanzas,
                                     bool* changed) {
  *changed = false;
  ACLFile file(ACLFile::defaultACLFilePath().c_str());
  qv::MutexLock hold(ACLMutex);
  // Names whose identities every stanza holds already are left as they are:
  // one pass over the file instead of one per edit (the usual start, with
  // nothing missing, rewrites nothing).
  std::string text;
  const int read = qv_os::readFile(ACLFile::defaultACLFilePath(), kMaxAclFileBytes, &text);
  const StanzaIdentities held = read == 0 ? identitiesOf(text) : StanzaIdentities();
  int rc = 0;
  std::vector<ACLFile::Edit> edits;
  for (const RowAclGrants& row : rows) {
    qv_value_t node;
    node.val_uint64 = row.nodeId;
    for (const std::string& n : row.names) {
      // a record without a node ID (0) was granted without its entries
      const qv_value_t* withNode = row.nodeId != 0 ? &node : nullptr;
      if (!aclHostNameIsSafe(n.c_str(), withNode)) {
        rc |= 1;  // a record holds only names its define checked: traced, skipped
        if (VESK_TRACE_ERRORS())
          pTrace->recordf(0, "start-up: not granting the recorded name [%s] again",
                          traceableName(n.c_str()).c_str());
        continue;
      }
      if (holdsGrant(held, n, withNode != nullptr ? nodeIdText(withNode) : "", stanzas)) continue;
      editsForHost(edits, n.c_str(), 0, stanzas, withNode);
    }
  }
  if (edits.empty()) return rc;
  const unsigned long before = ACLFile::rewriteCount();
  rc |= file.ApplyEdits(edits);
  *changed = ACLFile::rewriteCount() != before;
  refreshIfNeeded(*changed);
  return rc;
}

int ms_access::updateACLFileEntries(const char* host, int operation, const strent* stanzas,
                                    const qv_value_t* nodeID) {
  qv_array_t one;
  one.element_count = 1;
  one._pad = 0;
  one.elements[0].ptr_char = const_cast<char*>(host);
  return updateACLFileEntries(&one, operation, stanzas, nodeID);
}

unsigned long ms_access::refreshCount() { return refreshesSent.load(std::memory_order_relaxed); }

int ms_access::refreshLocalTOLV() {
  traceId(kRefreshEntry, "refreshLocalTOLV");
  refreshesSent.fetch_add(1, std::memory_order_relaxed);
  int rc = refreshtolv();
  if (rc != 0 && VESK_TRACE_ERRORS()) {
    pTrace->recordf(0, "Error refreshing qvtolv : refreshtolv() returned %d", rc);
  }
  traceId(kRefreshExit, "refreshLocalTOLV");
  return rc;
}
