// Registry side of the class control point: opening the two tables and
// loading the resources, enumeration, handle validation, and the class
// attribute storage and row look-ups.
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "ManagementServer.h"
#include "ManagementServerDefs.h"
#include "VESKAgentRMErrors.h"
#include "qv_select.h"
#include "rmf/RMExceptions.h"
#include "rmf/RMRegistry.h"
#include "rmf/RMRmcp.h"

using tessel_rmf::RMColumnValue;
using tessel_rmf::RMTable;
using tessel_rmf::RMTableMetadata;

#define MS_CLASS_TABLE "/ZARN/ManagementServer/Class"
#define MS_RESOURCE_TABLE "/ZARN/ManagementServer/Resources"

// The resource table's own select string: none in cluster "IW", else this
// node's rows only.
std::string msResourceTableSelect(const char* clusterName, uint64_t nodeId) {
  if (clusterName != nullptr && std::strcmp(clusterName, "IW") == 0) return std::string();
  char buf[64];
  std::snprintf(buf, sizeof buf, "NodeIDs==0x%016llx", (unsigned long long)nodeId);
  return buf;
}

void ManagementServerRccp::_openTablesAndLoad() {
  tessel_rmf::RMTree* tree = getRmcp()->getTree();
  if (tree == nullptr) throw tessel_rmf::RMRegistryError("no registry tree", 0);
  tree->mountTree();
  _treeMounted = true;
  pItsClassTable =
      tessel_rmf::RMCreateClassTable(tree, MS_CLASS_TABLE, persClassAttrs, numPersClassAttrs, "Variety");
  std::string sel = msResourceTableSelect(getRmcp()->getClusterName(), getRmcp()->getNodeId());
  // the attributes' columns and the grant record's (rows of a table made
  // before it get none: they stand for their host and primary names)
  std::vector<tessel_rmf2v::RMPersAttrDefs> cols(persResAttrs, persResAttrs + numPersResAttrs);
  cols.push_back({kGrantRecordColumn, QV_CHAR_PTR, nullptr, nullptr, 0, 0, {0}});
  pItsTable = tessel_rmf::RMCreateResourceTable(tree, MS_RESOURCE_TABLE, cols.data(),
                                                static_cast<unsigned>(cols.size()), "ResourceHandle",
                                                sel.empty() ? nullptr : sel.c_str(), 1);
  setResourceTable(pItsTable);
  tree->unmountTree();
  _treeMounted = false;

  RMTableMetadata* md = pItsTable->getMetadata();
  qv_resource_handle* handle = nullptr;
  try {
    for (uint32_t i = 0; i < md->rowCount; ++i) {
      RMColumnValue cols[2] = {{"ResourceHandle", QV_RSRC_HANDLE_PTR, {}}, {"Variety", QV_UINT32, {}}};
      cols[0].value.ptr_rsrc_handle = nullptr;
      cols[1].value.val_uint64 = 0;
      pItsTable->getRow(i, cols, 2);
      handle = cols[0].value.ptr_rsrc_handle;
      if (handle != nullptr) new ManagementServerRcp(handle, this, cols[1].value.val_uint32);
      std::free(handle);
      handle = nullptr;
    }
  } catch (...) {
    std::free(handle);
    std::free(md);
    throw;
  }
  if (TR_ON(pTrace, 1, 1))
    pTrace->recordf(1, "loaded %u resource(s), table select [%s]", md->rowCount, sel.c_str());
  std::free(md);
}

void ManagementServerRccp::_releaseTables() {
  tessel_rmf::RMTree* tree = getRmcp() ? getRmcp()->getTree() : nullptr;
  setResourceTable(nullptr);
  if (tree != nullptr) {
    if (pItsTable) tree->closeTable(pItsTable);
    if (pItsClassTable) tree->closeTable(pItsClassTable);
    if (_treeMounted) tree->unmountTree();
  } else {
    delete pItsTable;
    delete pItsClassTable;
  }
  pItsTable = nullptr;
  pItsClassTable = nullptr;
  _treeMounted = false;
}

void ManagementServerRccp::enumerateResources(tessel_rmf2v::RMEnumResourcesResponse* response) {
  if (TR_ON(pTrace, 1, 1)) pTrace->recordf(1, "%s called", "enumerateResources");
  // One snapshot of the key column (one registry query) rather than one
  // query per row: the same rows, in the same order.
  RMTableMetadata* md = nullptr;
  RMTable* all = nullptr;
  try {
    const char* cols[] = {"ResourceHandle"};
    all = pItsTable->select(cols, 1, nullptr);
    md = all->getMetadata();
    for (uint32_t i = 0; i < md->rowCount; ++i) {
      RMColumnValue col = {"ResourceHandle", QV_RSRC_HANDLE_PTR, {}};
      col.value.ptr_rsrc_handle = nullptr;
      all->getRow(i, &col, 1);
      if (col.value.ptr_rsrc_handle != nullptr) response->addHandle(col.value.ptr_rsrc_handle);
      std::free(col.value.ptr_rsrc_handle);
    }
    std::free(md);
    md = nullptr;
    getRmcp()->getTree()->closeTable(all);
    all = nullptr;
    response->done();
  } catch (const std::exception& e) {
    std::free(md);
    if (all) getRmcp()->getTree()->closeTable(all);
    cu_error_t* err = tessel_rmf::RMMapExceptionToError(e);
    response->error(err);
    cu_rel_error(err);
  }
}

void ManagementServerRccp::enumerateSelectResources(tessel_rmf2v::RMEnumResourcesResponse* response,
                                                    char* selectString) {
  if (TR_ON(pTrace, 1, 1))
    pTrace->recordf(1, "%s called, select [%s]", "enumerateSelectResources",
                    selectString ? selectString : "<null>");
  RMTableMetadata* md = nullptr;
  RMTable* sel = nullptr;
  try {
    const char* cols[] = {"ResourceHandle"};
    sel = pItsTable->select(cols, 1, selectString);
    md = sel->getMetadata();
    for (uint32_t i = 0; i < md->rowCount; ++i) {
      RMColumnValue col = {"ResourceHandle", QV_RSRC_HANDLE_PTR, {}};
      col.value.ptr_rsrc_handle = nullptr;
      sel->getRow(i, &col, 1);
      if (col.value.ptr_rsrc_handle != nullptr) response->addHandle(col.value.ptr_rsrc_handle);
      std::free(col.value.ptr_rsrc_handle);
    }
    std::free(md);
    md = nullptr;
    getRmcp()->getTree()->closeTable(sel);
    sel = nullptr;
    response->done();
  } catch (const std::exception& e) {
    std::free(md);
    if (sel) getRmcp()->getTree()->closeTable(sel);
    cu_error_t* err = tessel_rmf::RMMapExceptionToError(e);
    response->error(err);
    cu_rel_error(err);
  }
}

void ManagementServerRccp::validateResourceHandles(tessel_rmf2v::RMValidateResourceHandlesResponse* response,
                                                   qv_resource_handle* handles, unsigned int count) {
  for (unsigned int i = 0; i < count; ++i) {
    cu_error_t* err = nullptr;
    if (findRcpByHandle(&handles[i]) == nullptr)
      err = pkg_common_error(65544, "validateResourceHandles", nullptr);
    response->addHandle(&handles[i], err);
    cu_rel_error(err);
  }
  response->done();
}

int ManagementServerRccp::_getClassAttributeInRegistry(PCAValue& v) {
  static const char* fn = "_getClassAttributeInRegistry";
  if (v.rm_attribute_id < 0 || v.rm_attribute_id >= 2) {
    if (TR_ON(pTrace, 0, 1))
      pTrace->recordf(0, "%s called, but attribute id %d is not valid, returning 1", fn, v.rm_attribute_id);
    return 1;
  }
  try {
    RMColumnValue col = {persClassAttrs[v.rm_attribute_id].pName, v.rm_data_type, {}};
    col.value.val_uint64 = 0;
    getClassTable()->getRow(0, &col, 1);
    v.rm_value = col.value;
    return 0;
  } catch (const std::exception&) {
    if (TR_ON(pTrace, 0, 1))
      pTrace->recordf(0,
                      "------->>>> %s called, but attribute %d (%s) not found since an exception was thrown!",
                      fn, v.rm_attribute_id, persClassAttrs[v.rm_attribute_id].pName);
    clog_rec(clogenv, __FILE__, __LINE__, "1", 4, 17, cu_mesgtbl_VESKAgentRM_set[17]);
    return 1;
  }
}

int ManagementServerRccp::_setClassAttributeInRegistry(int id, qv_value_t& value) {
  if (id < 0 || id >= 2) {
    if (TR_ON(pTrace, 0, 1))
      pTrace->recordf(0, "%s called, but attribute id %d is not valid, returning 1",
                      "_setClassAttributeInRegistry", id);
    return 1;
  }
  rm_attribute_value av;
  av.rm_attribute_id = id;
  av.rm_data_type = static_cast<qv_data_type_t>(persClassAttrs[id].dataType);
  av.rm_value = value;
  setClassAttributeValues(nullptr, &av, 1);
  return 0;
}

int ManagementServerRccp::_getCurrentRCPs(RcpMap& map, const char* managerType) {
  char sel[512];
  std::snprintf(sel, sizeof sel, "ManagerType==\"%s\"", managerType ? managerType : "");
  return _getCurrentRCPsBySelectString(map, sel);
}

int ManagementServerRccp::_getCurrentRCPsBySelectString(RcpMap& map, const char* selectString) {
  RMTable* sel = nullptr;
  RMTableMetadata* md = nullptr;
  try {
    const char* cols[] = {"ResourceHandle", "Hostname"};
    sel = pItsTable->select(cols, 2, selectString);
    md = sel->getMetadata();
    for (uint32_t i = 0; i < md->rowCount; ++i) {
      RMColumnValue c[2] = {{"ResourceHandle", QV_RSRC_HANDLE_PTR, {}}, {"Hostname", QV_CHAR_PTR, {}}};
      c[0].value.ptr_rsrc_handle = nullptr;
      c[1].value.ptr_char = nullptr;
      sel->getRow(i, c, 2);
      const char* host = c[1].value.ptr_char ? c[1].value.ptr_char : "";
      if (TR_ON(pTrace, 1, 1)) pTrace->recordf(1, "Adding [%s] to resource list", host);
      auto it = map.find(host);
      if (it != map.end()) {
        std::free(it->second);  // a later row replaces an earlier one
        it->second = c[0].value.ptr_rsrc_handle;
      } else {
        map[host] = c[0].value.ptr_rsrc_handle;
      }
      std::free(c[1].value.ptr_char);
    }
  } catch (const std::exception& e) {
    if (TR_ON(pTrace, 0, 1))
      pTrace->recordf(0, "_getCurrentRCPsBySelectString: [%s] failed: %s", selectString, e.what());
  }
  std::free(md);
  if (sel) getRmcp()->getTree()->closeTable(sel);
  return 0;
}

int ManagementServerRccp::_getMSCount(const char* hostname, int managerType) {
  if (hostname == nullptr || managerType < 0 || managerType > 1) {
    if (TR_ON(pTrace, 0, 1))
      pTrace->recordf(0, "invalid parameters passed : hostname=[%s], manager_type=%d",
                      hostname ? hostname : "<null>", managerType);
    return -1;
  }
  // the host name comes from a request or a server: quoted as one literal,
  // so quotes or backslashes in it can neither break nor widen the select
  const std::string sel = "Hostname==" + qv_select::quoteLiteral(hostname) +
                          " && ManagerType==" + qv_select::quoteLiteral(msTypeNames[managerType]);
  int count = -1;
  try {
    count = static_cast<int>(pItsTable->countRows(sel.c_str()));
  } catch (const std::exception& e) {
    if (TR_ON(pTrace, 0, 1)) pTrace->recordf(0, "_getMSCount: count failed: %s", e.what());
    return -1;
  }
  if (TR_ON(pTrace, 1, 1))
    pTrace->recordf(1, "found %d resources, select string was [%s]", count, sel.c_str());
  return count;
}

int ManagementServerRccp::_forEachResource(int (*fn)(ManagementServerRccp*, qv_resource_handle*, void*),
                                           void* userarg, const char* selectString,
                                           int& return_code_accumulator) {
  if (TR_ON(pTrace, 1, 1))
    pTrace->recordf(1, "%s called, select string [%s]", "_forEachResource",
                    selectString ? selectString : "<null>");
  if (fn == nullptr) return -1;
  RMTable* table = pItsTable;
  RMTable* sel = nullptr;
  RMTableMetadata* md = nullptr;
  int done = 0;
  try {
    if (selectString != nullptr) {
      const char* cols[] = {"ResourceHandle"};
      sel = pItsTable->select(cols, 1, selectString);
      table = sel;
    }
    md = table->getMetadata();
    for (uint32_t i = 0; i < md->rowCount; ++i) {
      RMColumnValue col = {"ResourceHandle", QV_RSRC_HANDLE_PTR, {}};
      col.value.ptr_rsrc_handle = nullptr;
      table->getRow(i, &col, 1);
      return_code_accumulator |= fn(this, col.value.ptr_rsrc_handle, userarg);
      std::free(col.value.ptr_rsrc_handle);
      ++done;
    }
  } catch (const std::exception& e) {
    if (TR_ON(pTrace, 0, 1))
      pTrace->recordf(0, "_forEachResource: exception [%s] after %d resource(s)", e.what(), done);
  }
  std::free(md);
  if (sel) getRmcp()->getTree()->closeTable(sel);
  if (TR_ON(pTrace, 1, 1)) pTrace->recordf(1, "%s leaving, %d resource(s)", "_forEachResource", done);
  return done;
}
