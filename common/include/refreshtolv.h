// Refresh of the local Tolv daemon through the system resource controller:
// the daemon re-reads its ACL file, so that ACL file edits take effect.
// Thread-safety: may be called from any thread.
#ifndef VESK_REFRESHTOLV_H
#define VESK_REFRESHTOLV_H

// Sends the refresh request to the subsystem "qvtolv" on the local host and
// waits for it (bounded by the Tolv client's deadline). Answers 0 when the
// request was carried out, -1 otherwise. Callers link qv_src.
int refreshtolv();

#endif  // VESK_REFRESHTOLV_H
