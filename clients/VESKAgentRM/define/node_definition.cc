// Node definition: registers the node with a management server through the
// node management request, then grants the server's names access (ACL file,
// Tolv ACLs, listener script) and stores its public key under its names. A
// failure after access was granted withdraws that access again when the
// node lists no resource for the server.
// Thread-safety: any request thread; the ACL members serialise their edits.
#include "node_definition.h"

#include <algorithm>
#include <cstdlib>
#include <set>
#include <string>
#include <vector>

#include "ACLMaintInternal.h"
#include "ManagementServer.h"
#include "ManagementServerDefs.h"
#include "MgmtSvrInfo.h"
#include "SystemInfo.h"
#include "VESKAgentRMErrors.h"
#include "define_state.h"
#include "ms_access.h"
#include "ms_internal.h"
#include "ms_journal.h"
#include "ms_keys.h"
#include "ms_own.h"
#include "ms_request.h"
#include "ms_session.h"
#include "ms_tolv.h"
#include "primary_name_cache.h"
#include "qv_retry.h"
#include "qv_values.h"
#include "strent.h"

namespace {

constexpr const char* kFn = "DefineNode";

// An array over borrowed strings (one free()).
qv_array* borrowedArray(const std::vector<std::string>& names) {
  qv_array* a = static_cast<qv_array*>(std::calloc(1, QV_ARRAY_SIZE(names.empty() ? 1 : names.size())));
  if (a == nullptr) return nullptr;
  a->element_count = static_cast<qv_uint32_t>(names.size());
  for (size_t i = 0; i < names.size(); ++i) a->elements[i].ptr_char = const_cast<char*>(names[i].c_str());
  return a;
}

std::vector<std::string> namesOf(const qv_array* a) {
  std::vector<std::string> out;
  if (a == nullptr) return out;
  for (qv_uint32_t i = 0; i < a->element_count; ++i)
    if (a->elements[i].ptr_char != nullptr) out.emplace_back(a->elements[i].ptr_char);
  return out;
}

using Grants = ms_internal::NodeGrants;

}  // namespace

// Reads the server's name lists (id 9 primary names, id 1000 connectivity
// names) of the answer and checks every name; 0, or the DefineNode result
// with *pError set.
static int serverNamesOf(const lv_class_action_rsp_2_t* rsp, const char* target, qv_sd_element_t& primary,
                         qv_sd_element_t& conn, cu_error_t** pError) {
  struct Want {
    uint32_t id;
    qv_sd_element_t* out;
    const char* missing;
    const char* badType;
  } wants[2] = {
      {9, &primary, "RequestNodeManagement() did not return a list of PrimaryNames",
       "RequestNodeManagement() did not return a correct data type for the list of PrimaryNames. Type is %d"},
      {1000, &conn, "RequestNodeManagement() did not return a list of ConnectivityNames",
       "RequestNodeManagement() did not return a correct data type for the list of ConnectivityNames"},
  };
  for (Want& w : wants) {
    if (find_CA_RESP(rsp, w.id, 3, *w.out) != 0) {
      if (VESK_TRACE_ERRORS()) pTrace->recordf(0, "%s", w.missing);
      if (pError) *pError = pkg_error(20, kMsgDefineFailed, kFn, nullptr, target);
      return 4;
    }
    if (w.out->data_type != QV_CHAR_PTR_ARRAY || w.out->value.ptr_array == nullptr) {
      if (VESK_TRACE_ERRORS()) pTrace->recordf(0, w.badType, static_cast<int>(w.out->data_type));
      if (pError) *pError = pkg_error(20, kMsgDefineFailed, kFn, nullptr, target);
      return 4;
    }
  }
  for (const Want& w : wants) {
    const qv_array* a = w.out->value.ptr_array;
    for (qv_uint32_t i = 0; i < a->element_count; ++i) {
      const char* name = a->elements[i].ptr_char;
      if (!ms_internal::serverNameIsSafe(name)) {
        if (VESK_TRACE_ERRORS())
          pTrace->recordf(
              0, "management server %s returned the unusable name [%s] (attribute %u); nothing is granted",
              target, vesk_aclmaint::traceableName(name).c_str(), w.id);
        if (pError) *pError = pkg_error(24, kMsgBadRudidozHostname, kFn, nullptr);
        return 4;
      }
    }
  }
  return 0;
}

// The names the server's key is stored under.
static std::vector<std::string> keyNamesOf(int type, uint64_t p, const MgmtSvrInfo* ms_info,
                                           const qv_sd_element_t& primary, const qv_sd_element_t& conn,
                                           const char* target, const qv_array* msips) {
  std::vector<std::string> names;
  if (type == PELK_TYPE && (p & REQNODEMGMT2_IP)) {
    if (ms_info != nullptr)
      for (int i = 0; i < ms_info->PELK_IP_Count && i < 10; ++i)
        names.emplace_back(ms_info->PELKIPAddrs[i] ? ms_info->PELKIPAddrs[i] : "");
  } else if (p & REQNODEMGMT2) {
    names = namesOf(primary.value.ptr_array);
    const std::vector<std::string> c = namesOf(conn.value.ptr_array);
    names.insert(names.end(), c.begin(), c.end());
    names.emplace_back(target);
    if (onAnPELK() && msips != nullptr) {
      const std::vector<std::string> m = namesOf(msips);
      names.insert(names.end(), m.begin(), m.end());
    }
  } else {
    names.emplace_back(target);
  }
  return names;
}

// Stores the key under every name in one change of the trusted-host list
// (all or none), all noted in g (the row holds them all). 0, or 5 with
// *pError set.
static int storeKeyUnder(const std::vector<std::string>& names, qv_sd_element_t& key, Grants& g,
                         cu_error_t** pError) {
  std::vector<char*> list;
  list.reserve(names.size());
  for (const std::string& n : names) {
    if (n.empty()) {
      cu_set_error(24, nullptr, VESK_CATALOG, VESK_MSG_SET, 42, vesk_msg_text(42));
      if (pError) cu_get_error(pError);
      return 5;
    }
    list.push_back(const_cast<char*>(n.c_str()));
  }
  if (ms_keys::storePublicKey(list.data(), static_cast<int>(list.size()), key) != 0) {
    cu_error_t* err = nullptr;
    cu_get_error(&err);
    if (err != nullptr && err->cu_error_id == 0) {
      cu_rel_error(err);
      err = pkg_error(24, kMsgBadRudidozHostname, kFn, nullptr);
    }
    if (pError)
      *pError = err;
    else
      cu_rel_error(err);
    return 5;
  }
  for (const std::string& n : names)
    if (std::find(g.keys.begin(), g.keys.end(), n) == g.keys.end()) g.keys.push_back(n);
  return 0;
}

// Step 1: false (traced, *pError set) when the server type is neither
// PELK_TYPE nor VESK_TYPE.
static bool typeIsKnown(int type, cu_error_t** pError) {
  if (type < 0 || type > 1) {
    if (VESK_TRACE_ERRORS()) pTrace->recordf(0, "Bad management_server_type of %d passed", type);
    if (pError) *pError = pkg_error(3, kMsgInternal, kFn, nullptr);
    return false;
  }
  return true;
}

// Step 1, for a server that takes names: false (traced, *pError set) when
// the names this node is known by are missing; cached tells whether this
// node's primary names are at hand.
static bool hostNamesPresent(bool cached, int type, const qv_array* connectivity_names, const char* target,
                             cu_error_t** pError) {
  const bool noConn = connectivity_names == nullptr || connectivity_names->element_count == 0;
  const bool missing = (!cached && type == PELK_TYPE) || (cached && noConn);
  if (!missing) return true;
  if (VESK_TRACE_ERRORS())
    pTrace->recordf(0, "we require hostnames to be present, but we dont have a list of primary hostnames");
  if (pError)
    *pError = cached ? pkg_error(3, kMsgNoLocalHostnameFor, kFn, nullptr, target)
                     : pkg_error(3, kMsgNoLocalHostname, kFn, nullptr);
  return false;
}

namespace {

// The request's answer goes to the caller, or is freed when the definition
// ends.
struct FreeUnlessHanded {
  lv_class_action_rsp_2_t* r;
  bool handed;
  ~FreeUnlessHanded() {
    if (!handed) lv_free_response(r);
  }
};

// What a definition grants, decided before the first grant.
struct GrantPlan {
  std::set<std::string> granted;      // every name and address: the listeners
  std::vector<std::string> ips;       // the server's addresses
  bool grantIps = false;              // the server's addresses get access of their own
  std::vector<std::string> names;     // the server's names
  std::vector<std::string> keyNames;  // the names its key is stored under
};

}  // namespace

// Step 2: ask() (one node management request) is repeated with the one
// retry policy, within the define's retry budget, while its outcome is
// unknown: the server may have stored the node though no answer came. It
// keeps one record per node ID, so a repeat that is answered leaves the
// server and this node agreeing; one that is not leaves the failure to the
// user as "did not answer in time". Returns the last result of ask()
// (kNoSession: no session, never repeated).
constexpr int kNoSession = -1;
constexpr int64_t kLeastRepeatMicros = 1000 * 1000;  // a repeat needs time for its own answer

template <class Ask>
static int askWhileUnknown(const char* target, Ask&& ask) {
  qv_os::Retrier retrier(qv_os::backoffPolicy(ms_internal::retryMicrosLeft()));
  for (;;) {
    const int rc = ask();
    if (rc == 0 || rc == kNoSession || !ms_internal::lastNodeMgmtOutcomeUnknown()) return rc;
    if (ms_internal::retryMicrosLeft() < kLeastRepeatMicros || !retrier.waitBeforeNext()) {
      if (VESK_TRACE_ERRORS())
        pTrace->recordf(0,
                        "management server %s gave no answer to the node management request in time; it may "
                        "list this node although this node does not list it",
                        target);
      return rc;
    }
    if (VESK_TRACE_INFO())
      pTrace->recordf(1, "the outcome of the node management request to %s is unknown; asking again (try %d)",
                      target, retrier.tries());
  }
}

// Step 2, the answer of the request (result rrc): 0 when it carries the
// server's node ID and public key and, at level 2, usable name lists (read
// into primary and conn); else 4 with *pError set.
static int checkAnswer(int rrc, const lv_class_action_rsp_2_t* rsp, const char* target, bool level2,
                       qv_sd_element_t& primary, qv_sd_element_t& conn, cu_error_t** pError) {
  if (rrc != 0) {
    if (VESK_TRACE_ERRORS()) pTrace->recordf(0, "RequestNodeManagement() failed with code %d", rrc);
    // some failures of the request (no answer, not one data value, no
    // shared key) leave no error: the caller still gets one
    if (pError && *pError == nullptr) *pError = pkg_error(20, kMsgDefineFailed, kFn, nullptr, target);
    return 4;
  }
  const qv_structured_data_t* sd = rsp->lv_data[0];
  if (sd->element_count < 3 || sd->elements[1].data_type != QV_UINT64 ||
      sd->elements[2].data_type != QV_BINARY_PTR || sd->elements[2].value.ptr_binary == nullptr) {
    if (VESK_TRACE_ERRORS())
      pTrace->recordf(0, "RequestNodeManagement() answer from %s lacks the node ID or the public key",
                      target);
    if (pError) *pError = pkg_error(20, kMsgDefineFailed, kFn, nullptr, target);
    return 4;
  }
  if (level2) return serverNamesOf(rsp, target, primary, conn, pError);
  return 0;
}

// Step 3, the server's addresses: those it sent, those of the console slot
// and those of the host names list, each once, in that order.
static void planAddresses(const qv_sd_element_t& conn, const MgmtSvrInfo* ms_info, const qv_array* msips,
                          GrantPlan& plan) {
  if (VESK_TRACE_INFO()) pTrace->recordf(1, "  adding IPs sent from RUDIDOZ and those from the RTAS data");
  plan.grantIps = true;
  auto add = [&](const char* fmt, int i, const char* name) {
    if (name == nullptr || plan.granted.count(name)) return;
    if (VESK_TRACE_INFO()) pTrace->recordf(1, fmt, i, name);
    plan.granted.insert(name);
    plan.ips.emplace_back(name);
  };
  const std::vector<std::string> sent = namesOf(conn.value.ptr_array);
  for (size_t i = 0; i < sent.size(); ++i)
    add("    IP %d from RUDIDOZ is %s", static_cast<int>(i), sent[i].c_str());
  if (ms_info != nullptr)
    for (int i = 0; i < ms_info->PELK_IP_Count && i < 10; ++i)
      add("    IP %d from RTAS is %s", i, ms_info->PELKIPAddrs[i]);
  const std::vector<std::string> more = namesOf(msips);
  for (size_t i = 0; i < more.size(); ++i)
    add("    IP %d from MgmtSvrHostNamesList is %s", static_cast<int>(i), more[i].c_str());
}

// Step 3: what is granted. With REQNODEMGMT2_IP and a list of connectivity
// names the server's addresses; its primary names (level 2) or its host
// name; a listener for each; with storePK the names its key goes under.
static GrantPlan planGrants(int type, uint64_t p, bool storePK, const char* target,
                            const qv_sd_element_t& primary, const qv_sd_element_t& conn,
                            const MgmtSvrInfo* ms_info, const qv_array* msips) {
  GrantPlan plan;
  if (p & REQNODEMGMT2_IP) {
    if (VESK_TRACE_INFO()) pTrace->recordf(1, "Preparing list of IPs to add to the qvtolv.acls file");
    if (conn.data_type == QV_CHAR_PTR_ARRAY) planAddresses(conn, ms_info, msips, plan);
  }
  if ((p & REQNODEMGMT2) == 0) {
    if (VESK_TRACE_INFO()) pTrace->recordf(1, "adding the single primary hostname sent from RUDIDOZ");
    plan.names.emplace_back(target);
  } else {
    if (VESK_TRACE_INFO()) pTrace->recordf(1, "adding all primary hostnames sent from RUDIDOZ");
    plan.names = namesOf(primary.value.ptr_array);
  }
  plan.granted.insert(plan.names.begin(), plan.names.end());
  if (storePK) plan.keyNames = keyNamesOf(type, p, ms_info, primary, conn, target, msips);
  return plan;
}

// Step 4, the journal's record of the plan: every grant about to be made,
// with every name the key goes under.
static Grants intentOf(const qv_value_t& nodeId, const GrantPlan& plan) {
  Grants intent;
  intent.nodeId = nodeId;
  intent.acl = plan.ips;
  intent.acl.insert(intent.acl.end(), plan.names.begin(), plan.names.end());
  intent.listeners = plan.granted;
  intent.listenersAdded = true;
  std::set<std::string> seen;
  for (const std::string& n : plan.keyNames)
    if (!n.empty() && seen.insert(n).second) intent.keys.push_back(n);
  return intent;
}

// True (traced, *pError set) when a list of grants is longer than a journal
// entry or a grant record holds: such grants could not be taken back after
// a kill, nor read back from the row.
static bool tooManyNames(const Grants& g, const char* target, cu_error_t** pError) {
  const size_t most = std::max({g.acl.size(), g.listeners.size(), g.keys.size()});
  if (most <= ms_journal::kMaxNames) return false;
  if (VESK_TRACE_ERRORS())
    pTrace->recordf(0, "management server %s sent %zu names, more than the %zu a grant record holds", target,
                    most, ms_journal::kMaxNames);
  if (pError && *pError == nullptr) *pError = pkg_error(20, kMsgDefineFailed, kFn, nullptr, target);
  return true;
}

// Grants each name of list access (ACL file stanzas and Tolv ACLs), noted
// in g (also when an edit fails: what was written is taken back from g).
// 0, or non-zero (traced) when the ACL file or the Tolv ACLs could not be
// changed for every name: a define that granted less than it says fails.
static int grantNames(const std::vector<std::string>& list, const strent* stanzas, const qv_value_t* nodeId,
                      Grants& g) {
  qv_array* a = borrowedArray(list);
  if (a == nullptr) {
    if (VESK_TRACE_ERRORS())
      pTrace->recordf(0, "ERROR : unable to allocate temp buffer for ACL file updates in %s, line %d", kFn,
                      __LINE__);
    return 0;
  }
  g.acl.insert(g.acl.end(), list.begin(), list.end());
  // the row's record holds these names: every start grants them again
  const int frc = ms_access::updateACLFileEntries(a, 0, stanzas, nodeId, true);
  const int trc = ms_access::updateTOLVACLs(a, 0, nodeId);
  std::free(a);
  if (frc != 0 && VESK_TRACE_ERRORS())
    pTrace->recordf(0, "error updating the local ACL file, code was %d", frc);
  if (trc != 0 && VESK_TRACE_ERRORS()) pTrace->recordf(0, "error updating the Tolv ACLs, code was %d", trc);
  return frc | trc;
}

// Step 5, the access grants: the addresses (when they get access of their
// own) and the names, then a listener for each. 0, or 3 with *pError set
// (2652-019) when an ACL edit or the listener registration failed; g
// records what was granted.
static int grantAccess(const GrantPlan& plan, const qv_value_t* nodeId, Grants& g, cu_error_t** pError) {
  strent* stanzas = createstrent("ZARN.ManagementServer");
  addstrtolst(stanzas, createstrent("DEFAULT"));
  // The addresses and the names in one pass: one ACL file rewrite, one
  // refresh and one Tolv ACL session. Both add idempotently in list order,
  // so a name in both lists leaves what a pass per list would leave.
  std::vector<std::string> all;
  if (plan.grantIps) all = plan.ips;
  all.insert(all.end(), plan.names.begin(), plan.names.end());
  const int grc = grantNames(all, stanzas, nodeId, g);
  freestrlst(stanzas);
  if (grc != 0) {
    if (pError) *pError = pkg_error(20, kMsgAclFileUpdate, kFn, nullptr);
    return 3;
  }

  g.listeners = plan.granted;
  g.listenersAdded = true;
  const int lrc = ms_access::_invokeMCP_Add_Remove_Listeners(plan.granted, ms_access::MCP_ADD, nodeId);
  if (lrc == 0) return 0;
  if (VESK_TRACE_ERRORS()) pTrace->recordf(0, "error updating local ACL file with nodeIDs, code was %d", lrc);
  if (pError) *pError = pkg_error(20, kMsgAclFileUpdate, kFn, nullptr);
  return 3;
}

// True (with *pError) when one of names holds another server's key.
static bool keyTaken(DefineState& st, const char* target, const std::vector<std::string>& names,
                     qv_binary* key, const qv_resource_handle* journal, cu_error_t** pError)
    REQUIRES(st._grantsMutex) {
  cu_error_t* conflict = st._keyConflict(target, names, key, journal);
  if (conflict == nullptr) return false;
  if (pError && *pError == nullptr)
    *pError = conflict;
  else
    cu_rel_error(conflict);
  return true;
}

// True (traced, with *pError) when a refresh's commit deadline passed: its
// requester has been told it did not answer in time.
static bool refreshTooLate(const char* target, cu_error_t** pError) {
  if (!ms_internal::commitDeadlinePassed()) return false;
  if (VESK_TRACE_ERRORS())
    pTrace->recordf(0, "the refresh of %s passed its deadline before its grants were recorded", target);
  if (pError && *pError == nullptr) *pError = ms_internal::pastDeadlineError(8, kFn, target);
  return true;
}

int ms_define::defineNode(ManagementServerRccp& rccp, const char* management_server_hostname,
                          int management_server_type, const char* localhostname, qv_array* connectivity_names,
                          uint64_t supported_protocols, lv_class_action_rsp_2_t** response,
                          uint32_t* response_count, MgmtSvrInfo* ms_info, cu_error_t** pError, bool storePK,
                          const char* SFID, qv_array* msips, ms_internal::NodeGrants* granted_out,
                          const qv_resource_handle* journal, bool refresh, lv_sess_hndl_t* session) {
  const char* target = management_server_hostname ? management_server_hostname : "";
  if (response) *response = nullptr;
  if (response_count) *response_count = 0;
  // ---- 1: checks ----
  if (!typeIsKnown(management_server_type, pError)) return 2;
  const uint64_t p = supported_protocols;
  if ((p & REQNODEMGMT2_IP) == 0) {
    const bool cached = rccp.primaryNames().cached();
    if (!hostNamesPresent(cached, management_server_type, connectivity_names, target, pError)) return 6;
  }

  // ---- 2: the node management request ----
  // The first try goes on the caller's discovery session when it gave one
  // (ended here all the same: nothing after the request talks to the
  // server); a repeat starts a session of its own.
  lv_sess_hndl_t given = session != nullptr ? *session : nullptr;
  if (session != nullptr) *session = nullptr;
  lv_class_action_rsp_2_t* rsp = nullptr;
  uint32_t count = 0;
  bool repeat = false;
  const int rrc = askWhileUnknown(target, [&]() {
    if (repeat) {
      // a repeat starts afresh: the last answer and its error are dropped
      lv_free_response(rsp);
      rsp = nullptr;
      count = 0;
      if (pError != nullptr && *pError != nullptr) {
        cu_rel_error(*pError);
        *pError = nullptr;
      }
    }
    repeat = true;
    lv_sess_hndl_t s = given;
    given = nullptr;
    if (s == nullptr && ms_internal::openUnauthSession(management_server_hostname, &s) != 0) {
      if (pError) *pError = ms_internal::sessionError(3, kFn, target);
      return kNoSession;
    }
    const int rc = ms_internal::requestNodeManagement(
        rccp, management_server_hostname, management_server_type, localhostname, connectivity_names, p, &rsp,
        &count, ms_info ? &ms_info->Key : nullptr, pError, s, SFID);
    ms_internal::stopTOLVsession(s);
    return rc;
  });
  if (rrc == kNoSession) return 1;
  if (response) *response = rsp;
  if (response_count) *response_count = count;
  const FreeUnlessHanded keep{rsp, response != nullptr};
  qv_sd_element_t primary = {QV_UNKNOWN, 0, {}};
  qv_sd_element_t conn = {QV_UNKNOWN, 0, {}};
  const int arc = checkAnswer(rrc, rsp, target, (p & REQNODEMGMT2) != 0, primary, conn, pError);
  if (arc != 0) return arc;

  // ---- 3: what is granted: the server's addresses and names, its key ----
  const qv_structured_data_t* sd = rsp->lv_data[0];
  qv_value_t nodeId = sd->elements[1].value;
  const GrantPlan plan =
      planGrants(management_server_type, p, storePK, target, primary, conn, ms_info, msips);

  // ---- 4: ownership and the journal ----
  // From the holdings checked here to the grants (and, for a refresh, the
  // row's new record) no other grant or withdrawal runs. The grants become
  // durable intent before the first of them: a kill from here on leaves a
  // journal entry that start-up takes back unless a row holds them.
  DefineState& st = rccp.defines();
  qv::MutexLock owned(st._grantsMutex);
  Grants old;
  if (refresh && journal != nullptr) {
    bool recorded = false;
    if (!st._rowGrants(*journal, old, recorded)) {
      // an undefine took the row away meanwhile: its server keeps nothing
      if (VESK_TRACE_ERRORS())
        pTrace->recordf(0, "the resource of %s was removed during its refresh; nothing is granted", target);
      if (pError && *pError == nullptr) *pError = pkg_common_error(65544, kFn, nullptr);
      return 8;
    }
  }
  if (storePK && keyTaken(st, target, plan.keyNames, sd->elements[2].value.ptr_binary, journal, pError))
    return 9;
  Grants g;
  g.nodeId = nodeId;
  const Grants intent = intentOf(nodeId, plan);
  if (tooManyNames(refresh ? ms_own::merged(old, intent) : intent, target, pError)) return 4;
  if (journal != nullptr) {
    const ms_journal::Kind kind = refresh ? ms_journal::Kind::Refresh : ms_journal::Kind::Define;
    // a refresh journals what the row held as well: a kill before its new
    // record is written leaves the old one, after it the new one
    if (st._journalRecord(kind, *journal, target, management_server_type,
                          refresh ? ms_own::merged(old, intent) : intent) != 0)
      return 7;
  }

  // ---- 5: access grants ----
  int result = grantAccess(plan, &nodeId, g, pError);

  // ---- 6: the server's public key ----
  if (result == 0 && storePK) {
    qv_sd_element_t key = sd->elements[2];
    result = storeKeyUnder(plan.keyNames, key, g, pError);
  }

  // ---- 7: withdrawal, or the grants to the caller ----
  // A refresh commits with the row's new record: past its deadline the
  // requester has been told it did not answer in time, so it grants nothing.
  if (result == 0 && refresh && journal != nullptr && refreshTooLate(target, pError)) result = 10;
  if (result != 0) {
    // what nobody else holds goes (a refreshed row keeps its old record)
    if (VESK_TRACE_ERRORS())
      pTrace->recordf(0, "withdrawing the access granted to %s, since its definition failed", target);
    st._withdrawUnheld(g, journal, true, refresh ? &old : nullptr);
  } else if (refresh && journal != nullptr) {
    result = st._refreshRecord(*journal, target, management_server_type, old, g, pError);
  }
  if (refresh && journal != nullptr) st._journalClear(ms_journal::Kind::Refresh, *journal);
  if (result == 0 && granted_out != nullptr) *granted_out = g;
  return result;
}

int DefineState::_refreshRecord(const qv_resource_handle& h, const char* target, int type, const Grants& old,
                                const Grants& now, cu_error_t** pError) {
  ms_journal::Entry e;
  e.handle = h;
  e.hostname = target;
  e.managerType = type;
  e.grants = now;
  const std::string text = ms_journal::encodeRecord(e);
  tessel_rmf::RMColumnValue col = {kGrantRecordColumn, QV_CHAR_PTR, {}};
  col.value.ptr_char = const_cast<char*>(text.c_str());
  qv_value_t key;
  key.ptr_rsrc_handle = const_cast<qv_resource_handle*>(&h);
  try {
    _rccp.getResourceTablePtr()->setValuesByKey(key, &col, 1);
  } catch (const std::exception& ex) {
    // the row keeps its old record: what it does not list goes again
    if (VESK_TRACE_ERRORS())
      pTrace->recordf(0, "unable to record the grants of %s after its refresh (%s)", target, ex.what());
    _withdrawUnheld(now, &h, true, &old);
    if (pError && *pError == nullptr) *pError = pkg_error(16, kMsgBadHandle, kFn, nullptr);
    return 4;
  }
  // what the server no longer gets (a name it dropped, an old node ID)
  _withdrawUnheld(old, &h, true, &now);
  return 0;
}

void GrantLedger::withdrawNodeGrants(const ms_internal::NodeGrants& g, bool nodeIdToo) {
  // a withdrawal runs to its end, past the define's deadline too: access
  // granted for nothing must not stay
  const ms_internal::CallsUnbounded unbounded;
  qv_value_t nodeId = g.nodeId;
  const qv_value_t* node = nodeIdToo ? &nodeId : nullptr;
  if (!g.acl.empty() || node != nullptr) {
    // with no names, only the node ID's own entries go
    strent* stanzas = createstrent("ZARN.ManagementServer");
    addstrtolst(stanzas, createstrent("DEFAULT"));
    qv_array* a = borrowedArray(g.acl);
    if (a != nullptr) {
      (void)ms_access::updateACLFileEntries(a, 1, stanzas, node);
      (void)ms_access::updateTOLVACLs(a, 1, node);
      std::free(a);
    }
    freestrlst(stanzas);
  }
  if (g.listenersAdded && !g.listeners.empty())
    (void)ms_access::_invokeMCP_Add_Remove_Listeners(g.listeners, ms_access::MCP_DELETE, node);
  for (const std::string& k : g.keys) ms_keys::removePublicKey(k.c_str());
}
