// The class's use of the grant journal: recording a define's grants and an
// undefine's withdrawal before they start, clearing them when they end, and
// the start-up replay that takes back what a killed daemon left half done.
// Thread-safety: _journalRecord/_journalClear run on request threads (the
// journal serialises itself); _replayGrantJournal runs once, from _initObj,
// before any request is served, and closeJournal at tear-down, after the
// last.
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "ManagementServer.h"
#include "ManagementServerDefs.h"
#include "VESKAgentRMErrors.h"
#include "define_state.h"
#include "ms_journal.h"
#include "qv_os.h"
#include "rmf/RMRegistry.h"

using ms_journal::Entry;
using ms_journal::Kind;

namespace {

const char* kindName(Kind k) {
  return k == Kind::Define ? "define" : k == Kind::Undefine ? "undefine" : "refresh";
}

}  // namespace

DefineState::DefineState(ManagementServerRccp& rccp) : _rccp(rccp) {}

DefineState::~DefineState() = default;

void DefineState::closeJournal() { _grantJournal.reset(); }

GrantLedger& ManagementServerRccp::grantLedger() { return *_defines; }

int DefineState::_journalDefine(const qv_resource_handle& h, const char* hostname, int type,
                                const ms_internal::NodeGrants& g) {
  return _journalRecord(Kind::Define, h, hostname, type, g);
}

int DefineState::_journalRecord(Kind kind, const qv_resource_handle& h, const char* hostname, int type,
                                const ms_internal::NodeGrants& g) {
  if (_grantJournal == nullptr) return 0;
  Entry e;
  e.kind = kind;
  e.handle = h;
  e.hostname = hostname ? hostname : "";
  e.managerType = type;
  e.grants = g;
  const int rc = _grantJournal->record(e);
  if (rc != 0) {
    if (VESK_TRACE_ERRORS())
      pTrace->recordf(0, "unable to record the %s of %s in the grant journal %s (errno %d)", kindName(kind),
                      e.hostname.c_str(), _grantJournal->path().c_str(), rc);
  } else if (VESK_TRACE_INFO()) {
    pTrace->recordf(1, "grant journal: %s of %s (handle %s) recorded", kindName(kind), e.hostname.c_str(),
                    ms_journal::handleText(h).c_str());
  }
  return rc;
}

void DefineState::_journalClear(Kind kind, const qv_resource_handle& h) {
  if (_grantJournal == nullptr) return;
  const int rc = _grantJournal->clear(kind, h);
  if (rc != 0 && VESK_TRACE_ERRORS())
    pTrace->recordf(0, "unable to clear the %s of handle %s from the grant journal (errno %d); start-up will",
                    kindName(kind), ms_journal::handleText(h).c_str(), rc);
}

void DefineState::_replayGrantJournal() {
  _grantJournal = std::make_unique<ms_journal::GrantJournal>(ms_journal::defaultPath());
  std::vector<Entry> entries;
  std::string why;
  const int lrc = _grantJournal->load(entries, &why);
  if (lrc != 0) {
    // kept aside for whoever looks into it; the journal starts empty
    const std::string aside = _grantJournal->path() + ".bad";
    (void)qv_os::env()->rename(_grantJournal->path(), aside);
    if (VESK_TRACE_ERRORS())
      pTrace->recordf(0, "grant journal %s unreadable (%s), moved to %s; nothing replayed",
                      _grantJournal->path().c_str(), lrc == 1 ? why.c_str() : std::strerror(lrc),
                      aside.c_str());
    return;
  }
  if (entries.empty()) return;
  std::vector<Entry> kept;
  for (Entry& e : entries) {
    const std::string handle = ms_journal::handleText(e.handle);
    try {
      if (e.kind == Kind::Define) {
        const int n = _rccp._getMSCount(e.hostname.c_str(), e.managerType);
        if (n < 0) {
          if (VESK_TRACE_ERRORS())
            pTrace->recordf(0, "start-up: cannot tell whether %s has a row; its grant journal entry is kept",
                            e.hostname.c_str());
          kept.push_back(e);
          continue;
        }
        if (n == 0) {
          if (VESK_TRACE_ERRORS())
            pTrace->recordf(0,
                            "start-up: withdrawing the access granted to %s by a define that did not finish "
                            "(handle %s)",
                            e.hostname.c_str(), handle.c_str());
        } else if (VESK_TRACE_INFO()) {
          pTrace->recordf(1, "start-up: the define of %s (handle %s) finished; its journal entry is dropped",
                          e.hostname.c_str(), handle.c_str());
        }
        // what the rows hold stays (the define's own row, when committed)
        qv::MutexLock owned(_grantsMutex);
        _withdrawUnheld(e.grants, nullptr, false);
        continue;
      }
      if (e.kind == Kind::Refresh) {
        // the row holds its old record or its new one: the rest goes
        if (VESK_TRACE_ERRORS())
          pTrace->recordf(0, "start-up: finishing the refresh of %s (handle %s) that did not finish",
                          e.hostname.c_str(), handle.c_str());
        qv::MutexLock owned(_grantsMutex);
        _withdrawUnheld(e.grants, nullptr, false);
        continue;
      }
      // An undefine cut off while it withdrew: the row (if still there) and
      // the rest of the access go, as the undefine would have done.
      tessel_rmf::RMColumnValue var = {"RH", QV_RSRC_HANDLE_PTR, {}};
      var.value.ptr_rsrc_handle = &e.handle;
      const uint32_t rows = _rccp.getResourceTablePtr()->deleteRows("ResourceHandle == $RH", &var, 1);
      if (auto* rcp = _rccp.findRcpByHandle(&e.handle)) rcp->deleteRcp();
      if (VESK_TRACE_ERRORS())
        pTrace->recordf(
            0, "start-up: finishing the undefine of %s (handle %s) that did not finish: %u row(s) deleted",
            e.hostname.c_str(), handle.c_str(), rows);
      qv::MutexLock owned(_grantsMutex);
      _withdrawUnheld(e.grants, nullptr, false);
    } catch (const std::exception& ex) {
      if (VESK_TRACE_ERRORS())
        pTrace->recordf(0, "start-up: replay of the %s of %s failed (%s); its journal entry is kept",
                        kindName(e.kind), e.hostname.c_str(), ex.what());
      kept.push_back(e);
    }
  }
  const int rrc = _grantJournal->reset(kept);
  if (rrc != 0 && VESK_TRACE_ERRORS())
    pTrace->recordf(0, "start-up: unable to rewrite the grant journal (errno %d)", rrc);
}
