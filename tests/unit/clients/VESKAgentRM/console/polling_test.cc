// The firmware polling step at its seams (probe, verify, define, undefine,
// peer domain), the polling interval and its action, and SyncData, on a
// class control point built on a simulated ppc64 partition under QV_ROOT.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <list>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "ManagementServerDefs.h"
#include "cls_fixture.h"
#include "console_polling.h"
#include "ms_poll.h"
#include "qv_values.h"
#include "rmf/RMValue.h"
#include "slot_source.h"
#include "trace_capture.h"

namespace {

// What the seams saw during one step.
struct Seen {
  std::set<std::string> answering;  // addresses whose probe succeeds
  // Kept in call order, since the tests compare sequences. An entry of defines is the address, a
  // bar and the whole slot text.
  std::vector<std::string> probes, defines, verifies, undefines;
  std::map<std::string, bool> verifyUpdates;  // address -> update flag to answer
  // The first two are answers the tests set for the peer domain seams to return; setups counts the
  // calls made.
  int mmlpar = 0, pdStatus = 0, setups = 0;
};
// The fake hooks capture nothing and so reach the record through this pointer. It is set from
// SetUp() to TearDown() and null outside them.
Seen* seen = nullptr;

// Lets hostOf() look up handles without a fixture at hand. SetUp() points it at the rebuilt class
// control point each time.
ManagementServerRccp* theRccp = nullptr;

// Gives "?" for a handle the class no longer knows and an empty text for a resource without a
// stored host name, so a failed comparison shows which of the two it was.
std::string hostOf(qv_resource_handle* h) {
  auto* rcp = static_cast<ManagementServerRcp*>(theRccp->findRcpByHandle(h));
  if (!rcp) return "?";
  PRAValue v(MS_Hostname);
  rcp->_getAttributeFromRegistry(v);
  return v.rm_value.ptr_char ? v.rm_value.ptr_char : "";
}

// Starts from the default hooks and replaces the seven seams below, so whatever else the set holds
// keeps its normal behaviour.
ms_poll::Hooks fakeHooks() {
  ms_poll::Hooks h = ms_poll::defaultHooks();
  h.probe = [](const char* a) {
    seen->probes.push_back(a);
    // 0 means that the address answered, 1 that it stayed silent.
    return seen->answering.count(a) ? 0 : 1;
  };
  h.verify = [](ManagementServerRcp*, const char*, bool& update, const char* ip) {
    seen->verifies.push_back(ip);
    // An address no test has set is added by the lookup with the value false, so "not updated" is
    // the default answer.
    update = seen->verifyUpdates[ip];
    return 0;
  };
  h.define = [](ManagementServerRccp*, const char* slot, const char* ip) {
    // Records the request and creates no resource. A console "defined" here is therefore still
    // unknown to the class at the next slot or step.
    seen->defines.push_back(std::string(ip) + "|" + slot);
  };
  h.undefine = [](ManagementServerRccp*, qv_resource_handle* hd) { seen->undefines.push_back(hostOf(hd)); };
  h.isMMLPAR = [] { return seen->mmlpar; };
  h.checkPeerDomain = [](ManagementServerRccp*) { return seen->pdStatus; };
  h.setupPeerDomain = [](ManagementServerRccp*) {
    ++seen->setups;
    return 0;
  };
  return h;
}

std::string slotText(const std::string& ips, const std::string& extra = ";PelkStat=0;OxelName=hmc") {
  const size_t comma = ips.find(',');
  std::string s =
      "OxelIPAddr=" + ips.substr(0, comma) + ";OxelHostName=hmc.example;TOLVKey=0a0b;TOLVKeyLength=2";
  if (comma != std::string::npos) s += ";OxelAddIPs=" + ips.substr(comma + 1);
  return s + extra;
}

// Runs polling steps against slot files in a private root and fake hooks, so no console or network
// is needed. Tests with a table call TearDown() and SetUp() themselves to give each case a fresh
// class control point.
class Polling : public ClsTest {
 protected:
  void SetUp() override {
    ClsTest::SetUp();
    // a ppc64 partition with firmware slots: rebuild the class control point on it
    std::filesystem::create_directories(root_ + "/etc/qv");
    std::ofstream(root_ + "/etc/qv/simulated-machine") << "sysname=Linux\nmachine=ppc64\n";
    std::filesystem::create_directories(slotDir());
    std::ofstream(root_ + "/proc/device-tree/rtas/zarn,get-system-parameter") << "";
    // The base fixture built its class control point before these machine files existed. It is
    // replaced so that the new one is constructed with them in place.
    delete rccp_;
    char cls[] = MS_CLASS_NAME;
    rccp_ = new ManagementServerRccp(cls, rmf2::RM_OBJECT_BASIC, rmcp_.get());
    theRccp = rccp_;
    seen_ = Seen{};
    seen = &seen_;
    ms_poll::hooks() = fakeHooks();
  }
  void TearDown() override {
    // The hooks go back first, since a fake called after seen is null would write through a null
    // pointer.
    ms_poll::hooks() = ms_poll::defaultHooks();
    seen = nullptr;
    ClsTest::TearDown();
  }
  std::string slotDir() const { return root_ + "/proc/device-tree/rtas/console-slots"; }
  // One file per slot; writing the same name again replaces its text. The temporary stream closes
  // at the end of the statement, so the text is in the file before a step reads it.
  void slot(const char* name, const std::string& text) { std::ofstream(slotDir() + "/" + name) << text; }
  void clearSlots() {
    std::filesystem::remove_all(slotDir());
    std::filesystem::create_directories(slotDir());
  }
  // Calls the timer's callback directly, so a whole step runs inside the test without waiting for
  // the interval.
  void poll() { ConsolePolling::_RTASCallBack(&rccp_->polling()); }
  Seen seen_;
};

TEST_F(Polling, NewKnownAndGoneConsolesInOneStep) {
  ManagementServerRcp* known = addResource("10.0.0.2", "PELK");
  ManagementServerRcp* gone = addResource("10.0.0.3", "PELK");
  addResource("10.0.0.9", "VESK");  // not a console: never counted
  // A count other than 0, so that the reset expected below can be seen.
  known->setFailedContacts(4);
  // new console: first two addresses silent, the third answers
  slot("H0", slotText("10.0.1.1,10.0.1.2,10.0.1.3"));
  slot("H2", slotText("10.0.0.2"));  // known, changed data
  seen_.answering = {"10.0.1.3", "10.0.0.2"};
  seen_.verifyUpdates["10.0.0.2"] = true;
  TraceCapture tc;
  poll();
  // Addresses are tried in their order within the slot, up to the first that answers, and slot H0
  // comes before H2.
  EXPECT_EQ(seen_.probes, (std::vector<std::string>{"10.0.1.1", "10.0.1.2", "10.0.1.3", "10.0.0.2"}));
  EXPECT_EQ(tc.count("Unable to establish session to"), 2);
  ASSERT_EQ(seen_.defines.size(), 1u);
  // The define gets the address that answered, not the primary one, together with the unchanged
  // slot text.
  EXPECT_EQ(seen_.defines[0], "10.0.1.3|" + slotText("10.0.1.1,10.0.1.2,10.0.1.3"));
  EXPECT_EQ(seen_.verifies, (std::vector<std::string>{"10.0.0.2"}));
  EXPECT_EQ(known->failedContacts(), 0u);  // re-verified: counting starts again
  // This console is in no slot at all, which counts as one failed contact.
  EXPECT_EQ(gone->failedContacts(), 1u);
  EXPECT_TRUE(seen_.undefines.empty());
  EXPECT_EQ(tc.count("_failed_PELK_Contact_Attempts_Counter for PELK 10.0.0.3 is now 1"), 1);
}

// A known console that answers is neither counted as failed nor, when verify reports no update,
// set back to 0. Just an answer with the update flag set resets the counter, as the test before
// this one shows.
TEST_F(Polling, UnchangedAnswerKeepsTheCounterAndVerifyFalseLeavesIt) {
  ManagementServerRcp* known = addResource("10.0.0.2", "PELK");
  known->setFailedContacts(5);
  slot("H0", slotText("10.0.0.2"));
  seen_.answering = {"10.0.0.2"};
  seen_.verifyUpdates["10.0.0.2"] = false;  // the re-registration failed
  poll();
  EXPECT_EQ(known->failedContacts(), 5u);  // answered: not counted, not reset
  EXPECT_TRUE(seen_.defines.empty());
}

// The counter is compared before it is raised. At 287 a silent step makes it 288 and keeps the
// console; a step that finds 288 asks for the removal and leaves the number as it is.
TEST_F(Polling, RemovalAfter288FailedPolls) {
  struct Case {
    const char* what;
    uint32_t counter;
    uint32_t after;
    bool undefined;
  };
  const Case cases[] = {
      {"287 grows to 288, still kept", 287, 288, false},
      {"288: the 289th silent poll removes it", 288, 288, true},
      {"0 grows to 1", 0, 1, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A new class control point for each case, so the consoles and counters of the case before are
    // gone.
    TearDown();
    SetUp();
    ManagementServerRcp* rcp = addResource("10.0.0.4", "PELK");
    rcp->setFailedContacts(c.counter);
    // detached console: no session tried, counted as not answering
    slot("H1", slotText("10.0.0.4", ";PelkStat=3;OxelName=hmc"));
    // The address would answer if it were asked, so the empty probe list is due to the slot's
    // status alone.
    seen_.answering = {"10.0.0.4"};
    poll();
    EXPECT_TRUE(seen_.probes.empty());
    EXPECT_EQ(rcp->failedContacts(), c.after);
    EXPECT_EQ(seen_.undefines,
              c.undefined ? std::vector<std::string>{"10.0.0.4"} : std::vector<std::string>{});
  }
}

TEST_F(Polling, SlotsThatDefineNothing) {
  struct Case {
    const char* what;
    std::string slot;
    std::set<std::string> answering;
    // Tells how far the step got. The loopback address is probed once and refused only after it
    // answered, while a slot without a primary address is dropped before any probe.
    size_t probes;
    const char* trace;
  };
  const std::vector<Case> cases = {
      // no address at all: nothing probed
      {"no primary address",
       "OxelHostName=h;TOLVKey=00;TOLVKeyLength=1",
       {"10.0.2.1"},
       0,
       "  missing IP address - ignoring this entry entirely"},
      // a new console needs every field: answered, yet not defined
      {"status without console name",
       slotText("10.0.2.1", ";PelkStat=0"),
       {"10.0.2.1"},
       1,
       "Parse error, skipping this slot info since we are defining a new resource"},
      {"nobody answers",
       slotText("10.0.2.1,10.0.2.2"),
       {},
       2,
       "None of the PELK IP addresses were good to make a connection"},
      {"answering address is loopback",
       slotText("127.0.0.5"),
       {"127.0.0.5"},
       1,
       "is not a valid IP (local machine or default route), so skipping it!"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TearDown();
    SetUp();
    slot("H0", c.slot);
    seen_.answering = c.answering;
    TraceCapture tc;
    poll();
    EXPECT_TRUE(seen_.defines.empty());
    EXPECT_EQ(seen_.probes.size(), c.probes);
    // The trace has to appear exactly once; on a mismatch the whole captured text is printed.
    EXPECT_EQ(tc.count(c.trace), 1) << tc.text();
  }
}

// QV_LOOPBACK_CONSOLE=1 (demos on loopback) admits a 127.x answering
// address, and nothing else that the non-loopback check refuses.
TEST_F(Polling, LoopbackConsoleOnlyWithTheTestSetting) {
  struct Case {
    const char* what;
    const char* setting;  // null: unset
    const char* address;
    bool defined;
  };
  const Case cases[] = {
      {"setting on: a loopback console is defined", "1", "127.0.0.3", true},
      {"setting on: a non-loopback console as always", "1", "10.0.4.1", true},
      // bad: a default-route address stays refused with the setting
      {"setting on, default route", "1", "0.1.2.3", false},
      // bad: only the value 1 turns the setting on
      {"setting of another value", "yes", "127.0.0.3", false},
      {"setting unset", nullptr, "127.0.0.3", false},
  };
  const char* old = std::getenv("QV_LOOPBACK_CONSOLE");
  // Copied right away, because changing the environment may invalidate the pointer from getenv().
  // Afterwards old only tells whether the variable was set.
  const std::string saved = old ? old : "";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TearDown();
    SetUp();
    if (c.setting)
      setenv("QV_LOOPBACK_CONSOLE", c.setting, 1);
    else
      unsetenv("QV_LOOPBACK_CONSOLE");
    slot("H0", slotText(c.address));
    seen_.answering = {c.address};
    poll();
    EXPECT_EQ(seen_.defines.size(), c.defined ? 1u : 0u);
  }
  // A variable that was unset is removed again and not set to an empty text, which would be a
  // different state.
  if (old)
    setenv("QV_LOOPBACK_CONSOLE", saved.c_str(), 1);
  else
    unsetenv("QV_LOOPBACK_CONSOLE");
}

// A slot with neither status nor name can be defined, whereas one with a status but no name is
// skipped as a parse error.
TEST_F(Polling, ConsoleWithoutStatusIsDefinedAndTwiceListedIsQueuedTwice) {
  slot("H0", slotText("10.0.3.1", ""));  // no PelkStat, no OxelName: parses
  slot("H4", slotText("10.0.3.1", ""));
  seen_.answering = {"10.0.3.1"};
  TraceCapture tc;
  poll();
  // The second listing gets a warning but is not dropped, so the same address is passed to define
  // twice.
  EXPECT_EQ(seen_.defines.size(), 2u);
  EXPECT_EQ(tc.count("WARNING: IP Address 10.0.3.1 was already processed - it appears twice in the RTAS!"),
            1);
}

// With the partition check at 1, the setup runs for the states 0, 127 and 3 and is left out for 4.
// With the check at 0 it does not run, although a state of 0 would ask for it.
TEST_F(Polling, PeerDomainAfterTheStep) {
  struct Case {
    const char* what;
    int mmlpar, status, setups;
  };
  const Case cases[] = {
      {"not a peer-domain partition: no call", 0, 0, 0},
      {"no domain: set up", 1, 0, 1},
      {"domain mismatch: set up", 1, 127, 1},
      {"both online: nothing to do", 1, 4, 0},
      {"one of two online: set up", 1, 3, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Assigning to seen_ in place keeps the global pointer valid, so the hooks see the cleared
    // record without a new SetUp().
    seen_ = Seen{};
    seen_.mmlpar = c.mmlpar;
    seen_.pdStatus = c.status;
    poll();
    EXPECT_EQ(seen_.setups, c.setups);
  }
}

TEST_F(Polling, NoFirmwareShutsPollingOffForGood) {
  // The slots vanish after the class control point was built, so polling still counts as supported
  // until the step itself finds nothing to read.
  std::filesystem::remove_all(slotDir());
  ASSERT_TRUE(rccp_->polling().machineSupportsRTAS());
  TraceCapture tc;
  poll();
  EXPECT_EQ(rccp_->polling().getRTASPollingInterval(), 0);
  EXPECT_FALSE(rccp_->polling().machineSupportsRTAS());
  EXPECT_EQ(rccp_->polling().scheduledPoll(), nullptr);
  EXPECT_EQ(tc.count("machine does not support RTAS polling, shutting off future polling"), 1);
  // the action fails from then on
  sdArray10 in{};
  in.element_count = 1;
  in.elements[0].data_type = QV_UINT32;
  // 300 is a value the action accepts while polling is supported, so the error below comes from
  // polling being off and not from the input.
  in.elements[0].value.val_uint32 = 300;
  rmf2::RMActionResponse r;
  rccp_->invokeClassAction(&r, 1, reinterpret_cast<qv_structured_data*>(&in));
  ASSERT_EQ(r.errors().size(), 1u);
  EXPECT_EQ(errIds(r.errors()[0].error.get()), (ErrIds{98310, 15, ""}));
}

// A slot source standing in for the firmware reader: hands out its texts and
// answers rc.
class ListedSlots : public SlotSource {
 public:
  ListedSlots(std::vector<std::string> texts, int rc) : texts_(std::move(texts)), rc_(rc) {}
  // Adds its texts even when it answers an error, so the second case also shows that a step
  // ignores the slots of a failed read.
  int QueryRTAS(std::list<std::string>& info_list) override {
    info_list.insert(info_list.end(), texts_.begin(), texts_.end());
    return rc_;
  }

 private:
  std::vector<std::string> texts_;
  int rc_;
};

TEST_F(Polling, StepReadsTheSlotSourceInPlace) {
  struct Case {
    const char* name;
    int rc;
    size_t defines;
    bool stillPolling;
  } cases[] = {
      {.name = "slots from the source, none on file", .rc = 0, .defines = 1, .stillPolling = true},
      {.name = "the source has no firmware access", .rc = 1, .defines = 0, .stillPolling = false},
  };
  // in this order: the second case ends polling
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    seen_ = Seen{};
    seen_.answering = {"10.0.7.1"};
    // The polling object takes ownership of the source. No slot file exists here, so the one
    // define can come only from this list.
    rccp_->polling().replaceSlotSource(
        std::make_unique<ListedSlots>(std::vector<std::string>{slotText("10.0.7.1")}, c.rc));
    poll();
    EXPECT_EQ(seen_.defines.size(), c.defines);
    EXPECT_EQ(rccp_->polling().machineSupportsRTAS(), c.stillPolling);
  }
}

// Even a step that finds no slot schedules its successor, with 300 as the interval.
TEST_F(Polling, StepSchedulesTheNextOne) {
  poll();
  EXPECT_NE(rccp_->polling().scheduledPoll(), nullptr);
  EXPECT_EQ(rccp_->polling().getRTASPollingInterval(), 300);
}

// ---- SetRTASPollingInterval ----

struct ActionCase {
  const char* what;
  unsigned count;
  uint32_t type;
  uint32_t value;
  bool error;
  int answer;  // interval in the answer
  int after;   // interval in force afterwards
  bool scheduled;
};

// Values 3 and 4 are answered without an error but leave 300 in force, 5 is the first to change
// it, and 0 ends polling. 0x80000000 is refused, since as a signed number it is below 0.
TEST_F(Polling, SetRTASPollingIntervalCases) {
  const ActionCase cases[] = {
      {"3 is accepted without change", 1, QV_UINT32, 3, false, 300, 300, true},
      {"0 switches polling off", 1, QV_UINT32, 0, false, 0, 0, false},
      {"5 is the smallest change", 1, QV_UINT32, 5, false, 5, 5, true},
      {"the interval in force", 1, QV_UINT32, 300, false, 300, 300, true},
      {"4 is accepted without change", 1, QV_UINT32, 4, false, 300, 300, true},
      // refused inputs
      {"two elements", 2, QV_UINT32, 60, true, 0, 300, true},
      {"a signed element", 1, QV_INT32, 60, true, 0, 300, true},
      {"no element", 0, QV_UINT32, 0, true, 0, 300, true},
      {"2^31 reads as negative", 1, QV_UINT32, 0x80000000u, true, 0, 300, true},
  };
  for (const ActionCase& c : cases) {
    SCOPED_TRACE(c.what);
    TearDown();
    SetUp();
    poll();  // interval 300 in force, a step scheduled
    // Kept to compare identity later: the same pointer means that the step already scheduled was
    // left alone.
    void* before = rccp_->polling().scheduledPoll();
    sdArray10 in{};
    in.element_count = c.count;
    // With a count of 2 both elements are valid by themselves, so the refusal is due to the count.
    // With 0 the loop fills nothing.
    for (unsigned i = 0; i < c.count; ++i) {
      in.elements[i].data_type = c.type;
      in.elements[i].value.val_uint32 = c.value;
    }
    TraceCapture tc;
    rmf2::RMActionResponse r;
    rccp_->invokeClassAction(&r, 1, reinterpret_cast<qv_structured_data*>(&in));
    ASSERT_TRUE(r.isComplete());
    EXPECT_EQ(rccp_->polling().getRTASPollingInterval(), c.after);
    EXPECT_EQ(rccp_->polling().scheduledPoll() != nullptr, c.scheduled);
    if (c.error) {
      ASSERT_EQ(r.errors().size(), 1u);
      const ErrIds e = errIds(r.errors()[0].error.get());
      EXPECT_EQ(e, (ErrIds{98310, 15, ""}));
      EXPECT_EQ(e.insert, "SetRTASPollingInterval");
      EXPECT_TRUE(r.results().empty());
      // A refused request must not disturb the schedule, or bad input could put off the next step.
      EXPECT_EQ(rccp_->polling().scheduledPoll(), before);
      continue;
    }
    ASSERT_TRUE(r.errors().empty());
    ASSERT_EQ(r.results().size(), 1u);
    ASSERT_EQ(r.results()[0].type(), QV_SD_PTR);
    const qv_structured_data* sd = r.results()[0].value().ptr_sd;
    ASSERT_EQ(sd->element_count, 1u);
    // The answer is a signed element although the request has to be unsigned.
    EXPECT_EQ(sd->elements[0].data_type, static_cast<uint32_t>(QV_INT32));
    EXPECT_EQ(sd->elements[0].value.val_int32, c.answer);
    // a change reschedules; no change keeps the step already scheduled
    if (c.after != 300) {
      // This holds for both kinds of change: 5 schedules a new step, and 0 leaves a null pointer,
      // which differs from the earlier step too.
      EXPECT_NE(rccp_->polling().scheduledPoll(), before);
    } else {
      EXPECT_EQ(rccp_->polling().scheduledPoll(), before);
    }
  }
}

// ---- SyncData ----

TEST_F(Polling, SyncDataStoresPairsAndAnswersSystemInformation) {
  struct Case {
    const char* what;
    int version;
    std::vector<std::pair<int, const char*>> pairs;  // identifier, text
    bool oddTail;
    bool error;
    bool result;
    const char* stored;  // LocalHostname afterwards
  };
  const std::vector<Case> cases = {
      {"version 1 with one pair", 1, {{MS_LocalHostname, "node7"}}, false, false, true, "node7"},
      // refused: nothing stored, no system information
      {"version 2", 2, {{MS_LocalHostname, "node8"}}, false, true, false, "node1"},
      // an odd pair list: the error and the system information both
      {"odd element count", 1, {{MS_LocalHostname, "node9"}}, true, true, true, "node1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TearDown();
    SetUp();
    ManagementServerRcp* rcp = addResource("ms1", "VESK");
    sdArray10 in{};
    unsigned n = 0;
    in.elements[n].data_type = QV_INT32;
    // The version fills element 0 and the pairs follow from element 1. One pair gives 3 elements,
    // and the odd tail makes 4.
    in.elements[n++].value.val_int32 = c.version;
    for (auto& p : c.pairs) {
      in.elements[n].data_type = QV_INT32;
      in.elements[n++].value.val_int32 = p.first;
      in.elements[n].data_type = QV_CHAR_PTR;
      in.elements[n++].value.ptr_char = const_cast<char*>(p.second);
    }
    // Adds an identifier without a value. The complete pair before it must then not be stored
    // either, so LocalHostname stays "node1".
    if (c.oddTail) {
      in.elements[n].data_type = QV_INT32;
      in.elements[n++].value.val_int32 = MS_ClusterTM;
    }
    in.element_count = n;
    rmf2::RMActionResponse r;
    rcp->invokeAction(&r, 0, reinterpret_cast<qv_structured_data*>(&in));
    ASSERT_TRUE(r.isComplete());
    EXPECT_EQ(r.errors().size(), c.error ? 1u : 0u);
    if (c.error) {
      const ErrIds e = errIds(r.errors()[0].error.get());
      EXPECT_EQ(e, (ErrIds{8, 15, ""}));
      EXPECT_EQ(e.insert, "SyncData");
    }
    // Errors and results are checked apart because one answer can hold both: an odd list gives an
    // error and a result, a wrong version just the error.
    ASSERT_EQ(r.results().size(), c.result ? 1u : 0u);
    if (c.result) {
      const qv_structured_data* sd = r.results()[0].value().ptr_sd;
      ASSERT_NE(sd, nullptr);
      EXPECT_GE(sd->element_count, 4u);  // the system information record
    }
    // Read back from the registry and not from the answer, as this is where an accepted pair has
    // to end up.
    PRAValue v(MS_LocalHostname);
    ASSERT_EQ(rcp->_getAttributeFromRegistry(v), 0);
    EXPECT_STREQ(v.rm_value.ptr_char, c.stored);
  }
}

}  // namespace
