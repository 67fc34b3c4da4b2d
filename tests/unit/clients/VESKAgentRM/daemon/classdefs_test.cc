// The class definition tables and the define lists.
#include <gtest/gtest.h>

#include <cstring>
#include <set>

#include "ManagementServer.h"
#include "ManagementServerDefs.h"
#include "qv_types.h"

// A value made for an attribute id takes its type from the table's row;
// an id past the table's end has none (the last row is the last id).
TEST(ClassDefinition, ValuesTakeTheirTypeFromTheTable) {
  // The loop index doubles as the attribute id, so the test holds only while the rows stand in id
  // order; a row put in the middle shifts the type of each id after it.
  for (unsigned i = 0; i < numPersResAttrs; ++i) {
    SCOPED_TRACE(persResAttrs[i].pName);
    EXPECT_EQ(PRAValue(static_cast<int>(i)).rm_data_type, persResAttrs[i].dataType);
  }
  for (unsigned i = 0; i < numPersClassAttrs; ++i) {
    SCOPED_TRACE(persClassAttrs[i].pName);
    EXPECT_EQ(PCAValue(static_cast<int>(i)).rm_data_type, persClassAttrs[i].dataType);
  }
  // Ties the highest id to the row count: an id added after MS_LocalHostNamesList needs its row,
  // and a new row needs its id.
  EXPECT_EQ(static_cast<unsigned>(MS_LocalHostNamesList) + 1, numPersResAttrs) << "an id without a row";
  // The row count is the first index past the end and -1 lies before the start; both must give
  // QV_UNKNOWN and not a type read from outside the table.
  EXPECT_EQ(PRAValue(static_cast<int>(numPersResAttrs)).rm_data_type, QV_UNKNOWN);
  EXPECT_EQ(PRAValue(-1).rm_data_type, QV_UNKNOWN);
  EXPECT_EQ(PCAValue(static_cast<int>(numPersClassAttrs)).rm_data_type, QV_UNKNOWN);
}

// The ids the code names index the rows of those names.
TEST(ClassDefinition, IdsNameTheirRows) {
  EXPECT_STREQ(persResAttrs[MS_LocalHostNamesList].pName, "LocalHostNamesList");
  EXPECT_EQ(persResAttrs[MS_NodeIDs].dataType, QV_UINT64_ARRAY);
  // The default is stored behind an untyped pointer, so the reader has to cast it to the type the
  // attribute holds.
  EXPECT_EQ(*static_cast<const qv_uint32_t*>(persClassAttrs[0].pDefaultValue), 1u);
  for (unsigned i = 0; i < numPersResAttrs; ++i) {
    SCOPED_TRACE(persResAttrs[i].pName);
    EXPECT_EQ(persResAttrs[i].pDefaultValue, nullptr);
    EXPECT_EQ(persResAttrs[i].varieties[0], 0x02);
  }
  EXPECT_STREQ(classActions[3].pName, "DoPrepdomnode");
  EXPECT_STREQ(resActions[0].pName, "SyncData");
  EXPECT_STREQ(msTypeNames[PELK_TYPE], "PELK");
  EXPECT_STREQ(msTypeNames[VESK_TYPE], "VESK");
}

// Checks both directions: a listed attribute without the bit fails, and so does an unlisted
// attribute that has it.
TEST(ClassDefinition, ReadOnlyAttributesCarryProperty0x20) {
  const std::set<int> readOnly = {MS_ResourceHandle,
                                  MS_Name,
                                  MS_Variety,
                                  MS_NodeIDs,
                                  MS_MgmtSvrNodeID,
                                  MS_ConnectivityNames,
                                  MS_MgmtSvrPrimaryNames,
                                  MS_ClusterTM,
                                  MS_ClusterSNum,
                                  MS_MgmtSvrHostNamesList,
                                  MS_LocalHostNamesList};
  for (unsigned i = 0; i < numPersResAttrs; ++i) {
    SCOPED_TRACE(persResAttrs[i].pName);
    // The != 0 turns the masked value, 0 or 0x20, into a bool that can be compared with the set
    // lookup.
    EXPECT_EQ((persResAttrs[i].properties & 0x20) != 0, readOnly.count(static_cast<int>(i)) == 1);
  }
}

TEST(ClassDefinition, DefineListsAfterStartUp) {
  completeDefineLists();
  completeDefineLists();  // idempotent
  std::set<int> allowed, required;
  for (int id = 0; id < static_cast<int>(numPersResAttrs); ++id) {
    // The two lists read in opposite senses: a clear bit here means a define may give the
    // attribute, while a set bit in the next list means it must.
    if (!attrBitIsSet(ManagementServerInvAttrList, id)) allowed.insert(id);
    if (attrBitIsSet(ManagementServerReqdAttrList, id)) required.insert(id);
  }
  // The two host name lists are allowed here although they carry the read-only property checked
  // above.
  EXPECT_EQ(allowed, (std::set<int>{MS_Hostname, MS_ManagerType, MS_LocalHostname, MS_HAState,
                                    MS_MgmtSvrHostNamesList, MS_LocalHostNamesList}));
  EXPECT_EQ(required, (std::set<int>{MS_Hostname, MS_ManagerType}));
  EXPECT_FALSE(attrBitIsSet(ManagementServerInvAttrList, 24));
  // A negative id also gets false, which the loop above would count as allowed, so this answer
  // does not tell whether an id exists.
  EXPECT_FALSE(attrBitIsSet(ManagementServerInvAttrList, -1));
}
