// Test fixture of the registry tests: a fresh QV_ROOT per test, attribute
// definitions shaped like the management-server class, and row helpers.
#ifndef TESTS_REGISTRY_FIXTURE_H
#define TESTS_REGISTRY_FIXTURE_H

#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "rmf/RMRegistry.h"

namespace regtest {

using tessel_rmf::RMColumnValue;
using tessel_rmf2v::RMPersAttrDefs;

inline const qv_uint32_t kDefVariety = 1;

// The fourth and fifth members give a column's default values and their number: Variety starts as
// the one value kDefVariety, while LocalHostPrimaryNames has none and reads back as a null array
// until it is written.
inline const RMPersAttrDefs kClassDefs[] = {
    {"Variety", QV_UINT32, nullptr, &kDefVariety, 1, 0x20, {2}},
    {"LocalHostPrimaryNames", QV_CHAR_PTR_ARRAY, nullptr, nullptr, 0, 0x20, {2}},
};

inline const RMPersAttrDefs kResDefs[] = {
    {"ResourceHandle", QV_RSRC_HANDLE_PTR, nullptr, nullptr, 0, 0x32, {2}},
    {"Name", QV_CHAR_PTR, nullptr, nullptr, 0, 0x33, {2}},
    {"Variety", QV_UINT32, nullptr, nullptr, 0, 0x32, {2}},
    {"Hostname", QV_CHAR_PTR, nullptr, nullptr, 0, 0x7, {2}},
    {"ManagerType", QV_CHAR_PTR, nullptr, nullptr, 0, 0x7, {2}},
    {"NodeIDs", QV_UINT64_ARRAY, nullptr, nullptr, 0, 0x2a, {2}},
    {"MgmtSvrNodeID", QV_UINT64, nullptr, nullptr, 0, 0x2a, {2}},
    {"ConnectivityNames", QV_CHAR_PTR_ARRAY, nullptr, nullptr, 0, 0x32, {2}},
    {"HAState", QV_UINT32, nullptr, nullptr, 0, 0xa, {2}},
    {"PELKName", QV_CHAR_PTR, nullptr, nullptr, 0, 0xa, {2}},
};
// Computed from the array, so a definition added to kResDefs reaches each table creation and the
// column count check in the metadata test without another edit.
inline constexpr unsigned kNumResDefs = sizeof(kResDefs) / sizeof(kResDefs[0]);

inline const char* kClassPath = "/ZARN/ManagementServer/Class";
// Also the name of the SQL table in the store: the damage test puts this path, quoted, into its
// UPDATE statement.
inline const char* kResPath = "/ZARN/ManagementServer/Resources";

// A heap array of n values filled by fill(i, value).
template <typename Fill>
qv_array_t* makeArray(uint32_t n, Fill fill) {
  // Asking for n + 1 elements leaves room for one even when n is 0, and calloc zeroes the bytes
  // that fill does not write.
  auto* a = static_cast<qv_array_t*>(std::calloc(1, QV_ARRAY_SIZE(n + 1)));
  a->element_count = n;
  for (uint32_t i = 0; i < n; ++i) fill(i, &a->elements[i]);
  // The caller releases the array with one std::free. Strings the elements point to are not
  // copied, so they must outlive it.
  return a;
}

// One resource row in C++ form, and its column list for addRow.
struct ResRow {
  // sampleRows fills these members by position, so a member inserted or moved here shifts the
  // values of its rows.
  qv_resource_handle_t handle{};
  std::string name, hostname, managerType, pelkName;
  std::vector<uint64_t> nodeIds;
  uint64_t mgmtSvrNodeId = 0;
  std::vector<std::string> connectivity;
  uint32_t haState = 1;
};

// Owns the C values of a ResRow while it is being written.
struct RowWriter {
  // Freed by the destructor, so a RowWriter must not be copied: both copies would free the same
  // arrays.
  qv_array_t* ids = nullptr;
  qv_array_t* conn = nullptr;
  std::vector<RMColumnValue> cols;
  // cols points into r instead of copying it, so r must stay alive and unchanged while cols is in
  // use. Pass withHandle = false for setValuesByKey, which gets the key separately.
  explicit RowWriter(const ResRow& r, bool withHandle = true) {
    ids = makeArray(static_cast<uint32_t>(r.nodeIds.size()),
                    [&](uint32_t i, qv_value_t* v) { v->val_uint64 = r.nodeIds[i]; });
    conn = makeArray(static_cast<uint32_t>(r.connectivity.size()), [&](uint32_t i, qv_value_t* v) {
      v->ptr_char = const_cast<char*>(r.connectivity[i].c_str());
    });
    auto add = [&](const char* n, int32_t t, qv_value_t v) { cols.push_back({n, t, v}); };
    qv_value_t v{};
    if (withHandle) {
      v.ptr_rsrc_handle = const_cast<qv_resource_handle_t*>(&r.handle);
      // The key goes in first: the test of a row without its key drops it by starting at
      // cols.data() + 1.
      add("ResourceHandle", QV_RSRC_HANDLE_PTR, v);
    }
    // add took a copy, so v can be reused. Clearing it first keeps bytes of an earlier pointer out
    // of a narrower value such as val_uint32.
    v = {};
    v.ptr_char = const_cast<char*>(r.name.c_str());
    add("Name", QV_CHAR_PTR, v);
    v = {};
    v.val_uint32 = 1;
    add("Variety", QV_UINT32, v);
    v = {};
    v.ptr_char = const_cast<char*>(r.hostname.c_str());
    add("Hostname", QV_CHAR_PTR, v);
    v = {};
    v.ptr_char = const_cast<char*>(r.managerType.c_str());
    add("ManagerType", QV_CHAR_PTR, v);
    v = {};
    v.ptr_array = ids;
    add("NodeIDs", QV_UINT64_ARRAY, v);
    v = {};
    v.val_uint64 = r.mgmtSvrNodeId;
    add("MgmtSvrNodeID", QV_UINT64, v);
    v = {};
    v.ptr_array = conn;
    add("ConnectivityNames", QV_CHAR_PTR_ARRAY, v);
    v = {};
    v.val_uint32 = r.haState;
    add("HAState", QV_UINT32, v);
    // An empty name leaves the column out altogether, so it reads back as a null pointer and not
    // as an empty string.
    if (!r.pelkName.empty()) {
      v = {};
      v.ptr_char = const_cast<char*>(r.pelkName.c_str());
      add("PELKName", QV_CHAR_PTR, v);
    }
  }
  ~RowWriter() {
    std::free(ids);
    std::free(conn);
  }
};

// A fresh QV_ROOT for each test, removed afterwards.
class RegistryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A writable array, because mkdtemp replaces the X characters in place.
    char tmpl[] = "/tmp/qv-registry-test-XXXXXX";
    ASSERT_NE(nullptr, ::mkdtemp(tmpl));
    _root = tmpl;
    ::setenv("QV_ROOT", _root.c_str(), 1);
  }
  void TearDown() override {
    // With an error code remove_all does not throw, so a leftover directory cannot fail a test
    // that passed.
    std::error_code ec;
    std::filesystem::remove_all(_root, ec);
    ::unsetenv("QV_ROOT");
  }
  std::string _root;
};

}  // namespace regtest

#endif  // TESTS_REGISTRY_FIXTURE_H
