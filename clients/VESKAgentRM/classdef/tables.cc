// The tables of the class definition of "ZARN.ManagementServer".
#include "ManagementServerDefs.h"
#include "qv_types.h"

using tessel_rmf2v::RMActionDefs;
using tessel_rmf2v::RMDynAttrDefs;
using tessel_rmf2v::RMPersAttrDefs;
using tessel_rmf2v::RMSdDef;
using tessel_rmf2v::RMSdElementDef;

// Every row applies to the one variety (DefVariety = 1).
#define V1 \
  { 0x02, 0, 0, 0, 0, 0, 0, 0 }

static const qv_uint32_t kDefVariety = DefVariety;

const RMPersAttrDefs persClassAttrs[] = {
    {"Variety", QV_UINT32, nullptr, &kDefVariety, 1, 0x20, V1},
    {"LocalHostPrimaryNames", QV_CHAR_PTR_ARRAY, nullptr, nullptr, 0, 0x20, V1},
};
const unsigned int numPersClassAttrs = 2;

const RMPersAttrDefs persResAttrs[] = {
    {"ResourceHandle", QV_RSRC_HANDLE_PTR, nullptr, nullptr, 0, 0x32, V1},
    {"Name", QV_CHAR_PTR, nullptr, nullptr, 0, 0x33, V1},
    {"Variety", QV_UINT32, nullptr, nullptr, 0, 0x32, V1},
    {"Hostname", QV_CHAR_PTR, nullptr, nullptr, 0, 0x7, V1},
    {"ManagerType", QV_CHAR_PTR, nullptr, nullptr, 0, 0x7, V1},
    {"NodeIDs", QV_UINT64_ARRAY, nullptr, nullptr, 0, 0x2a, V1},
    {"LocalHostname", QV_CHAR_PTR, nullptr, nullptr, 0, 0xb, V1},
    {"MgmtSvrNodeID", QV_UINT64, nullptr, nullptr, 0, 0x2a, V1},
    {"ConnectivityNames", QV_CHAR_PTR_ARRAY, nullptr, nullptr, 0, 0x32, V1},
    {"MgmtSvrPrimaryNames", QV_CHAR_PTR_ARRAY, nullptr, nullptr, 0, 0x32, V1},
    {"ClusterTM", QV_CHAR_PTR, nullptr, nullptr, 0, 0x33, V1},
    {"ClusterSNum", QV_CHAR_PTR, nullptr, nullptr, 0, 0x33, V1},
    {"HAState", QV_UINT32, nullptr, nullptr, 0, 0xa, V1},
    {"PELKName", QV_CHAR_PTR, nullptr, nullptr, 0, 0xa, V1},
    {"PELKIPAddr", QV_CHAR_PTR, nullptr, nullptr, 0, 0xa, V1},
    {"PELKAddIPs", QV_CHAR_PTR, nullptr, nullptr, 0, 0xa, V1},
    {"MgmtSvrHostNamesList", QV_CHAR_PTR_ARRAY, nullptr, nullptr, 0, 0x2a, V1},
    {"LocalHostNamesList", QV_CHAR_PTR_ARRAY, nullptr, nullptr, 0, 0x2a, V1},
};
const unsigned int numPersResAttrs = 18;

const RMDynAttrDefs dynClassAttrs[] = {
    {"ResourceDefined", QV_NONE, nullptr, tessel_rmf2v::TOLV_QUANTUM, 0x1, V1},
    {"ResourceUndefined", QV_NONE, nullptr, tessel_rmf2v::TOLV_QUANTUM, 0x1, V1},
    {"ConfigChanged", QV_NONE, nullptr, tessel_rmf2v::TOLV_QUANTUM, 0x1, V1},
};
const unsigned int numDynClassAttrs = 3;

const RMDynAttrDefs dynResAttrs[] = {
    {"ConfigChanged", QV_UINT32, nullptr, tessel_rmf2v::TOLV_STATE, 0x1, V1},
};
const unsigned int numDynResAttrs = 1;

static const RMSdElementDef kRefreshIn[] = {{"MgmtSvrHostname", QV_CHAR_PTR}, {"OperationFlag", QV_UINT32}};
static const RMSdElementDef kRefreshOut[] = {{"Status", QV_CHAR_PTR}};
static const RMSdElementDef kPollIn[] = {{"Seconds", QV_UINT32}};
static const RMSdElementDef kPollOut[] = {{"PollingInterval", QV_UINT32}};
static const RMSdElementDef kKeyIn[] = {{"KRB5Key", QV_BINARY_PTR}};
static const RMSdElementDef kPrepIn[] = {{"NodeName", QV_CHAR_PTR}};
static const RMSdElementDef kSyncIn[] = {{"ParameterVersion", QV_UINT32}};
static const RMSdElementDef kSyncOut[] = {{"ResponseVersion", QV_UINT32}};

static const RMSdDef kRefreshInDef = {2, kRefreshIn};
static const RMSdDef kRefreshOutDef = {1, kRefreshOut};
static const RMSdDef kPollInDef = {1, kPollIn};
static const RMSdDef kPollOutDef = {1, kPollOut};
static const RMSdDef kKeyInDef = {1, kKeyIn};
static const RMSdDef kPrepInDef = {1, kPrepIn};
static const RMSdDef kSyncInDef = {1, kSyncIn};
static const RMSdDef kSyncOutDef = {1, kSyncOut};

const RMActionDefs classActions[] = {
    {"RefreshNodeInfo", &kRefreshInDef, &kRefreshOutDef, 0, V1},
    {"SetRTASPollingInterval", &kPollInDef, &kPollOutDef, 0, V1},
    {"AcceptKRB5Key", &kKeyInDef, nullptr, 0, V1},
    {"DoPrepdomnode", &kPrepInDef, nullptr, 0, V1},
};
const unsigned int numClassActions = 4;

const RMActionDefs resActions[] = {
    {"SyncData", &kSyncInDef, &kSyncOutDef, 0, V1},
};
const unsigned int numResActions = 1;

unsigned char ManagementServerReqdAttrList[3] = {0x00, 0x00, 0x00};
unsigned char ManagementServerInvAttrList[3] = {0xff, 0xff, 0xff};

void completeDefineLists() {
  ManagementServerReqdAttrList[0] |= 0x18;
  ManagementServerInvAttrList[0] &= 0xa7;
  ManagementServerInvAttrList[1] &= 0xef;
  ManagementServerInvAttrList[2] &= 0xfc;
}

bool attrBitIsSet(const unsigned char* bitmap, int id) {
  if (bitmap == nullptr || id < 0 || id >= 24) return false;
  return (bitmap[id / 8] >> (id % 8)) & 1;
}

const char* const msTypeNames[2] = {"PELK", "VESK"};

const char* const pDefResName = "defineResource";
const char* const pGetCAVName = "getClassAttributeValues";
const char* const pSetCAVName = "setClassAttributeValues";
const char* const pEnablePRANName = "enablePersResourceAttrsNotification";
const char* const pDisablePRANName = "disablePersResourceAttrsNotification";
const char* const pStartMRAName = "startMonitoringResourceAttrs";
const char* const pStopMRAName = "stopMonitoringResourceAttrs";
const char* const pGetPAVName = "getAttributeValues";
const char* const pSetPAVName = "setAttributeValues";
