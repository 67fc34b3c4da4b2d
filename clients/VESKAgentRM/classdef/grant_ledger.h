// The grant lock and the ownership calls that the older console protocol
// (consoles/) makes on it, so that it reaches them without including
// define/: DefineState (define/define_state.h) implements it, and the class
// control point hands out the one it holds (rccp.grantLedger()).
// Thread-safety: the calls marked REQUIRES run under _grantsMutex; lock
// order _registry_mutex -> _grantsMutex -> ACLMutex (define_state.h).
#ifndef VESK_GRANT_LEDGER_H
#define VESK_GRANT_LEDGER_H

#include <string>
#include <vector>

#include "cu.h"
#include "ms_internal.h"
#include "qv_mutex.h"
#include "qv_types.h"

class GrantLedger {
 public:
  // Held from the holdings a grant or a withdrawal is decided on until it is
  // made (and, for an undefine or refresh, until the row is deleted or its
  // record written): no grant of one server slips between another's check
  // and withdrawal. Taken after _registry_mutex, before ACLMutex.
  qv::Mutex _grantsMutex;

  // The grant journal entry of a define about to grant: 0, or non-zero
  // (traced) when it cannot be written.
  virtual int _journalDefine(const qv_resource_handle& h, const char* hostname, int type,
                             const ms_internal::NodeGrants& g) = 0;
  // Adds g to the grant record of the row of h (what the row held stays
  // listed; a g without node ID keeps the row's), so that the undefine
  // withdraws it too. False (traced) when the row cannot be read or written.
  virtual bool _addToRecord(const qv_resource_handle& h, const char* hostname, int type,
                            const ms_internal::NodeGrants& g) EXCLUDES(_grantsMutex) = 0;
  // Withdraws what of g nobody else (nor alsoHeld) holds: no other row but
  // except's, with inProgressToo no define or refresh in the journal either;
  // nothing when the holdings are unknown.
  virtual void _withdrawUnheld(const ms_internal::NodeGrants& g, const qv_resource_handle* except,
                               bool inProgressToo, const ms_internal::NodeGrants* alsoHeld = nullptr)
      REQUIRES(_grantsMutex) = 0;
  // The error (2652-043) when one of keyNames holds, for another holder, a
  // key other than key; else null.
  virtual cu_error_t* _keyConflict(const char* server, const std::vector<std::string>& keyNames,
                                   qv_binary* key, const qv_resource_handle* except)
      REQUIRES(_grantsMutex) = 0;
  // Takes back grants (ACL stanzas, Tolv ACLs, listener entries, keys),
  // whoever else holds them; the entries of g's node ID go only with
  // nodeIdToo (define/node_definition.cc).
  static void withdrawNodeGrants(const ms_internal::NodeGrants& g, bool nodeIdToo = true);

 protected:
  GrantLedger() = default;
  ~GrantLedger() = default;
};

#endif  // VESK_GRANT_LEDGER_H
