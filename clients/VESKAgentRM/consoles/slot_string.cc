// MgmtSvrInfo: the slot-string parser of the firmware console slots, the
// key-masked printable copy and _isListed.
// Thread-safety: a record belongs to one thread; no shared state.
#include <climits>
#include <cstdlib>
#include <cstring>
#include <string>

#include "HostNameUtils.h"
#include "MgmtSvrInfo.h"
#include "SDSigning.h"
#include "VESKAgentRMErrors.h"

namespace {

constexpr int kMaxIPs = 10;
constexpr size_t kMaxSlot = 2047;

// The value of field name (with its "="): true and the text up to the next
// ';' or the end when the name occurs; the first occurrence counts.
bool findField(const std::string& s, const char* name, std::string& value) {
  const size_t at = s.find(name);
  if (at == std::string::npos) return false;
  const size_t start = at + std::strlen(name);
  const size_t end = s.find(';', start);
  value = s.substr(start, end == std::string::npos ? std::string::npos : end - start);
  return true;
}

void missingField(const char* name) {
  if (VESK_TRACE_ERRORS()) pTrace->recordf(0, "Missing field [%s] in RTAS string", name);
}

void missingValue(const char* name) {
  if (VESK_TRACE_ERRORS()) pTrace->recordf(0, "Missing value for field [%s] in RTAS string", name);
}

// 0 value found, 1 field missing, 2 value empty (each traced).
int requiredField(const std::string& s, const char* name, std::string& value) {
  if (!findField(s, name, value)) {
    missingField(name);
    return 1;
  }
  if (value.empty()) {
    missingValue(name);
    return 2;
  }
  return 0;
}

// Leading decimal number as atoi takes it, without atoi's undefined
// behaviour on overflow: a value beyond an int is clamped, never wrapped
// into range.
int leadingInt(const std::string& v) {
  const long n = std::strtol(v.c_str(), nullptr, 10);
  if (n > INT_MAX) return INT_MAX;
  if (n < INT_MIN) return INT_MIN;
  return static_cast<int>(n);
}

void copyCut(char* dst, size_t room, const std::string& v) {
  const size_t n = v.size() < room - 1 ? v.size() : room - 1;
  std::memcpy(dst, v.data(), n);
  dst[n] = '\0';
}

}  // namespace

bool _isListed(const char* key, char* const* list, int count) {
  if (key == nullptr || list == nullptr || count <= 0) return false;
  for (int i = 0; i < count; ++i)
    if (list[i] != nullptr && std::strcmp(key, list[i]) == 0) return true;
  return false;
}

MgmtSvrInfo::MgmtSvrInfo()
    : PELKStatus(-1),
      PELKIPAddr(nullptr),
      PELK_IP_Count(0),
      Key{0, nullptr},
      SecretKeyLength(0),
      OxelName(nullptr),
      OxelIPAddr(nullptr),
      OxelAddIPs(nullptr) {
  OXELHostname[0] = '\0';
  std::memset(printableSlotString, 0, sizeof printableSlotString);
  SecretKey[0] = '\0';
  for (char*& p : PELKIPAddrs) p = nullptr;
}

MgmtSvrInfo::~MgmtSvrInfo() {
  for (char*& p : PELKIPAddrs) {
    std::free(p);
    p = nullptr;
  }
  PELKIPAddr = OxelIPAddr = nullptr;
  std::free(OxelName);
  std::free(OxelAddIPs);
  // the key bytes are a secret: wipe them before they go back to the heap
  if (Key.value != nullptr) {
    const size_t n = std::strlen(SecretKey);  // the size convertASCIIToKey gave
    volatile char* v = static_cast<volatile char*>(Key.value);
    for (size_t i = 0; i < n; ++i) v[i] = 0;
  }
  delete[] static_cast<unsigned char*>(Key.value);
  volatile char* k = SecretKey;
  for (size_t i = 0; i < sizeof SecretKey; ++i) k[i] = 0;
}

void MgmtSvrInfo::setPrintableSlotString(const char* RTAS) {
  std::memset(printableSlotString, 0, sizeof printableSlotString);
  if (RTAS == nullptr) return;
  std::strncpy(printableSlotString, RTAS, kMaxSlot);
  char* key = std::strstr(printableSlotString, "TOLVKey=");
  if (key == nullptr) return;
  for (char* p = key + std::strlen("TOLVKey="); *p != '\0' && *p != ';'; ++p) *p = 'x';
}

int MgmtSvrInfo::Parse(const char* buffer) {
  setPrintableSlotString(buffer);
  if (buffer == nullptr) {
    missingField("OxelIPAddr=");
    return 1;
  }
  // the firmware buffer holds at most 2047 characters; never read past them
  const std::string s(buffer, strnlen(buffer, kMaxSlot));
  std::string v;
  int rc = requiredField(s, "OxelIPAddr=", v);
  if (rc != 0) return rc;
  PELKIPAddrs[0] = strdup(v.c_str());
  PELKIPAddr = OxelIPAddr = PELKIPAddrs[0];
  PELK_IP_Count = 1;

  rc = requiredField(s, "OxelHostName=", v);
  if (rc != 0) return rc;
  copyCut(OXELHostname, sizeof OXELHostname, v);

  if (findField(s, "OxelAddIPs=", v)) {
    OxelAddIPs = strdup(v.c_str());
    if (!v.empty()) {
      int index = 1;
      size_t pos = 0;
      for (;;) {
        const size_t comma = v.find(',', pos);
        const std::string entry = v.substr(pos, comma == std::string::npos ? std::string::npos : comma - pos);
        if (!VESK_COMMON::isValidNonLoopbackIPAddress(entry.c_str())) {
          if (VESK_TRACE_INFO())
            pTrace->recordf(1, "[%s] is not valid or is a local IP address - skipping it", entry.c_str());
        } else if (_isListed(entry.c_str(), PELKIPAddrs, PELK_IP_Count)) {
          if (VESK_TRACE_INFO()) pTrace->recordf(1, "[%s] is already listed - skipping it", entry.c_str());
        } else {
          PELKIPAddrs[index++] = strdup(entry.c_str());
          ++PELK_IP_Count;
        }
        if (index >= kMaxIPs) {
          if (VESK_TRACE_INFO())
            pTrace->recordf(1,
                            "Warning - some additional IP are not being used - reached MAX of %d IPs for "
                            "the PELK",
                            kMaxIPs);
          break;
        }
        if (comma == std::string::npos) break;
        pos = comma + 1;
      }
    }
  }

  rc = requiredField(s, "TOLVKey=", v);
  if (rc != 0) return rc;
  copyCut(SecretKey, sizeof SecretKey, v);
  delete[] static_cast<unsigned char*>(Key.value);
  Key.value = (VESK_COMMON::SecBufferConvert::convertASCIIToKey(SecretKey));

  rc = requiredField(s, "TOLVKeyLength=", v);
  if (rc != 0) return rc;
  SecretKeyLength = leadingInt(v);
  // Key.length follows the field, but never claims more bytes than the key
  // text made: a larger length would make signing read past the key.
  {
    const int held = static_cast<int>(std::strlen(SecretKey) / 2);
    Key.length = SecretKeyLength < 0 ? 0 : (SecretKeyLength > held ? held : SecretKeyLength);
    if (Key.length != SecretKeyLength && VESK_TRACE_ERRORS())
      pTrace->recordf(0, "TOLVKeyLength of %d does not fit a key text of %d bytes, using %d", SecretKeyLength,
                      held, static_cast<int>(Key.length));
  }

  if (!findField(s, "PelkStat=", v)) {
    missingField("PelkStat=");
    return 0;
  }
  if (v.empty()) {
    missingValue("PelkStat=");
    return 2;
  }
  PELKStatus = leadingInt(v);
  if (PELKStatus < 0 || PELKStatus > 4) {
    if (VESK_TRACE_ERRORS())
      pTrace->recordf(0, "ERROR - RTAS info contains %s%s, but %s is not a valid value.",
                      "PelkStat=", v.c_str(), v.c_str());
    return 2;
  }

  rc = requiredField(s, "OxelName=", v);
  if (rc != 0) return rc;
  OxelName = strdup(v.c_str());
  return 0;
}
