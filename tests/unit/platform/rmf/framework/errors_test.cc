// Framework error texts and the mapping of exceptions to errors.
#include <gtest/gtest.h>

#include <new>
#include <string>

#include "cu.h"
#include "lv.h"
#include "rmf/RMExceptions.h"

using namespace tessel_rmf;

// The lookup answers an unknown id with the RM_EINTERNAL entry instead of null, so a null check
// alone would miss an id that has no entry. Comparing the returned pointer with that fallback
// proves the id is really in the table.
TEST(FrameworkErrors, EveryIdentifierHasItsOwnText) {
  const int32_t ids[] = {65541, 65542, 65543, 65544, 65550, 65556, 65557, 98304, 98305, 98308, 98310, 98315};
  for (int32_t id : ids) {
    SCOPED_TRACE(id);
    const rm_common_error* m = rm_get_common_error(id);
    ASSERT_NE(m, nullptr);
    EXPECT_NE(m, rm_get_common_error(RM_EINTERNAL));
    EXPECT_STRNE(m->default_text, "");
    EXPECT_EQ(std::string(m->default_text).find('%'), std::string::npos);  // no inserts
    // packaging with no inserts formats the text unchanged
    cu_error_t* e = nullptr;
    // The default text goes in as a format string, so a stray percent sign would be read as an
    // insert. That is why the loop checks for one first.
    ASSERT_EQ(cu_pkg_error(&e, id, nullptr, m->catalog, m->set, m->number, m->default_text), 0);
    char* msg = nullptr;
    cu_get_errmsg(e, &msg);
    EXPECT_STREQ(msg, m->default_text);
    cu_rel_errmsg(msg);
    cu_rel_error(e);
  }
  EXPECT_EQ(rm_get_common_error(12345), rm_get_common_error(RM_EINTERNAL));
}

TEST(FrameworkErrors, ExceptionsMapToTheirErrors) {
  cu_error_t* attached = nullptr;
  cu_pkg_error(&attached, 4, nullptr, "ZARN.VESKAgentRM.cat", 1, 23,
               "2652-022 Attribute \"%1$s\" cannot be changed.\n", "Hostname");
  // Codes are translated, not passed through: the registry error built with code 10 comes out as
  // RM_EREGISTRY, and the exception with unknown code 7 as RM_EINTERNAL. An RMOperError with code
  // 0 still yields an error.
  struct Case {
    const char* name;
    std::exception_ptr ex;
    int32_t id;
  } cases[] = {
      {"error exception keeps its error",
       std::make_exception_ptr(tessel_base::CErrorException("x", attached)), 4},
      {"framework code", std::make_exception_ptr(tessel_base::CException("x", RM_EINVALIDHANDLE)),
       RM_EINVALIDHANDLE},
      {"unknown code", std::make_exception_ptr(tessel_base::CException("x", 7)), RM_EINTERNAL},
      {"registry", std::make_exception_ptr(RMRegistryError("disk", 10)), RM_EREGISTRY},
      // a bad select string is the client's error, not a registry failure
      {"select", std::make_exception_ptr(RMSelectError("bad")), TOLV_EBADSELECT},
      {"no memory", std::make_exception_ptr(tessel_base::CNoMemory()), RM_ENOMEMORY},
      {"bad_alloc", std::make_exception_ptr(std::bad_alloc()), RM_ENOMEMORY},
      {"oper error", std::make_exception_ptr(RMOperError("main", "step", 0)), RM_EINTERNAL},
      {"std", std::make_exception_ptr(std::runtime_error("x")), RM_EINTERNAL},
  };
  cu_rel_error(attached);  // each exception holds its own copy
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    try {
      // Rethrowing and catching as std::exception hides the concrete type, so the mapping has to
      // recover it from the base reference.
      std::rethrow_exception(c.ex);
    } catch (const std::exception& e) {
      cu_error_t* err = RMMapExceptionToError(e);
      ASSERT_NE(err, nullptr);
      EXPECT_EQ(err->cu_error_id, c.id);
      // The mapped error belongs to the caller, who must release it in every case.
      cu_rel_error(err);
    }
  }
}

TEST(FrameworkErrors, BadSelectKeepsItsReason) {
  const char* why = "select string: expected ')' at offset 3";
  // The exception's own text becomes the message, so the client learns where its select string
  // went wrong.
  cu_error_t* err = RMMapExceptionToError(RMSelectError(why));
  ASSERT_NE(err, nullptr);
  EXPECT_EQ(err->cu_error_id, TOLV_EBADSELECT);
  char* msg = nullptr;
  ASSERT_EQ(cu_get_errmsg(err, &msg), 0);
  EXPECT_STREQ(msg, why);
  cu_rel_errmsg(msg);
  cu_rel_error(err);
}

TEST(FrameworkErrors, OperErrorText) {
  RMOperError e("main", "new ManagementServer", 0);
  EXPECT_STREQ(e.what(), "main: new ManagementServer failed (code 0)");
  EXPECT_EQ(e.getErrorCode(), 0);
}
