// ACL library calls: permission letters, entries, and adding to and removing
// from an ACL buffer. Thread-safety: no shared state.
#include <strings.h>

#include <cstdlib>
#include <cstring>
#include <new>

#include "acl_internal.h"

using qv_sec_acl::Acl;

namespace {

// Decodes the ACL held in buf (an empty buffer is an empty ACL).
int load(sec_buffer_t buf, Acl* acl) {
  // A negative length must be refused before the cast to size_t, which would turn it into a huge
  // one.
  if (buf->length < 0 || (buf->length > 0 && buf->value == nullptr)) return SEC_E_ARG;
  return qv_sec_acl::decode(static_cast<const uint8_t*>(buf->value), static_cast<size_t>(buf->length), acl);
}

}  // namespace

// Looks up each letter in set and ORs the masks: with r=1 and w=2, "rw" gives 3, and so does
// "rww". Empty text gives 0. If set lists a letter twice, the first one counts.
extern "C" int sec_translate_perms(const char* perms, const lv_acl_permission_set_t* set, uint32_t* mask) {
  if (mask == nullptr) return SEC_E_ARG;
  *mask = 0;
  if (perms == nullptr || set == nullptr || (set->lv_perm_count > 0 && set->lv_perms == nullptr)) {
    return SEC_E_ARG;
  }
  // Collected in a local so that an unknown letter leaves *mask at 0, not at a partial value.
  uint32_t m = 0;
  for (const char* p = perms; *p != '\0'; ++p) {
    bool known = false;
    for (uint32_t i = 0; i < set->lv_perm_count; ++i) {
      if (set->lv_perms[i].lv_perm_char == *p) {
        m |= set->lv_perms[i].lv_perm_mask;
        known = true;
        break;
      }
    }
    if (!known) return SEC_E_ARG;
  }
  *mask = m;
  return SEC_S_OK;
}

extern "C" int sec_create_acle(uint32_t type, uint32_t mask, const char* mech, const char* identity,
                               sec_acle_t* acle) {
  if (acle == nullptr) return SEC_E_ARG;
  *acle = nullptr;
  if (mech == nullptr || identity == nullptr) return SEC_E_ARG;
  // nothrow covers only the allocation of the struct. Copying the names can still throw, so the
  // catch below has to delete e.
  sec_acle* e = new (std::nothrow) sec_acle;
  if (e == nullptr) return SEC_E_NOMEM;
  try {
    e->type = type;
    e->mask = mask;
    e->mech = mech;
    e->identity = identity;
  } catch (const std::bad_alloc&) {
    delete e;
    return SEC_E_NOMEM;
  }
  // Checked here so that an entry made by this call can be encoded and then accepted by decode.
  if (!qv_sec_acl::validName(e->mech) || !qv_sec_acl::validName(e->identity)) {
    delete e;
    return SEC_E_ARG;
  }
  *acle = e;
  return SEC_S_OK;
}

// acl is output only: what it held before is overwritten, not freed. The bytes are decoded just to
// check them, then copied unchanged.
extern "C" int sec_read_acl_from_data(uint32_t length, const void* data, sec_buffer_t acl) {
  if (acl == nullptr) return SEC_E_ARG;
  acl->length = 0;
  acl->value = nullptr;
  if (length > 0 && data == nullptr) return SEC_E_ARG;
  // The buffer's length field is a signed 32-bit number.
  if (length > INT32_MAX) return SEC_E_ACLDATA;
  Acl parsed;
  int rc = qv_sec_acl::decode(static_cast<const uint8_t*>(data), length, &parsed);
  if (rc != SEC_S_OK) return rc;
  if (length == 0) return SEC_S_OK;
  void* copy = malloc(length);
  if (copy == nullptr) return SEC_E_NOMEM;
  memcpy(copy, data, length);
  acl->value = copy;
  acl->length = static_cast<int32_t>(length);
  return SEC_S_OK;
}

// Decodes the whole buffer, changes the list and encodes it again. An entry with the same type,
// mechanism and identity gets the new mask in place of the old one; the masks are not merged.
extern "C" int sec_add_acle_to_acl(sec_acle_t acle, sec_buffer_t acl) {
  if (acle == nullptr || acl == nullptr) return SEC_E_ARG;
  Acl entries;
  int rc = load(acl, &entries);
  if (rc != SEC_S_OK) return rc;
  try {
    bool replaced = false;
    for (sec_acle& e : entries) {
      if (qv_sec_acl::sameEntry(e, *acle)) {
        e.mask = acle->mask;
        replaced = true;
        break;
      }
    }
    if (!replaced) {
      // Tested only for a new entry, so a mask can still be replaced in a full ACL.
      if (entries.size() >= SEC_ACL_MAX_ENTRIES) return SEC_E_NOMEM;
      entries.push_back(*acle);
    }
  } catch (const std::bad_alloc&) {
    return SEC_E_NOMEM;
  }
  return qv_sec_acl::store(entries, acl);
}

// The mask of acle plays no part in the match. Removing the last entry leaves a 12-byte header
// with count 0, not an empty buffer.
extern "C" int sec_del_acle_from_acl(sec_acle_t acle, sec_buffer_t acl) {
  if (acle == nullptr || acl == nullptr) return SEC_E_ARG;
  Acl entries;
  int rc = load(acl, &entries);
  if (rc != SEC_S_OK) return rc;
  for (auto it = entries.begin(); it != entries.end(); ++it) {
    if (qv_sec_acl::sameEntry(*it, *acle)) {
      // erase invalidates the iterator, so the loop must end here. One removal is enough because
      // decode refuses duplicates.
      entries.erase(it);
      return qv_sec_acl::store(entries, acl);
    }
  }
  return SEC_E_NOTFOUND;
}

extern "C" void sec_release_acl(sec_buffer_t acl) {
  if (acl == nullptr) return;
  free(acl->value);
  acl->value = nullptr;
  acl->length = 0;
}

extern "C" void sec_release_acle(sec_acle_t acle) { delete acle; }

// ORs the masks of the entries whose identity equals one of names, ignoring case. Identities
// differing only in case are separate entries, so "alice" with mask 1 and "ALICE" with mask 2 give
// 3 for the name "alice". An ACL that does not decode leaves *mask at 0.
extern "C" int sec_acl_mask_for(const void* data, uint32_t length, const char* const* names, uint32_t count,
                                uint32_t* mask) {
  if (mask == nullptr) return SEC_E_ARG;
  *mask = 0;
  if ((length > 0 && data == nullptr) || (count > 0 && names == nullptr)) return SEC_E_ARG;
  Acl entries;
  int rc = qv_sec_acl::decode(static_cast<const uint8_t*>(data), length, &entries);
  if (rc != SEC_S_OK) return rc;
  uint32_t m = 0;
  for (const sec_acle& e : entries) {
    for (uint32_t i = 0; i < count; ++i) {
      // Null names are skipped, not refused.
      if (names[i] != nullptr && strcasecmp(e.identity.c_str(), names[i]) == 0) {
        m |= e.mask;
        break;
      }
    }
  }
  *mask = m;
  return SEC_S_OK;
}
