// Private helpers of the ACL maintenance members: the check of names that
// come from a remote server, and the texts built per host.
// Thread-safety: pure functions.
#ifndef VESK_ACLMAINT_INTERNAL_H
#define VESK_ACLMAINT_INTERNAL_H

#include <string>

#include "qv_types.h"

namespace vesk_aclmaint {

// A host name from outside may become an ACL file identity, a Tolv ACL
// identity or a script argument: it must be non-empty, hold no blank or
// control character (byte < 0x20 or 0x7f) and not begin with '-'.
bool hostNameIsSafe(const char* h);

// True for the words with a meaning of their own in the ACL file or the
// Tolv ACLs, in any case: "ANYONE" (every session), "LOCALHOST" (this
// node's users), "DEFAULT" and "OTHER" (stanza names). A server or host
// named so would grant what the word means, not access for one host.
bool aclWordIsReserved(const char* h);

// Longest host name granted access: "root@" and the name must fit the 128
// characters over which the ACL file compares identities, or two long
// names would replace each other's entries.
constexpr size_t kMaxAclHostName = 128 - 5;

// A host name that becomes the identities "<h>" and "root@<h>" in the ACL
// file and in the Tolv ACLs, which must take or refuse the same names:
// hostNameIsSafe, and no '@' (it would name another user), at most
// kMaxAclHostName bytes, not a reserved word (aclWordIsReserved), and not
// equal in any case to an identity of this
// node ("localhost" and its aliases, the node's host names, the node ID
// text of nodeID when given), whose entries it would replace or remove.
bool aclHostNameIsSafe(const char* h, const qv_value_t* nodeID);

// The name for a trace line or a message: control characters, DEL and
// bytes that are not UTF-8 as \xNN (cuPrintable), so that a refused name
// cannot forge trace lines; null as "(null)".
std::string traceableName(const char* h);

// "0x" and 16 lower-case hexadecimal digits of the node ID.
std::string nodeIdText(const qv_value_t* nodeID);

// Trace message ids of the entry and exit records.
constexpr unsigned kRefreshEntry = 37, kRefreshExit = 38;
constexpr unsigned kFileEntry = 39, kFileExit = 40;
constexpr unsigned kTolvEntry = 41, kTolvExit = 42;

}  // namespace vesk_aclmaint

#endif
