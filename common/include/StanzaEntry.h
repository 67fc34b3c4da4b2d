// One access entry of an ACL file stanza: a plain record owned by whoever
// fills it. Thread-safety: plain data.
#ifndef VESK_STANZAENTRY_H
#define VESK_STANZAENTRY_H

#include "ACLFile.h"

struct StanzaEntry {
  char HostName[129];  // identity; longer text is cut to 128 characters
  ACLFile::PermissionType PermType;
  ACLFile::PermissionLevel PermLevel;
  char Comment[513];  // comment; longer text is cut to 512 characters

  // Fills all four fields; a null hostName or comment gives "".
  void init(const char* hostName, ACLFile::PermissionType type, ACLFile::PermissionLevel level,
            const char* comment);
  // Prints "[name][type][level][comment]\n" to standard output (debugging).
  void dump() const;
};

#endif  // VESK_STANZAENTRY_H
