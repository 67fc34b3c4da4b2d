// Keeps the ACLs clients write across restarts of tolvd: every write
// appends the whole set as one checksummed frame to
// $QV_ROOT/var/qv/cfg/tolvd-acls.json and syncs the file (qv_frames.h: the
// last whole frame is the store; the file is rewritten atomically as one
// frame when long or not as this process left it), and start-up applies it
// over the profile.
// Thread-safety: callers hold State::mutex (exclusively to save).
#ifndef QV_TOLVD_ACL_STORE_H
#define QV_TOLVD_ACL_STORE_H

#include <string>

#include "state.h"

namespace tolvd {

// Path of the store.
std::string aclStorePath();

// Writes every class-level ACL and resource ACL of st, durably. Returns
// false with *why (the store then reads as before).
bool saveAcls(const State& st, std::string* why) REQUIRES_SHARED(st.mutex);

// Applies the store, if there is one, to the classes of st (a class or
// resource not known any more is skipped). Returns false with *why for a
// file that cannot be read as a store; st is then unchanged.
bool loadAcls(State* st, std::string* why) REQUIRES(st->mutex);
// The same from the store's text.
bool loadAclsText(const std::string& text, State* st, std::string* why) REQUIRES(st->mutex);

}  // namespace tolvd

#endif  // QV_TOLVD_ACL_STORE_H
