// Rows of the ZARN.ManagementServer resource table written straight into the
// registry under the current QV_ROOT, for tests and benchmarks that start the
// daemon on stored resources. Header only: include it from targets that link
// vesk_agent (the table's attribute definitions and the registry).
// Thread-safety: one thread writes a registry at a time.
#ifndef QV_MS_ROWS_H
#define QV_MS_ROWS_H

#include <cstdint>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "ManagementServerDefs.h"
#include "qv_values.h"
#include "rmf/RMRegistry.h"

namespace qvtest {

// Adds one resource row: handle h, host as both Name and Hostname, Variety 1,
// the given ManagerType and a NodeIDs array of the one node id.
inline void addManagementServerRow(tessel_rmf::RMTable* table, const qv_resource_handle& h,
                                   const std::string& host, const char* managerType, uint64_t node) {
  qv_resource_handle handle = h;
  std::string name = host;
  qv_array* ids = qv_array_new(1);
  ids->elements[0].val_uint64 = node;
  tessel_rmf::RMColumnValue cols[6] = {{"ResourceHandle", QV_RSRC_HANDLE_PTR, {}},
                                       {"Name", QV_CHAR_PTR, {}},
                                       {"Variety", QV_UINT32, {}},
                                       {"Hostname", QV_CHAR_PTR, {}},
                                       {"ManagerType", QV_CHAR_PTR, {}},
                                       {"NodeIDs", QV_UINT64_ARRAY, {}}};
  cols[0].value.ptr_rsrc_handle = &handle;
  cols[1].value.ptr_char = name.data();
  cols[2].value.val_uint32 = 1;
  cols[3].value.ptr_char = name.data();
  cols[4].value.ptr_char = const_cast<char*>(managerType);
  cols[5].value.ptr_array = ids;
  table->addRow(cols, 6);
  std::free(ids);
}

// Mounts the local tree of the current QV_ROOT, creates (or opens) the
// ManagementServer resource table, lets fill add rows, then closes the table
// and unmounts the tree. Registry errors propagate as the registry throws them.
inline void writeManagementServerTable(const std::function<void(tessel_rmf::RMTable*)>& fill) {
  tessel_rmf::RMTree tree(tessel_rmf::kLocalTreePath);
  tree.mountTree();
  tessel_rmf::RMTable* table = tessel_rmf::RMCreateResourceTable(
      &tree, "/ZARN/ManagementServer/Resources", persResAttrs, numPersResAttrs, "ResourceHandle", nullptr, 1);
  fill(table);
  tree.closeTable(table);
  tree.unmountTree();
}

// One stored resource: its host (Name and Hostname), ManagerType and
// LocalHostname.
struct MsRow {
  std::string hostname;
  std::string manager_type;
  std::string local_hostname;
};

// Writes the class table and one resource row per entry, with handles of
// node 0xa1 (serials 1, 2, ...), into the registry of the current QV_ROOT.
inline void writeManagementServerRows(const std::vector<MsRow>& rows) {
  tessel_rmf::RMTree tree(tessel_rmf::kLocalTreePath);
  tree.mountTree();
  tessel_rmf::RMTable* cls = tessel_rmf::RMCreateClassTable(&tree, "/ZARN/ManagementServer/Class",
                                                            persClassAttrs, numPersClassAttrs, "Variety");
  tree.closeTable(cls);
  tessel_rmf::RMTable* res = tessel_rmf::RMCreateResourceTable(
      &tree, "/ZARN/ManagementServer/Resources", persResAttrs, numPersResAttrs, "ResourceHandle", nullptr, 1);
  uint32_t serial = 1;
  for (const MsRow& r : rows) {
    qv_resource_handle h;
    qv_make_handle(&h, qv_class_id_of(MS_CLASS_NAME), 0xa1, serial++, 0x5eed);
    auto s = [](const std::string& t) {
      qv_value_t v;
      v.ptr_char = const_cast<char*>(t.c_str());
      return v;
    };
    qv_value_t hv, variety;
    hv.ptr_rsrc_handle = &h;
    variety.val_uint64 = 1;
    tessel_rmf::RMColumnValue cols[] = {{"ResourceHandle", QV_RSRC_HANDLE_PTR, hv},
                                        {"Name", QV_CHAR_PTR, s(r.hostname)},
                                        {"Variety", QV_UINT32, variety},
                                        {"Hostname", QV_CHAR_PTR, s(r.hostname)},
                                        {"ManagerType", QV_CHAR_PTR, s(r.manager_type)},
                                        {"LocalHostname", QV_CHAR_PTR, s(r.local_hostname)}};
    res->addRow(cols, 6);
  }
  tree.closeTable(res);
  tree.unmountTree();
}

}  // namespace qvtest

#endif  // QV_MS_ROWS_H
