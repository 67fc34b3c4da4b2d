// The distributed-table stand-in: updates held in memory, published as one
// JSON document replacing $QV_ROOT/var/qv/IW/mcp_table.json through the OS
// seam's atomic replacement of a rebuildable file.
// Thread-safety: handles are independent; the file replacement is atomic.
#include <new>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "cu.h"
#include "di.h"
#include "qv_os.h"

namespace {

constexpr const char* kCat = "qvdi.cat";

struct Row {
  uint64_t nodeId;
  std::string key;
  std::string localHostname;
  std::vector<std::string> ips;
};

int fail(int code, const char* text) {
  cu_set_error(code, nullptr, kCat, 1, code, text);
  return code;
}

std::string hex16(uint64_t v) {
  char buf[24];
  std::snprintf(buf, sizeof buf, "0x%016llx", static_cast<unsigned long long>(v));
  return buf;
}

}  // namespace

struct di_table {
  std::vector<Row> rows;
};

extern "C" int di_init_table(int kind, di_table_t** handle) {
  if (handle == nullptr || kind != DI_MCP_TABLE) return fail(DI_EINVAL, "di_init_table: bad argument");
  *handle = new (std::nothrow) di_table;
  if (*handle == nullptr) return fail(DI_ENOMEM, "di_init_table: out of memory");
  return DI_OK;
}

extern "C" int di_mcp_null_table(di_table_t* handle) {
  if (handle == nullptr) return fail(DI_EINVAL, "di_mcp_null_table: null handle");
  handle->rows.clear();
  return DI_OK;
}

extern "C" int di_mcp_table_entry(di_table_t* handle, uint64_t node_id, const char* key,
                                  const char* local_hostname, const char* const* ips, int count) {
  if (handle == nullptr || key == nullptr || local_hostname == nullptr || count < 0 ||
      (count > 0 && ips == nullptr))
    return fail(DI_EINVAL, "di_mcp_table_entry: bad argument");
  Row r{node_id, key, local_hostname, {}};
  for (int i = 0; i < count; ++i) {
    if (ips[i] == nullptr) return fail(DI_EINVAL, "di_mcp_table_entry: null address");
    r.ips.emplace_back(ips[i]);
  }
  try {
    handle->rows.push_back(std::move(r));
  } catch (const std::bad_alloc&) {
    return fail(DI_ENOMEM, "di_mcp_table_entry: out of memory");
  }
  return DI_OK;
}

extern "C" int di_refresh_table(di_table_t* handle) {
  if (handle == nullptr) return fail(DI_EINVAL, "di_refresh_table: null handle");
  nlohmann::ordered_json doc = {{"version", 1}, {"entries", nlohmann::ordered_json::array()}};
  for (const Row& r : handle->rows)
    doc["entries"].push_back(
        {{"nodeid", hex16(r.nodeId)}, {"key", r.key}, {"local_hostname", r.localHostname}, {"ips", r.ips}});
  // names from servers may hold any byte: replaced, never a reason to fail
  const std::string text = doc.dump(2, ' ', false, nlohmann::json::error_handler_t::replace) + "\n";
  const std::string path = qv_os::rootPath(DI_MCP_TABLE_PATH);
  int rc = qv_os::makeDirs(qv_os::dirName(path), 0755);
  // the daemon publishes the table afresh at every start: a power loss that
  // undoes this rename is mended then, so the folder is not flushed for it
  if (rc == 0) rc = qv_os::replaceRebuildableFile(path, text, 0644);
  if (rc != 0) return fail(DI_EWRITE, "di_refresh_table: the table file could not be replaced");
  return DI_OK;
}

extern "C" int di_free_table(di_table_t* handle) {
  if (handle == nullptr) return fail(DI_EINVAL, "di_free_table: null handle");
  delete handle;
  return DI_OK;
}
