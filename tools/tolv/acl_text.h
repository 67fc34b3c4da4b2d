// Text form of ACL bytes for getacl/setacl. The byte form of an ACL belongs
// to the ACL library; until its decoder is plugged in here, ACLs are shown
// and taken as lower-case hex.
// Thread-safety: pure functions.
#ifndef QV_TOOLS_TOLV_ACL_TEXT_H
#define QV_TOOLS_TOLV_ACL_TEXT_H

#include <string>

namespace tolvcli {

// Shows ACL bytes (empty: no data).
std::string aclToText(const std::string& bytes);
// Reads what aclToText shows. Returns false with *why for text it cannot read.
bool aclFromText(const std::string& text, std::string* bytes, std::string* why);

}  // namespace tolvcli

#endif  // QV_TOOLS_TOLV_ACL_TEXT_H
