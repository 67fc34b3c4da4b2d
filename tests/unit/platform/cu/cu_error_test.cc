// Error packaging with positional inserts, formatting, copies and the
// per-thread pending error.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <thread>

#include "cu.h"

namespace {

std::string text(const cu_error_t* e) {
  char* m = nullptr;
  EXPECT_EQ(cu_get_errmsg(e, &m), 0);
  std::string s = m ? m : "";
  cu_rel_errmsg(m);
  return s;
}

TEST(CuError, PackagesFieldsAndFormatsPositionalInserts) {
  cu_error_t* e = nullptr;
  ASSERT_EQ(
      cu_pkg_error(&e, 98304, nullptr, "ZARN.VESKAgentRM.cat", 1, 7,
                   "2652-006 \"%1$s\" is not a valid value for attribute \"%2$s\".\n", "x y", "Hostname"),
      0);
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(e->cu_error_id, 98304);
  EXPECT_EQ(e->cu_ffdc_id, nullptr);
  EXPECT_STREQ(e->cu_msg_cat, "ZARN.VESKAgentRM.cat");
  EXPECT_EQ(e->cu_msg_set, 1);
  EXPECT_EQ(e->cu_msg_num, 7);
  ASSERT_EQ(e->cu_arg_cnt, 2u);
  EXPECT_EQ(e->cu_args[0].cu_arg_type, CU_ARG_CHAR_STR);
  EXPECT_EQ(text(e), "2652-006 \"x y\" is not a valid value for attribute \"Hostname\".\n");
  cu_rel_error(e);
}

TEST(CuError, InsertTypesFollowTheText) {
  struct Case {
    const char* fmt;
    std::string expect;
  };
  cu_error_t* e = nullptr;
  // reversed positions: the second insert is read first from the text but
  // the arguments are taken in position order
  ASSERT_EQ(cu_pkg_error(&e, 1, nullptr, nullptr, 1, 33, "Bad data at index %1$d to action %2$s.", -5, "Act"),
            0);
  EXPECT_EQ(text(e), "Bad data at index -5 to action Act.");
  cu_rel_error(e);
  ASSERT_EQ(cu_pkg_error(&e, 1, nullptr, nullptr, 1, 1, "%2$s then %1$s", "one", "two"), 0);
  EXPECT_EQ(text(e), "two then one");
  cu_rel_error(e);
  ASSERT_EQ(cu_pkg_error(&e, 1, nullptr, nullptr, 1, 1, "id 0x%1$016llx n=%2$u 100%%",
                         (unsigned long long)0xabcULL, 7u),
            0);
  EXPECT_EQ(text(e), "id 0x0000000000000abc n=7 100%");
  cu_rel_error(e);
  // widths and flags of the text are honoured
  ASSERT_EQ(cu_pkg_error(&e, 4, nullptr, nullptr, 1, 189, "type 0x%1$08x [%2$-4s] %3$5d", 0x30204u, "ab", 42),
            0);
  EXPECT_EQ(text(e), "type 0x00030204 [ab  ]    42");
  cu_rel_error(e);
  // a null string insert is shown, not dereferenced
  ASSERT_EQ(cu_pkg_error(&e, 1, nullptr, nullptr, 1, 1, "[%1$s]", (const char*)nullptr), 0);
  EXPECT_EQ(text(e), "[(null)]");
  cu_rel_error(e);
  // a remote text with its own newline is carried verbatim as the second insert
  ASSERT_EQ(cu_pkg_error(&e, 8, nullptr, nullptr, 1, 11,
                         "2652-010 Error in invoking action on management server %1$s\n%2$s", "ms1",
                         "remote failed\n"),
            0);
  EXPECT_EQ(text(e), "2652-010 Error in invoking action on management server ms1\nremote failed\n");
  cu_rel_error(e);
}

TEST(CuError, DuplicateIsDeep) {
  cu_error_t* e = nullptr;
  ASSERT_EQ(cu_pkg_error(&e, 3, "ffdc", "cat", 1, 9, "session to %1$s", "h1"), 0);
  cu_error_t* d = cu_dup_error(e);
  cu_rel_error(e);
  ASSERT_NE(d, nullptr);
  EXPECT_STREQ(d->cu_ffdc_id, "ffdc");
  EXPECT_EQ(text(d), "session to h1");
  cu_rel_error(d);
  EXPECT_EQ(cu_dup_error(nullptr), nullptr);
}

TEST(CuError, PendingErrorIsPerThread) {
  cu_clear_error();
  ASSERT_EQ(cu_set_error(0x4000b, nullptr, "tolv.cat", 1, 2, "manager %1$s ended", "rm"), 0);
  std::thread other([] {
    cu_error_t* e = nullptr;
    ASSERT_EQ(cu_get_error(&e), 0);
    EXPECT_EQ(e->cu_error_id, 0);  // nothing pending on this thread
    cu_rel_error(e);
  });
  other.join();
  cu_error_t* e = nullptr;
  ASSERT_EQ(cu_get_error(&e), 0);
  EXPECT_EQ(e->cu_error_id, 0x4000b);
  EXPECT_EQ(text(e), "manager rm ended");
  cu_rel_error(e);
  cu_clear_error();
  ASSERT_EQ(cu_get_error(&e), 0);
  EXPECT_EQ(e->cu_error_id, 0);
  cu_rel_error(e);
}

}  // namespace

// A thread that ends with an error pending releases it (LeakSanitizer in the
// sanitizer build sees the leak otherwise); other threads keep their own.
TEST(CuError, PendingErrorIsReleasedWhenItsThreadEnds) {
  cu_set_error(7, nullptr, "cat", 1, 2, "main thread's");
  for (int i = 0; i < 4; ++i) {
    std::thread t(
        [] { cu_set_error(5, nullptr, "cat", 1, 3, "left pending by a thread that ends %1$s", "now"); });
    t.join();
  }
  cu_error_t* e = nullptr;
  ASSERT_EQ(cu_get_error(&e), 0);
  EXPECT_EQ(e->cu_error_id, 7);
  cu_rel_error(e);
  cu_clear_error();
}
