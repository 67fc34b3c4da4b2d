// Permission letters for the ACL fuzz targets (the Tolv client's set).
#ifndef VESK_FUZZ_ACL_PERMS_H
#define VESK_FUZZ_ACL_PERMS_H
#include <iterator>

#include "sec_acl.h"
static const lv_acl_permission_t kFuzzPerms[] = {LV_ACL_PERMISSION_ROWS};
static const lv_acl_permission_set_t kFuzzSet = {std::size(kFuzzPerms), kFuzzPerms};
#endif
