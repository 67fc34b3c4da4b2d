// The entries of a Tolv ACL update and their application to one ACL.
// Thread-safety: a description belongs to one update on one thread.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "TolvACLInternal.h"
#include "UpdateLocalTOLVACLs.h"

namespace {
constexpr size_t kNodeIdTextLen = 18;  // "0x" and 16 hex digits
constexpr const char* kMech = "unix";
}  // namespace

int build_acl_update_desc(const qv_array_t* hosts, bool remove, const qv_value_t* nodeID,
                          acl_update_desc* desc) {
  const char* rootPerms = runningOnAnPELK() ? "rx" : "rwxa";
  desc->class_name = "ZARN.LPCommands";
  desc->remove_entries = remove;
  desc->active_cmdgrp_cnt = 0;
  desc->error_occurred = false;
  desc->sec_acle_p_array = nullptr;
  desc->sec_acle_p_cnt = 0;
  desc->writes.clear();

  uint32_t rootMask = 0, otherMask = 0;
  int rc = sec_translate_perms(rootPerms, &lv_acl_permission_set, &rootMask);
  if (rc != 0) {
    VKD_TRACE(vesk_tolvacl::kErrors,
              "updateLocalTOLVACLs:build_acl_update_desc sec_translate_perms returned %d while "
              "setting up for root\n",
              rc);
    return 1;
  }
  rc = sec_translate_perms("r", &lv_acl_permission_set, &otherMask);
  if (rc != 0) {
    VKD_TRACE(vesk_tolvacl::kErrors,
              "updateLocalTOLVACLs:build_acl_update_desc sec_translate_perms returned %d while "
              "setting up for other\n",
              rc);
    return 1;
  }

  uint32_t hostCount = hosts != nullptr ? hosts->element_count : 0;
  size_t count = 2 * static_cast<size_t>(hostCount) + (nodeID != nullptr ? 2 : 0);
  if (count == 0) {
    VKD_TRACE(vesk_tolvacl::kErrors,
              "updateLocalTOLVACLs:build_acl_update_desc number of ACL entry pointers is 0\n");
    return 1;
  }
  sec_acle_t* entries = static_cast<sec_acle_t*>(calloc(count, sizeof(sec_acle_t)));
  if (entries == nullptr) {
    VKD_TRACE(vesk_tolvacl::kErrors,
              "updateLocalTOLVACLs:build_acl_update_desc Memory alloc for ACL entries failed\n");
    return 1;
  }
  size_t longest = kNodeIdTextLen;
  for (uint32_t i = 0; i < hostCount; ++i) {
    const char* h = hosts->elements[i].ptr_char;
    if (h == nullptr || h[0] == '\0') {
      free(entries);
      VKD_TRACE(vesk_tolvacl::kErrors, "updateLocalTOLVACLs:build_acl_update_desc Hostname NULL or empty\n");
      return 1;
    }
    size_t n = strlen(h);
    if (n > longest) longest = n;
  }
  size_t idSize = longest + 6;  // "root@", the name, the terminator
  char* identity = static_cast<char*>(malloc(idSize));
  if (identity == nullptr) {
    free(entries);
    VKD_TRACE(vesk_tolvacl::kErrors,
              "updateLocalTOLVACLs:build_acl_update_desc Memory alloc foridentities failed\n");
    return 1;
  }

  size_t made = 0;
  auto add = [&](uint32_t type, uint32_t mask, const char* id) {
    int r = sec_create_acle(type, mask, kMech, id, &entries[made]);
    if (r != 0) {
      VKD_TRACE(vesk_tolvacl::kErrors, "updateLocalTOLVACLs:build_acl_update_desc sec_create_acle rc is %d\n",
                r);
      return false;
    }
    ++made;
    return true;
  };
  bool ok = true;
  for (uint32_t i = 0; ok && i < hostCount; ++i) {
    const char* h = hosts->elements[i].ptr_char;
    snprintf(identity, idSize, "root@%s", h);
    ok = add(SEC_ACLE_TYPE_USER, rootMask, identity) && add(SEC_ACLE_TYPE_HOST, otherMask, h);
  }
  if (ok && nodeID != nullptr) {
    char nid[32];
    int n =
        snprintf(nid, sizeof nid, "0x%*.*llx", 16, 16, static_cast<unsigned long long>(nodeID->val_uint64));
    if (n != static_cast<int>(kNodeIdTextLen)) {
      VKD_TRACE(vesk_tolvacl::kErrors,
                "updateLocalTOLVACLs:build_acl_update_desc rc not equals Node ID length\n");
      ok = false;
    } else {
      snprintf(identity, idSize, "root@%s", nid);
      ok = add(SEC_ACLE_TYPE_USER, rootMask, identity) && add(SEC_ACLE_TYPE_HOST, otherMask, nid);
    }
  }
  free(identity);
  if (!ok) {
    for (size_t i = 0; i < made; ++i) sec_release_acle(entries[i]);
    free(entries);
    return 1;
  }
  desc->sec_acle_p_array = entries;
  desc->sec_acle_p_cnt = static_cast<unsigned>(count);
  return 0;
}

void free_acl_update_desc(acl_update_desc* desc) {
  for (unsigned i = 0; i < desc->sec_acle_p_cnt; ++i) sec_release_acle(desc->sec_acle_p_array[i]);
  free(desc->sec_acle_p_array);
  desc->sec_acle_p_array = nullptr;
  desc->sec_acle_p_cnt = 0;
}

void update_sec_acl(sec_buffer_t acl, acl_update_desc* desc) {
  for (unsigned i = 0; i < desc->sec_acle_p_cnt; ++i) {
    if (desc->remove_entries) {
      int rc = sec_del_acle_from_acl(desc->sec_acle_p_array[i], acl);
      if (rc != 0 && rc != SEC_E_NOTFOUND) {
        desc->error_occurred = true;
        VKD_TRACE(vesk_tolvacl::kErrors,
                  "updateLocalTOLVACLs:update_sec_acl  sec_del_acle_from_acl rc = %d\n", rc);
      }
    } else {
      int rc = sec_add_acle_to_acl(desc->sec_acle_p_array[i], acl);
      if (rc != 0) {
        desc->error_occurred = true;
        VKD_TRACE(vesk_tolvacl::kErrors, "updateLocalTOLVACLs:update_sec_acl  sec_add_acle_to_acl rc = %d\n",
                  rc);
      }
    }
  }
}
