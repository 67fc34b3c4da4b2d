// Class operations: class attribute reads and writes, notification and
// monitoring switches, enumeration and handle validation.
#include "ManagementServerDefs.h"
#include "cls_fixture.h"
#include "qv_values.h"

namespace {

using ClsClassOps = ClsTest;

// Class operations are driven directly and judged by their response objects, which hold one entry
// per attribute id. Among the stored attributes, id 0 is Variety and id 1 is
// LocalHostPrimaryNames; the monitoring test uses a separate range in which 2 is valid. A bad id
// yields an error entry beside the results for good ones, so the tests mix both in one request and
// count each side.
TEST_F(ClsClassOps, ReadRepeatedAndOutOfRange) {
  storeClassNames({"node1.example"});
  // The first 1 returns the value, the repeated 1 an error naming the attribute, and 5 an
  // out-of-range error: one value and two errors in all.
  int ids[] = {1, 1, 5};
  rmf2::RMAttributeValueResponse r;
  rccp_->getClassAttributeValues(&r, ids, 3);
  ASSERT_TRUE(r.isComplete());
  ASSERT_EQ(r.values().size(), 1u);
  EXPECT_EQ(r.values()[0].id, 1);
  ASSERT_EQ(r.values()[0].value.type(), QV_CHAR_PTR_ARRAY);
  ASSERT_EQ(r.values()[0].value.value().ptr_array->element_count, 1u);
  EXPECT_STREQ(r.values()[0].value.value().ptr_array->elements[0].ptr_char, "node1.example");
  ASSERT_EQ(r.errors().size(), 2u);
  EXPECT_EQ(r.errors()[0].id, 1);
  // ErrIds compares only the identifier and message number, so the insert needs the separate check
  // that follows.
  EXPECT_EQ(errIds(r.errors()[0].error.get()), (ErrIds{98308, 3, ""}));
  EXPECT_EQ(errIds(r.errors()[0].error.get()).insert, "LocalHostPrimaryNames");
  EXPECT_EQ(r.errors()[1].id, 5);
  EXPECT_EQ(errIds(r.errors()[1].error.get()).id, 65542);
}

TEST_F(ClsClassOps, ClientWritesRefusedInternalWriteStored) {
  qv_array* arr = qv_array_new(1);
  arr->elements[0].ptr_char = qv_string_dup("renamed.example");
  rm_attribute_value v = {1, QV_CHAR_PTR_ARRAY, {}};
  v.rm_value.ptr_array = arr;

  rmf2::RMAttributeIdResponse r;
  rccp_->setClassAttributeValues(&r, &v, 1);
  // The refusal is reported per attribute: the response still completes and carries the error in
  // its single result.
  ASSERT_TRUE(r.isComplete());
  ASSERT_EQ(r.results().size(), 1u);
  EXPECT_EQ(errIds(r.results()[0].error.get()), (ErrIds{65541, 23, ""}));
  EXPECT_EQ(errIds(r.results()[0].error.get()).insert, "LocalHostPrimaryNames");

  struct Internal {
    const char* what;
    rm_attribute_value v;
    bool stored;
  };
  rm_attribute_value variety = {0, QV_UINT32, {}};
  variety.rm_value.val_uint64 = 2;
  rm_attribute_value wrongType = {1, QV_CHAR_PTR, {}};
  wrongType.rm_value.ptr_char = const_cast<char*>("x");
  for (const Internal& c : {Internal{"Variety", variety, false}, Internal{"wrong type", wrongType, false},
                            Internal{"names", v, true}}) {
    SCOPED_TRACE(c.what);
    rm_attribute_value w = c.v;
    // With a null response there is nowhere to report a refusal, so the outcome is read back from
    // the class attributes after the loop.
    rccp_->setClassAttributeValues(nullptr, &w, 1);
  }
  // The struct copies used in the loop share this array, so it is released once, after the last
  // write. The later read still finds the name, which shows that the registry does not depend on
  // this array.
  qv_value_free(QV_CHAR_PTR_ARRAY, &v.rm_value);

  int ids[] = {0, 1};
  rmf2::RMAttributeValueResponse q;
  rccp_->getClassAttributeValues(&q, ids, 2);
  ASSERT_EQ(q.values().size(), 2u);
  EXPECT_EQ(q.values()[0].value.value().val_uint32, 1u);  // Variety kept its default
  EXPECT_STREQ(q.values()[1].value.value().ptr_array->elements[0].ptr_char, "renamed.example");
}

TEST_F(ClsClassOps, NotificationReportsValueOnlyWhenSwitchedOn) {
  storeClassNames({"node1.example"});
  int ids[] = {1, 7};
  rmf2::RMAttributeValueResponse first;
  rccp_->enablePersClassAttrsNotification(&first, ids, 2);
  ASSERT_TRUE(first.isComplete());
  ASSERT_EQ(first.values().size(), 1u);
  ASSERT_EQ(first.errors().size(), 1u);
  EXPECT_EQ(errIds(first.errors()[0].error.get()).id, 65542);
  rmf2::RMAttributeValueResponse second;
  // The count of 1 passes only attribute 1, which is already switched on, so no value is reported
  // again.
  rccp_->enablePersClassAttrsNotification(&second, ids, 1);
  EXPECT_TRUE(second.values().empty());

  rmf2::RMAttributeIdResponse off;
  // Id 2 is out of range here, although it is valid for monitoring.
  int offIds[] = {1, 2};
  rccp_->disablePersClassAttrsNotification(&off, offIds, 2);
  ASSERT_EQ(off.results().size(), 2u);
  EXPECT_EQ(off.results()[0].error.get(), nullptr);
  EXPECT_EQ(errIds(off.results()[1].error.get()).id, 65542);
  rmf2::RMAttributeValueResponse report;
  rccp_->reportPersAttributeValues(ids, 1, &report);
  EXPECT_TRUE(report.values().empty());
}

TEST_F(ClsClassOps, MonitoringAnswersQuantumValueAtOnce) {
  // The first number of each pair is the attribute id: 2 is accepted, while 3 and -1 each give an
  // error.
  rm_monitoring_data m[] = {{2, 5}, {3, 5}, {-1, 5}};
  rmf2::RMAttributeValueResponse r;
  rccp_->startMonitoringClassAttrs(&r, m, 3);
  ASSERT_TRUE(r.isComplete());
  ASSERT_EQ(r.values().size(), 1u);
  EXPECT_EQ(r.values()[0].id, 2);
  // The entry for id 2 is present but carries no data, hence the type QV_NONE.
  EXPECT_EQ(r.values()[0].value.type(), QV_NONE);
  EXPECT_EQ(r.errors().size(), 2u);

  int two = 2, zero = 0;
  rmf2::RMAttributeValueResponse unmonitored;
  // Attribute 0 was never put under monitoring, so reporting it adds nothing.
  rccp_->reportDynAttributeValues(&zero, 1, &unmonitored);
  EXPECT_TRUE(unmonitored.values().empty());

  rmf2::RMAttributeIdResponse stop;
  rccp_->stopMonitoringClassAttrs(&stop, &two, 1);
  EXPECT_EQ(stop.results()[0].error.get(), nullptr);
  rmf2::RMAttributeValueResponse after;
  rccp_->reportDynAttributeValues(&two, 1, &after);
  EXPECT_TRUE(after.values().empty());
}

}  // namespace
