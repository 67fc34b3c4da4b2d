// What each client operation needs: the level in the ACL file (class or
// resource operation, read or write) and the permission letter of the
// stored class and resource ACLs.
// Thread-safety: pure functions.
#ifndef QV_TOLVD_ACCESS_H
#define QV_TOLVD_ACCESS_H

#include <cstdint>

#include "wire.h"

namespace tolvd {

// Mask bits of the stored ACLs' permission letters (lv_acl_permission_set).
enum PermBit : uint32_t {
  kPermRead = 0x1,         // r: queries of attributes, ACL reads
  kPermWrite = 0x2,        // w: resource attribute writes
  kPermExecute = 0x4,      // x: class and resource actions
  kPermAdminister = 0x8,   // a: ACL writes
  kPermQueryDef = 0x10,    // q: attribute and action definitions
  kPermList = 0x20,        // l: enumeration, handle validation
  kPermEvents = 0x40,      // e: subscriptions
  kPermDefine = 0x80,      // d: define and undefine
  kPermClassWrite = 0x100  // c: class attribute writes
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
