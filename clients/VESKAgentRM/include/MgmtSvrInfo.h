// The parsed console slot record of the firmware (one hardware console that
// manages this partition). Registration reads its shared key and addresses;
// the slot-string parser fills it.
// Thread-safety: plain data owned by one caller.
#ifndef VESK_MGMTSVRINFO_H
#define VESK_MGMTSVRINFO_H

#include "sec.h"

struct MgmtSvrInfo {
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

#endif  // VESK_MGMTSVRINFO_H
