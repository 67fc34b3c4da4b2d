// Reads the ACLs of a class through one command group on a local session.
#include "tolv_acl_reader.h"

#include <stdlib.h>

#include "lv.h"
#include "sec_acl.h"

namespace {

// Reads a class's ACLs by queueing four requests in one command group and dispatching the session
// until it ends. The response callbacks fill one Reading on the stack of readClassAcls, so that
// frame must outlive the dispatch. doneCb ends the session, which is the ending the dispatch waits
// for. A separate helper turns ACL text into raw bytes.
AclView viewOf(const lv_acl_rsp_t* rsp) {
  AclView v;
  v.flags = rsp->lv_acl_flags;
  if (rsp->lv_acl_data == nullptr || rsp->lv_acl_length == 0) {
    v.text = "<none>";
    return v;
  }
  char* t = nullptr;
  if (sec_acl_to_text(rsp->lv_acl_data, rsp->lv_acl_length, &lv_acl_permission_set, &t) != 0) {
    v.text = "<undecodable>";
    return v;
  }
  v.text = t;
  free(t);
  return v;
}

struct Reading {
  ClassAcls acls;
  int pending = 0;
  bool failed = false;
};

void classCb(lv_sess_hndl_t, lv_acl_rsp_t* rsp, void* arg) {
  Reading* r = static_cast<Reading*>(arg);
  if (rsp->lv_error.lv_errnum != 0) {
    r->failed = true;
  } else if (rsp->lv_acl_type == LV_ACL_TYPE_CLASS) {
    r->acls.klass = viewOf(rsp);
  } else if (rsp->lv_acl_type == LV_ACL_TYPE_RESOURCE_INITIAL) {
    r->acls.initial = viewOf(rsp);
  } else {
    r->acls.shared = viewOf(rsp);
  }
  lv_free_response(rsp);
}

void resourceCb(lv_sess_hndl_t, lv_acl_rsp_t* rsp, void* arg) {
  Reading* r = static_cast<Reading*>(arg);
  // TOLV_ENOTFOUND adds no entry but is not a failure, so ok can still become true with an empty
  // list.
  if (rsp->lv_error.lv_errnum == 0)
    r->acls.resources.push_back(viewOf(rsp));
  else if (rsp->lv_error.lv_errnum != TOLV_ENOTFOUND)
    r->failed = true;
  lv_free_response(rsp);
}

void doneCb(lv_sess_hndl_t s, int code, void* arg) {
  Reading* r = static_cast<Reading*>(arg);
  if (code != 0) r->failed = true;
  lv_end_session(s);
}

}  // namespace

ClassAcls readClassAcls(const char* className) {
  Reading r;
  lv_sess_hndl_t s = nullptr;
  if (lv_start_session_4(nullptr, 0, LV_SESSION_OPTS_LOCAL_SCOPE, &s) != 0) return r.acls;
  lv_cmdgrp_hndl_t g = nullptr;
  bool ok = lv_start_cmd_grp(s, 0, &g) == 0;
  for (lv_acl_type_t t : {LV_ACL_TYPE_CLASS, LV_ACL_TYPE_RESOURCE_INITIAL, LV_ACL_TYPE_RESOURCE_SHARED}) {
    // The first failure skips the remaining requests and the send.
    ok = ok && lv_class_get_acl_ac(g, classCb, &r, className, 0, 0, 0, t) == 0;
  }
  ok = ok && lv_get_acl_select_ac(g, resourceCb, &r, className, nullptr) == 0;
  ok = ok && lv_send_cmd_grp(g, doneCb, &r) == 0;
  // LV_ESESSEND means success, because doneCb ends the session; after another result it is ended
  // here.
  if (!ok || lv_dispatch(s, 1) != LV_ESESSEND) {
    lv_end_session(s);
    return r.acls;
  }
  r.acls.ok = !r.failed;
  return r.acls;
}

std::string aclBytes(const std::string& text) {
  sec_buffer_desc b = {0, nullptr};
  if (sec_acl_from_text(text.c_str(), &lv_acl_permission_set, &b) != 0) abort();
  // The explicit length keeps zero bytes inside the binary ACL, and the copy must precede the
  // release.
  std::string out(static_cast<const char*>(b.value), static_cast<size_t>(b.length));
  sec_release_acl(&b);
  return out;
}
