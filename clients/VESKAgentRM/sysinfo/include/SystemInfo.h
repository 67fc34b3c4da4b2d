// Facts about the local machine and operating system: machine type, model,
// serial number, partition number, operating-system name, version,
// distribution and kernel, installed product levels, firmware support; the
// process-wide partition type and the hardware-console test.
// Every path is resolved under QV_ROOT; a simulated machine can be set up
// there (docs/simulated-machine.md).
// Thread-safety: a SystemInfo has no mutable state after construction; its
// members and the free functions may run on any thread at once.
#ifndef VESK_SYSINFO_SYSTEMINFO_H
#define VESK_SYSINFO_SYSTEMINFO_H

#include <sys/utsname.h>

#include <atomic>
#include <string>

// Partition type: -1 not known (at start), 0 Orlep partition, 1 Quesh
// partition. Set by the node management request.
extern std::atomic<int> _LPAR_TYPE;
// The current value of _LPAR_TYPE.
int getLPARType();

// The console marker file "/opt/oxel/bin/lsoxel".
extern const char* const PELK_BIN_FILE;
// True when the console marker file (under QV_ROOT) can be opened for
// reading: the node is itself a hardware console. The content is not read.
bool runningOnAnPELK();
// Whether this node is a hardware console, as noted for the process (the
// daemon notes runningOnAnPELK() at start-up); false until noted.
bool onAnPELK();
void noteOnAnPELK(bool yes);

// Results of _diag_get_property_from_node.
enum DiagPropertyResult {
  DIAG_PROP_OK = 0,          // value read (may be empty)
  DIAG_PROP_NO_NODE = 1,     // the node's directory does not exist
  DIAG_PROP_NOT_A_NODE = 2,  // the node path is not a readable directory
  DIAG_PROP_ABSENT = 3,      // the node has no such property
  DIAG_PROP_TOO_LARGE = 4,   // the property is larger than 4096 bytes
  DIAG_PROP_READ_ERROR = 5,  // the property file could not be read
  DIAG_PROP_BAD_ARGS = 6,    // null, or a name with '/' or ".."
};

// Reads a device-tree property: the file named prop in the node's
// directory. node is either a path under "/proc/device-tree" or a device-tree
// node path such as "/" or "/rtas" (taken relative to "/proc/device-tree");
// both under QV_ROOT. The value is the file's text up to its first NUL (a
// property string's terminator). On DIAG_PROP_OK value holds it; otherwise
// value is emptied.
int _diag_get_property_from_node(const char* node, const char* prop, std::string& value);

class SystemInfo {
 public:
  enum MachineType { ZARN = 0, REDHAT = 1, PPCLINUX = 2 };

  // Fills the utsname record (uname, or the simulated machine's values) and
  // decides the machine type: ZARN when the system name is not "Linux";
  // PPCLINUX when the machine is exactly "ppc64"; else REDHAT.
  SystemInfo();

  MachineType machineType() const { return _machine_type; }
  const struct utsname& machineInfo() const { return _machine_info; }

  // Each answers 0 on success and 1 when the value is not available for
  // this machine type (value then unchanged unless said otherwise).
  // Machine type / model / serial: "system-id" from character 4 / "model"
  // from character 4 / "system-id" from character 6 (ZARN, PPCLINUX); REDHAT
  // answers an empty string and 0.
  int getMachineType(std::string& value) const;
  int getMachineModel(std::string& value) const;
  int getSerialNumber(std::string& value) const;
  // model "*" serial (ZARN, PPCLINUX); REDHAT empty and 0.
  int getMTMS(std::string& value) const;
  // "zarn,partition-no" of the device-tree root, base 10 (ZARN, PPCLINUX):
  // an absent property gives 0 and answers 0; REDHAT answers 1.
  int getLPARId(unsigned long& id) const;
  // System name (ZARN, REDHAT); PPCLINUX answers 1.
  int getOSType(std::string& value) const;
  // ZARN "version.release"; REDHAT fields 5 and 6 of /etc/redhat-release;
  // PPCLINUX answers 1.
  int getOSVersion(std::string& value) const;
  // "ZARN" / "RedHat"; PPCLINUX answers 1.
  int getOSDistribution(std::string& value) const;
  // ZARN the base package level; REDHAT the kernel release; PPCLINUX 1.
  int getOSKernel(std::string& value) const;
  // Levels of the packages vesk.client / vesk.core ("rpm -q" on Linux, the
  // Ovrix package query on ZARN). A failing query's status is answered as
  // is; a query without output (or without '-') leaves value unchanged.
  int getVESK_ClientVersion(std::string& value) const;
  int getVESK_CoreVersion(std::string& value) const;
  // Whether the firmware (RTAS) interface is there: the property
  // "zarn,get-system-parameter" of the "/rtas" node. REDHAT: false and 0.
  // ZARN answers 1 for an unexpected reading result.
  int RTASSupportIsPresent(bool& present) const;

 private:
  int productLevel(const char* package, std::string& value) const;

  struct utsname _machine_info;
  MachineType _machine_type;
};

#endif  // VESK_SYSINFO_SYSTEMINFO_H
