// Text form of an ACL for the tolv command: bytes to lines and lines back to
// bytes. Thread-safety: no shared state.
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>

#include "acl_internal.h"

using qv_sec_acl::Acl;

namespace {

// Converts between ACL bytes and text with one entry per line: type, mechanism, identity and
// permissions. sec_acl_to_text decodes the bytes and formats each field; sec_acl_from_text splits
// lines, parses the fields and has store encode the result. typeText and permText are the
// counterparts of parseType and parsePerms, so a change to one side's notation needs the same
// change on the other.
std::string typeText(uint32_t type) {
  if (type == SEC_ACLE_TYPE_USER) return "user";
  if (type == SEC_ACLE_TYPE_HOST) return "host";
  return std::to_string(type);
}

// Gives letters only when they stand for exactly the bits of mask, otherwise the whole mask in
// hex. With r=1 and w=2, mask 3 gives "rw", while mask 9 gives "0x9" because no letter covers bit
// 8.
std::string permText(uint32_t mask, const lv_acl_permission_set_t* set) {
  if (mask == 0) return "-";
  std::string letters;
  uint32_t covered = 0;
  for (uint32_t i = 0; i < set->lv_perm_count; ++i) {
    // A letter is taken if it shares a bit with mask and none with the letters already taken. If
    // it also brings bits that mask lacks, covered differs from mask and the hex form is used.
    if ((mask & set->lv_perms[i].lv_perm_mask) != 0 && (covered & set->lv_perms[i].lv_perm_mask) == 0) {
      letters += set->lv_perms[i].lv_perm_char;
      covered |= set->lv_perms[i].lv_perm_mask;
    }
  }
  if (covered != mask) {
    char hex[16];
    snprintf(hex, sizeof hex, "0x%x", mask);
    return hex;
  }
  return letters;
}

// Decimal without sign or overflow: false for anything else.
bool parseU32(const std::string& s, int base, uint32_t* v) {
  // Ten characters is the width of 4294967295. Leading zeros count towards it.
  if (s.empty() || s.size() > 10) return false;
  uint64_t acc = 0;
  for (char c : s) {
    int d;
    if (c >= '0' && c <= '9')
      d = c - '0';
    else if (base == 16 && c >= 'a' && c <= 'f')
      d = c - 'a' + 10;
    else if (base == 16 && c >= 'A' && c <= 'F')
      d = c - 'A' + 10;
    else
      return false;
    acc = acc * static_cast<uint64_t>(base) + static_cast<uint64_t>(d);
    // Checked after each digit, so acc stays within 32 bits before the next multiplication and the
    // 64-bit sum cannot overflow. 4294967296 fails at its last digit.
    if (acc > UINT32_MAX) return false;
  }
  *v = static_cast<uint32_t>(acc);
  return true;
}

bool parseType(const std::string& s, uint32_t* type) {
  if (s == "user") return *type = SEC_ACLE_TYPE_USER, true;
  if (s == "host") return *type = SEC_ACLE_TYPE_HOST, true;
  return parseU32(s, 10, type);
}

bool parsePerms(const std::string& s, const lv_acl_permission_set_t* set, uint32_t* mask) {
  if (s == "-") return *mask = 0, true;
  // A bare "0x" is too short for this branch and is looked up as permission letters.
  if (s.size() > 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) {
    return parseU32(s.substr(2), 16, mask);
  }
  return sec_translate_perms(s.c_str(), set, mask) == SEC_S_OK;
}

bool validSet(const lv_acl_permission_set_t* set) {
  return set != nullptr && (set->lv_perm_count == 0 || set->lv_perms != nullptr);
}

}  // namespace

extern "C" int sec_acl_to_text(const void* data, uint32_t length, const lv_acl_permission_set_t* set,
                               char** text) {
  if (text == nullptr) return SEC_E_ARG;
  *text = nullptr;
  if (!validSet(set) || (length > 0 && data == nullptr)) return SEC_E_ARG;
  try {
    Acl acl;
    int rc = qv_sec_acl::decode(static_cast<const uint8_t*>(data), length, &acl);
    if (rc != SEC_S_OK) return rc;
    std::string out;
    for (const sec_acle& e : acl) {
      // Decoded names hold no blanks or control characters, so the tabs and the newline cannot be
      // confused with their content.
      out += typeText(e.type) + "\t" + e.mech + "\t" + e.identity + "\t" + permText(e.mask, set) + "\n";
    }
    *text = strdup(out.c_str());
  } catch (const std::bad_alloc&) {
    return SEC_E_NOMEM;
  }
  // strdup reports lack of memory by returning null, not by throwing. The caller frees the text
  // with free.
  return *text != nullptr ? SEC_S_OK : SEC_E_NOMEM;
}

// acl is overwritten without freeing what it held, and stays empty unless the whole text parses.
// Text with no entries still yields the 12-byte header of an empty ACL.
extern "C" int sec_acl_from_text(const char* text, const lv_acl_permission_set_t* set, sec_buffer_t acl) {
  if (acl == nullptr) return SEC_E_ARG;
  acl->length = 0;
  acl->value = nullptr;
  if (text == nullptr || !validSet(set)) return SEC_E_ARG;
  try {
    Acl entries;
    qv_sec_acl::SeenEntries seen;
    const char* p = text;
    while (*p != '\0') {
      const char* end = strchr(p, '\n');
      std::string line(p, end != nullptr ? static_cast<size_t>(end - p) : strlen(p));
      // Advanced before the line is examined, so the continue for blank and comment lines cannot
      // loop forever. A last line without a newline stops at the terminator.
      p = end != nullptr ? end + 1 : p + line.size();
      if (!line.empty() && line.back() == '\r') line.pop_back();
      std::vector<std::string> fields;
      size_t i = 0;
      while (i < line.size()) {
        while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
        size_t start = i;
        while (i < line.size() && line[i] != ' ' && line[i] != '\t') ++i;
        if (i > start) fields.push_back(line.substr(start, i - start));
      }
      // Only a first field starting with '#' makes a comment; a '#' later in the line is ordinary
      // text.
      if (fields.empty() || fields[0][0] == '#') continue;
      if (fields.size() != 4) return SEC_E_ACLDATA;  // type, mechanism, identity, permissions
      sec_acle e;
      if (!parseType(fields[0], &e.type)) return SEC_E_ACLDATA;
      e.mech = fields[1];
      e.identity = fields[2];
      if (!qv_sec_acl::validName(e.mech) || !qv_sec_acl::validName(e.identity)) {
        return SEC_E_ACLDATA;
      }
      if (!parsePerms(fields[3], set, &e.mask)) return SEC_E_ACLDATA;
      if (!seen.add(e)) return SEC_E_ACLDATA;  // repeated entry
      // Checked before the push, so exactly SEC_ACL_MAX_ENTRIES entries are accepted.
      if (entries.size() >= SEC_ACL_MAX_ENTRIES) return SEC_E_ACLDATA;
      entries.push_back(std::move(e));
    }
    return qv_sec_acl::store(entries, acl);
  } catch (const std::bad_alloc&) {
    return SEC_E_NOMEM;
  }
}
