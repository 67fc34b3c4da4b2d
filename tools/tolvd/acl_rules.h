// The access rules of tolvd's ACL file ($QV_ROOT/var/qv/cfg/qvtolv.acls) as
// tolvd enforces them: a stanza per class, "DEFAULT" for classes without
// one, and "OTHER" for everyone the class's stanza does not name, including
// unauthenticated sessions (its "ANYONE" entry).
// Thread-safety: AclRules is immutable once made; share it by const pointer.
#ifndef QV_TOLVD_ACL_RULES_H
#define QV_TOLVD_ACL_RULES_H

#include <map>
#include <string>
#include <vector>

#include "identity.h"

namespace tolvd {

// The identity of an "OTHER" entry that every session matches.
inline constexpr const char* kAnyone = "ANYONE";

struct FileEntry {
  std::string identity;                          // "user@host", a bare "host", or ANYONE
  bool class_ops = false, resource_ops = false;  // type letter C, R or *
  bool read = false, write = false;              // level letters r, w
};

struct AclRules {
  std::map<std::string, std::vector<FileEntry>> stanzas;
  std::string source;  // the file read, or "built-in"
};

// Parses the file's text: a line starting with a letter is a stanza header
// (its first token names it), '#' starts a comment line, other lines are
// entries "identity type [levels] [# comment]". An entry line with a type
// or level letter the file does not use is skipped and told in *skipped.
AclRules parseAclRules(const std::string& text, std::vector<std::string>* skipped);

// The rules tolvd starts with when neither the ACL file nor its default
// copy exists: "DEFAULT" with "root@LOCALHOST" (rw) and "LOCALHOST" (r).
AclRules builtinAclRules();

// Does the file let id do an operation of the kind (class or resource
// level; read or write) on class cls? Order: the class's stanza (else
// "DEFAULT"): an entry for user@host, else one for the bare host; no such
// entry: the same in "OTHER", then its ANYONE entry. The first entry found
// decides. Identities match whole, case-insensitively.
bool fileAllows(const AclRules& rules, const std::string& cls, const Identity& id, bool class_level,
                bool write);

}  // namespace tolvd

#endif  // QV_TOLVD_ACL_RULES_H
