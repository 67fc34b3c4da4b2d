// The decoders of the servers' answers, the protocol version, the choice of
// flow and the pair search, as tables of answer records built in memory;
// and the system information record built by the class control point.
#include <cstring>
#include <string>
#include <vector>

#include "ManagementServerDefs.h"
#include "SystemInfo.h"
#include "cls_fixture.h"
#include "ms_internal.h"
#include "ms_request.h"
#include "ms_tolv.h"
#include "qv_values.h"

namespace {

using MS = ManagementServerRccp;

// A structured data value of the given elements (owned by the test).
struct Sd {
  // Copies the elements into one zeroed byte buffer laid out as the library's variable-length
  // structure. Room for at least one element is reserved even for an empty list, while
  // element_count keeps the true number.
  explicit Sd(std::vector<qv_sd_element_t> e) : els(std::move(e)) {
    buf.resize(QV_SD_SIZE(els.size() ? els.size() : 1));
    sd = reinterpret_cast<qv_structured_data_t*>(buf.data());
    sd->element_count = static_cast<qv_uint32_t>(els.size());
    for (size_t i = 0; i < els.size(); ++i) sd->elements[i] = els[i];
  }
  std::vector<qv_sd_element_t> els;
  std::vector<unsigned char> buf;
  // Points into buf, so it is valid as long as this object and its buffer are. A copied Sd would
  // still point at the buffer of the original.
  qv_structured_data_t* sd;
};
qv_sd_element_t u64(uint64_t x) {
  qv_sd_element_t e{};
  e.data_type = QV_UINT64;
  e.value.val_uint64 = x;
  return e;
}
qv_sd_element_t u32(uint32_t x) {
  qv_sd_element_t e{};
  e.data_type = QV_UINT32;
  e.value.val_uint32 = x;
  return e;
}
// Borrows the text, which must outlive the element; the tests pass literals.
qv_sd_element_t text(const char* s) {
  qv_sd_element_t e{};
  e.data_type = QV_CHAR_PTR;
  e.value.ptr_char = const_cast<char*>(s);
  return e;
}

// The console rows fit 512 plus one for bit 8 and one for bit 16: mask 24 gives 514, masks 8 and
// 16 give 513 each, and mask 5 has neither bit and gives 512. For a cluster server bit 8 alone
// adds one, so 24 gives 1 and 16 gives 0.
TEST(RegDecode, ProtocolVersionOfEachTypeAndMask) {
  struct Case {
    int type;
    uint64_t mask;
    int64_t version;
  } cases[] = {
      {PELK_TYPE, 24, 514}, {VESK_TYPE, 24, 1}, {PELK_TYPE, 5, 512}, {VESK_TYPE, 4, 0},
      {PELK_TYPE, 8, 513},  {VESK_TYPE, 16, 0},  // the address bit counts for consoles only
      {PELK_TYPE, 16, 513},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.type) + "/" + std::to_string(c.mask));
    EXPECT_EQ(computeProtocolVersion(c.type, c.mask), c.version);
  }
}

// The same mask can lead to different flows: 4 is enough for a node definition with a cluster
// server but not with a console, and 16 the other way round. Masks 1 and 2 make a console fall
// back to the ACL flow, while a cluster server with mask 1 has no flow at all.
TEST(RegDecode, FlowOfEachTypeAndMask) {
  struct Case {
    int type;
    uint64_t mask;
    ms_internal::RegistrationFlow flow;
  } cases[] = {
      {PELK_TYPE, 8, ms_internal::FLOW_NODE_DEFINITION}, {PELK_TYPE, 16, ms_internal::FLOW_NODE_DEFINITION},
      {PELK_TYPE, 4, ms_internal::FLOW_UNSUPPORTED},  // a console needs the second level for the request
      {PELK_TYPE, 2, ms_internal::FLOW_SET_ACL},         {PELK_TYPE, 1, ms_internal::FLOW_SET_ACL},
      {PELK_TYPE, 0, ms_internal::FLOW_UNSUPPORTED},     {VESK_TYPE, 4, ms_internal::FLOW_NODE_DEFINITION},
      {VESK_TYPE, 8, ms_internal::FLOW_NODE_DEFINITION}, {VESK_TYPE, 16, ms_internal::FLOW_UNSUPPORTED},
      {VESK_TYPE, 1, ms_internal::FLOW_UNSUPPORTED},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.type) + "/" + std::to_string(c.mask));
    const char* why = nullptr;
    EXPECT_EQ(ms_internal::chooseRegistrationFlow(c.type, c.mask, &why), c.flow);
    // A reason is given exactly when no flow fits; with a usable flow, why must stay null.
    EXPECT_EQ(why != nullptr, c.flow == ms_internal::FLOW_UNSUPPORTED);
  }
}

// The return codes name the step that failed, and some causes share one. A missing data value
// counts like a version of the wrong type (3), and a missing mask element like a mask of the wrong
// type (5).
TEST(RegDecode, ProtocolAnswers) {
  Sd good({u64(1), u64(24)}), v2({u64(2), u64(24)}), one({u64(1)}), typed({u32(1), u64(24)}),
      maskType({u64(1), u32(24)});
  struct Case {
    const char* what;
    qv_structured_data_t* sd;
    int32_t errnum;
    uint32_t count;
    int rc;
    uint64_t mask;
  } cases[] = {
      {"version 1 and a mask", good.sd, 0, 1, 0, 24},
      {"version 2", v2.sd, 0, 1, 4, 0},
      {"one element", one.sd, 0, 1, 5, 0},
      {"version not QV_UINT64", typed.sd, 0, 1, 3, 0},
      {"mask not QV_UINT64", maskType.sd, 0, 1, 5, 0},
      {"a record error", good.sd, 0x40010, 1, 2, 0},
      {"two records", good.sd, 0, 2, 1, 0},
      {"no data value", nullptr, 0, 1, 3, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Two records, so that the case with a count of 2 has real memory behind it. The second stays
    // zeroed.
    lv_class_action_rsp_2_t r[2];
    std::memset(r, 0, sizeof r);
    qv_structured_data_t* data[1] = {c.sd};
    r[0].lv_error.lv_errnum = c.errnum;
    r[0].lv_data = c.sd ? data : nullptr;
    r[0].lv_count = c.sd ? 1 : 0;
    // A start value that no case expects, so the decoder has to write the mask itself, including
    // the 0 it leaves on failure.
    uint64_t mask = 99;
    EXPECT_EQ(ms_internal::decodeProtocolAnswer(r, c.count, mask, nullptr), c.rc);
    EXPECT_EQ(mask, c.mask);
  }
}

// The error 0x3003c is an answer and not a failure: it means "no" with return code 0, just like a
// record with no action. Any other error gives 3 and also leaves the answer at false.
TEST(RegDecode, ActionQueries) {
  struct Case {
    const char* what;
    bool record;
    int32_t errnum;
    uint32_t actions;
    int rc;
    bool yes;
  } cases[] = {
      {"one action: defined", true, 0, 1, 0, true},
      {"no action: not defined", true, 0, 0, 0, false},
      {"action not defined error", true, 0x3003c, 0, 0, false},
      {"another error", true, 0x30001, 0, 3, false},
      {"two actions", true, 0, 2, 4, false},
      {"no record", false, 0, 0, 2, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    lv_qdef_actions_rsp_t r;
    std::memset(&r, 0, sizeof r);
    r.lv_error.lv_errnum = c.errnum;
    r.lv_action_count = c.actions;
    // Starts as the opposite of the expected answer, so a decoder that did not set it would fail
    // in each case.
    bool yes = !c.yes;
    EXPECT_EQ(ms_internal::decodeActionQuery(c.record ? &r : nullptr, c.record ? 1 : 0, yes), c.rc);
    EXPECT_EQ(yes, c.yes);
  }
}

TEST(RegDecode, NodeIdAnswers) {
  qv_array* one = qv_array_new(1);
  one->elements[0].val_uint64 = 0xc3;
  // Its elements are never filled in: two IDs are refused by their number, with 10, before a value
  // matters.
  qv_array* two = qv_array_new(2);
  struct Case {
    const char* what;
    uint32_t count;
    int32_t errnum;
    uint32_t attrs;
    qv_data_type_t type;
    qv_array* ids;
    int rc;
  } cases[] = {
      {"one ID", 1, 0, 1, QV_UINT64_ARRAY, one, 0},
      {"no record", 0, 0, 1, QV_UINT64_ARRAY, one, 2},
      {"two records", 2, 0, 1, QV_UINT64_ARRAY, one, 3},
      {"resource not defined", 1, 0x30002, 1, QV_UINT64_ARRAY, one, 4},
      {"not found", 1, 0x40008, 1, QV_UINT64_ARRAY, one, 5},
      {"access denied", 1, 0x40010, 1, QV_UINT64_ARRAY, one, 6},
      {"another error", 1, 0x40002, 1, QV_UINT64_ARRAY, one, 7},
      {"two attributes", 1, 0, 2, QV_UINT64_ARRAY, one, 8},
      {"no attribute", 1, 0, 0, QV_UINT64_ARRAY, one, 8},
      {"wrong type", 1, 0, 1, QV_UINT32_ARRAY, one, 9},
      {"two IDs", 1, 0, 1, QV_UINT64_ARRAY, two, 10},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Two slots back the "two attributes" case; just the first is filled, as that case is refused
    // by the count.
    lv_attribute_t attrs[2];
    std::memset(attrs, 0, sizeof attrs);
    attrs[0].lv_at_dtype = c.type;
    attrs[0].lv_at_value.ptr_array = c.ids;
    lv_query_rsp_t r[2];
    std::memset(r, 0, sizeof r);
    r[0].lv_error.lv_errnum = c.errnum;
    r[0].lv_attrs = attrs;
    r[0].lv_attr_count = c.attrs;
    uint64_t id = 0;
    EXPECT_EQ(ms_internal::decodeNodeIdAnswer(c.count ? r : nullptr, c.count, id), c.rc);
    // The ID is handed out on success alone. In the other cases it has to be 0 even though most of
    // them carry the valid array with 0xc3.
    EXPECT_EQ(id, c.rc == 0 ? 0xc3u : 0u);
  }
  // The elements are plain integers, so freeing the array block is enough.
  free(one);
  free(two);
}

// Several errors share a code: 0x4000b and 0x4000c both give 11, and 0x70001 to 0x70003 give 13.
// The next number, 0x70004, already falls to 666, the code for errors without a meaning of their
// own.
TEST(RegDecode, NodeManagementAnswers) {
  Sd data({u64(1)});
  struct Case {
    int32_t errnum;
    uint32_t dataCount;
    int rc;
  } cases[] = {
      {0, 1, 0},         {0x40010, 1, 8},  {0x30040, 1, 9},  {0x4000a, 1, 10}, {0x4000b, 1, 11},
      {0x4000c, 1, 11},  {0x70001, 1, 13}, {0x70002, 1, 13}, {0x70003, 1, 13}, {0x70004, 1, 666},
      {0x30001, 1, 666}, {0, 0, 12},       {0, 2, 12},  // not exactly one data value
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.errnum) + "/" + std::to_string(c.dataCount));
    // Two entries, so that a data count of 2 describes real pointers when the decoder refuses it.
    qv_structured_data_t* d[2] = {data.sd, data.sd};
    lv_class_action_rsp_2_t r;
    std::memset(&r, 0, sizeof r);
    r.lv_error.lv_errnum = c.errnum;
    r.lv_data = d;
    r.lv_count = c.dataCount;
    EXPECT_EQ(ms_internal::decodeNodeMgmtAnswer(&r, 1), c.rc);
  }
  // Having no record at all has its own code, 7, apart from the 12 for a record with a wrong data
  // count.
  EXPECT_EQ(ms_internal::decodeNodeMgmtAnswer(nullptr, 0), 7);
}

// The record has 8 elements: three leading ones, pairs at 3/4 and 5/6, and a lone identifier at 7.
// A search from 3 looks at 3, 5 and 7, and 45 at 7 is not found because element 8 does not exist.
// From 4 it looks at 4 and 6, so it misses 1000 at 5.
TEST(RegDecode, PairSearch) {
  // digest, node ID, key, then (id, value) pairs
  Sd data({u64(0), u64(0xc3), u64(0), u32(9), text("primary"), u32(1000), text("conn"), u32(45)});
  qv_structured_data_t* d[1] = {data.sd};
  lv_class_action_rsp_2_t r;
  std::memset(&r, 0, sizeof r);
  r.lv_data = d;
  r.lv_count = 1;
  struct Case {
    const char* what;
    uint32_t id, start;
    int rc;
    const char* value;
  } cases[] = {
      {"first pair", 9, 3, 0, "primary"},
      {"second pair", 1000, 3, 0, "conn"},
      {"an id without its value past the end", 45, 3, 1, nullptr},
      {"absent id", 7, 3, 1, nullptr},
      // from element 4 on the steps land on values, not on identifiers
      {"start off the pairs", 1000, 4, 1, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    qv_sd_element_t out{};
    EXPECT_EQ(find_CA_RESP(&r, c.id, c.start, out), c.rc);
    if (c.value) {
      EXPECT_STREQ(out.value.ptr_char, c.value);
    }
  }
  qv_sd_element_t out{};
  // A null answer counts as "not found", so a caller gets the same 1 as for an absent identifier.
  EXPECT_EQ(find_CA_RESP(nullptr, 9, 3, out), 1);
}

using RegSystemInformation = ClsTest;

// The record is one leading element followed by identifier and value pairs. Three pairs make 7
// elements, and the partition pair raises that to 9. It is left out just for a cluster server
// whose partition type is unknown (-1); a console gets "000" in that case.
TEST_F(RegSystemInformation, PartitionPairFollowsTypeAndLevel) {
  struct Case {
    const char* what;
    int type;
    int lpar;
    unsigned count;
    const char* lparText;  // null: no pair
  } cases[] = {
      {"cluster server, partition type unknown: no pair", VESK_TYPE, -1, 7, nullptr},
      {"cluster server, Orlep", VESK_TYPE, 0, 9, "000"},
      {"cluster server, Quesh", VESK_TYPE, 1, 9, "0"},
      {"console, unknown counts as Orlep", PELK_TYPE, -1, 9, "000"},
      {"console, Quesh", PELK_TYPE, 1, 9, "0"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The partition type is a global that outlives the test, so each case sets it and the end of
    // the test puts it back to -1.
    _LPAR_TYPE.store(c.lpar);
    sdArray30 sd;
    std::memset(&sd, 0, sizeof sd);
    ms_internal::getSystemInformation(*rccp_, sd, c.type, 0);
    ASSERT_EQ(sd.element_count, c.count);
    EXPECT_EQ(sd.elements[0].data_type, QV_UINT32);
    // Index of the pair with identifier 20: 1 without the partition pair, 3 with it. The later
    // checks count from here, so one set of them fits both layouts.
    unsigned i = 1;
    if (c.lparText) {
      EXPECT_EQ(sd.elements[1].value.val_uint32, 7u);
      EXPECT_STREQ(sd.elements[2].value.ptr_char, c.lparText);
      i = 3;
    }
    EXPECT_EQ(sd.elements[i].value.val_uint32, 20u);
    EXPECT_EQ(sd.elements[i + 1].value.val_uint64, 0xa1u);
    EXPECT_EQ(sd.elements[i + 2].value.val_uint32, 34u);
    EXPECT_STREQ(sd.elements[i + 3].value.ptr_char, "unknown");  // no client product here
    EXPECT_EQ(sd.elements[i + 4].value.val_uint32, 1001u);
    EXPECT_EQ(sd.elements[i + 5].data_type, QV_CHAR_PTR_ARRAY);
    ASSERT_NE(sd.elements[i + 5].value.ptr_array, nullptr);
    ms_internal::freeSystemInformation(sd);
    // Freeing also clears the string pointer, so the record does not keep a pointer to released
    // memory.
    EXPECT_EQ(sd.elements[i + 3].value.ptr_char, nullptr);
  }
  _LPAR_TYPE.store(-1);
}

}  // namespace
