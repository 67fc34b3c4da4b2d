// What the define, undefine and refresh flows of the class control point
// share: the define lock with the set of defines in flight, the grant lock,
// the grant journal, and who holds which grant over the rows' grant records.
// The class control point holds one (rccp.defines()) from construction on.
// Lock order: _registry_mutex -> _grantsMutex -> ms_access::ACLMutex ->
// ACLFile's file mutex -> the ACL lock file (docs/daemon.md lists them all).
#ifndef VESK_DEFINE_STATE_H
#define VESK_DEFINE_STATE_H

#include <memory>
#include <set>
#include <string>
#include <vector>

#include "cu.h"
#include "grant_ledger.h"
#include "ms_internal.h"
#include "qv_mutex.h"
#include "qv_types.h"

class ManagementServerRccp;
namespace ms_journal {
class GrantJournal;
enum class Kind;
}  // namespace ms_journal
namespace ms_own {
struct Holdings;
}

class DefineState final : public GrantLedger {
 public:
  // REQUIRES: rccp outlives this object.
  explicit DefineState(ManagementServerRccp& rccp);
  ~DefineState();
  DefineState(const DefineState&) = delete;
  DefineState& operator=(const DefineState&) = delete;

  // The existence re-count and row insertion of a define (held over the row
  // write, the sync of the answer and the table publication), and the set of
  // defines in flight. Taken before _grantsMutex (of GrantLedger).
  qv::Mutex _registry_mutex ACQUIRED_BEFORE(_grantsMutex);
  // "type/host" of the defines past their first check
  std::set<std::string> _definesInFlight GUARDED_BY(_registry_mutex);

  // ---- The grant journal (define/journal_replay.cc) ----
  // _journalRecord makes the entry durable: 0, or non-zero (traced) when it
  // cannot be written; with no journal open it records nothing and answers
  // 0. _journalDefine is its define entry (also the older console protocol
  // of consoles/). _journalClear drops the entry (a failure is traced;
  // start-up then finds the entry).
  int _journalRecord(ms_journal::Kind kind, const qv_resource_handle& h, const char* hostname, int type,
                     const ms_internal::NodeGrants& g);
  int _journalDefine(const qv_resource_handle& h, const char* hostname, int type,
                     const ms_internal::NodeGrants& g) override;
  void _journalClear(ms_journal::Kind kind, const qv_resource_handle& h);
  // Start-up, before the class is served: opens the journal and, for each
  // entry, takes back the grants of a define whose server has no row, and
  // finishes an undefine that was cut off (row, resource object, grants);
  // then drops the entries.
  void _replayGrantJournal() EXCLUDES(_grantsMutex);
  // Closes the journal (tear-down); later entries are not recorded.
  void closeJournal();

  // ---- Ownership of grants (define/ownership.cc) ----
  // After the replay: grants every row's recorded ACL names again in the
  // ACL file (one rewrite, none when nothing is missing), so that a define
  // whose ACL file rename a power loss undid after its row was committed is
  // whole before the class is served.
  void _regrantRecordedAccess();
  // The grant record of the row of h (its own or the derived one; recorded
  // tells which); false when there is no such row.
  bool _rowGrants(const qv_resource_handle& h, ms_internal::NodeGrants& out, bool& recorded);
  // Adds g to the grant record of the row of h (what the row held stays
  // listed; a g without node ID keeps the row's), so that the undefine
  // withdraws it too. False (traced) when the row cannot be read or written.
  bool _addToRecord(const qv_resource_handle& h, const char* hostname, int type,
                    const ms_internal::NodeGrants& g) override EXCLUDES(_grantsMutex);
  // Withdraws what of g nobody else (nor alsoHeld) holds: no other row but
  // except's, with inProgressToo no define or refresh in the journal either;
  // nothing when the holdings are unknown (also the rollback of the older
  // console protocol in consoles/).
  void _withdrawUnheld(const ms_internal::NodeGrants& g, const qv_resource_handle* except, bool inProgressToo,
                       const ms_internal::NodeGrants* alsoHeld = nullptr) override REQUIRES(_grantsMutex);
  // The error (2652-043) when one of keyNames holds, for another holder, a
  // key other than key; else null.
  cu_error_t* _keyConflict(const char* server, const std::vector<std::string>& keyNames, qv_binary* key,
                           const qv_resource_handle* except) override REQUIRES(_grantsMutex);
  // After a refresh's grants (define/node_definition.cc): writes now as the
  // row's record and withdraws what of old nobody holds any more: 0, or 4
  // with *pError set when the record cannot be written (then what the row
  // does not list goes again).
  int _refreshRecord(const qv_resource_handle& h, const char* target, int type,
                     const ms_internal::NodeGrants& old, const ms_internal::NodeGrants& now,
                     cu_error_t** pError) REQUIRES(_grantsMutex);

 private:
  // What every row but except's holds, with inProgressToo also the defines
  // and refreshes in the journal; false (traced) when the rows cannot be
  // read.
  bool _holdingsExcept(const qv_resource_handle* except, bool inProgressToo, ms_own::Holdings& out)
      REQUIRES(_grantsMutex);

  ManagementServerRccp& _rccp;
  std::unique_ptr<ms_journal::GrantJournal> _grantJournal;  // open from the replay on
};

#endif  // VESK_DEFINE_STATE_H
