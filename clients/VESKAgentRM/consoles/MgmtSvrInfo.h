// The parsed console slot record of the firmware (one hardware console that
// manages this partition): its addresses, names, status and the shared key.
// The shared key is a secret: only printableSlotString (key masked) may be
// traced, and Parse never writes the key into a trace.
// Thread-safety: a record is built, filled once, used and destroyed by one
// operation on one thread; never copied or shared.
#ifndef VESK_MGMTSVRINFO_H
#define VESK_MGMTSVRINFO_H

#include "sec.h"

struct MgmtSvrInfo {
  // The empty record: texts empty, PELKStatus -1, Key {0, null}, every
  // pointer null, PELK_IP_Count 0.
  MgmtSvrInfo();
  // Releases the address copies, OxelName, OxelAddIPs (free) and Key.value
  // (delete[]). PELKIPAddr / OxelIPAddr are aliases and not released apart.
  ~MgmtSvrInfo();
  MgmtSvrInfo(const MgmtSvrInfo&) = delete;
  MgmtSvrInfo& operator=(const MgmtSvrInfo&) = delete;

  // Parses one slot string (the caller's text is not changed) into this
  // empty record. 0 parsed (also when "PelkStat=" is absent: PELKStatus -1,
  // OxelName null); 1 a required field is missing; 2 a field has an empty
  // value or the status is not 0..4. Fields parsed before a failure stay:
  // the primary address is set whenever "OxelIPAddr=" had a value. A null
  // buffer answers 1.
  int Parse(const char* buffer);
  // Fills printableSlotString with at most 2047 characters of RTAS, every
  // character of the "TOLVKey=" value replaced by 'x'. A null RTAS empties it.
  void setPrintableSlotString(const char* RTAS);

  char OXELHostname[121];          // console host name, zero-terminated
  int PELKStatus;                  // console status, -1 when absent
  char* PELKIPAddr;                // same storage as PELKIPAddrs[0]
  char* PELKIPAddrs[11];           // used entries 0..PELK_IP_Count-1, then null
  int PELK_IP_Count;               // 0 to 10
  char printableSlotString[2049];  // slot string with the key masked
  sec_buffer_s Key;                // the shared key as bytes
  char SecretKey[257];             // its hexadecimal text
  int SecretKeyLength;             // key length in bytes
  char* OxelName;
  char* OxelIPAddr;  // same storage as PELKIPAddrs[0]
  char* OxelAddIPs;  // raw additional-address text
};

// True when key is not null, count > 0 and key equals one of the first count
// entries of list (null entries never match).
bool _isListed(const char* key, char* const* list, int count);

#endif  // VESK_MGMTSVRINFO_H
