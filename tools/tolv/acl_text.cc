// ACL text forms of the tolv command.
// Thread-safety: pure functions.
#include "acl_text.h"

#include <cstdlib>

#include "json_values.h"
#include "lv.h"
#ifdef QV_HAVE_SEC_ACL
#include "sec_acl.h"
#endif

namespace tolvcli {

// Converts ACL bytes to and from the forms a user reads and types. Hex works in each build, while
// the ACL library's text form exists only under QV_HAVE_SEC_ACL; without it aclToText returns
// false, so a caller needs aclToHex as its fallback.
std::string aclToHex(const std::string& bytes) { return tolv::json::toHex(bytes.data(), bytes.size()); }

bool aclToText(const std::string& bytes, std::string* text) {
#ifdef QV_HAVE_SEC_ACL
  char* t = nullptr;
  if (sec_acl_to_text(bytes.data(), static_cast<uint32_t>(bytes.size()), &lv_acl_permission_set, &t) !=
          SEC_S_OK ||
      t == nullptr)
    return false;
  *text = t;
  free(t);
  return true;
#else
  (void)bytes;
  (void)text;
  return false;
#endif
}

bool aclFromText(const std::string& text, std::string* bytes, std::string* why) {
  // Hex is tried first, so input that reads as hex is never taken for ACL text.
  if (tolv::json::fromHex(text, bytes)) return true;
#ifdef QV_HAVE_SEC_ACL
  sec_buffer_s buf{0, nullptr};
  int rc = sec_acl_from_text(text.c_str(), &lv_acl_permission_set, &buf);
  if (rc != SEC_S_OK) {
    *why =
        "the ACL is neither hex nor ACL text (type mechanism identity permissions per line), "
        "code " +
        std::to_string(rc);
    return false;
  }
  // The bytes are copied out before sec_release_acl gives the buffer back.
  bytes->assign(static_cast<const char*>(buf.value), static_cast<size_t>(buf.length));
  sec_release_acl(&buf);
  return true;
#else
  *why = "an ACL is given as hex bytes";
  return false;
#endif
}

}  // namespace tolvcli
