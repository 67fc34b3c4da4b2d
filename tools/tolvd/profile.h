// Loading of tolvd's JSON profile (node ID, cluster name, classes served by
// tolvd itself, classes expected from resource managers, ACLs).
// Thread-safety: called once at start-up, before any connection is served,
// with State::mutex held exclusively.
#ifndef QV_TOLVD_PROFILE_H
#define QV_TOLVD_PROFILE_H

#include <string>

#include "state.h"

namespace tolvd {

// Fills st from the profile text at path (empty path: defaults only). The
// node ID defaults to one derived from the host name, the cluster to "IW".
// Returns false with *why naming the first fault.
bool loadProfile(const std::string& path, State* st, std::string* why) REQUIRES(st->mutex);
// The same from the profile's text.
bool loadProfileText(const std::string& text, State* st, std::string* why) REQUIRES(st->mutex);

// Node ID derived from the host name (FNV-1a 64, top bit set so it is never
// 0 and never a small number).
uint64_t defaultNodeId();

}  // namespace tolvd

#endif  // QV_TOLVD_PROFILE_H
