// StanzaEntry: filling and printing one access entry. Thread-safety: plain data.
#include "StanzaEntry.h"

#include <stdio.h>
#include <string.h>

namespace {
// Copies at most size-1 characters of src (null = "") and terminates.
void copyCut(char* dst, size_t size, const char* src) {
  if (src == nullptr) src = "";
  size_t n = strnlen(src, size - 1);
  memcpy(dst, src, n);
  dst[n] = '\0';
}
}  // namespace

void StanzaEntry::init(const char* hostName, ACLFile::PermissionType type, ACLFile::PermissionLevel level,
                       const char* comment) {
  copyCut(HostName, sizeof HostName, hostName);
  PermType = type;
  PermLevel = level;
  copyCut(Comment, sizeof Comment, comment);
}

void StanzaEntry::dump() const {
  printf("[%s][%d][%d][%s]\n", HostName, static_cast<int>(PermType), static_cast<int>(PermLevel), Comment);
}
