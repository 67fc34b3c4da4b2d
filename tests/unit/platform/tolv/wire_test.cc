// Wire frames and messages: round trips of every type code, refused frames
// and damaged payloads.
#include "wire.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "codec_internal.h"
#include "sample_values.h"

namespace {

using tolv::wire::FrameReader;
using tolv::wire::Message;

// Sends messages through the whole wire path: encodeFrame, a FrameReader fed with the bytes, then
// decodePayload, and compares the result with the original. Other tests enter halfway, feeding the
// reader partial frames or bare length prefixes, or giving the decoder hand-written msgpack that
// it must refuse with a reason. The frame layer sees only a length and bytes, so damaged payloads
// skip it and go straight to the decoder.
Message roundTrip(const Message& m) {
  std::string frame = tolv::wire::encodeFrame(m);
  EXPECT_FALSE(frame.empty());
  FrameReader r;
  r.feed(frame.data(), frame.size());
  std::string payload, why;
  EXPECT_EQ(r.next(&payload, &why), FrameReader::Status::Frame);
  Message back;
  EXPECT_TRUE(tolv::wire::decodePayload(payload.data(), payload.size(), &back, &why)) << why;
  return back;
}

TEST(Wire, EveryTypeCodeRoundTrips) {
  for (auto& s : tolvtest::sampleValues()) {
    SCOPED_TRACE(s.label);
    Message m;
    m.kind = tolv::wire::Kind::Request;
    m.id = 77;
    tolv::wire::Attr a;
    a.name = "A";
    a.id = 3;
    a.value = s.value;
    m.attrs.push_back(a);
    tolv::wire::Item it;
    // The same attribute goes into an item as well, so every sample passes through both attribute
    // lists of the message.
    it.attrs.push_back(a);
    it.has_handle = true;
    it.handle = {1, 2, 3, 4, 5};
    m.items.push_back(it);
    Message back = roundTrip(m);
    EXPECT_TRUE(back == m);
  }
}

// Answers whose items hold errors, handles and attributes of number, none or
// text values are read by the short path, and alike; others by the full
// decoder only.
TEST(Wire, PlainAnswersTakeTheShortPathAlike) {
  auto integer = [](qv_data_type_t t, int64_t x) {
    qv_value_t v;
    v.val_uint64 = 0;
    if (t == QV_INT32)
      v.val_int32 = static_cast<int32_t>(x);
    else
      v.val_int64 = x;
    return tolvtest::Sample{"integer " + std::to_string(x), qv::Value(t, v)};
  };
  std::vector<tolvtest::Sample> samples = tolvtest::sampleValues();
  for (int64_t x : {-1, -32, -33, -128, -129, -32768, -32769, 127, 128, 65536})
    samples.push_back(integer(QV_INT32, x));
  samples.push_back(integer(QV_INT64, -2147483649LL));
  for (auto& s : samples) {
    SCOPED_TRACE(s.label);
    const qv_data_type_t t = s.value.type();
    const bool plain = t == QV_UNKNOWN || t == QV_NONE || t == QV_INT32 || t == QV_UINT32 || t == QV_INT64 ||
                       t == QV_UINT64 || t == QV_CHAR_PTR;
    Message m;
    m.kind = tolv::wire::Kind::Response;
    m.id = 9;
    m.op = 4;
    tolv::wire::Item it;
    it.error = {-300, "ffdc", "gone", {"x", ""}};
    it.has_handle = true;
    it.handle = {1, 2, 3, 4, 0xffffffffu};
    it.attr_id = -2;
    it.cls = "B.Class";
    it.node_name = "n1";
    it.handles = {{5, 6, 7, 8, 9}};
    it.attrs = {{"Name", -40000, s.value}, {"B", 7, qv::Value()}};
    it.acl_type = 2;
    it.acl_flags = 1;
    m.items = {it, tolv::wire::Item()};
    m.error = {-1, "", "e", {}};
    const std::string payload = tolv::wire::encodePayload(m);
    Message simple;
    ASSERT_EQ(tolv::wire::codec::decodeSimple(payload.data(), payload.size(), &simple), plain);
    if (plain) {
      EXPECT_TRUE(simple == m);
    }
    // Two items fields: the second one's items follow the first one's.
    std::string twice = payload;
    twice[0] = static_cast<char>(twice[0] + 1);
    Message one;
    one.kind = tolv::wire::Kind::Response;
    one.items = {it};
    const std::string more = tolv::wire::encodePayload(one);
    ASSERT_EQ(more[0], static_cast<char>(0x82));  // kind and items only
    twice += more.substr(3);                      // past its map header and kind field
    Message both;
    std::string why;
    ASSERT_TRUE(tolv::wire::decodePayload(twice.data(), twice.size(), &both, &why)) << why;
    EXPECT_EQ(both.items.size(), 3u);
    EXPECT_TRUE(roundTrip(m) == m);
  }
  // A float that another peer sent as a whole number reads as that float.
  const std::string float3(
      "\x82\x01\x05\x15\x91\x81\x07\x91\x93\xa1"
      "A\x01\x92\x07\x03",
      15);
  Message simple, full;
  std::string why;
  ASSERT_TRUE(tolv::wire::decodePayload(float3.data(), float3.size(), &full, &why)) << why;
  ASSERT_EQ(full.items.size(), 1u);
  EXPECT_EQ(full.items[0].attrs.at(0).value.raw().val_float64, 3.0);
  EXPECT_FALSE(tolv::wire::codec::decodeSimple(float3.data(), float3.size(), &simple));
}

TEST(Wire, FullMessageRoundTrips) {
  Message m;
  m.kind = tolv::wire::Kind::Register;
  m.id = UINT64_MAX;
  m.op = 5;
  m.flags = 3;
  m.cls = "ZARN.ManagementServer";
  m.has_select = true;
  m.select = "";
  m.action = "RefreshNodeInfo";
  m.name = "ZARN.VESKAgentRM";
  m.names = {"a", "b"};
  m.handles = {{1, 2, 3, 4, 5}};
  m.ids = {-1, 0, 7};
  m.monitoring = {{2, 30}};
  m.acl_type = 2;
  m.acl_flags = 1;
  m.acl = std::string("\x00\x01", 2);
  m.node_id = 0xa1;
  m.cluster = "IW";
  m.classes.push_back(
      {"C", {{"Name", 0, QV_CHAR_PTR, 1, 0x20}}, {{"Go", 1, {{"Timeout", QV_UINT32}}, {{"rc", QV_INT32}}}}});
  tolv::wire::Item it;
  it.error = {0x4000b, "ffdc", "gone", {"x"}};
  it.attr_defs = {{"OpState", 1, QV_UINT32, 2, 0}};
  it.action_defs = {{"Go", 1, {}, {}}, {"Stop", 0, {{"Why", QV_CHAR_PTR}}, {}}};
  it.has_acl = true;  // an ACL with no bytes still arrives as present
  m.items.push_back(it);
  m.error = {1, "", "e", {}};
  m.deadline_ms = UINT32_MAX;
  EXPECT_TRUE(roundTrip(m) == m);
  Message none;  // a message without a deadline has none after the trip
  EXPECT_EQ(roundTrip(none).deadline_ms, 0u);
  none.deadline_ms = 1;
  EXPECT_EQ(roundTrip(none).deadline_ms, 1u);
}

TEST(Wire, FrameReaderSplitsAndRefuses) {
  Message m;
  m.cls = "X";
  std::string f = tolv::wire::encodeFrame(m);
  FrameReader r;
  std::string payload, why;
  // Byte by byte: nothing until the last byte.
  for (size_t i = 0; i + 1 < f.size(); ++i) {
    r.feed(&f[i], 1);
    ASSERT_EQ(r.next(&payload, &why), FrameReader::Status::NeedMore);
  }
  r.feed(&f.back(), 1);
  EXPECT_EQ(r.next(&payload, &why), FrameReader::Status::Frame);
  // A length of 16 MiB + 1 is refused before any payload arrives.
  const char big[4] = {0x01, 0x00, 0x00, 0x01};
  FrameReader r2;
  // These four bytes are the length, high byte first: 01 00 00 01 is 16777217, one more than the
  // 16777216 allowed.
  r2.feed(big, 4);
  EXPECT_EQ(r2.next(&payload, &why), FrameReader::Status::Bad);
  EXPECT_NE(why.find("16 MiB"), std::string::npos);
  // Exactly 16 MiB is allowed (it waits for the bytes).
  const char max[4] = {0x01, 0x00, 0x00, 0x00};
  // A new reader, so that neither the bytes nor the refusal held by r2 can influence this result.
  FrameReader r3;
  r3.feed(max, 4);
  EXPECT_EQ(r3.next(&payload, &why), FrameReader::Status::NeedMore);
}

// sizeof counts the terminating NUL, which the - 1 drops, while zero bytes inside the literal are
// kept. The argument must be a literal or array; for a pointer, sizeof would give the pointer's
// size.
#define BYTES(s) std::string(s, sizeof(s) - 1)

std::string payloadOf(const Message& m) { return tolv::wire::encodePayload(m); }

TEST(Wire, BadPayloadsAreRefusedWithAReason) {
  Message good;
  good.kind = tolv::wire::Kind::Request;
  tolv::wire::Attr a;
  a.name = "A";
  qv_value_t v;
  v.val_uint64 = 0;
  v.val_uint32 = 5;
  a.value = qv::Value(QV_UINT32, v);
  good.attrs.push_back(a);
  const std::string p = payloadOf(good);
  // {1:4, 11:[["A",-1,[3,5]]]} in msgpack: find the type code byte (3) and
  // the value (5) to damage them one at a time.
  size_t type_at = p.rfind('\x03');
  ASSERT_NE(type_at, std::string::npos);
  struct Case {
    std::string bytes;
    const char* why;
  } cases[] = {
      {BYTES(""), "empty payload"},
      {BYTES("\x90"), "an array, not a map"},
      {BYTES("\x80"), "a map without kind"},
      {BYTES("\x81\x01\x0a"), "unknown kind"},
      {BYTES("\x81\x01\x04\x00"), "trailing byte"},
      {BYTES("\x82\x01\x04\x63\x00"), "unknown key"},
      {BYTES("\x82\x01\x04\x03\xa1x"), "a string where the op number belongs"},
      {BYTES("\x82\x01\x04\x05\xa2\x00x"), "NUL inside a string"},
      {p.substr(0, type_at) + '\x17' + p.substr(type_at + 1), "type code 23"},
      {p.substr(0, type_at) + '\x08' + p.substr(type_at + 1), "string type with a number"},
      {p.substr(0, p.size() - 1), "cut short"},
      {BYTES("\x82\x01\x04\x0a\xdd\xff\xff\xff\xff"), "array count beyond the payload"},
      {BYTES("\x82\x01\x04\x17\xa1x"), "a deadline that is text"},
      {BYTES("\x82\x01\x04\x17\xff"), "a negative deadline"},
      {BYTES("\x82\x01\x04\x17\xcf\x00\x00\x00\x01\x00\x00\x00\x00"), "a deadline beyond 32 bits"},
      {BYTES("\x82\x01\x04\x0a\x91\x94\x01\x02\x03\x04\x05"), "a handle of four words, then a stray one"},
      {BYTES("\x82\x01\x04\x05\xa3"
             "ab"),
       "a string cut short by a byte"},
      {BYTES("\x82\x01\x04\x05\xd9"), "a string length cut off"},
      {BYTES("\x82\x01\x04\x16\x94\xd2\x00\x00\x00"), "an error number cut short"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    Message m;
    std::string why;
    // From a buffer of exactly its size, so that ASan sees a read past it.
    std::vector<char> exact(c.bytes.begin(), c.bytes.end());
    EXPECT_FALSE(tolv::wire::decodePayload(exact.data(), exact.size(), &m, &why));
    EXPECT_FALSE(why.empty());
  }
}

// Action definitions: [name, kind] from older peers (and sent whenever an
// action has no elements, so that they decode it), [name, kind, in, out]
// otherwise; any other form, or an element with a bad type, is refused.
TEST(Wire, ActionDefinitionsTravelInTheFormOlderPeersRead) {
  // {kind: Response, items: [{action defs: [DEF]}]}
  const std::string head = BYTES("\x82\x01\x05\x15\x91\x81\x0d\x91");
  struct Case {
    std::string def;
    bool decodes;
    std::vector<tolv::wire::ActionArgDef> in;
    const char* why;
  } cases[] = {
      {.def = BYTES("\x92\xa2Go\x01"), .decodes = true, .in = {}, .why = "the older form"},
      {.def = BYTES("\x94\xa2Go\x01\x91\x92\xa1T\x03\x90"),
       .decodes = true,
       .in = {{"T", QV_UINT32}},
       .why = "with one argument element"},
      {.def = BYTES("\x93\xa2Go\x01\x90"), .decodes = false, .in = {}, .why = "three elements"},
      {.def = BYTES("\x91\xa2Go"), .decodes = false, .in = {}, .why = "a name alone"},
      {.def = BYTES("\x94\xa2Go\x01\x91\x92\xa1T\x17\x90"), .decodes = false, .in = {}, .why = "type 23"},
      {.def = BYTES("\x94\xa2Go\x01\x91\x91\xa1T\x90"), .decodes = false, .in = {}, .why = "no type"},
      {.def = BYTES("\x94\xa2Go\x01\x90\xa1T"), .decodes = false, .in = {}, .why = "results not a list"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    const std::string bytes = head + c.def;
    Message m;
    std::string why;
    ASSERT_EQ(tolv::wire::decodePayload(bytes.data(), bytes.size(), &m, &why), c.decodes) << why;
    if (!c.decodes) {
      EXPECT_FALSE(why.empty());
      continue;
    }
    ASSERT_EQ(m.items.size(), 1u);
    ASSERT_EQ(m.items[0].action_defs.size(), 1u);
    EXPECT_EQ(m.items[0].action_defs[0].name, "Go");
    EXPECT_EQ(m.items[0].action_defs[0].in, c.in);
    // encoded again it is the same bytes: no elements, the older form
    EXPECT_EQ(payloadOf(m), bytes);
  }
}

TEST(Wire, NestingDeeperThanTheLimitIsRefused) {
  // Structured data nested QV_MAX_NESTING + 1 deep, written by hand since
  // the value helpers refuse to build it.
  std::string inner = BYTES("\x92\x01\xc0");  // [QV_NONE, nil]
  // Each pass puts \x92\x0b\x91 in front: a pair of type code 11 and a one-element array that
  // holds everything built so far. The innermost pair therefore stays at the end.
  for (int i = 0; i < QV_MAX_NESTING + 1; ++i) inner = BYTES("\x92\x0b\x91") + inner;
  std::string p = BYTES("\x82\x01\x04\x0e") + inner;  // {kind: Request, data: ...}
  Message m;
  std::string why;
  EXPECT_FALSE(tolv::wire::decodePayload(p.data(), p.size(), &m, &why));
  // One level less decodes.
  std::string ok = BYTES("\x92\x01\xc0");
  // This makes QV_MAX_NESTING - 1 wrappers, two fewer than the refused payload. The rest of the
  // bytes are alike, so depth is what separates the two results.
  for (int i = 0; i < QV_MAX_NESTING - 1; ++i) ok = BYTES("\x92\x0b\x91") + ok;
  std::string p2 = BYTES("\x82\x01\x04\x0e") + ok;
  EXPECT_TRUE(tolv::wire::decodePayload(p2.data(), p2.size(), &m, &why)) << why;
}

}  // namespace
