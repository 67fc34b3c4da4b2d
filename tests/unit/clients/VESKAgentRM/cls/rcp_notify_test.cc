// Notification switches, "ConfigChanged" monitoring and the resource action
// of one resource.
#include "ManagementServerDefs.h"
#include "cls_fixture.h"
#include "qv_values.h"

namespace {

using ClsRcpNotify = ClsTest;

// Four identifiers give two values and one error: 18 is refused, and the second MS_Hostname yields
// neither a value nor an error because its switch is already on by then.
TEST_F(ClsRcpNotify, EnableReportsValueOnceAndChecksIdentifiers) {
  ManagementServerRcp* rcp = addResource("ms1.example", "VESK");
  int ids[] = {MS_Hostname, 18, MS_Hostname, MS_ResourceHandle};
  rmf2::RMAttributeValueResponse r;
  rcp->enablePersResourceAttrsNotification(&r, ids, 4);
  ASSERT_TRUE(r.isComplete());
  ASSERT_EQ(r.values().size(), 2u);
  EXPECT_EQ(r.values()[0].id, MS_Hostname);
  EXPECT_STREQ(r.values()[0].value.value().ptr_char, "ms1.example");
  EXPECT_EQ(r.values()[1].id, MS_ResourceHandle);
  EXPECT_TRUE(qv_handle_equal(r.values()[1].value.value().ptr_rsrc_handle, rcp->getResourceHandle()));
  ASSERT_EQ(r.errors().size(), 1u);
  EXPECT_EQ(r.errors()[0].id, 18);
  EXPECT_EQ(errIds(r.errors()[0].error.get()).id, 65542);

  // A fresh response object is used, so an empty list can only mean that this call added nothing.
  rmf2::RMAttributeValueResponse again;
  int one = MS_Hostname;
  rcp->enablePersResourceAttrsNotification(&again, &one, 1);
  EXPECT_TRUE(again.values().empty());  // already on: nothing reported

  rmf2::RMAttributeIdResponse off;
  int offIds[] = {MS_Hostname, -1};
  // Switching off answers each identifier in request order, with a null error for success, whereas
  // switching on splits values and errors into two lists.
  rcp->disablePersResourceAttrsNotification(&off, offIds, 2);
  ASSERT_EQ(off.results().size(), 2u);
  EXPECT_EQ(off.results()[0].error.get(), nullptr);
  EXPECT_EQ(errIds(off.results()[1].error.get()).id, 65542);
  // One bit stands for one identifier. Comparing the whole word shows that MS_Hostname was
  // cleared, that MS_ResourceHandle stayed on and that the refused identifiers left no other bit
  // here.
  EXPECT_EQ(rcp->itsNotificationFlags[0], 1u << MS_ResourceHandle);
}

// The resource has one dynamic attribute, identifier 0, so 1 is the first one out of range.
// Starting reports the current value at once and sets bit 0, which makes the flags 1; the refused
// identifier must not add bit 1.
TEST_F(ClsRcpNotify, MonitoringConfigChanged) {
  ManagementServerRcp* rcp = addResource("ms1.example", "VESK");
  rm_monitoring_data m[] = {{0, 10}, {1, 10}};
  rmf2::RMAttributeValueResponse r;
  rcp->startMonitoringResourceAttrs(&r, m, 2);
  ASSERT_TRUE(r.isComplete());
  ASSERT_EQ(r.values().size(), 1u);
  EXPECT_EQ(r.values()[0].id, 0);
  EXPECT_EQ(r.values()[0].value.type(), QV_UINT32);
  EXPECT_EQ(r.values()[0].value.value().val_uint32, 0u);
  ASSERT_EQ(r.errors().size(), 1u);
  EXPECT_EQ(errIds(r.errors()[0].error.get()).id, 65542);
  EXPECT_EQ(rcp->itsMonitoringFlags, 1u);

  // a report of an unmonitored attribute adds nothing
  rmf2::RMAttributeIdResponse stop;
  int zero = 0;
  rcp->stopMonitoringResourceAttrs(&stop, &zero, 1);
  ASSERT_EQ(stop.results().size(), 1u);
  EXPECT_EQ(stop.results()[0].error.get(), nullptr);
  rmf2::RMAttributeValueResponse report;
  // The report names attribute 0 explicitly, so the empty response comes from the cleared
  // monitoring bit and not from an empty request.
  rcp->reportDynAttributeValues(&zero, 1, &report);
  EXPECT_TRUE(report.values().empty());
}

// There is a single resource action, SyncData at index 0, which makes 1 the first identifier that
// must be refused. The refusal is an entry in the error list, and the response is still completed.
TEST_F(ClsRcpNotify, ActionOtherThanSyncDataIsRefused) {
  ManagementServerRcp* rcp = addResource("ms1.example", "VESK");
  rmf2::RMActionResponse r;
  rcp->invokeAction(&r, 1, nullptr);
  ASSERT_TRUE(r.isComplete());
  ASSERT_EQ(r.errors().size(), 1u);
  EXPECT_EQ(r.errors()[0].id, 1);
  EXPECT_EQ(errIds(r.errors()[0].error.get()).id, 65550);
}

}  // namespace
