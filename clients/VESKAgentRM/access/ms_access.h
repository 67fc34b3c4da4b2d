// Access of a management server on this node: its entries in the ACL file
// stanzas, in the Tolv ACLs of "ZARN.LPCommands", and the listener script
// told about granted or removed servers. Every name is checked here before
// it reaches any of them.
// Thread-safety: see each function; the ACL file edits are serialised by
// ACLMutex, the Tolv ACL updates by a mutex of their own.
#ifndef VESK_MS_ACCESS_H
#define VESK_MS_ACCESS_H

#include <set>
#include <string>
#include <vector>

#include "qv_mutex.h"
#include "qv_types.h"

struct strent;

namespace ms_access {

// Held for a whole batch of ACL file edits (updateACLFileEntries); taken
// before ACLFile's mutex and the ACL lock file.
extern qv::Mutex ACLMutex;
enum MCP_OP { MCP_ADD = 0, MCP_DELETE = 1 };

// Grants (operation 0) or removes (any other value) access for each host
// name of hosts in each stanza of stanzas (in practice
// "ZARN.ManagementServer" and "DEFAULT"), with the entries of the node ID
// (val_uint64) when nodeID is not null; a removal also takes root at the
// node ID (or root at the host) out of "OTHER"; a removal with no hosts
// and a node ID takes away only the node ID's entries. All edits of a call go
// into "/var/qv/cfg/qvtolv.acls" (under QV_ROOT) in one rewrite, under
// ACLMutex, leaving the file that one rewrite per stanza and host would
// leave; then the local Tolv daemon is refreshed when the file changed, or
// when no refresh of this process has succeeded since its start or since
// one failed (an edit that changed nothing, or failed, refreshes nothing).
// A host name that is null, empty, holds a blank or control character or
// begins with '-' is refused (traced, nothing written for it; the other
// names are still granted). Answers the OR of the edit results (0: all
// done), with 1 ORed in for a refusal. regrantedAtStart: a grant that every
// start makes again from the rows (regrantACLFileEntries), whose rewrite
// need not sync the folder.
int updateACLFileEntries(const qv_array_t* hosts, int operation, const strent* stanzas,
                         const qv_value_t* nodeID, bool regrantedAtStart = false);

// The ACL file grants of one row: its ACL names under its node ID (0: none).
struct RowAclGrants {
  std::vector<std::string> names;
  uint64_t nodeId = 0;
};
// Grants again, in one rewrite of the ACL file, every row's names that some
// stanza of stanzas lacks (an identity of the name or of its node ID
// missing), as updateACLFileEntries with operation 0 would; a name the file
// holds is left as it is, and nothing is written when it holds them all; the Tolv daemon is refreshed
// as after updateACLFileEntries when the file changed. Mends a define's grant that a power loss undid
// after its row was committed. Answers as updateACLFileEntries; *changed
// tells whether the file was rewritten.
int regrantACLFileEntries(const std::vector<RowAclGrants>& rows, const strent* stanzas, bool* changed);
int updateACLFileEntries(const char* host, int operation, const strent* stanzas,
                         const qv_value_t* nodeID = nullptr);
// Makes the local Tolv daemon re-read its ACL file: 0, or -1 (traced).
int refreshLocalTOLV();
// Number of refreshLocalTOLV calls this process has made.
unsigned long refreshCount();
// Adds (operation 0) or removes the Tolv ACL entries of the hosts and
// node ID on "ZARN.LPCommands" (updateLocalTOLVACLs); calls are
// serialised so that no change overwrites another. A refused host name
// (as above) is left out and makes the answer 1; the others are still
// updated. 0 or 1.
int updateTOLVACLs(const qv_array_t* hosts, int operation, const qv_value_t* nodeID);
int updateTOLVACLs(const char* host, int operation, const qv_value_t* nodeID = nullptr);
// Runs the listener script "/opt/vesk/veskbin/setacls" (under QV_ROOT,
// without a shell) with "--version=1", "--operation=add|delete",
// "--nodeid=0x..." (with a node ID) and each host name in ascending
// order, and waits for it. A missing or not owner-executable script, or
// an empty set, runs nothing. A refused host name (as above) is left out
// of the arguments and makes the answer 1; otherwise the answer is 0 (the
// script's status is not examined).
int _invokeMCP_Add_Remove_Listeners(const std::set<std::string>& hosts, MCP_OP op, const qv_value_t* nodeID);
int _invokeMCP_Add_Remove_Listeners(const qv_array_t* hosts, MCP_OP op, const qv_value_t* nodeID);
int _invokeMCP_Add_Remove_Listeners(const char* host, MCP_OP op, const qv_value_t* nodeID);

}  // namespace ms_access

#endif  // VESK_MS_ACCESS_H
