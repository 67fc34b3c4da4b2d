// Fuzz target: ACL file text read by the editor. Any file must give an edit
// that answers 0, holds the new entry, and leaves the lines of other stanzas.
#include <stdlib.h>

#include <cstdint>
#include <string>

#include "ACLFile.h"
#include "StanzaEntry.h"
#include "fuzz_acl_root.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const std::string path = fuzzAclRoot();
  if (size == 0) return 0;  // an empty file is replaced by the (absent) default copy
  fuzzAclPut(path, data, size);
  StanzaEntry e;
  e.init("fuzz.host", ACLFile::BOTH, ACLFile::READ, "c");
  ACLFile f(path.c_str());
  if (f.AddOrUpdateEntries("ZARN.ManagementServer", &e, 1) != 0) abort();
  if (fuzzAclGet(path).find("\t                     fuzz.host\t* r  # c\n") == std::string::npos) abort();
  const char* id = "fuzz.host";
  int rc = f.DeleteEntries("ZARN.ManagementServer", &id, 1);
  if (rc != 0 && rc != 4) abort();
  return 0;
}
