// What each client operation needs: the level in the ACL file (class or
// resource operation, read or write) and the permission letter of the
// stored class and resource ACLs.
// Thread-safety: pure functions.
#ifndef QV_TOLVD_ACCESS_H
#define QV_TOLVD_ACCESS_H

#include <cstdint>

#include "lv.h"
#include "wire.h"

namespace tolvd {

// Mask bits of the stored ACLs' permission letters (lv_acl_permission_set).
enum PermBit : uint32_t {
  kPermRead = LV_PERM_READ,
  kPermWrite = LV_PERM_WRITE,
  kPermExecute = LV_PERM_EXECUTE,
  kPermAdminister = LV_PERM_ADMINISTER,
  kPermQueryDef = LV_PERM_QUERY_DEF,
  kPermList = LV_PERM_LIST,
  kPermEvents = LV_PERM_EVENTS,
  kPermDefine = LV_PERM_DEFINE,
  kPermClassWrite = LV_PERM_CLASS_WRITE
};

struct Need {
  bool checked = false;      // false: open to every session (ping, unsubscribe)
  bool class_level = false;  // the file's type letter C (else R)
  bool write = false;        // the file's level letter w (else r)
  uint32_t bit = 0;          // the stored ACLs' permission bit; 0: the file only
};

// The need of req (its op must be a known one).
Need needOf(const tolv::wire::Message& req);

}  // namespace tolvd

#endif  // QV_TOLVD_ACCESS_H
