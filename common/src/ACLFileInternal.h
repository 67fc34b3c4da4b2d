// Private to ACLFile: the pieces the streaming edit and the batch edit
// share, so that both write and match lines the same way.
// Thread-safety: pure functions over their arguments.
#ifndef VESK_ACLFILE_INTERNAL_H
#define VESK_ACLFILE_INTERNAL_H

#include <stddef.h>

#include <string>

#include "ACLFile.h"
#include "StanzaEntry.h"

namespace aclfile_internal {

constexpr size_t kPrintBuffer = 2049;  // longest text one write may carry, plus the terminator
constexpr size_t kIdentityCompare = 128;

// The two entries appended to a stanza that an add creates.
const StanzaEntry* localDefaults();

// The entry line "\t%30s\t%s %-2s # %s\n": 0, 1 formatting error, 2 longer
// than kPrintBuffer - 1 characters (nothing in *out).
int formatEntry(const StanzaEntry& e, std::string* out);

// First blank-delimited token among the first n bytes of a line (it ends
// at a NUL byte); false when there is none.
bool firstToken(const char* text, size_t n, std::string* token);

}  // namespace aclfile_internal

#endif
