// Tolv ACL update: adds a management server's entries to, or removes them
// from, the class ACL, the resource initial ACL, the resource shared ACL and
// every resource ACL of "ZARN.LPCommands" on the local Tolv daemon, over one
// local session: one command group reads every ACL, one batch write
// (lv_set_acls_ac) stores all that changed, so the daemon saves them once.
// Thread-safety: each call uses its own session and description; all
// callbacks run on the calling thread inside lv_dispatch. Two calls at once
// may overwrite each other's change (read, change, write back): callers
// serialise them.
#ifndef VESK_UPDATELOCALTOLVACLS_H
#define VESK_UPDATELOCALTOLVACLS_H

#include <string>
#include <vector>

#include "lv.h"
#include "qv_types.h"
#include "sec_acl.h"

// One ACL the update changed, kept until every ACL was read.
struct acl_update_write {
  lv_acl_type_t type = 0;         // class-level type, or LV_ACL_TYPE_RESOURCE
  qv_resource_handle_t handle{};  // the resource, for a resource ACL
  uint32_t flags = 0;             // the ACL's flags as read
  std::string bytes;              // the changed ACL
};

// The description of one update, on the caller's stack, passed as the
// callback argument of every request of the update.
struct acl_update_desc {
  const char* class_name = nullptr;        // always "ZARN.LPCommands"
  sec_acle_t* sec_acle_p_array = nullptr;  // entries made by sec_create_acle, owned here
  unsigned sec_acle_p_cnt = 0;             // number of entries in the array
  bool remove_entries = false;             // true: remove the entries; false: add them
  unsigned active_cmdgrp_cnt = 0;          // command groups sent and not yet completed
  bool error_occurred = false;             // set by any failing step; fails the update
  std::vector<acl_update_write> writes;    // changed ACLs not yet sent
};

// Adds (remove false) or removes (remove true) for each host name h of hosts,
// in order, the entries "root@h" (type 4, "rwxa", or "rx" on a console host)
// and h (type 8, "r"), and with a node ID (val_uint64) the same two for its
// text "0x" + 16 lower-case hex digits, mechanism "unix". A resource initial
// ACL or resource ACL that directs the use of the shared ACL is left alone.
// hosts may be null (no hosts); nodeID may be null.
// Answers 0 on success or when there is nothing to do (no hosts, no node
// ID), 1 on any failure (already traced); ACLs already written stay written.
int updateLocalTOLVACLs(const qv_array_t* hosts, bool remove, const qv_value_t* nodeID);

// Fills desc with the class name, the flag and the entries. Answers 0, or 1
// (traced) when a host name is null or empty, there are no entries, or an
// entry cannot be made; desc then owns nothing. On 0 release with
// free_acl_update_desc.
int build_acl_update_desc(const qv_array_t* hosts, bool remove, const qv_value_t* nodeID,
                          acl_update_desc* desc);
// Releases the entries (sec_release_acle on each) and the array.
void free_acl_update_desc(acl_update_desc* desc);

// Adds each entry of desc to the ACL in acl, or removes it (an absent entry
// is fine). Any other failure sets desc->error_occurred and is traced; the
// other entries are still processed.
void update_sec_acl(sec_buffer_t acl, acl_update_desc* desc);

// Callbacks of the update's command groups; arg is the acl_update_desc.
// Each response callback frees its response. The read callbacks keep a
// changed ACL in desc->writes; set_acls_cb takes one answer of the batch
// write (a class-level or a resource ACL, by its type).
void class_get_acl_cb(lv_sess_hndl_t s, lv_acl_rsp_t* rsp, void* arg);
void get_acl_cb(lv_sess_hndl_t s, lv_acl_rsp_t* rsp, void* arg);
void set_acls_cb(lv_sess_hndl_t s, lv_acl_rsp_t* rsp, void* arg);
// Counts a group as completed. When the last one completes with changed
// ACLs kept, their batch write is sent (desc->writes emptied); otherwise
// the session ends.
void cmdgrp_complete_cb(lv_sess_hndl_t s, int code, void* arg);

#endif  // VESK_UPDATELOCALTOLVACLS_H
