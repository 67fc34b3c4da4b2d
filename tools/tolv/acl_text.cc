// ACL text form of the tolv command (hex until the ACL library's decoder is
// plugged in).
// Thread-safety: pure functions.
#include "acl_text.h"

#include "json_values.h"

namespace tolvcli {

std::string aclToText(const std::string& bytes) { return tolv::json::toHex(bytes.data(), bytes.size()); }

bool aclFromText(const std::string& text, std::string* bytes, std::string* why) {
  if (!tolv::json::fromHex(text, bytes)) {
    *why = "an ACL is given as hex bytes";
    return false;
  }
  return true;
}

}  // namespace tolvcli
