// State of one resource definition and the helpers the define, undefine,
// refresh and table code share.
// Thread-safety: a DefineContext belongs to the request thread running the
// define; the helpers keep no state.
#ifndef VESK_MS_DEFINE_H
#define VESK_MS_DEFINE_H

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "ManagementServerDefs.h"
#include "lv.h"
#include "ms_internal.h"
#include "qv_types.h"
#include "rmf/RMRegistry.h"
#include "rmf/RMResponses.h"

struct MgmtSvrInfo;
class ManagementServerRcp;
class ManagementServerRccp;

namespace ms_define {

// One define, from the request checks to the answer. Pointer members marked
// "owned" are released by the destructor; the others are borrowed from the
// request or from an owned block.
struct DefineContext {
  DefineContext() = default;
  DefineContext(const DefineContext&) = delete;
  DefineContext& operator=(const DefineContext&) = delete;
  ~DefineContext();

  tessel_rmf2v::RMDefineResourceResponse* response = nullptr;
  unsigned char seen[kMSAttrBitmapBytes] = {};
  std::vector<tessel_rmf::RMColumnValue> row;  // position 0: "ResourceHandle"
  const char* hostname = nullptr;
  int managerType = PELK_TYPE;
  const char* localHostname = nullptr;  // null: none passed to the server
  const char* nameValue = nullptr;
  qv_uint32_t variety = 1;
  qv_array* nodeIds = nullptr;  // owned
  qv_uint32_t haState = 1;
  qv_array* serverNames = nullptr;  // "MgmtSvrHostNamesList"
  qv_array* localNames = nullptr;   // "LocalHostNamesList"
  cu_error_t* error = nullptr;      // owned: the first error met
  qv_resource_handle handle{};
  bool haveHandle = false;
  std::unique_ptr<MgmtSvrInfo> slot;
  const char* slotText = nullptr;
  uint64_t protocols = 0;
  bool useNames = false;
  qv_array* raw = nullptr;   // owned
  qv_array* conn = nullptr;  // owned unless it is raw
  int chosen = 0;
  int fetchRc = 0;
  lv_class_action_rsp_2_t* reply = nullptr;  // owned
  // owned: the session of the protocol discovery, on which the node
  // definition sends its request (and ends it)
  lv_sess_hndl_t session = nullptr;
  uint32_t replyCount = 0;
  uint64_t msNodeId = 0;
  bool haveNodeId = false;
  ManagementServerRcp* rcp = nullptr;
  bool created = false;
  bool inFlight = false;           // this define holds its "type/host" slot
  ms_internal::NodeGrants grants;  // what the node definition granted
  std::string grantRecord;         // the row's column of grants (borrowed by row)
  bool rowWritten = false;
  bool budget = false;  // holds a unit of the thread budget

  // Appends a column (value borrowed).
  void add(const char* name, int32_t type, qv_value_t v) { row.push_back({name, type, v}); }
  bool given(int id) const { return ms_internal::bitIsSet(seen, id); }
  // Sets the first error (a later one is released).
  void fail(cu_error_t* e);
  // Ends the discovery session when it is still open.
  void endSession();
};

// Gives back the define's unit of the thread budget, once.
void releaseBudget(ManagementServerRccp* rccp, DefineContext& c);

// Key of a define in flight: "<type>/<host>".
std::string inFlightKey(int managerType, const char* hostname);

// True when name may be this node's name towards a server: a valid
// non-local machine name (names) or a non-loopback address (addresses); with
// the setting QV_LOOPBACK_NODE=1 (a node reached over loopback, as in demos
// and tests) a 127.x.x.x address is accepted too.
bool usableLocalName(const char* name, bool useNames);

// Addresses (in slot order) of a console slot string: 0, or non-zero when the
// text cannot be parsed.
int slotAddresses(const char* slotText, std::vector<std::string>& out);

// Resolves hostname and adds each IPv4 address, dotted, to ips: 0; 1 after a
// temporary resolver failure (try again later); 2 any other failure.
int getIPs(const char* hostname, std::set<std::string>& ips);

// Seconds before the table rebuild that follows a removal: 20, or the
// setting QV_MCP_TABLE_DELAY (0 to 9999 seconds).
int tableRebuildDelaySeconds();

}  // namespace ms_define

#endif  // VESK_MS_DEFINE_H
