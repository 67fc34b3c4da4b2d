// The bodies of the class actions that invokeClassAction routes, and what
// they read from their environment, for the actions and their tests.
// Thread-safety: the action bodies run on request threads; the rest are
// pure functions.
#ifndef VESK_MS_ACTIONS_H
#define VESK_MS_ACTIONS_H

#include <cstdint>

#include "ManagementServer.h"

namespace ms_actions {

// Action 0 "RefreshNodeInfo" (input: the host name, or "*" for every cluster
// server, and the operation): registers the node again with each selected
// server and stores what it answers; adds its results or errors to
// response, does not complete it.
void refreshNodeInfo(ManagementServerRccp& rccp, tessel_rmf2v::RMActionResponse* response,
                     qv_structured_data* input);

// The seconds "DoPrepdomnode" lets its command run, from the text of
// QV_PREPDOMNODE_TIMEOUT (null when unset): a whole number from 1 to 3600,
// else the default of 90 s. The default lies inside the 100 s tolvd waits
// for the action's answer by default, so that the client hears why the
// action failed; 0 is never taken, since it would mean no deadline.
int prepdomnodeSeconds(const char* text);

// How long, in milliseconds, "DoPrepdomnode" lets its command run: limitS
// seconds, or less when its requester stops waiting sooner (at
// requestDeadlineUs, 0 when it did not say, on the clock nowUs is read
// from), since an answer after that finds nobody and the command's effect
// would come after its requester was told it failed. At least 1.
int64_t prepdomnodeRunMillis(int limitS, int64_t requestDeadlineUs, int64_t nowUs);

}  // namespace ms_actions

#endif  // VESK_MS_ACTIONS_H
