// Error answers of the ACL reads and writes of a Tolv ACL update: which
// codes leave the update successful and which fail it.
#include <gtest/gtest.h>

#include <cstring>

#include "UpdateLocalTOLVACLs.h"

namespace {

// An error answer in memory the test owns. The bytes before the record are
// zero, so lv_free_response sees no block of the Tolv library and leaves it.
struct ErrorAnswer {
  explicit ErrorAnswer(int errnum) {
    std::memset(space, 0, sizeof space);
    rsp = reinterpret_cast<lv_acl_rsp_t*>(space + 64);
    rsp->lv_error.lv_errnum = errnum;
  }
  alignas(16) unsigned char space[64 + sizeof(lv_acl_rsp_t)];
  lv_acl_rsp_t* rsp;
};

using Callback = void (*)(lv_sess_hndl_t, lv_acl_rsp_t*, void*);

TEST(TolvACLAnswers, OnlyTheToleratedErrorCodesLeaveTheUpdateSuccessful) {
  struct Case {
    const char* name;
    Callback cb;
    int errnum;
    bool fails;
    lv_acl_type_t type = LV_ACL_TYPE_RESOURCE;  // of the answer
  } cases[] = {
      {"class read, class has no resources", class_get_acl_cb, TOLV_ERSRCNOTDEF, false},
      // Bad: "nothing selected" is only an answer of a resource select.
      {"class read, nothing selected", class_get_acl_cb, TOLV_ENOTFOUND, true},
      // Bad: no ACL support on a class read.
      {"class read, no ACL of that kind", class_get_acl_cb, TOLV_ENOACLSUPPORT, true},
      // Bad: any other code, above the tolerated ones too.
      {"class read, another code", class_get_acl_cb, 0x50001, true},
      {"resource read, resource gone", get_acl_cb, TOLV_ERSRCNOTDEF, false},
      {"resource read, nothing selected", get_acl_cb, TOLV_ENOTFOUND, false},
      // Bad: no ACL support is tolerated on the write, not on the read.
      {"resource read, no ACL of that kind", get_acl_cb, TOLV_ENOACLSUPPORT, true},
      // Bad: a code between the two tolerated ones.
      {"resource read, code between", get_acl_cb, TOLV_ERSRCNOTDEF + 1, true},
      // Bad: another code.
      {"resource read, another code", get_acl_cb, 0x50001, true},
      {"resource write, no ACL of its own", set_acls_cb, TOLV_ENOACLSUPPORT, false},
      // Bad: a resource write that failed otherwise.
      {"resource write, resource gone", set_acls_cb, TOLV_ERSRCNOTDEF, true},
      // Bad: a class ACL must take the write.
      {"class write, no ACL of that kind", set_acls_cb, TOLV_ENOACLSUPPORT, true, LV_ACL_TYPE_CLASS},
      // Bad: the resource initial ACL is a class-level one as well.
      {"initial ACL write, no ACL of that kind", set_acls_cb, TOLV_ENOACLSUPPORT, true,
       LV_ACL_TYPE_RESOURCE_INITIAL},
      // Bad: a class write that failed otherwise.
      {"class write, another code", set_acls_cb, 0x50001, true, LV_ACL_TYPE_CLASS},
      // Bad: the other ACLs of a refused batch were not written.
      {"batch write, another ACL refused", set_acls_cb, TOLV_EINTERNAL, true, LV_ACL_TYPE_RESOURCE_SHARED},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    acl_update_desc d{};
    ErrorAnswer a(c.errnum);
    a.rsp->lv_acl_type = c.type;
    c.cb(nullptr, a.rsp, &d);
    EXPECT_EQ(d.error_occurred, c.fails);
    EXPECT_EQ(d.active_cmdgrp_cnt, 0u) << "an error answer starts no write";
  }
}

}  // namespace
