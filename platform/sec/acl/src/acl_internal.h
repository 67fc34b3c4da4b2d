// Private to the ACL library: the decoded form of an entry and of an ACL,
// and the byte-form codec. Thread-safety: plain data.
#ifndef QV_SEC_ACL_INTERNAL_H
#define QV_SEC_ACL_INTERNAL_H

#include <cstddef>
#include <cstdint>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "sec_acl.h"

struct sec_acle {
  uint32_t type;
  uint32_t mask;
  std::string mech;
  std::string identity;
};

namespace qv_sec_acl {

using Acl = std::vector<sec_acle>;

// A mechanism or identity obeys the byte-form rules.
bool validName(const std::string& s);
// Same type, mechanism and identity.
bool sameEntry(const sec_acle& a, const sec_acle& b);

// Keys of the entries seen so far, to refuse a repeated entry in
// O(log n) per entry.
class SeenEntries {
 public:
  // False when an entry of the same type, mechanism and identity was added.
  bool add(const sec_acle& e) { return _keys.emplace(e.type, e.mech, e.identity).second; }

 private:
  std::set<std::tuple<uint32_t, std::string, std::string>> _keys;
};

// Decodes length bytes (length 0: empty ACL). SEC_S_OK or SEC_E_ACLDATA.
int decode(const uint8_t* data, size_t length, Acl* out);
// The byte form of acl.
std::vector<uint8_t> encode(const Acl& acl);
// Replaces buf's bytes with the byte form of acl: SEC_S_OK or SEC_E_NOMEM
// (buf unchanged).
int store(const Acl& acl, sec_buffer_t buf);

}  // namespace qv_sec_acl

#endif
