// Text form of ACL bytes for getacl/setacl: the ACL library's text form (one
// line per entry: type, mechanism, identity, permissions) when the library
// is built in, and lower-case hex in every case.
// Thread-safety: pure functions.
#ifndef QV_TOOLS_TOLV_ACL_TEXT_H
#define QV_TOOLS_TOLV_ACL_TEXT_H

#include <string>

namespace tolvcli {

// Lower-case hex of the ACL bytes (empty: no data).
std::string aclToHex(const std::string& bytes);
// The ACL library's text form of the bytes; false when the bytes do not
// decode or the library is not built in.
bool aclToText(const std::string& bytes, std::string* text);
// Reads an ACL given as hex bytes or, when it is not hex, in the ACL
// library's text form. Returns false with *why for text it cannot read.
bool aclFromText(const std::string& text, std::string* bytes, std::string* why);

}  // namespace tolvcli

#endif  // QV_TOOLS_TOLV_ACL_TEXT_H
