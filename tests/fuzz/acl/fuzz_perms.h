// Permission letters for the ACL fuzz targets (the Tolv client's set).
#ifndef VESK_FUZZ_ACL_PERMS_H
#define VESK_FUZZ_ACL_PERMS_H
#include "sec_acl.h"
static const lv_acl_permission_t kFuzzPerms[] = {{'r', 0x1},  {'w', 0x2},  {'x', 0x4},
                                                 {'a', 0x8},  {'q', 0x10}, {'l', 0x20},
                                                 {'e', 0x40}, {'d', 0x80}, {'c', 0x100}};
static const lv_acl_permission_set_t kFuzzSet = {9, kFuzzPerms};
#endif
