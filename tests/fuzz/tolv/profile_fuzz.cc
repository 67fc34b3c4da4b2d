// Fuzz target: tolvd's profile parser on arbitrary text, then the ACL store
// reader on the same text over the classes the profile gave (or over one
// fixed class when the text is no profile).
#include <cstdint>
#include <string>

#include "acl_store.h"
#include "profile.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string text(reinterpret_cast<const char*>(data), size);
  tolvd::State st;
  qv::WriterLock hold_st(st.mutex);
  std::string why;
  if (!tolvd::loadProfileText(text, &st, &why)) {
    tolvd::State fixed;
    qv::WriterLock hold_fixed(fixed.mutex);
    tolvd::loadProfileText(R"({"classes": {"C": {"persistent": {"A": "QV_UINT32"},
                                                  "resources": [{"A": 1}]}}})",
                           &fixed, &why);
    tolvd::loadAclsText(text, &fixed, &why);
    return 0;
  }
  tolvd::loadAclsText(text, &st, &why);
  return 0;
}
