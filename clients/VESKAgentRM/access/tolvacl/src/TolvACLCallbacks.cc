// Callbacks of the Tolv ACL update: each ACL read is changed and kept; when
// the reads are done every changed ACL goes back in one batch write, whose
// completion ends the session. Thread-safety: run by lv_dispatch on the
// updating thread.
#include <cstring>
#include <string>
#include <vector>

#include "TolvACLInternal.h"
#include "UpdateLocalTOLVACLs.h"

namespace {

using vesk_tolvacl::kErrors;
using vesk_tolvacl::kInfo;

// Texts of one kind of ACL read (class-level or per resource).
struct ReadTexts {
  const char* responseError;
  const char* readError;
};

const ReadTexts kClassTexts = {"updateLocalTOLVACLs:class_get_acl_cb Response indicates an error %x\n",
                               "updateLocalTOLVACLs:class_get_acl_cb sec_read_acl_from_data rc = %d\n"};
const ReadTexts kResourceTexts = {"updateLocalTOLVACLs:get_acl_cb Response indicates an error %x\n",
                                  "updateLocalTOLVACLs:get_acl_cb  sec_read_acl_from_data rc = %d\n"};

// Changes the ACL of rsp and keeps it for the batch write. perResource
// selects the resource form (tolerated 0x40008 as well, written by handle
// with the response's flags) over the class-level form.
void changeAndKeep(lv_acl_rsp_t* rsp, acl_update_desc* desc, bool perResource) {
  const ReadTexts& t = perResource ? kResourceTexts : kClassTexts;
  int err = rsp->lv_error.lv_errnum;
  if (err != 0) {
    bool tolerated = err == TOLV_ERSRCNOTDEF || (perResource && err == TOLV_ENOTFOUND);
    if (!tolerated) desc->error_occurred = true;
    VKD_TRACE(tolerated ? kInfo : kErrors, t.responseError, static_cast<unsigned>(err));
    lv_free_response(rsp);
    return;
  }
  if (perResource && (rsp->lv_acl_flags & LV_ACL_USE_RESOURCE_SHARED) != 0) {
    VKD_TRACE(kInfo,
              "updateLocalTOLVACLs:get_acl_cb Resource ACL directs the use of Resource Shared "
              "ACL, no updates required\n");
    lv_free_response(rsp);
    return;
  }
  if (!perResource && rsp->lv_acl_type == LV_ACL_TYPE_RESOURCE_INITIAL &&
      (rsp->lv_acl_flags & LV_ACL_USE_RESOURCE_SHARED) != 0) {
    VKD_TRACE(kInfo,
              "updateLocalTOLVACLs:class_get_acl_cb Resource Initial ACL directs the use of "
              "Resource shared ACL, no update required\n");
    lv_free_response(rsp);
    return;
  }
  sec_buffer_desc acl = {0, nullptr};
  if (rsp->lv_acl_data == nullptr || rsp->lv_acl_length == 0) {
    if (desc->remove_entries) {  // nothing to take out of an ACL without data
      lv_free_response(rsp);
      return;
    }
  } else {
    int rc = sec_read_acl_from_data(rsp->lv_acl_length, rsp->lv_acl_data, &acl);
    if (rc != 0) {
      // Writing back without the entries that could not be read would
      // destroy them: this ACL is left as it is.
      desc->error_occurred = true;
      VKD_TRACE(kErrors, t.readError, rc);
      lv_free_response(rsp);
      return;
    }
  }
  update_sec_acl(&acl, desc);
  if (acl.length > 0 && static_cast<uint32_t>(acl.length) == rsp->lv_acl_length &&
      std::memcmp(acl.value, rsp->lv_acl_data, rsp->lv_acl_length) == 0) {
    // the ACL already holds what the update asks (a name granted again):
    // writing it back would only make tolvd store and flush it once more
    VKD_TRACE(kInfo, "updateLocalTOLVACLs: ACL of %s unchanged, not written\n", desc->class_name);
    sec_release_acl(&acl);
    lv_free_response(rsp);
    return;
  }

  // class-level ACLs are written with no flags, resource ACLs with theirs
  acl_update_write w;
  w.type = perResource ? LV_ACL_TYPE_RESOURCE : rsp->lv_acl_type;
  if (perResource) {
    w.handle = rsp->lv_rsrc_hndl;
    w.flags = rsp->lv_acl_flags;
  }
  if (acl.length > 0) w.bytes.assign(static_cast<const char*>(acl.value), static_cast<size_t>(acl.length));
  desc->writes.push_back(std::move(w));
  sec_release_acl(&acl);
  lv_free_response(rsp);
}

// Sends one group with the batch write of every kept ACL: true when it went
// out (the kept ACLs are then gone from desc).
bool sendWrites(lv_sess_hndl_t s, acl_update_desc* desc) {
  std::vector<lv_acl_set_t> sets(desc->writes.size());
  for (size_t i = 0; i < sets.size(); ++i) {
    const acl_update_write& w = desc->writes[i];
    sets[i].lv_acl_type = w.type;
    sets[i].lv_rsrc_hndl = w.handle;
    sets[i].lv_acl_flags = w.flags;
    sets[i].lv_acl_data = w.bytes.data();
    sets[i].lv_acl_length = static_cast<uint32_t>(w.bytes.size());
  }
  lv_cmdgrp_hndl_t grp = nullptr;
  int rc = lv_start_cmd_grp(s, 0, &grp);
  const char* failure = "updateLocalTOLVACLs: lv_start_cmd_grp for the ACL writes rc = %d\n";
  if (rc == 0) {
    rc = lv_set_acls_ac(grp, set_acls_cb, desc, desc->class_name, sets.data(),
                        static_cast<uint32_t>(sets.size()));
    failure = "updateLocalTOLVACLs: lv_set_acls_ac rc = %d\n";
    if (rc == 0) {
      rc = lv_send_cmd_grp(grp, cmdgrp_complete_cb, desc);
      failure = "updateLocalTOLVACLs: lv_send_cmd_grp of the ACL writes rc = %d\n";
    }
    if (rc != 0) lv_cancel_cmd_grp(grp);
  }
  desc->writes.clear();
  if (rc != 0) {
    desc->error_occurred = true;
    VKD_TRACE(kErrors, failure, rc);
    return false;
  }
  desc->active_cmdgrp_cnt++;
  return true;
}

void setDone(lv_acl_rsp_t* rsp, acl_update_desc* desc, bool perResource) {
  int err = rsp->lv_error.lv_errnum;
  if (err != 0) {
    // A resource without an ACL of its own cannot take one: not a failure.
    bool tolerated = perResource && err == TOLV_ENOACLSUPPORT;
    if (!tolerated) desc->error_occurred = true;
    VKD_TRACE(tolerated ? kInfo : kErrors,
              perResource ? "updateLocalTOLVACLs:set_acl_cb Response indicates an error. Errno is %x\n"
                          : "updateLocalTOLVACLs:class_set_acl_cb Response indicates an error. Errno is "
                            "%x\n",
              static_cast<unsigned>(err));
  }
  lv_free_response(rsp);
}

}  // namespace

void class_get_acl_cb(lv_sess_hndl_t, lv_acl_rsp_t* rsp, void* arg) {
  changeAndKeep(rsp, static_cast<acl_update_desc*>(arg), false);
}

void get_acl_cb(lv_sess_hndl_t, lv_acl_rsp_t* rsp, void* arg) {
  changeAndKeep(rsp, static_cast<acl_update_desc*>(arg), true);
}

void set_acls_cb(lv_sess_hndl_t, lv_acl_rsp_t* rsp, void* arg) {
  setDone(rsp, static_cast<acl_update_desc*>(arg), rsp->lv_acl_type == LV_ACL_TYPE_RESOURCE);
}

void cmdgrp_complete_cb(lv_sess_hndl_t s, int code, void* arg) {
  acl_update_desc* desc = static_cast<acl_update_desc*>(arg);
  if (code == LV_ESENTINTRPT) {
    // The group's answers were lost with the session: the update is not
    // complete, so it must not be reported as done.
    desc->error_occurred = true;
    VKD_TRACE(kErrors, "updateLocalTOLVACLs:cmdgrp_complete_cb rc is LV_ESENTINTRPT\n");
    return;
  }
  if (code != 0) {
    desc->error_occurred = true;
    VKD_TRACE(kErrors, "updateLocalTOLVACLs:cmdgrp_complete_cb rc is %d\n", code);
  }
  if (desc->active_cmdgrp_cnt > 0) desc->active_cmdgrp_cnt--;
  if (desc->active_cmdgrp_cnt == 0 && !desc->writes.empty() && sendWrites(s, desc)) return;
  if (desc->active_cmdgrp_cnt == 0) {
    int rc = lv_end_session(s);
    if (rc != 0) {
      desc->error_occurred = true;
      VKD_TRACE(kErrors, "updateLocalTOLVACLs:cmdgrp_complete_cb lv_end_session rc is %d\n", rc);
    }
  }
}
