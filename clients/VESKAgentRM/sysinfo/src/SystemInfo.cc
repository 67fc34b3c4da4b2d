// SystemInfo: the machine facts of the three machine types.
#include "SystemInfo.h"

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "CmdExec.h"
#include "SimulatedMachine.h"
#include "sysinfo_internal.h"
#include "trace.h"

using sysinfo_internal::shellPath;

namespace {

// The longest a release or package query may take.
constexpr std::chrono::seconds kQueryDeadline{60};

// The property text from character skip on; 1 when it is not there or
// shorter than skip.
int propertyFrom(const char* node, const char* prop, size_t skip, std::string& value) {
  // Read into a local string so that value keeps its content on failure. With skip 4, "abcdef"
  // gives "ef", and a text of exactly four characters gives an empty value and 0.
  std::string text;
  if (_diag_get_property_from_node(node, prop, text) != DIAG_PROP_OK || text.size() < skip) return 1;
  value = text.substr(skip);
  return 0;
}

}  // namespace

SystemInfo::SystemInfo() {
  // Keeps every field a terminated string even if uname fills nothing in.
  std::memset(&_machine_info, 0, sizeof _machine_info);
  ::uname(&_machine_info);
  // Must come before the type is decided, because simulated sysname and machine values are meant
  // to select it.
  applySimulatedMachine(_machine_info);
  if (std::strcmp(_machine_info.sysname, "Linux") != 0)
    _machine_type = ZARN;
  else if (std::strcmp(_machine_info.machine, "ppc64") == 0)
    _machine_type = PPCLINUX;
  else
    _machine_type = REDHAT;
}

int SystemInfo::getMachineType(std::string& value) const {
  if (_machine_type == REDHAT) return value.clear(), 0;
  return propertyFrom("/", "system-id", 4, value);
}

int SystemInfo::getMachineModel(std::string& value) const {
  if (_machine_type == REDHAT) return value.clear(), 0;
  return propertyFrom("/", "model", 4, value);
}

int SystemInfo::getSerialNumber(std::string& value) const {
  if (_machine_type == REDHAT) return value.clear(), 0;
  // Reads the same property as getMachineType, two characters further on: "abcdefgh" gives "efgh"
  // there and "gh" here.
  return propertyFrom("/", "system-id", 6, value);
}

int SystemInfo::getMTMS(std::string& value) const {
  if (_machine_type == REDHAT) return value.clear(), 0;
  std::string model, serial;
  // Both parts go into locals first, so value is not touched when either one is unavailable.
  if (getMachineModel(model) != 0 || getSerialNumber(serial) != 0) return 1;
  value = model + "*" + serial;
  return 0;
}

int SystemInfo::getLPARId(unsigned long& id) const {
  if (_machine_type == REDHAT) return 1;
  std::string text;
  int rc = _diag_get_property_from_node("/", "zarn,partition-no", text);
  if (rc == DIAG_PROP_ABSENT || rc == DIAG_PROP_TOO_LARGE) {
    id = 0;
    return 0;
  }
  if (rc != DIAG_PROP_OK) return 1;
  while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
  // Digits only, so a sign or a leading blank is refused. Nineteen digits stay below 10^19, which
  // fits a 64-bit unsigned long, so strtoul cannot overflow there.
  if (text.empty() || text.size() > 19 || text.find_first_not_of("0123456789") != std::string::npos) return 1;
  id = std::strtoul(text.c_str(), nullptr, 10);
  return 0;
}

int SystemInfo::getOSType(std::string& value) const {
  if (_machine_type == PPCLINUX) return 1;
  value = _machine_info.sysname;
  return 0;
}

int SystemInfo::getOSVersion(std::string& value) const {
  if (_machine_type == PPCLINUX) return 1;
  if (_machine_type == ZARN) {
    // Room for two fields of this size, the dot and the NUL; with 65-byte fields that is 132 bytes
    // for at most 130.
    char buf[2 * sizeof _machine_info.version + 2];
    std::snprintf(buf, sizeof buf, "%s.%s", _machine_info.version, _machine_info.release);
    value = buf;
    return 0;
  }
  // The first output line (at most 255 characters, as one fgets of 256
  // would read), run with a deadline so a stuck pipe cannot hang the caller.
  std::string cmd = "cat " + shellPath("/etc/redhat-release") + " | awk '{print $5\" \"$6}'";
  CmdExec exec;
  exec.setDeadline(kQueryDeadline);
  char* out = nullptr;
  // The status is not looked at; a query without output gives an empty value and 0.
  exec.Execute(cmd.data(), nullptr, 1, &out, nullptr);
  std::string text = out ? out : "";
  std::free(out);
  text = text.substr(0, 255);
  // Without a newline, find gives npos and substr keeps the whole text.
  value = text.substr(0, text.find('\n'));
  return 0;
}

int SystemInfo::getOSDistribution(std::string& value) const {
  switch (_machine_type) {
    case ZARN:
      value = "ZARN";
      return 0;
    case REDHAT:
      value = "RedHat";
      return 0;
    default:
      return 1;
  }
}

int SystemInfo::getOSKernel(std::string& value) const {
  if (_machine_type == PPCLINUX) return 1;
  // Here the kernel level is that of an installed package, so this call runs a command and can
  // return its failing status.
  if (_machine_type == ZARN) return productLevel("bos.rte", value);
  value = _machine_info.release;
  return 0;
}

int SystemInfo::getVESK_ClientVersion(std::string& value) const { return productLevel("vesk.client", value); }
int SystemInfo::getVESK_CoreVersion(std::string& value) const { return productLevel("vesk.core", value); }

// Linux: "LC_ALL=C rpm -q <pkg>", the level is the text after the first '-'
// of the first line. ZARN: the Ovrix package query "lslpp -Lqc <pkg>", whose
// colon-separated first line carries the level in its third field.
int SystemInfo::productLevel(const char* package, std::string& value) const {
  std::string cmd = _machine_type == ZARN ? "LC_ALL=C " + shellPath("/usr/bin/lslpp") + " -Lqc " + package
                                          : std::string("LC_ALL=C rpm -q ") + package;
  CmdExec exec;
  exec.setDeadline(kQueryDeadline);
  char* out = nullptr;
  int rc = exec.Execute(cmd.data(), nullptr, 1, &out, nullptr);
  if (rc != 0) {
    std::free(out);
    return rc;
  }
  if (out == nullptr) return 0;
  std::string text(out);
  std::free(out);
  text = text.substr(0, text.find('\n'));  // the first line, without its newline
  if (_machine_type == ZARN) {
    size_t a = text.find(':');
    size_t b = a == std::string::npos ? a : text.find(':', a + 1);
    size_t c = b == std::string::npos ? b : text.find(':', b + 1);
    if (c != std::string::npos && c > b + 1) value = text.substr(b + 1, c - b - 1);
    return 0;
  }
  size_t dash = text.find('-');
  if (dash != std::string::npos) value = text.substr(dash + 1);
  return 0;
}

int SystemInfo::RTASSupportIsPresent(bool& present) const {
  if (_machine_type == REDHAT) {
    present = false;
    return 0;
  }
  std::string text;
  if (_machine_type == PPCLINUX) {
    present = _diag_get_property_from_node("/proc/device-tree/rtas/", "zarn,get-system-parameter", text) ==
              DIAG_PROP_OK;
    return 0;
  }
  int rc = _diag_get_property_from_node("/rtas", "zarn,get-system-parameter", text);
  if (rc == DIAG_PROP_OK) {
    present = true;
    return 0;
  }
  if (rc >= 1 && rc <= 3) {
    present = false;
    return 0;
  }
  tessel_base::TraceComponent* tc = sysinfo_internal::traceComp();
  if (TR_ON(tc, 0, 1))
    tc->recordf(0, "unsupported return value of %d from _diag_get_property_from_node()", rc);
  return 1;
}
