// MgmtSvrInfo: the slot-string parser of the firmware console slots, the
// key-masked printable copy and _isListed.
// Thread-safety: a record belongs to one thread; no shared state.
#include <climits>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "HostNameUtils.h"
#include "MgmtSvrInfo.h"
#include "SDSigning.h"
#include "VESKAgentRMErrors.h"
#include "cu_name.h"

namespace {

constexpr int kMaxIPs = 10;
constexpr size_t kMaxSlot = 2047;

// The slot string split into its fields before any is read: "NAME=VALUE"
// pieces between ';'. A field is found by its whole name, so that a name
// inside another field's value ("OxelAddIPs=TOLVKey=...") is never taken
// for a field; the first field of a name counts.
class Fields {
 public:
  explicit Fields(const std::string& s) {
    size_t pos = 0;
    for (;;) {
      const size_t semi = s.find(';', pos);
      const std::string piece = s.substr(pos, semi == std::string::npos ? std::string::npos : semi - pos);
      const size_t eq = piece.find('=');
      if (eq != std::string::npos) fields_.emplace_back(piece.substr(0, eq + 1), piece.substr(eq + 1));
      if (semi == std::string::npos) break;
      pos = semi + 1;
    }
  }
  // name with its "=": true and the field's value when the field occurs.
  bool find(const char* name, std::string& value) const {
    for (const auto& [n, v] : fields_)
      if (n == name) {
        value = v;
        return true;
      }
    return false;
  }

 private:
  std::vector<std::pair<std::string, std::string>> fields_;
};

constexpr const char* kKeyField = "TOLVKey=";

// The text with every occurrence of the key text masked, and whatever
// follows a "TOLVKey=" inside it (up to ',' or ';'), for a trace or a
// stored attribute: whatever a slot holds, no key text leaves the record.
std::string withoutKey(std::string text, const std::string& key) {
  if (!key.empty())
    for (size_t at = text.find(key); at != std::string::npos; at = text.find(key, at + key.size()))
      text.replace(at, key.size(), key.size(), 'x');
  const size_t n = std::strlen(kKeyField);
  for (size_t at = text.find(kKeyField); at != std::string::npos; at = text.find(kKeyField, at + n))
    for (size_t p = at + n; p < text.size() && text[p] != ';' && text[p] != ','; ++p) text[p] = 'x';
  return text;
}

void missingField(const char* name) {
  if (VESK_TRACE_ERRORS()) pTrace->recordf(0, "Missing field [%s] in RTAS string", name);
}

void missingValue(const char* name) {
  if (VESK_TRACE_ERRORS()) pTrace->recordf(0, "Missing value for field [%s] in RTAS string", name);
}

// 0 value found, 1 field missing, 2 value empty (each traced).
int requiredField(const Fields& s, const char* name, std::string& value) {
  if (!s.find(name, value)) {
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

// A name of the console (its host name, address or console name) is
// stored, traced and listed: it must be UTF-8 and must not carry the key
// text. False (traced, the value not shown) when it fails either.
bool nameIsText(const char* field, const std::string& v, const std::string& key) {
  if (!cu_text_is_utf8(v.data(), v.size())) {
    if (VESK_TRACE_ERRORS())
      pTrace->recordf(0, "Value of field [%s] in RTAS string is not UTF-8 text", field);
    return false;
  }
  if ((!key.empty() && v.find(key) != std::string::npos) || v.find(kKeyField) != std::string::npos) {
    if (VESK_TRACE_ERRORS()) pTrace->recordf(0, "Value of field [%s] in RTAS string holds the key", field);
    return false;
  }
  return true;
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
  const std::string s(RTAS, strnlen(RTAS, kMaxSlot));
  // every "TOLVKey=" value is masked (a field or text inside another
  // field), and the key field's text wherever else it appears
  std::string key;
  Fields(s).find(kKeyField, key);
  const std::string out = withoutKey(s, key);
  std::memcpy(printableSlotString, out.data(), out.size());
}

int MgmtSvrInfo::Parse(const char* buffer) {
  setPrintableSlotString(buffer);
  if (buffer == nullptr) {
    missingField("OxelIPAddr=");
    return 1;
  }
  // the firmware buffer holds at most 2047 characters; never read past them
  const Fields s(std::string(buffer, strnlen(buffer, kMaxSlot)));
  std::string key;  // masked out of every trace and stored text below
  s.find("TOLVKey=", key);
  std::string v;
  int rc = requiredField(s, "OxelIPAddr=", v);
  if (rc != 0) return rc;
  if (!nameIsText("OxelIPAddr=", v, key)) return 2;
  PELKIPAddrs[0] = strdup(v.c_str());
  PELKIPAddr = OxelIPAddr = PELKIPAddrs[0];
  PELK_IP_Count = 1;

  rc = requiredField(s, "OxelHostName=", v);
  if (rc != 0) return rc;
  if (!nameIsText("OxelHostName=", v, key)) return 2;
  copyCut(OXELHostname, sizeof OXELHostname, v);

  if (s.find("OxelAddIPs=", v)) {
    v = withoutKey(v, key);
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

  if (!s.find("PelkStat=", v)) {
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
                      "PelkStat=", withoutKey(v, key).c_str(), withoutKey(v, key).c_str());
    return 2;
  }

  rc = requiredField(s, "OxelName=", v);
  if (rc != 0) return rc;
  if (!nameIsText("OxelName=", v, key)) return 2;
  OxelName = strdup(v.c_str());
  return 0;
}
