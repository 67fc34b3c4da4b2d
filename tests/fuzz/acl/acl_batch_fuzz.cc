// Fuzz target: for any ACL file text, the batch edit and the same single
// edits one after the other leave the same file (or fail alike).
#include <stdlib.h>

#include <cstdint>
#include <string>
#include <vector>

#include "ACLFile.h"
#include "StanzaEntry.h"
#include "fuzz_acl_root.h"

namespace {

StanzaEntry entry(const char* id) {
  StanzaEntry e;
  e.init(id, ACLFile::BOTH, ACLFile::READ, "c");
  return e;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const std::string path = fuzzAclRoot();
  if (size == 0) return 0;  // an empty file is replaced by the (absent) default copy
  const std::vector<ACLFile::Edit> edits = {{1, "DEFAULT", {entry("root@h"), entry("h")}},
                                            {1, "ZARN.ManagementServer", {entry("h"), entry("H")}},
                                            {0, "OTHER", {entry("root@h")}},
                                            {0, "DEFAULT", {entry("x"), entry("H")}},
                                            {1, "DEFAULT", {entry("y")}}};
  fuzzAclPut(path, data, size);
  int one = 0;
  {
    ACLFile f(path.c_str());
    for (const ACLFile::Edit& e : edits) {
      if (e.operation == 1) {
        one |= f.AddOrUpdateEntries(e.stanza.c_str(), e.entries.data(), (int)e.entries.size());
      } else {
        std::vector<const char*> names;
        for (const StanzaEntry& s : e.entries) names.push_back(s.HostName);
        one |= f.DeleteEntries(e.stanza.c_str(), names.data(), (int)names.size());
      }
    }
  }
  std::string sequential = fuzzAclGet(path);
  fuzzAclPut(path, data, size);
  ACLFile g(path.c_str());
  int batch = g.ApplyEdits(edits);
  if ((one == 0) != (batch == 0)) abort();
  if (batch == 0 && fuzzAclGet(path) != sequential) abort();
  return 0;
}
