// defineResource, first half: the request checks, the thread budget, the
// duplicate check, defaults, the server's protocol level, the node's
// connectivity names towards it and the local host name.
// Thread-safety: runs on a request thread; the duplicate check and the
// define-in-flight set are under _registry_mutex.
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "ACLMaintInternal.h"
#include "HostNameUtils.h"
#include "ManagementServer.h"
#include "ManagementServerDefs.h"
#include "MgmtSvrInfo.h"
#include "SystemInfo.h"
#include "VESKAgentRMErrors.h"
#include "define_state.h"
#include "ms_define.h"
#include "ms_session.h"
#include "ms_tolv.h"
#include "qv_values.h"
#include "rmf/RMExceptions.h"
#include "thread_budget.h"

using ms_define::DefineContext;

namespace {

constexpr const char* kFn = "defineResource";

const char* nameOf(int id) { return persResAttrs[id].pName; }

qv_value_t strValue(const char* s) {
  qv_value_t v;
  v.ptr_char = const_cast<char*>(s);
  return v;
}

// A server name the define refuses: the value in the message with its
// control characters and bytes that are not UTF-8 escaped.
cu_error_t* badName(const char* s, const char* attr) {
  return pkg_error(98304, kMsgBadAttrValue, kFn, nullptr, vesk_aclmaint::traceableName(s).c_str(), attr);
}

// Step 1: one attribute of the scan; null when it is accepted.
cu_error_t* scanOne(DefineContext& c, rm_attribute_value& a) {
  const int id = a.rm_attribute_id;
  if (id < 0 || id > MS_LocalHostNamesList) return pkg_common_error(65542, kFn, nullptr);
  if (c.given(id)) return pkg_error(98308, kMsgAttrRepeated, kFn, nullptr, nameOf(id));
  if (static_cast<int32_t>(a.rm_data_type) != persResAttrs[id].dataType)
    return pkg_common_error(65556, kFn, nullptr);
  if (attrBitIsSet(ManagementServerInvAttrList, id))
    return pkg_error(65542, kMsgAttrNotAtDefine, kFn, nullptr, nameOf(id));
  const char* s = a.rm_value.ptr_char;
  switch (id) {
    case MS_Hostname:
      if (s == nullptr || *s == '\0') return pkg_error(98304, kMsgBadAttrValue, kFn, nullptr, "", "Hostname");
      if (!ms_internal::serverNameIsAllowed(s)) return badName(s, "Hostname");
      c.hostname = c.nameValue = s;
      break;
    case MS_ManagerType:
      if (s != nullptr && std::strcmp(s, "VESK") == 0)
        c.managerType = VESK_TYPE;
      else if (s != nullptr && std::strcmp(s, "PELK") == 0)
        c.managerType = PELK_TYPE;
      else
        return pkg_error(98304, kMsgBadAttrValue, kFn, nullptr, s ? s : "", "ManagerType");
      break;
    case MS_LocalHostname:
      if (s != nullptr && *s == '\0') break;  // accepted; no name goes to the server
      if (!VESK_COMMON::isValidNonLocalMachineName(s))
        return pkg_error(98304, kMsgBadAttrValue, kFn, nullptr, s ? s : "", "LocalHostname");
      c.localHostname = s;
      break;
    case MS_HAState:
      if (a.rm_value.val_uint32 > 1)
        return pkg_error(98304, kMsgBadHAState, kFn, nullptr, a.rm_value.val_uint32, "HAState");
      c.haState = a.rm_value.val_uint32;
      break;
    case MS_LocalHostNamesList:
      c.localNames = a.rm_value.ptr_array;
      break;
    case MS_MgmtSvrHostNamesList:
      c.serverNames = a.rm_value.ptr_array;
      for (qv_uint32_t i = 0; c.serverNames != nullptr && i < c.serverNames->element_count; ++i) {
        const char* n = c.serverNames->elements[i].ptr_char;
        if (n != nullptr && !ms_internal::serverNameIsAllowed(n)) return badName(n, "MgmtSvrHostNamesList");
      }
      if (c.serverNames != nullptr && c.serverNames->element_count > 0 && c.serverNames->elements[0].ptr_char)
        c.hostname = c.nameValue = c.serverNames->elements[0].ptr_char;
      break;
    default:
      break;
  }
  return nullptr;
}

// Steps 1 and 2: null, or the first error of the request.
cu_error_t* checkRequest(DefineContext& c, rm_attribute_value* attrs, unsigned int count) {
  c.row.push_back({"ResourceHandle", QV_RSRC_HANDLE_PTR, {}});
  for (unsigned int i = 0; i < count; ++i) {
    cu_error_t* e = scanOne(c, attrs[i]);
    if (e != nullptr) return e;
    ms_internal::setBit(c.seen, attrs[i].rm_attribute_id);
    c.add(nameOf(attrs[i].rm_attribute_id), persResAttrs[attrs[i].rm_attribute_id].dataType,
          attrs[i].rm_value);
  }
  for (int id = 0; id <= MS_LocalHostNamesList; ++id)
    if (attrBitIsSet(ManagementServerReqdAttrList, id) && !c.given(id))
      return pkg_error(98310, kMsgAttrRequired, kFn, nullptr, nameOf(id));
  return nullptr;
}

// A new array of the kept elements of raw (strings shared), or null.
qv_array* keptArray(const std::vector<char*>& kept) {
  qv_array* a = static_cast<qv_array*>(std::calloc(1, QV_ARRAY_SIZE(kept.size())));
  if (a == nullptr) return nullptr;
  a->element_count = static_cast<qv_uint32_t>(kept.size());
  for (size_t i = 0; i < kept.size(); ++i) {
    a->elements[i].ptr_char = kept[i];
    if (VESK_TRACE_INFO())
      pTrace->recordf(1, "connectivity_names->elements[%d].ptr_char = [%s]", static_cast<int>(i), kept[i]);
  }
  return a;
}

// Step 11, filter of the console and console-node cases: false fails the define.
bool filterNames(DefineContext& c) {
  if (c.fetchRc != 0 || c.raw == nullptr || c.raw->element_count == 0) {
    if (VESK_TRACE_ERRORS())
      pTrace->recordf(0, "fetchConnectivityNames() returned %d or an empty array", c.fetchRc);
    return false;
  }
  if (VESK_TRACE_INFO()) pTrace->recordf(1, "fetchConnectivityNames returned valid output");
  std::vector<char*> kept;
  for (qv_uint32_t i = 0; i < c.raw->element_count; ++i) {
    char* n = c.raw->elements[i].ptr_char;
    if (VESK_TRACE_INFO()) pTrace->recordf(1, "connectivity ip addr is %s", n ? n : "");
    if (c.slot != nullptr && static_cast<int>(i) < c.slot->PELK_IP_Count && c.slot->PELKIPAddrs[i] &&
        std::strcmp(c.slot->PELKIPAddrs[i], c.hostname) == 0)
      c.chosen = static_cast<int>(kept.size());
    const bool ok =
        c.useNames ? VESK_COMMON::isValidNonLocalMachineName(n) : VESK_COMMON::isValidNonLoopbackIPAddress(n);
    if (ok) kept.push_back(n);
  }
  if (kept.empty()) {
    c.conn = c.raw;  // nothing passed the test: the whole list serves
    return true;
  }
  if (VESK_TRACE_INFO())
    pTrace->recordf(1, "Size of filtered connectivity_names array is %d", static_cast<int>(kept.size()));
  c.conn = keptArray(kept);
  if (c.conn == nullptr) {
    if (VESK_TRACE_ERRORS())
      pTrace->recordf(0,
                      "ERROR - unable to malloc space for connectivity_names array, aborting defineResource");
    return false;
  }
  return true;
}

// Step 11: false fails the define.
bool connectivityNames(DefineContext& c) {
  const uint64_t flags = c.useNames ? uint64_t{VESK_COMMON::RESOLVE_NAMES} : uint64_t{0};
  if (c.managerType == PELK_TYPE && c.slot != nullptr) {
    std::vector<char*> targets;
    for (int i = 0; i < c.slot->PELK_IP_Count && i < 10; ++i) targets.push_back(c.slot->PELKIPAddrs[i]);
    targets.push_back(nullptr);
    c.fetchRc = VESK_COMMON::fetchConnectivityNames(targets.data(), &c.raw, flags);
    return filterNames(c);
  }
  if (onAnPELK() && c.managerType == VESK_TYPE && c.serverNames != nullptr) {
    if (VESK_TRACE_INFO())
      pTrace->recordf(1,
                      "This is VESKAgentRM running on an PELK, Manager type is VESK and there exists a list "
                      "of MSHostNames");
    std::vector<char*> targets;
    const int total = static_cast<int>(c.serverNames->element_count);
    for (int i = 0; i < total; ++i) {
      char* ip = c.serverNames->elements[i].ptr_char;
      if (VESK_TRACE_INFO()) {
        pTrace->recordf(1, "msip %s num %d totalnum %d", ip ? ip : "", i, total);
        pTrace->recordf(1, "MSipList[%d] = %s", i, ip ? ip : "");
      }
      if (ip != nullptr) targets.push_back(ip);
    }
    targets.push_back(nullptr);
    c.fetchRc = VESK_COMMON::fetchConnectivityNames(targets.data(), &c.raw, flags);
    if (VESK_TRACE_INFO()) pTrace->recordf(1, "After fetchConnectivityNames");
    return filterNames(c);
  }
  c.fetchRc = VESK_COMMON::fetchConnectivityNames(c.hostname, &c.conn, flags);
  return true;
}

// Step 7: the defaults of the attributes not given; nodeId is this node's.
void addDefaults(DefineContext& c, uint64_t nodeId) {
  if (!c.given(MS_Variety)) {
    if (VESK_TRACE_INFO()) pTrace->recordf(1, "Adding Variety value since it was not specified");
    qv_value_t v;
    v.val_uint64 = 0;
    v.val_uint32 = c.variety;
    c.add("Variety", QV_UINT32, v);
  }
  if (!c.given(MS_NodeIDs)) {
    if (VESK_TRACE_INFO()) pTrace->recordf(1, "Adding NodeIDs value since it was not specified");
    c.nodeIds = qv_array_new(1);
    c.nodeIds->elements[0].val_uint64 = nodeId;
    qv_value_t v;
    v.ptr_array = c.nodeIds;
    c.add("NodeIDs", QV_UINT64_ARRAY, v);
  }
  if (!c.given(MS_HAState)) {
    if (VESK_TRACE_INFO()) pTrace->recordf(1, "Adding HAState value since it was not specified");
    qv_value_t v;
    v.val_uint64 = 0;
    v.val_uint32 = 1;
    c.add("HAState", QV_UINT32, v);
  }
}

// Step 8, the console slot data of an internal define (options' one
// QV_CHAR_PTR): false when it cannot be parsed (traced and logged to env).
bool takeSlot(DefineContext& c, qv_structured_data* options, clog_env_t* env) {
  if (c.response != nullptr || options == nullptr || options->element_count != 1 ||
      options->elements[0].data_type != QV_CHAR_PTR)
    return true;
  const char* text = options->elements[0].value.ptr_char;
  auto info = std::make_unique<MgmtSvrInfo>();
  if (text == nullptr || info->Parse(text) != 0) {
    if (VESK_TRACE_ERRORS())
      pTrace->recordf(0, "Parse error in RTAS string [%s], aborting define operation", "<not shown>");
    clog_rec(env, __FILE__, __LINE__, "1", 4, 25, vesk_msg_text(25));
    return false;
  }
  c.slot = std::move(info);
  c.slotText = text;
  return true;
}

// Step 12, a local host name generated for the node: the first name of the
// local names list (a VESK server seen from a console) or the chosen
// connectivity name, when usable; null (traced) when there is none.
const char* generatedLocalName(const DefineContext& c) {
  const bool consoleVesk = onAnPELK() && c.managerType == VESK_TYPE;
  if ((c.fetchRc != 0 || c.conn == nullptr) && !consoleVesk) {
    if (VESK_TRACE_ERRORS())
      pTrace->recordf(0,
                      "cannot get a local hostname since VESK_COMMON::fetchConnectivityNames() did not "
                      "return a name, rc = %d",
                      c.fetchRc);
    return nullptr;
  }
  const char* candidate = nullptr;
  if (consoleVesk && c.localNames != nullptr && c.localNames->element_count > 0)
    candidate = c.localNames->elements[0].ptr_char;
  else if (c.conn != nullptr && c.chosen < static_cast<int>(c.conn->element_count))
    candidate = c.conn->elements[c.chosen].ptr_char;
  if (candidate != nullptr && ms_define::usableLocalName(candidate, c.useNames)) {
    if (VESK_TRACE_INFO()) pTrace->recordf(1, "LocalHostname will be [%s]", candidate);
    return candidate;
  }
  if (VESK_TRACE_ERRORS())
    pTrace->recordf(0, "%s is a local name or default route and cannot be used as the local hostname",
                    candidate ? candidate : "<none>");
  // the server may well be reachable: say why the node has no name for it
  if (candidate != nullptr && std::strncmp(candidate, "127.", 4) == 0 && VESK_TRACE_ERRORS())
    pTrace->recordf(0,
                    "the node's address towards %s is the loopback address %s: the server answers, but a "
                    "loopback address is no name it can reach this node by (QV_LOOPBACK_NODE=1 allows it "
                    "for a node on loopback)",
                    c.hostname, candidate);
  return nullptr;
}

// Step 12: the local host name, generated when not given; false when none
// can be had (answered, or logged to env for an internal define). A given
// name that is not a connectivity name is only traced and logged.
bool localHostname(DefineContext& c, clog_env_t* env) {
  if (!c.given(MS_LocalHostname)) {
    if (VESK_TRACE_INFO()) pTrace->recordf(1, "Generating LocalHostname value since it was not specified");
    const char* candidate = generatedLocalName(c);
    if (candidate == nullptr) {
      if (c.response) {
        cu_error_t* e = pkg_error(6, kMsgNoLocalHostnameFor, kFn, nullptr, c.hostname);
        c.response->defineResult(&c.handle, e);
        cu_rel_error(e);
      } else {
        clog_rec(env, __FILE__, __LINE__, "1", 4, 35, vesk_msg_text(35), c.hostname);
      }
      return false;
    }
    c.localHostname = candidate;
    c.add("LocalHostname", QV_CHAR_PTR, strValue(candidate));
  } else if (c.localHostname != nullptr && c.conn != nullptr &&
             !VESK_COMMON::isElementOf(strValue(c.localHostname), c.conn, QV_CHAR_PTR, 0)) {
    if (VESK_TRACE_ERRORS())
      pTrace->recordf(
          0, "Explicit LocalHostname value [%s] does not appear in list of connectivity names to [%s]",
          c.localHostname, c.hostname);
    clog_rec(env, __FILE__, __LINE__, "1", 4, 36, vesk_msg_text(36), c.localHostname, c.hostname);
  }
  return true;
}

// Step 13: each name of the local names list that is not a connectivity
// name is traced and logged to env.
void checkLocalNames(const DefineContext& c, clog_env_t* env) {
  if (c.localNames == nullptr || c.conn == nullptr) return;
  for (qv_uint32_t i = 0; i < c.localNames->element_count; ++i) {
    const char* n = c.localNames->elements[i].ptr_char;
    if (n == nullptr || VESK_COMMON::isElementOf(strValue(n), c.conn, QV_CHAR_PTR, 0)) continue;
    if (VESK_TRACE_ERRORS())
      pTrace->recordf(
          0, "Explicit LocalHostname value [%s] does not appear in list of connectivity names to [%s]", n,
          c.hostname);
    clog_rec(env, __FILE__, __LINE__, "1", 4, 36, vesk_msg_text(36), n, c.hostname);
  }
}

}  // namespace

bool ManagementServerRccp::_defineChecks(DefineContext& c, qv_structured_data* options,
                                         rm_attribute_value* attrs, unsigned int count) {
  cu_error_t* early = checkRequest(c, attrs, count);
  // step 3: the budget is asked whatever the request held
  if (!threads().take()) {
    cu_rel_error(early);
    cu_error_t* e = pkg_error(5, kMsgSetupInProgress, kFn, nullptr);
    if (c.response) c.response->defineResult(nullptr, e);
    cu_rel_error(e);
    return false;
  }
  c.budget = true;
  auto endEarly = [&](cu_error_t* e) {
    if (c.response) c.response->defineResult(c.haveHandle ? &c.handle : nullptr, e);
    cu_rel_error(e);
    ms_define::releaseBudget(this, c);
    return false;
  };
  if (early != nullptr) return endEarly(early);

  // step 5, and the define-in-flight slot: a second define for the same
  // server waits for nothing and takes nothing back from the first
  const std::string key = ms_define::inFlightKey(c.managerType, c.hostname);
  int n;
  bool inProgress;
  {
    DefineState& st = *_defines;
    qv::MutexLock hold(st._registry_mutex);
    n = _getMSCount(c.hostname, c.managerType);
    inProgress = n == 0 && !st._definesInFlight.insert(key).second;
    c.inFlight = n == 0 && !inProgress;
  }
  if (inProgress) {
    // no row yet: the other define may still fail, so "pre-existing" would
    // be wrong
    if (VESK_TRACE_ERRORS()) pTrace->recordf(0, "A define of %s is in progress - aborting now", c.hostname);
    return endEarly(pkg_error(4, kMsgDefineInProgress, kFn, nullptr, c.hostname ? c.hostname : ""));
  }
  if (n > 0) {
    if (VESK_TRACE_ERRORS()) pTrace->recordf(0, "Resource already exists - aborting now");
    return endEarly(pkg_error(4, kMsgResourceExists, kFn, nullptr));
  }
  if (n < 0) {
    if (VESK_TRACE_ERRORS()) pTrace->recordf(0, "Unable to determine if resource exists - aborting now");
    return endEarly(pkg_error(4, kMsgNoResourceCount, kFn, nullptr));
  }

  // step 6
  makeResourceHandles(0, 1, 1, &c.handle);
  c.haveHandle = true;
  c.row[0].value.ptr_rsrc_handle = &c.handle;
  // step 7
  addDefaults(c, _NodeID);
  // step 8
  if (!takeSlot(c, options, clogenv)) {
    ms_define::releaseBudget(this, c);
    return false;
  }
  // step 9
  if (c.managerType == PELK_TYPE && c.slot == nullptr) {
    c.fail(pkg_error(7, kMsgPelkInternalOnly, kFn, nullptr));
    clog_rec(clogenv, __FILE__, __LINE__, "1", 4, 32, vesk_msg_text(32));
    _defineFail(c);
    return false;
  }
  // step 10, on the session the node definition goes on with
  cu_error_t* perr = nullptr;
  const int prc = ms_internal::discoverProtocols(c.hostname, &c.session, c.protocols, &perr);
  if (prc != 0 || c.protocols == 0) {
    if (perr) c.fail(perr);
    _defineFail(c);
    return false;
  }
  cu_rel_error(perr);
  c.useNames = (c.protocols & REQNODEMGMT2_IP) == 0;
  // step 11
  if (!connectivityNames(c)) {
    _defineFail(c);
    return false;
  }
  // step 12
  if (!localHostname(c, clogenv)) {
    ms_define::releaseBudget(this, c);
    return false;
  }
  // step 13
  checkLocalNames(c, clogenv);
  // step 14
  c.add("Name", QV_CHAR_PTR, strValue(c.nameValue));
  return true;
}

void ManagementServerRccp::defineResource(tessel_rmf2v::RMDefineResourceResponse* response,
                                          qv_structured_data* options, rm_attribute_value* attrs,
                                          unsigned int count) {
  if (VESK_TRACE_INFO()) pTrace->recordf(1, "%s called", kFn);
  // every session start of this define shares one budget, and nothing of
  // it takes effect after its requester stopped waiting
  const ms_internal::DefineBudget budget(response != nullptr ? response->deadline() : 0);
  DefineContext c;
  c.response = response;
  try {
    if (_defineChecks(c, options, attrs, count)) _defineCreate(c);
  } catch (const std::exception& e) {
    if (VESK_TRACE_ERRORS()) pTrace->recordf(0, "%s: exception [%s]", kFn, e.what());
    cu_error_t* err = tessel_rmf::RMMapExceptionToError(e);
    c.fail(err);
    _defineFail(c);
  }
  if (c.inFlight) {
    DefineState& st = *_defines;
    qv::MutexLock hold(st._registry_mutex);
    st._definesInFlight.erase(ms_define::inFlightKey(c.managerType, c.hostname));
  }
}
