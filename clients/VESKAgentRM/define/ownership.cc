// Who holds which grant: the holdings of the rows' grant records (and of
// the defines and refreshes in progress), the part of a record that nobody
// else holds, and the withdrawal of that part; the refusal of a key under a
// name that another server holds with a different key; a record that takes
// in a later grant.
// Thread-safety: the pure helpers keep no state; the members that compute
// holdings run under _grantsMutex, so that no grant slips in between the
// computation and the withdrawal it decides.
#include <cstdlib>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "ManagementServer.h"
#include "ManagementServerDefs.h"
#include "SDSigning.h"
#include "VESKAgentRMErrors.h"
#include "define_state.h"
#include "ms_access.h"
#include "ms_journal.h"
#include "ms_own.h"
#include "rmf/RMRegistry.h"
#include "rmf/RMRmcp.h"
#include "sec.h"
#include "strent.h"

using ms_internal::NodeGrants;

namespace ms_own {

// The node ID counts as held only through a record with ACL or listener names, the condition
// unheld() uses too; a record that lists keys alone does not keep it granted.
void Holdings::add(const std::string& holder, const NodeGrants& g) {
  for (const std::string& n : g.acl) names.emplace(n, holder);
  for (const std::string& n : g.listeners) listeners.emplace(n, holder);
  for (const std::string& n : g.keys) keys.emplace(n, holder);
  if (!g.acl.empty() || !g.listeners.empty()) nodeIds.emplace(g.nodeId.val_uint64, holder);
}

// Each list is tested against its own set, so a name can lose its key yet keep its ACL entry. With
// g.acl {a, b} and b in h.names, only a is returned. h must be built without g's own row, or all
// of g would count as held.
Withdrawal unheld(const NodeGrants& g, const Holdings& h) {
  Withdrawal w;
  w.grants.nodeId = g.nodeId;
  for (const std::string& n : g.acl)
    if (h.names.count(n) == 0) w.grants.acl.push_back(n);
  for (const std::string& n : g.listeners)
    if (h.listeners.count(n) == 0) w.grants.listeners.insert(n);
  w.grants.listenersAdded = g.listenersAdded && !w.grants.listeners.empty();
  for (const std::string& n : g.keys)
    if (h.keys.count(n) == 0) w.grants.keys.push_back(n);
  w.nodeId = (!g.acl.empty() || !g.listeners.empty()) && h.nodeIds.count(g.nodeId.val_uint64) == 0;
  return w;
}

// Keeps a's order and appends b's new names: acl [x, y] with [y, z] gives [x, y, z]. b is the
// later grant, so its node ID replaces a's even when it is 0; _addToRecord() then puts the old one
// back.
NodeGrants merged(const NodeGrants& a, const NodeGrants& b) {
  NodeGrants m = a;
  m.nodeId = b.nodeId;
  std::set<std::string> acl(a.acl.begin(), a.acl.end()), keys(a.keys.begin(), a.keys.end());
  for (const std::string& n : b.acl)
    if (acl.insert(n).second) m.acl.push_back(n);
  for (const std::string& n : b.keys)
    if (keys.insert(n).second) m.keys.push_back(n);
  m.listeners.insert(b.listeners.begin(), b.listeners.end());
  m.listenersAdded = a.listenersAdded || b.listenersAdded;
  return m;
}

// Each name is taken to have an ACL entry, a listener and a key. Host h1 with primary names {h1,
// p1} gives h1 and p1 in all three lists, as seen drops the repeat. With no usable name the lists
// stay empty and listenersAdded is false.
NodeGrants derivedRecord(const char* hostname, const qv_array* primary, uint64_t nodeId) {
  NodeGrants g;
  std::set<std::string> seen;
  auto add = [&](const char* n) {
    if (n != nullptr && *n != '\0' && seen.insert(n).second) g.acl.emplace_back(n);
  };
  add(hostname);
  if (primary != nullptr)
    for (qv_uint32_t i = 0; i < primary->element_count; ++i) add(primary->elements[i].ptr_char);
  g.listeners.insert(g.acl.begin(), g.acl.end());
  g.listenersAdded = !g.acl.empty();
  g.keys = g.acl;
  g.nodeId.val_uint64 = nodeId;
  return g;
}

}  // namespace ms_own

namespace {

// The row columns a grant record is read from (the last three for rows
// written before rows carried a record).
constexpr unsigned kRecordCols = 5;

// The positions are a contract: recordOf() reads 1 to 4, freeRecordColumns() frees 0 to 3, and the
// lists passed to select() follow the same order. A new column needs a change in each place.
void readRecordColumns(tessel_rmf::RMColumnValue (&c)[kRecordCols]) {
  c[0] = {"ResourceHandle", QV_RSRC_HANDLE_PTR, {}};
  c[1] = {kGrantRecordColumn, QV_CHAR_PTR, {}};
  c[2] = {"Hostname", QV_CHAR_PTR, {}};
  c[3] = {"MgmtSvrPrimaryNames", QV_CHAR_PTR_ARRAY, {}};
  c[4] = {"MgmtSvrNodeID", QV_UINT64, {}};
  // A column that the read does not fill stays null, so it can be freed and recordOf() takes it as
  // absent.
  for (auto& x : c) x.value.val_uint64 = 0;
}

void freeRecordColumns(tessel_rmf::RMColumnValue (&c)[kRecordCols]) {
  // Column 4 holds the node ID as a plain number, not a pointer, so it must stay out of this loop.
  for (unsigned i = 0; i < 4; ++i) std::free(c[i].value.ptr_char);
}

// The record of one row read into c: its own, or the derived one; recorded
// tells which.
NodeGrants recordOf(const tessel_rmf::RMColumnValue (&c)[kRecordCols], bool& recorded) {
  recorded = false;
  const char* text = c[1].value.ptr_char;
  // Null or empty text means the row has no record and is not traced; text that fails to decode
  // is. Both end in the derived record with recorded false, which makes _undefineOne() look for
  // further names under the same key.
  if (text != nullptr && *text != '\0') {
    ms_journal::Entry e;
    std::string why;
    if (ms_journal::decodeRecord(text, e, &why) == 0) {
      recorded = true;
      return e.grants;
    }
    if (VESK_TRACE_ERRORS())
      pTrace->recordf(0,
                      "the grant record of %s cannot be read (%s); its host and primary names stand for it",
                      c[2].value.ptr_char ? c[2].value.ptr_char : "", why.c_str());
  }
  return ms_own::derivedRecord(c[2].value.ptr_char, c[3].value.ptr_array, c[4].value.val_uint64);
}

// The key stored under name, or empty.
std::string storedKey(const std::string& name) {
  sec_buffer_desc t = {0, nullptr};
  std::string key;
  if (sec_get_host_token(name.c_str(), &t) == SEC_S_OK && t.value != nullptr)
    key.assign(static_cast<const char*>(t.value), static_cast<size_t>(t.length));
  std::free(t.value);
  cu_clear_error();
  return key;
}

}  // namespace

// out and recorded are written only after a successful read. On false the caller's values stand,
// so recorded must be initialised before the call.
bool DefineState::_rowGrants(const qv_resource_handle& h, NodeGrants& out, bool& recorded) {
  tessel_rmf::RMColumnValue c[kRecordCols];
  readRecordColumns(c);
  qv_value_t key;
  key.ptr_rsrc_handle = const_cast<qv_resource_handle*>(&h);
  try {
    // Column 0 is the search key here, so four columns are read from index 1; the handle slot
    // stays null and freeing it does nothing.
    _rccp.getResourceTablePtr()->getValuesByKey(key, c + 1, kRecordCols - 1);
  } catch (const std::exception& e) {
    freeRecordColumns(c);
    return false;
  }
  out = recordOf(c, recorded);
  freeRecordColumns(c);
  return true;
}

bool DefineState::_addToRecord(const qv_resource_handle& h, const char* hostname, int type,
                               const NodeGrants& g) {
  // Held from the read to the write: two grants to one row could otherwise start from the same old
  // record, and the second write would drop the first one's names.
  qv::MutexLock owned(_grantsMutex);
  NodeGrants old;
  bool recorded = false;
  // Writing g alone after a failed read would erase earlier grants, so nothing is written. For a
  // row without a record, old is the derived one, and its names are stored along with g's.
  if (!_rowGrants(h, old, recorded)) {
    if (VESK_TRACE_ERRORS())
      pTrace->recordf(0, "the grant record of %s cannot be read; what it was granted now is not recorded",
                      hostname ? hostname : "");
    return false;
  }
  ms_journal::Entry e;
  e.handle = h;
  e.hostname = hostname ? hostname : "";
  e.managerType = type;
  e.grants = ms_own::merged(old, g);
  // merged() has copied g's 0, which brings no node ID, so the row's earlier ID is restored.
  if (g.nodeId.val_uint64 == 0) e.grants.nodeId = old.nodeId;
  // text owns the characters col points at and must live until setValuesByKey() returns.
  const std::string text = ms_journal::encodeRecord(e);
  tessel_rmf::RMColumnValue col = {kGrantRecordColumn, QV_CHAR_PTR, {}};
  col.value.ptr_char = const_cast<char*>(text.c_str());
  qv_value_t key;
  key.ptr_rsrc_handle = const_cast<qv_resource_handle*>(&h);
  try {
    _rccp.getResourceTablePtr()->setValuesByKey(key, &col, 1);
  } catch (const std::exception& ex) {
    if (VESK_TRACE_ERRORS())
      pTrace->recordf(0, "unable to record the grants of %s (%s)", e.hostname.c_str(), ex.what());
    return false;
  }
  return true;
}

// Rebuilds out from scratch. Undefine entries in the journal are skipped, since their grants are
// being taken away. A null except leaves no row out. On false, out may cover just part of the rows
// and must not decide a withdrawal.
bool DefineState::_holdingsExcept(const qv_resource_handle* except, bool inProgressToo,
                                  ms_own::Holdings& out) {
  out = ms_own::Holdings();
  // the journal first: an entry dropped meanwhile belongs to a row that was
  // committed before the drop, and the rows are read after it
  if (inProgressToo && _grantJournal != nullptr)
    for (const ms_journal::Entry& e : _grantJournal->entries())
      if (e.kind != ms_journal::Kind::Undefine &&
          (except == nullptr || !ms_journal::sameHandle(e.handle, *except)))
        out.add(e.hostname, e.grants);
  tessel_rmf::RMTable* rows = nullptr;
  tessel_rmf::RMTableMetadata* md = nullptr;
  bool ok = true;
  try {
    const char* cols[kRecordCols] = {"ResourceHandle", kGrantRecordColumn, "Hostname", "MgmtSvrPrimaryNames",
                                     "MgmtSvrNodeID"};
    rows = _rccp.getResourceTablePtr()->select(cols, kRecordCols, nullptr);
    md = rows->getMetadata();
    for (uint32_t i = 0; i < md->rowCount; ++i) {
      tessel_rmf::RMColumnValue c[kRecordCols];
      readRecordColumns(c);
      rows->getRow(i, c, kRecordCols);
      const qv_resource_handle* h = c[0].value.ptr_rsrc_handle;
      if (h != nullptr && (except == nullptr || !ms_journal::sameHandle(*h, *except))) {
        bool recorded = false;
        out.add(c[2].value.ptr_char ? c[2].value.ptr_char : "", recordOf(c, recorded));
      }
      freeRecordColumns(c);
    }
  } catch (const std::exception& e) {
    if (VESK_TRACE_ERRORS()) pTrace->recordf(0, "unable to read the grants the rows hold: %s", e.what());
    ok = false;
  }
  std::free(md);
  if (rows != nullptr) _rccp.getRmcp()->getTree()->closeTable(rows);
  return ok;
}

// Collects the ACL names and node ID of the rows, closes the table, then lets
// regrantACLFileEntries() work on the whole list. Rows without a record take part through their
// derived names; listeners and keys are not touched here.
void DefineState::_regrantRecordedAccess() {
  std::vector<ms_access::RowAclGrants> grants;
  tessel_rmf::RMTable* rows = nullptr;
  tessel_rmf::RMTableMetadata* md = nullptr;
  bool ok = true;
  try {
    const char* cols[kRecordCols] = {"ResourceHandle", kGrantRecordColumn, "Hostname", "MgmtSvrPrimaryNames",
                                     "MgmtSvrNodeID"};
    rows = _rccp.getResourceTablePtr()->select(cols, kRecordCols, nullptr);
    md = rows->getMetadata();
    for (uint32_t i = 0; i < md->rowCount; ++i) {
      tessel_rmf::RMColumnValue c[kRecordCols];
      readRecordColumns(c);
      rows->getRow(i, c, kRecordCols);
      bool recorded = false;
      NodeGrants g = recordOf(c, recorded);
      if (!g.acl.empty()) grants.push_back({std::move(g.acl), g.nodeId.val_uint64});
      freeRecordColumns(c);
    }
  } catch (const std::exception& e) {
    if (VESK_TRACE_ERRORS()) pTrace->recordf(0, "start-up: unable to read the rows' grants: %s", e.what());
    ok = false;
  }
  std::free(md);
  if (rows != nullptr) _rccp.getRmcp()->getTree()->closeTable(rows);
  // After a failed read nothing is granted, not even for rows already collected.
  if (!ok || grants.empty()) return;
  strent* stanzas = createstrent("ZARN.ManagementServer");
  addstrtolst(stanzas, createstrent("DEFAULT"));
  bool changed = false;
  const int rc = ms_access::regrantACLFileEntries(grants, stanzas, &changed);
  freestrlst(stanzas);
  if (rc != 0 && VESK_TRACE_ERRORS())
    pTrace->recordf(0, "start-up: granting the rows' ACL names again failed in part (code %d)", rc);
  if (changed && VESK_TRACE_ERRORS())
    pTrace->recordf(0, "start-up: the ACL file lacked access that %zu row(s) record; granted again",
                    grants.size());
  else if (VESK_TRACE_INFO())
    pTrace->recordf(1, "start-up: the ACL file holds the access of every row (%zu)", grants.size());
}

// The caller must hold _grantsMutex until the row is gone or updated, or a new grant could rely on
// a name being removed here. except is the row g belongs to: if counted, it would hold all of g
// and nothing would be withdrawn.
void DefineState::_withdrawUnheld(const NodeGrants& g, const qv_resource_handle* except, bool inProgressToo,
                                  const NodeGrants* alsoHeld) {
  ms_own::Holdings h;
  if (!_holdingsExcept(except, inProgressToo, h)) {
    // without the holdings a withdrawal could take another server's access
    if (VESK_TRACE_ERRORS()) pTrace->recordf(0, "nothing withdrawn: the grants other rows hold are unknown");
    return;
  }
  // These grants stay whatever the rows say. The holder name can be empty because unheld() tests
  // presence and does not read the holder.
  if (alsoHeld != nullptr) h.add("", *alsoHeld);
  const ms_own::Withdrawal w = ms_own::unheld(g, h);
  if (VESK_TRACE_INFO())
    pTrace->recordf(1,
                    "withdrawing %zu ACL name(s), %zu listener(s), %zu key(s)%s; the rest is held elsewhere",
                    w.grants.acl.size(), w.grants.listeners.size(), w.grants.keys.size(),
                    w.nodeId ? " and the node ID" : "");
  if (w.any()) withdrawNodeGrants(w.grants, w.nodeId);
}

// Null means no conflict. A name nobody else holds passes even if a different key is stored under
// it. With names {a, b} and b held by server s under another key, a passes and b returns the error
// naming s.
cu_error_t* DefineState::_keyConflict(const char* server, const std::vector<std::string>& keyNames,
                                      qv_binary* key, const qv_resource_handle* except) {
  if (key == nullptr || keyNames.empty()) return nullptr;
  ms_own::Holdings h;
  // without the holdings no key may be stored: the registry could not be read
  if (!_holdingsExcept(except, true, h)) return pkg_error(20, kMsgRegistryRead, "DefineNode", nullptr);
  sec_buffer_s k;
  VESK_COMMON::binary2sec(key, &k);
  const std::string mine(static_cast<const char*>(k.value), static_cast<size_t>(k.length));
  for (const std::string& n : keyNames) {
    auto held = h.keys.find(n);
    if (held == h.keys.end()) continue;
    const std::string theirs = storedKey(n);
    if (theirs.empty() || theirs == mine) continue;  // nothing stored, or the same key: shared
    if (VESK_TRACE_ERRORS())
      pTrace->recordf(0, "management server %s sent the name %s, which holds the key of management server %s",
                      server, n.c_str(), held->second.c_str());
    return pkg_error(24, kMsgNameHoldsOtherKey, "DefineNode", nullptr, n.c_str(), server,
                     held->second.c_str());
  }
  return nullptr;
}
