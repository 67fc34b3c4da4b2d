// What the class actions read from their environment, for the actions and
// their tests.
// Thread-safety: pure functions.
#ifndef VESK_MS_ACTIONS_H
#define VESK_MS_ACTIONS_H

namespace ms_actions {

// The seconds "DoPrepdomnode" lets its command run, from the text of
// QV_PREPDOMNODE_TIMEOUT (null when unset): a whole number from 1 to 3600,
// else the default of 90 s. The default lies inside the 100 s tolvd waits
// for the action's answer by default, so that the client hears why the
// action failed; 0 is never taken, since it would mean no deadline.
int prepdomnodeSeconds(const char* text);

}  // namespace ms_actions

#endif  // VESK_MS_ACTIONS_H
