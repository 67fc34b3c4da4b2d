// updateLocalTOLVACLs: one local session, one group that reads the four
// kinds of ACL of "ZARN.LPCommands", and the dispatch loop in which the
// callbacks write the changed ACLs back. Thread-safety: see the header.
#include "UpdateLocalTOLVACLs.h"

#include "TolvACLInternal.h"

using vesk_tolvacl::kErrors;

int updateLocalTOLVACLs(const qv_array_t* hosts, bool remove, const qv_value_t* nodeID) {
  if ((hosts == nullptr || hosts->element_count == 0) && nodeID == nullptr) return 0;

  acl_update_desc desc;
  if (build_acl_update_desc(hosts, remove, nodeID, &desc) != 0) {
    VKD_TRACE(kErrors, "updateLocalTOLVACLs: build_acl_update_desc returned error\n");
    return 1;
  }

  lv_sess_hndl_t session = nullptr;
  // As root on the node's own daemon, never unauthenticated: another
  // thread's unauthenticated start to a server sets QV_SEC_MECH for the
  // whole process, and an update refused as "OTHER" would be lost.
  int rc = lv_start_session_mech(nullptr, 0, LV_SESSION_OPTS_LOCAL_SCOPE, "", &session);
  if (rc != 0) {
    free_acl_update_desc(&desc);
    VKD_TRACE(kErrors, "updateLocalTOLVACLs: lv_start_session returned error. rc is %d\n", rc);
    return 1;
  }

  lv_cmdgrp_hndl_t grp = nullptr;
  rc = lv_start_cmd_grp(session, 0, &grp);
  if (rc != 0) {
    lv_end_session(session);
    free_acl_update_desc(&desc);
    VKD_TRACE(kErrors, "updateLocalTOLVACLs: lv_start_cmd_grp returned error.rc is %d\n", rc);
    return 1;
  }

  struct Read {
    lv_acl_type_t type;
    const char* failure;
  };
  const Read reads[] = {
      {LV_ACL_TYPE_CLASS,
       "updateLocalTOLVACLs: lv_class_get_acl_ac returned error while getting Class ACL with rc "
       "= %d\n"},
      {LV_ACL_TYPE_RESOURCE_INITIAL,
       "updateLocalTOLVACLs: lv_class_get_acl_ac returned error while getting Resource Initial "
       "ACL. rc is %d\n"},
      {LV_ACL_TYPE_RESOURCE_SHARED,
       "updateLocalTOLVACLs: lv_class_get_acl_ac returned error while getting Resource Shared "
       "ACL. rc is %d\n"},
  };
  const char* failure = nullptr;
  for (const Read& r : reads) {
    rc = lv_class_get_acl_ac(grp, class_get_acl_cb, &desc, desc.class_name, 0, 0, 0, r.type);
    if (rc != 0) {
      failure = r.failure;
      break;
    }
  }
  if (failure == nullptr) {
    rc = lv_get_acl_select_ac(grp, get_acl_cb, &desc, desc.class_name, nullptr);
    if (rc != 0) {
      failure =
          "updateLocalTOLVACLs: lv_get_acl_select_ac returned error while getting Resource ACL. "
          "rc is %d\n";
    }
  }
  if (failure != nullptr) {
    lv_cancel_cmd_grp(grp);
    lv_end_session(session);
    free_acl_update_desc(&desc);
    VKD_TRACE(kErrors, failure, rc);
    return 1;
  }

  rc = lv_send_cmd_grp(grp, cmdgrp_complete_cb, &desc);
  if (rc != 0) {
    lv_end_session(session);
    free_acl_update_desc(&desc);
    VKD_TRACE(kErrors,
              "updateLocalTOLVACLs: lv_send_cmd_grp returned error while trying to get ACLs.rc "
              "is %d\n",
              rc);
    return 1;
  }
  desc.active_cmdgrp_cnt = 1;

  rc = lv_dispatch(session, 1);
  if (rc != LV_ESESSEND) {
    lv_end_session(session);
    free_acl_update_desc(&desc);
    VKD_TRACE(kErrors, "updateLocalTOLVACLs: lv_dispatch returned error.rc is %d\n", rc);
    return 1;
  }
  if (desc.active_cmdgrp_cnt != 0) {
    // The session ended before every group completed (it broke): it is
    // ended on our side too, and the update did not finish.
    lv_end_session(session);
    desc.error_occurred = true;
  }
  free_acl_update_desc(&desc);
  if (desc.error_occurred) {
    VKD_TRACE(kErrors, "updateLocalTOLVACLs: the processing in the callback routines detected an error\n");
    return 1;
  }
  return 0;
}
