// The tables of the class definition of "ZARN.ManagementServer".
#include <array>
#include <iterator>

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
static_assert(std::size(persClassAttrs) == MSC_PersClassAttrCount, "one row per class attribute id");
const unsigned int numPersClassAttrs = std::size(persClassAttrs);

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
static_assert(std::size(persResAttrs) == MS_PersResAttrCount, "one row per attribute id");
const unsigned int numPersResAttrs = std::size(persResAttrs);

const RMDynAttrDefs dynClassAttrs[] = {
    {"ResourceDefined", QV_NONE, nullptr, tessel_rmf2v::TOLV_QUANTUM, 0x1, V1},
    {"ResourceUndefined", QV_NONE, nullptr, tessel_rmf2v::TOLV_QUANTUM, 0x1, V1},
    {"ConfigChanged", QV_NONE, nullptr, tessel_rmf2v::TOLV_QUANTUM, 0x1, V1},
};
const unsigned int numDynClassAttrs = std::size(dynClassAttrs);

const RMDynAttrDefs dynResAttrs[] = {
    {"ConfigChanged", QV_UINT32, nullptr, tessel_rmf2v::TOLV_STATE, 0x1, V1},
};
const unsigned int numDynResAttrs = std::size(dynResAttrs);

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
static_assert(std::size(classActions) == MSA_ClassActionCount, "one row per class action id");
const unsigned int numClassActions = std::size(classActions);

const RMActionDefs resActions[] = {
    {"SyncData", &kSyncInDef, &kSyncOutDef, 0, V1},
};
static_assert(std::size(resActions) == MSA_ResActionCount, "one row per resource action id");
const unsigned int numResActions = std::size(resActions);

namespace {

// The attributes a define request must carry, and the ones it may carry;
// every other attribute, one added later included, is refused at define.
constexpr int kRequiredAtDefine[] = {MS_Hostname, MS_ManagerType};
constexpr int kAllowedAtDefine[] = {MS_Hostname, MS_ManagerType,          MS_LocalHostname,
                                    MS_HAState,  MS_MgmtSvrHostNamesList, MS_LocalHostNamesList};

using AttrBitmap = std::array<unsigned char, kMSAttrBitmapBytes>;

template <std::size_t N>
constexpr AttrBitmap bitmapOf(const int (&ids)[N]) {
  AttrBitmap m{};
  for (int id : ids) m[id / 8] = static_cast<unsigned char>(m[id / 8] | (1u << (id % 8)));
  return m;
}

constexpr AttrBitmap kRequiredBits = bitmapOf(kRequiredAtDefine);
constexpr AttrBitmap kAllowedBits = bitmapOf(kAllowedAtDefine);
static_assert(kRequiredBits[0] == 0x18 && kRequiredBits[1] == 0x00 && kRequiredBits[2] == 0x00,
              "the required list of a define");
static_assert((kAllowedBits[0] ^ 0xff) == 0xa7 && (kAllowedBits[1] ^ 0xff) == 0xef &&
                  (kAllowedBits[2] ^ 0xff) == 0xfc,
              "the refused list of a define");

}  // namespace

// The stored "refused" image has every bit set; it is written out byte by
// byte, so a longer bitmap must extend it.
static_assert(kMSAttrBitmapBytes == 3, "extend the stored image of ManagementServerInvAttrList");
unsigned char ManagementServerReqdAttrList[kMSAttrBitmapBytes] = {};
unsigned char ManagementServerInvAttrList[kMSAttrBitmapBytes] = {0xff, 0xff, 0xff};

void completeDefineLists() {
  for (int i = 0; i < kMSAttrBitmapBytes; ++i) {
    ManagementServerReqdAttrList[i] |= kRequiredBits[i];
    ManagementServerInvAttrList[i] &= static_cast<unsigned char>(~kAllowedBits[i]);
  }
}

bool attrBitIsSet(const unsigned char* bitmap, int id) {
  if (bitmap == nullptr || id < 0 || id >= kMSAttrBitmapBytes * 8) return false;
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
