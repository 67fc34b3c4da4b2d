// The class definition of "ZARN.ManagementServer": attribute, dynamic
// attribute and action tables (identifiers are row numbers), the define
// lists, manager type names, constants and operation names.
// Thread-safety: constant tables, except the two define lists, which the
// class control point completes once at start-up before requests run.
#ifndef VESK_MANAGEMENTSERVERDEFS_H
#define VESK_MANAGEMENTSERVERDEFS_H

#include "rmf/RMTypes.h"

#define MS_CLASS_NAME "ZARN.ManagementServer"
#define VESK_RM_NAME "ZARN.VESKAgentRM"

extern const tessel_rmf2v::RMPersAttrDefs persClassAttrs[];
extern const unsigned int numPersClassAttrs;  // MSC_PersClassAttrCount
extern const tessel_rmf2v::RMPersAttrDefs persResAttrs[];
extern const unsigned int numPersResAttrs;  // MS_PersResAttrCount
extern const tessel_rmf2v::RMDynAttrDefs dynClassAttrs[];
extern const unsigned int numDynClassAttrs;  // 3
extern const tessel_rmf2v::RMDynAttrDefs dynResAttrs[];
extern const unsigned int numDynResAttrs;  // 1
extern const tessel_rmf2v::RMActionDefs classActions[];
extern const unsigned int numClassActions;  // MSA_ClassActionCount
extern const tessel_rmf2v::RMActionDefs resActions[];
extern const unsigned int numResActions;  // MSA_ResActionCount

// Persistent resource attribute identifiers.
enum {
  MS_ResourceHandle = 0,
  MS_Name,
  MS_Variety,
  MS_Hostname,
  MS_ManagerType,
  MS_NodeIDs,
  MS_LocalHostname,
  MS_MgmtSvrNodeID,
  MS_ConnectivityNames,
  MS_MgmtSvrPrimaryNames,
  MS_ClusterTM,
  MS_ClusterSNum,
  MS_HAState,
  MS_PELKName,
  MS_PELKIPAddr,
  MS_PELKAddIPs,
  MS_MgmtSvrHostNamesList,
  MS_LocalHostNamesList,
  MS_PersResAttrCount  // end marker: the number of rows of persResAttrs
};
// Persistent class attribute identifiers.
enum { MSC_Variety = 0, MSC_LocalHostPrimaryNames = 1, MSC_PersClassAttrCount };

// Class action identifiers (rows of classActions) and resource action
// identifiers (rows of resActions); tables.cc asserts the row counts.
enum MSClassAction {
  MSA_RefreshNodeInfo = 0,
  MSA_SetRTASPollingInterval,
  MSA_AcceptKRB5Key,
  MSA_DoPrepdomnode,
  MSA_ClassActionCount  // end marker
};
enum MSResAction { MSA_SyncData = 0, MSA_ResActionCount };

// Bytes of a bitmap with one bit per persistent resource attribute.
constexpr int kMSAttrBitmapBytes = (MS_PersResAttrCount + 7) / 8;

// Define-request lists: bit (id % 8) of byte (id / 8), least significant
// bit first. Stored images (all clear / all set); _initObj completes them
// from the named id sets in tables.cc.
extern unsigned char ManagementServerReqdAttrList[kMSAttrBitmapBytes];
extern unsigned char ManagementServerInvAttrList[kMSAttrBitmapBytes];
// Completes the two define lists (idempotent).
void completeDefineLists();
// True when bit id of a kMSAttrBitmapBytes attribute bitmap is set.
bool attrBitIsSet(const unsigned char* bitmap, int id);

enum ManagmentServerTypes { PELK_TYPE = 0, VESK_TYPE = 1 };
extern const char* const msTypeNames[2];

#define DefVariety 1
#define DefRTASPollingInterval 300

// The resource table's column that holds a row's grant record (the
// journal's form of one entry; not an attribute of the class). Rows without
// one stand for their host and primary names.
inline constexpr const char* kGrantRecordColumn = "GrantRecord";

extern const char* const pDefResName;
extern const char* const pGetCAVName;
extern const char* const pSetCAVName;
extern const char* const pEnablePRANName;
extern const char* const pDisablePRANName;
extern const char* const pStartMRAName;
extern const char* const pStopMRAName;
extern const char* const pGetPAVName;
extern const char* const pSetPAVName;

#endif  // VESK_MANAGEMENTSERVERDEFS_H
