// Responses: items are recorded, completion happens exactly once, and any
// call after completion is refused.
#include <gtest/gtest.h>

#include <functional>
#include <memory>

#include "rmf/RMExceptions.h"
#include "rmf/RMResponses.h"

using namespace tessel_rmf2v;

namespace {

// Packages an error with the given id and one insert. The caller owns the result and must release
// it with cu_rel_error.
cu_error_t* makeError(int id) {
  cu_error_t* e = nullptr;
  cu_pkg_error(&e, id, nullptr, "x.cat", 1, 1, "text %1$s", "a");
  return e;
}

// Each case builds its own response type inside run, so the table needs only the completion
// function in common.
struct MisuseCase {
  const char* name;
  // completes the response, then makes one more call on it
  std::function<void(const RMCompletionFn&)> run;
};

}  // namespace

TEST(Responses, SecondCallAfterCompletionIsRefused) {
  // h and v are declared before the table because several lambdas capture them by reference.
  qv_resource_handle h{1, 2, 3, 4, 5};
  rm_attribute_value v{0, QV_UINT32, {}};
  v.rm_value.val_uint32 = 7;
  const MisuseCase cases[] = {
      {"simple done twice",
       [](const RMCompletionFn& f) {
         RMSimpleResponse r(f);
         r.done();
         r.done();
       }},
      {"enum done then addHandle",
       [&](const RMCompletionFn& f) {
         RMEnumResourcesResponse r(f);
         r.done();
         r.addHandle(&h);
       }},
      {"enum error then done",
       [](const RMCompletionFn& f) {
         RMEnumResourcesResponse r(f);
         cu_error_t* e = makeError(3);
         // error() completes the response by itself, so the done() that follows is already the
         // refused second call.
         r.error(e);
         cu_rel_error(e);
         r.done();
       }},
      {"validate done then addHandle",
       [&](const RMCompletionFn& f) {
         RMValidateResourceHandlesResponse r(f);
         r.done();
         r.addHandle(&h, nullptr);
       }},
      {"define result twice",
       [&](const RMCompletionFn& f) {
         RMDefineResourceResponse r(f);
         // A define response has a single result, and delivering it is the completion; no done()
         // is needed before the repeat is refused.
         r.defineResult(&h, nullptr);
         r.defineResult(&h, nullptr);
       }},
      {"undefine done then addResult",
       [&](const RMCompletionFn& f) {
         RMUndefineResourcesResponse r(f);
         r.done();
         r.addResult(&h, nullptr);
       }},
      {"value done then addValues",
       [&](const RMCompletionFn& f) {
         RMAttributeValueResponse r(f);
         r.done();
         r.addValues(&v, 1);
       }},
      {"value done then addError",
       [](const RMCompletionFn& f) {
         RMAttributeValueResponse r(f);
         r.done();
         r.addError(1, nullptr);
       }},
      {"id done then addResult",
       [](const RMCompletionFn& f) {
         RMAttributeIdResponse r(f);
         r.done();
         r.addResult(1, nullptr);
       }},
      {"action done then addError",
       [](const RMCompletionFn& f) {
         RMActionResponse r(f);
         r.done();
         r.addError(0, nullptr);
       }},
      {"action done twice",
       [](const RMCompletionFn& f) {
         RMActionResponse r(f);
         r.done();
         r.done();
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    int completions = 0;
    // The counter is local to the loop body, so each case starts again from 0.
    RMCompletionFn f = [&](RMResponse&) { ++completions; };
    // The exception alone does not show which call threw. A count of 1 adds that the first call
    // did complete the response and that the refused one did not run the completion function
    // again.
    EXPECT_THROW(c.run(f), tessel_rmf::RMResponseMisuse);
    EXPECT_EQ(completions, 1);
  }
}

TEST(Responses, ItemsAreDeepCopiesAndErrorsStayTheCallers) {
  // Without a completion function the response only records, and its content can be read after
  // done().
  RMAttributeValueResponse r;
  char text[] = "hello";
  rm_attribute_value v{3, QV_CHAR_PTR, {}};
  // The value points at the local array, so the later change to text would show through if only
  // the pointer had been kept.
  v.rm_value.ptr_char = text;
  r.addValues(&v, 1);
  text[0] = 'J';  // the response holds its own copy
  cu_error_t* e = makeError(65542);
  r.addError(9, e);
  cu_rel_error(e);  // released right after the call, as callers do
  r.done();
  ASSERT_EQ(r.values().size(), 1u);
  EXPECT_STREQ(r.values()[0].value.value().ptr_char, "hello");
  ASSERT_EQ(r.errors().size(), 1u);
  EXPECT_EQ(r.errors()[0].id, 9);
  EXPECT_EQ(r.errors()[0].error.get()->cu_error_id, 65542);
  EXPECT_TRUE(r.isComplete());
  // Errors given to addError() belong to single items; they do not become the error of the whole
  // response.
  EXPECT_EQ(r.getError(), nullptr);
}

TEST(Responses, EnumerationErrorCompletesWithTheError) {
  int completions = 0;
  // The function receives the response being completed, and the error must already be readable
  // from it at that moment.
  RMEnumResourcesResponse r([&](RMResponse& rr) {
    ++completions;
    EXPECT_EQ(rr.getError()->cu_error_id, 98313);
  });
  qv_resource_handle h{1, 2, 3, 4, 5};
  // A handle recorded earlier does not stop the enumeration from ending with an error.
  r.addHandle(&h);
  cu_error_t* e = makeError(98313);
  r.error(e);
  cu_rel_error(e);
  EXPECT_EQ(completions, 1);
  EXPECT_TRUE(r.isComplete());
  r.completeIfOpen(nullptr);  // framework's safety net does nothing now
  EXPECT_EQ(completions, 1);
}
