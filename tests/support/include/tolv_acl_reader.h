// Reads every ACL of a class from the local tolvd (class, resource initial,
// resource shared and each resource's own) in their text form.
#ifndef QV_TOLV_ACL_READER_H
#define QV_TOLV_ACL_READER_H

#include <string>
#include <vector>

struct AclView {
  std::string text;  // sec_acl_to_text of the data; "<none>" without data
  unsigned flags = 0;
};

struct ClassAcls {
  bool ok = false;
  AclView klass, initial, shared;
  std::vector<AclView> resources;  // in the order tolvd answers
};

ClassAcls readClassAcls(const char* className);

// ACL bytes of the entries in text form (aborts on a bad text).
std::string aclBytes(const std::string& text);

#endif
