// Private to the Tolv ACL update. Thread-safety: none needed (one thread).
#ifndef VESK_TOLVACL_INTERNAL_H
#define VESK_TOLVACL_INTERNAL_H

#include "VkdTrace.h"

// The console test of the system-information code: true when the node is
// itself a hardware management console.
bool runningOnAnPELK();

#endif
