// Private to the Tolv ACL update. Thread-safety: none needed (one thread).
#ifndef VESK_TOLVACL_INTERNAL_H
#define VESK_TOLVACL_INTERNAL_H

#include "SystemInfo.h"  // runningOnAnPELK: the node is itself a hardware console
#include "VkdTrace.h"

#endif
