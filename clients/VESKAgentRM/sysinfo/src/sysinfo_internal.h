// Internal to the system information: paths under QV_ROOT, shell quoting
// and the component traces go to.
// Thread-safety: the functions touch only their arguments.
#ifndef VESK_SYSINFO_INTERNAL_H
#define VESK_SYSINFO_INTERNAL_H

#include <string>

namespace tessel_base {
class TraceComponent;
}

namespace sysinfo_internal {

// $QV_ROOT followed by the absolute path p (p itself when QV_ROOT is unset).
std::string qvPath(const char* p);

// p quoted for the shell when QV_ROOT is set ('...' with embedded quotes
// escaped); p unchanged otherwise, so the command lines on a real machine
// are exactly the documented ones.
std::string shellPath(const char* p);

// Opens path for reading only when it is a regular file: the open itself
// never waits (O_NONBLOCK, so a FIFO or a device cannot hold the caller), and
// anything but a regular file is closed again. Returns the descriptor
// (blocking again, close-on-exec), or -1 with errno set (EINVAL for a file
// that is not regular).
int openRegularFile(const std::string& path);

// The daemon's trace component "_VKD", or null when it does not exist.
tessel_base::TraceComponent* traceComp();

}  // namespace sysinfo_internal

#endif  // VESK_SYSINFO_INTERNAL_H
