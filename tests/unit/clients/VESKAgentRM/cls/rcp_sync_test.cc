// SyncAttributes and the small accessors of the resource control point.
#include <cstring>
#include <string>

#include "ManagementServerDefs.h"
#include "cls_fixture.h"
#include "qv_values.h"

namespace {

using ClsRcpSync = ClsTest;

// Writes an identifier at k and its value at k + 1, so the next pair belongs at k + 2. The element
// count is left alone; the tests pass it to SyncAttributes() themselves.
void setPair(sdArray30& sd, unsigned k, int id, qv_data_type_t type, qv_value_t v) {
  sd.elements[k].data_type = QV_INT32;
  sd.elements[k].value.val_uint64 = 0;
  sd.elements[k].value.val_int32 = id;
  sd.elements[k + 1].data_type = type;
  sd.elements[k + 1].value = v;
}

std::string readStr(ManagementServerRcp* rcp, int id) {
  PRAValue v(id);
  if (rcp->_getAttributeFromRegistry(v) != 0 || v.rm_value.ptr_char == nullptr) return "<none>";
  return v.rm_value.ptr_char;
}

TEST_F(ClsRcpSync, OddOrEmptyListStoresNothing) {
  ManagementServerRcp* rcp = addResource("ms1.example", "VESK");
  sdArray30 sd{};
  qv_value_t v;
  v.ptr_char = const_cast<char*>("TM-1");
  setPair(sd, 0, MS_ClusterTM, QV_CHAR_PTR, v);
  for (unsigned n : {3u, 0u}) {
    SCOPED_TRACE(n);
    bool update = true;
    // With 3 elements the first pair is complete and valid, yet it must not be stored either: the
    // count is judged before any pair is taken. update starts as true to show that the refusal
    // clears it.
    EXPECT_EQ(rcp->SyncAttributes(&sd, n, true, update), -2);
    EXPECT_FALSE(update);
  }
  EXPECT_EQ(readStr(rcp, MS_ClusterTM), "<none>");
}

TEST_F(ClsRcpSync, StoresSupportedPairsAndFlagsTableUpdate) {
  ManagementServerRcp* rcp = addResource("ms1.example", "VESK");
  sdArray30 sd{};
  qv_value_t tm, unsupported, node, wrongType;
  tm.ptr_char = const_cast<char*>("TM-1");
  unsupported.val_uint64 = 0;
  unsupported.val_uint32 = 1;
  node.val_uint64 = 0x1234;
  wrongType.val_uint64 = 99;  // an integer where a string belongs
  setPair(sd, 0, MS_ClusterTM, QV_CHAR_PTR, tm);
  setPair(sd, 2, MS_HAState, QV_UINT32, unsupported);
  setPair(sd, 4, MS_MgmtSvrNodeID, QV_UINT64, node);
  setPair(sd, 6, MS_ClusterSNum, QV_UINT64, wrongType);
  bool update = false;
  // The call returns 0 although the ClusterSNum pair has the wrong type; such a pair is passed
  // over without failing the rest.
  EXPECT_EQ(rcp->SyncAttributes(&sd, 8, true, update), 0);
  EXPECT_TRUE(update);  // MgmtSvrNodeID changed
  EXPECT_EQ(readStr(rcp, MS_ClusterTM), "TM-1");
  EXPECT_EQ(readStr(rcp, MS_ClusterSNum), "<none>");

  // the same values again change nothing
  EXPECT_EQ(rcp->SyncAttributes(&sd, 6, true, update), 0);
  // Six elements cover just the first three pairs. update still holds true from the first call, so
  // the second call has to clear it.
  EXPECT_FALSE(update);
}

TEST_F(ClsRcpSync, ManagerTypeAndSlotStringAccessors) {
  struct Case {
    const char* type;
    int want;
  } cases[] = {{"PELK", 0}, {"VESK", 1}, {"XYZ", -1}};
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.type);
    std::string host = "h" + std::to_string(n++);
    EXPECT_EQ(addResource(host.c_str(), c.type)->_getManagerTypeAsInt(), c.want);
  }
  ManagementServerRcp* rcp = addResource("slot.example", "PELK");
  EXPECT_EQ(rcp->failedContacts(), 0u);
  std::string big(3000, 'a');
  rcp->setRTASInfo(big.c_str());
  // A text of 3000 characters is cut to its first 2047.
  EXPECT_EQ(rcp->rtasInfo(), big.substr(0, 2047));
  rcp->setRTASInfo("OxelIPAddr=127.0.0.2");  // a shorter one replaces it whole
  EXPECT_EQ(rcp->rtasInfo(), "OxelIPAddr=127.0.0.2");
  rcp->setRTASInfo(nullptr);
  EXPECT_EQ(rcp->rtasInfo(), "");
  rcp->setSFID("sfid-1");
  EXPECT_STREQ(rcp->_currentSFID, "sfid-1");
  // A null SFID reads back as a null pointer, whereas a null RTAS text reads back as an empty
  // string.
  rcp->setSFID(nullptr);
  EXPECT_EQ(rcp->_currentSFID, nullptr);
}

}  // namespace
