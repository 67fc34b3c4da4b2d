// Thread budget, trusted-host-list key stores and the primary-name cache.
#include <cstdlib>
#include <string>
#include <vector>

#include "HostNameUtils.h"
#include "ManagementServerDefs.h"
#include "cls_fixture.h"
#include "ms_keys.h"
#include "primary_name_cache.h"
#include "qv_values.h"
#include "sec.h"
#include "thread_budget.h"

namespace {

using ClsBudgetKeys = ClsTest;

// Only the return code decides. The token copy goes back at once, and b starts with a null value,
// so freeing it does no harm when a lookup leaves b untouched.
bool hasKey(const char* host) {
  sec_buffer_desc b = {0, nullptr};
  const int rc = sec_get_host_token(host, &b);
  std::free(b.value);
  return rc == SEC_S_OK;
}

// Four takes succeed and the fifth is refused. The refusal must use up nothing, because a single
// giveBack() has to be enough for the next take to succeed.
TEST_F(ClsBudgetKeys, CanIRunFiveTimesLeavesOneUnit) {
  const bool want[] = {true, true, true, true, false};
  for (int i = 0; i < 5; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(rccp_->threads().take(), want[i]);
  }
  rccp_->threads().giveBack();
  EXPECT_TRUE(rccp_->threads().take());
}

// A refused name stores none of the list: a define fails whole.
TEST_F(ClsBudgetKeys, StoreIsAllOrNoneWhenANameIsRefused) {
  // The local host's own key serves as a valid key value. The test owns it and frees it at the
  // end; e merely points at it.
  qv_binary* key = nullptr;
  ASSERT_EQ(ms_keys::getLocalHostPK(key), 0);
  ASSERT_NE(key, nullptr);
  qv_sd_element_t e;
  e.data_type = QV_BINARY_PTR;
  e.value.ptr_binary = key;
  char a[] = "a.example", bad[] = "b example", c[] = "c.example";
  char* names[] = {a, bad, c};
  qv_array* arr = qv_array_new(3);
  for (int i = 0; i < 3; ++i) arr->elements[i].ptr_char = qv_string_dup(names[i]);
  // The bad name stands between two good ones, so the missing a.example proves that a name already
  // passed is not kept, and the missing c.example that the list ends there.
  EXPECT_EQ(ms_keys::storePublicKey(arr, e), 1);
  EXPECT_FALSE(hasKey("a.example"));
  EXPECT_FALSE(hasKey("c.example"));
  qv_value_t av;
  av.ptr_array = arr;
  qv_value_free(QV_CHAR_PTR_ARRAY, &av);

  char d[] = "d.example";
  char* withNull[] = {d, nullptr};
  EXPECT_EQ(ms_keys::storePublicKey(withNull, 2, e), -1);
  EXPECT_FALSE(hasKey("d.example"));
  // The same name and key are accepted on their own, so the refusal above came from the list and
  // not from c.example.
  EXPECT_EQ(ms_keys::storePublicKey(names + 2, 1, e), 0);
  EXPECT_TRUE(hasKey("c.example"));
  ms_keys::removePublicKey("c.example");
  EXPECT_FALSE(hasKey("c.example"));

  // names from a remote server that may not key an entry
  for (const char* bad : {"-rf.example", "tab\there", "", "ctl\x01"}) {
    SCOPED_TRACE(bad);
    EXPECT_EQ(ms_keys::storePublicKey(bad, e), 1);
  }
  std::free(key);
}

TEST_F(ClsBudgetKeys, PrimaryNameCacheComparesWithStoredCopy) {
  qv_array* names = nullptr;
  if (VESK_COMMON::fetchLocalHostPrimaryHostnames(&names, 0) != 0 || names == nullptr ||
      names->element_count == 0)
    GTEST_SKIP() << "this machine's host name does not resolve";
  const std::string current = names->elements[0].ptr_char;
  std::free(names);
  struct Case {
    const char* what;
    std::vector<std::string> stored;
    int flag;
    bool keyStored;
  } cases[] = {
      {"names equal", {current}, 0, false},
      {"names changed", {"old-name.example"}, 1, true},
      {"nothing stored", {}, 1, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Without this, the key stored by the "names changed" case would still be found in the
    // "nothing stored" case, which expects none.
    ms_keys::removePublicKey(current.c_str());
    storeClassNames(c.stored);
    rccp_->primaryNames().refresh();
    EXPECT_EQ(rccp_->primaryNames().differFlag(), c.flag);
    EXPECT_EQ(hasKey(current.c_str()), c.keyStored);
    ASSERT_FALSE(rccp_->primaryNames().current().empty());
    EXPECT_EQ(current, rccp_->primaryNames().current());
  }
  // storing the cache makes the stored copy equal again
  rccp_->primaryNames().store();
  // The last case left the flag at 1, so store() has to clear it.
  EXPECT_EQ(rccp_->primaryNames().differFlag(), 0);
  EXPECT_EQ(rccp_->primaryNames().differsFromRegistry(), 0);
}

}  // namespace
