// The simulated machine: a file "$QV_ROOT/etc/qv/simulated-machine" whose
// "key=value" lines replace fields of the uname record, so that every
// machine type can be run on any host (docs/simulated-machine.md).
// Thread-safety: the functions touch only their arguments and the file.
#ifndef VESK_SYSINFO_SIMULATEDMACHINE_H
#define VESK_SYSINFO_SIMULATEDMACHINE_H

#include <sys/utsname.h>

#include <cstddef>
#include <string>

// Path of the simulation file, or empty when QV_ROOT is unset or empty (a
// real machine is never simulated).
std::string simulatedMachinePath();

// Parses the simulation text: lines "key=value" with key one of sysname,
// nodename, release, version, machine; blank lines and lines starting with
// '#' are skipped; a trailing "\r" is dropped. Each value is at most 64
// bytes of printable characters. On success answers true and overwrites the
// named fields of uts; on any bad line answers false, leaves uts unchanged
// and puts the reason in *why (when not null).
bool parseSimulatedMachine(const char* text, size_t len, struct utsname& uts, std::string* why);

// Reads the simulation file (at most 4096 bytes) into uts. True when a file
// was applied; false when there is none or it is refused (traced).
bool applySimulatedMachine(struct utsname& uts);

#endif  // VESK_SYSINFO_SIMULATEDMACHINE_H
