// Loading of the node's Kerberos 5 libraries at run time (dlopen/dlsym)
// from the configuration "/etc/opt/vesk/veskkrb5.conf" (or its ".default"),
// the transfer log with its rotation and line prefix, and the creation of a
// keytab path's folders. Paths of the system are resolved under QV_ROOT; the
// library paths named in the configuration are used as they are written.
// Thread-safety: the state below is process-wide and belongs to one keytab
// action at a time (the caller serialises).
#ifndef VESK_KRB5_KRB5LIB_H
#define VESK_KRB5_KRB5LIB_H

#include <stdio.h>

// Full paths of the Kerberos 5 and administration client libraries found in
// the configuration (empty when none).
extern char krb5libname[512];
extern char krb5admlibname[512];
// 0 no writable keytab operations, 1 MIT's writable file keytab operations,
// 2 Heimdal detected.
extern int writableops;
// 1 when the administration library offers both policy functions.
extern int policy;

// Message of the catalogue "veskKRB5.cat" set 1: its text, or defaultText
// when the catalogue lacks it. The catalogue is opened on first use.
const char* krb5_msg(int number, const char* defaultText);

// Writes the line prefix: the local date and time in "%c" form and a blank
// (left out when the time cannot be formatted), then the process id and a
// blank. REQUIRES: log not null.
void LogDateTime(FILE* log);
// Prefix, then a catalogue message with its inserts.
void LogMsg(FILE* log, int number, const char* defaultText, ...);
// Prefix, then "2657-007 Call to <function> had error return: <code>."
void LogErrorMsg(FILE* log, int code, const char* function);
// Prefix, then "2657-026 Call to <function> returned: <code>."
void LogInfoMsg(FILE* log, int code, const char* function);

// Opens "/var/log/vesk/<name>.log" for appending (mode 0644), first moving a
// log of 300000 bytes or more to "<name>.bak". *log receives the stream.
// Answers 0; 1 when the rotation failed (the log is open and says so); 2
// when the log cannot be opened (*log null). REQUIRES: log, name not null.
int SetupLog(FILE** log, const char* name);

// Fills krb5libname and krb5admlibname from the configuration; 0 when both
// were found, else 1 (logged).
int find_linux_libkrb5(FILE* log);
// Opens the Kerberos 5 library and looks up its functions; 0 or 1 (logged).
// writableops becomes 1 when it has MIT's writable file keytab operations.
int secLoadKRB5Lib(FILE* log);
// Opens the administration client library and looks up its functions; 0 or
// 1 (logged). writableops becomes 2 when either library is Heimdal's.
int secLoadKRB5AdminLib(FILE* log);

// Creates the missing folders (mode 0700) of the path in a keytab name,
// from its first "/" on; the last component is not created. 0, or 1 when a
// folder cannot be made (logged). The name is the Kerberos library's own
// (a real path, not resolved under QV_ROOT).
int checkpath(FILE* log, const char* name);

// Reads one line from the controlling terminal (without echo when mode is
// "QUIET") after writing prompt. Answers a static buffer of at most 1023
// characters, or null when there is no terminal. Not thread-safe.
char* get_info(const char* prompt, const char* mode);

#endif  // VESK_KRB5_KRB5LIB_H
