// What the daemon makes ready on disk at its start, before any request runs.
// Thread-safety: called once, from the process entry, before other threads.
#ifndef VESK_DAEMON_START_FOLDERS_H
#define VESK_DAEMON_START_FOLDERS_H

namespace ms_daemon {

// Makes each folder the daemon's files go into when it is missing (under
// QV_ROOT): the ACL file's and its lock's ("/var/qv/cfg", "/var/qv/lck",
// 0755), the table's ("/var/qv/IW", 0755), the grant journal's
// ("/var/qv/ZARN.VESKAgentRM", 0700) and the keytab log's
// ("/var/log/vesk", 0755), with exactly those modes whatever the file
// mask; folders that exist keep their modes. Then removes the plaintext
// keytab work file a killed merge left. Each failure is traced; the start
// goes on (the step that needs the folder reports its own failure).
// Answers the number of folders that could not be made.
int prepareFolders();

}  // namespace ms_daemon

#endif  // VESK_DAEMON_START_FOLDERS_H
