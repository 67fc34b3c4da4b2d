// invokeClassAction: routing, the identifiers it refuses, "DoPrepdomnode"
// run without a shell and stopped at its deadline, and the keytab action's
// input check.
#include <signal.h>
#include <sys/stat.h>

#include <fstream>
#include <sstream>
#include <string>

#include "cls_fixture.h"
#include "ms_actions.h"
#include "qv_os.h"
#include "qv_values.h"
#include "qv_wait.h"

namespace {

using ClsClassActions = ClsTest;

// A stand-in for /usr/bin/prepdomnode under QV_ROOT that writes its argument
// count and each argument to a file, and exits with `status`.
std::string installPrepdomnode(const std::string& root, int status) {
  std::string dir = root + "/usr/bin";
  system(("mkdir -p '" + dir + "'").c_str());
  std::string record = root + "/prep.args";
  std::ofstream(dir + "/prepdomnode") << "#!/bin/sh\nprintf '%s\\n' \"$#\" >> '" << record
                                      << "'\nfor a in \"$@\"; do printf '[%s]\\n' \"$a\" >> '" << record
                                      << "'; done\nexit " << status << "\n";
  chmod((dir + "/prepdomnode").c_str(), 0755);
  return record;
}

std::string slurp(const std::string& path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

struct OneText {
  sdArray10 sd{};
  explicit OneText(const char* text, unsigned count = 1) {
    sd.element_count = count;
    for (unsigned i = 0; i < count; ++i) {
      sd.elements[i].data_type = QV_CHAR_PTR;
      sd.elements[i].value.ptr_char = const_cast<char*>(text);
    }
  }
  qv_structured_data* get() { return reinterpret_cast<qv_structured_data*>(&sd); }
};

TEST_F(ClsClassActions, UnknownIdentifierGetsOneErrorForItself) {
  for (int id : {4, -1, 99}) {
    SCOPED_TRACE(id);
    rmf2::RMActionResponse r;
    rccp_->invokeClassAction(&r, id, nullptr);
    ASSERT_TRUE(r.isComplete());
    ASSERT_EQ(r.errors().size(), 1u);
    EXPECT_EQ(r.errors()[0].id, id);
    EXPECT_EQ(errIds(r.errors()[0].error.get()).id, 65550);
  }
}

TEST_F(ClsClassActions, PrepdomnodeGetsTheNodeNameAsOneArgument) {
  std::string record = installPrepdomnode(root_, 0);
  const std::string pwned = root_ + "/pwned";
  const char* names[] = {
      "node one",         // blanks
      "it's \"quoted\"",  // quotes of both kinds
      "a; touch PWNED",   // a command separator
      "$(touch PWNED)",   // command substitution
      "`touch PWNED`",    // backquotes
      "a -rf",            // an option-like word after the first byte
  };
  for (const char* name : names) {
    SCOPED_TRACE(name);
    std::string n = name;
    for (size_t p; (p = n.find("PWNED")) != std::string::npos;) n.replace(p, 5, pwned);
    unlink(record.c_str());
    OneText in(n.c_str());
    rmf2::RMActionResponse r;
    rccp_->invokeClassAction(&r, 3, in.get());
    ASSERT_TRUE(r.isComplete());
    EXPECT_TRUE(r.errors().empty());
    EXPECT_EQ(slurp(record), "1\n[" + n + "]\n");
  }
  struct stat st;
  EXPECT_NE(stat(pwned.c_str(), &st), 0) << "the node name was run as shell syntax";
}

TEST_F(ClsClassActions, PrepdomnodeRefusesInputOfAnotherCount) {
  std::string record = installPrepdomnode(root_, 0);
  OneText two("a", 2);
  OneText none("a", 0);
  for (qv_structured_data* input : {two.get(), none.get(), static_cast<qv_structured_data*>(nullptr)}) {
    rmf2::RMActionResponse r;
    rccp_->invokeClassAction(&r, 3, input);
    ASSERT_TRUE(r.isComplete());
    ASSERT_EQ(r.errors().size(), 1u);
    EXPECT_EQ(r.errors()[0].id, 3);
    ErrIds e = errIds(r.errors()[0].error.get());
    EXPECT_EQ(e.id, 98310);
    EXPECT_EQ(e.msg, 15);
    EXPECT_EQ(e.insert, "DoPrepdomnode");
  }
  struct stat st;
  EXPECT_NE(stat(record.c_str(), &st), 0) << "no command may run";
}

TEST_F(ClsClassActions, PrepdomnodeRefusesANodeNameItCannotPassSafely) {
  std::string record = installPrepdomnode(root_, 0);
  struct Case {
    const char* what;
    qv_data_type_t type;
    const char* text;
  } cases[] = {
      {.what = "read as an option", .type = QV_CHAR_PTR, .text = "-rf"},
      {.what = "a lone dash", .type = QV_CHAR_PTR, .text = "-"},
      {.what = "empty", .type = QV_CHAR_PTR, .text = ""},
      {.what = "null text", .type = QV_CHAR_PTR, .text = nullptr},
      {.what = "not a text", .type = QV_UINT32, .text = nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    OneText in(c.text);
    in.sd.elements[0].data_type = c.type;
    if (c.type != QV_CHAR_PTR) in.sd.elements[0].value.val_uint64 = 7;
    rmf2::RMActionResponse r;
    rccp_->invokeClassAction(&r, 3, in.get());
    ASSERT_TRUE(r.isComplete());
    ASSERT_EQ(r.errors().size(), 1u);
    EXPECT_EQ(r.errors()[0].id, 3);
    ErrIds e = errIds(r.errors()[0].error.get());
    EXPECT_EQ(e.id, 98310);
    EXPECT_EQ(e.msg, 33);  // bad data at index 0
  }
  struct stat st;
  EXPECT_NE(stat(record.c_str(), &st), 0) << "no command may run";
}

TEST_F(ClsClassActions, PrepdomnodeFailureCarriesTheExitStatus) {
  installPrepdomnode(root_, 3);
  OneText in("node1");
  rmf2::RMActionResponse r;
  rccp_->invokeClassAction(&r, 3, in.get());
  ASSERT_EQ(r.errors().size(), 1u);
  const cu_error_t* e = r.errors()[0].error.get();
  EXPECT_EQ(errIds(e).id, 25);
  EXPECT_EQ(errIds(e).msg, 43);
  ASSERT_GE(e->cu_arg_cnt, 1u);
  EXPECT_EQ(e->cu_args[0].cu_arg_value.cu_arg_int32, 3);
}

// A stand-in prepdomnode that hangs with a child of its own, as a script
// does; both record their pids. Ends by itself after 30 s, with status 0,
// when nothing stops it.
std::string installHangingPrepdomnode(const std::string& root) {
  const std::string dir = root + "/usr/bin";
  system(("mkdir -p '" + dir + "'").c_str());
  const std::string pids = root + "/prep.pids";
  std::ofstream(dir + "/prepdomnode")
      << "#!/bin/sh\nsleep 30 &\necho $$ $! > '" << pids << "'\nwait\nexit 0\n";
  chmod((dir + "/prepdomnode").c_str(), 0755);
  return pids;
}

// A hanging prepdomnode is stopped at the action's deadline, its own limit
// or its requester's, whichever comes first: the command and its child are
// killed, the command is reaped, and the action answers that it was
// stopped, with the seconds it was given.
TEST_F(ClsClassActions, HangingPrepdomnodeIsStoppedAtItsDeadline) {
  struct Case {
    const char* what;
    const char* limit;           // QV_PREPDOMNODE_TIMEOUT, or null
    int64_t requesterMs;         // the requester stops waiting this much later; 0: it did not say
    int minSeconds, maxSeconds;  // the seconds the answer names
  } cases[] = {
      {.what = "its own limit", .limit = "1", .requesterMs = 0, .minSeconds = 1, .maxSeconds = 1},
      {.what = "a requester that waits less",
       .limit = nullptr,
       .requesterMs = 1500,
       .minSeconds = 1,
       .maxSeconds = 2},
      {.what = "a requester that waits longer",
       .limit = "1",
       .requesterMs = 60000,
       .minSeconds = 1,
       .maxSeconds = 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string pids = installHangingPrepdomnode(root_);
    unlink(pids.c_str());
    if (c.limit != nullptr) setenv("QV_PREPDOMNODE_TIMEOUT", c.limit, 1);
    OneText in("node1");
    rmf2::RMActionResponse r;
    if (c.requesterMs > 0) r.setDeadline(qv_os::env()->nowMicros() + c.requesterMs * 1000);
    rccp_->invokeClassAction(&r, 3, in.get());
    unsetenv("QV_PREPDOMNODE_TIMEOUT");
    ASSERT_TRUE(r.isComplete());
    ASSERT_EQ(r.errors().size(), 1u);
    EXPECT_EQ(r.errors()[0].id, 3);
    const cu_error_t* e = r.errors()[0].error.get();
    EXPECT_EQ(errIds(e).id, 25);
    EXPECT_EQ(errIds(e).msg, 49);  // 2652-048: stopped, not "returned an error"
    ASSERT_GE(e->cu_arg_cnt, 1u);
    EXPECT_GE(e->cu_args[0].cu_arg_value.cu_arg_int32, c.minSeconds);
    EXPECT_LE(e->cu_args[0].cu_arg_value.cu_arg_int32, c.maxSeconds);
    pid_t command = 0, child = 0;
    std::ifstream(pids) >> command >> child;
    ASSERT_GT(command, 0);
    ASSERT_GT(child, 0);
    // reaped: not even a zombie of this process is left
    EXPECT_NE(kill(command, 0), 0);
    EXPECT_TRUE(qvtest::waitUntil([&] { return kill(child, 0) != 0; }, std::chrono::seconds(10),
                                  std::chrono::milliseconds(20)))
        << "the command's own child outlived it";
  }
}

TEST(PrepdomnodeRunMillis, OwnLimitOrTheRequestersDeadlineWhicheverComesFirst) {
  struct Case {
    const char* what;
    int limitS;
    int64_t deadlineUs, nowUs;
    int64_t ms;
  } cases[] = {
      {.what = "no requester deadline", .limitS = 90, .deadlineUs = 0, .nowUs = 5000000, .ms = 90000},
      {.what = "the requester waits less",
       .limitS = 90,
       .deadlineUs = 25000000,
       .nowUs = 5000000,
       .ms = 20000},
      {.what = "the requester waits longer",
       .limitS = 90,
       .deadlineUs = 500000000,
       .nowUs = 5000000,
       .ms = 90000},
      {.what = "the requester has given up", .limitS = 90, .deadlineUs = 4000000, .nowUs = 5000000, .ms = 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(ms_actions::prepdomnodeRunMillis(c.limitS, c.deadlineUs, c.nowUs), c.ms);
  }
}

TEST(PrepdomnodeSeconds, TakesAWholeNumberInItsRangeElseTheDefault) {
  struct Case {
    const char* text;
    int seconds;
  } cases[] = {
      {.text = nullptr, .seconds = 90},  // unset
      {.text = "", .seconds = 90},       {.text = "1", .seconds = 1},
      {.text = "3600", .seconds = 3600}, {.text = "0", .seconds = 90},  // would mean no deadline at all
      {.text = "-5", .seconds = 90},     {.text = "3601", .seconds = 90},
      {.text = "12s", .seconds = 90},  // trailing text
      {.text = "abc", .seconds = 90},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text ? c.text : "(null)");
    EXPECT_EQ(ms_actions::prepdomnodeSeconds(c.text), c.seconds);
  }
}

TEST_F(ClsClassActions, KeytabOfWrongShapeIsRefusedWithTheKeytabMessage) {
  OneText text("not binary");
  rmf2::RMActionResponse r;
  rccp_->invokeClassAction(&r, 2, text.get());
  ASSERT_TRUE(r.isComplete());
  ASSERT_EQ(r.errors().size(), 1u);
  EXPECT_EQ(r.errors()[0].id, 2);
  const cu_error_t* e = r.errors()[0].error.get();
  EXPECT_EQ(std::string(e->cu_msg_cat), "veskKRB5.cat");
  EXPECT_EQ(e->cu_msg_num, 68);
  struct stat st;
  EXPECT_NE(stat((root_ + "/var/log/vesk/process_krb5_key.log").c_str(), &st), 0) << "no log for a bad shape";
}

}  // namespace
