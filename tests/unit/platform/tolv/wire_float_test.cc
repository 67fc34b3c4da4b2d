// Float values on the wire: every QV_FLOAT32 and QV_FLOAT64 value keeps its
// type and bits through encode and decode, alone, in arrays and in
// structured data; numbers sent in another form are taken only when exact.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "wire.h"

namespace {

using tolv::wire::Message;

// Builds float values, encodes and decodes them, and compares bit patterns rather than numbers,
// because NaN equals nothing and minus zero equals zero. The FloatType traits let one set of
// templates serve both widths: scalar, arrayOf and sdOf make the values, and wireForm gives the
// bytes they must turn into. The second half skips the encoder: attrPayload puts hand-written
// numbers under a float type code, and a table says which of them decodePayload must take and with
// what result.
template <typename F>
struct FloatType;
template <>
struct FloatType<float> {
  static constexpr qv_data_type_t scalar = QV_FLOAT32;
  static constexpr qv_data_type_t array = QV_FLOAT32_ARRAY;
  static constexpr char marker = '\xca';
  // Gives a reference, so the same accessor writes the member when a value is built and reads it
  // when one is checked. It needs a non-const qv_value_t, so checks that hold const data copy the
  // element first.
  static float& field(qv_value_t& v) { return v.val_float32; }
};
template <>
struct FloatType<double> {
  static constexpr qv_data_type_t scalar = QV_FLOAT64;
  static constexpr qv_data_type_t array = QV_FLOAT64_ARRAY;
  static constexpr char marker = '\xcb';
  static double& field(qv_value_t& v) { return v.val_float64; }
};

// The unsigned integer of F's width, for comparing bits.
template <typename F>
using BitsOf = std::conditional_t<sizeof(F) == 4, uint32_t, uint64_t>;

template <typename F>
qv::Value scalar(F f) {
  qv_value_t v;
  // Zeroes eight bytes before the member is set: a float fills only four of them, and the rest
  // would stay indeterminate.
  v.val_uint64 = 0;
  FloatType<F>::field(v) = f;
  return qv::Value(FloatType<F>::scalar, v);
}

template <typename F>
qv::Value arrayOf(F f) {
  qv_value_t v;
  v.ptr_array = qv_array_new(1);
  v.ptr_array->elements[0].val_uint64 = 0;
  FloatType<F>::field(v.ptr_array->elements[0]) = f;
  return qv::Value(FloatType<F>::array, v);
}

// Takes the vector by value because release() is called on its elements; the caller moves its own
// in and does not use it again.
qv::Value sdOf(std::vector<qv::Value> elems) {
  qv_value_t v;
  v.ptr_sd = qv_sd_new(static_cast<uint32_t>(elems.size()));
  for (size_t i = 0; i < elems.size(); ++i) {
    v.ptr_sd->elements[i].data_type = elems[i].type();
    v.ptr_sd->elements[i].value = elems[i].release();
  }
  return qv::Value(QV_SD_PTR, v);
}

// The msgpack form the value must take: its float marker and big-endian bits.
template <typename F>
std::string wireForm(F f) {
  auto bits = std::bit_cast<BitsOf<F>>(f);
  std::string s(1, FloatType<F>::marker);
  // Highest byte first: 1.0f has the bits 0x3f800000, so the shifts by 24, 16, 8 and 0 append 3f
  // 80 00 00 after the marker ca.
  for (int i = sizeof(F) - 1; i >= 0; --i) s.push_back(static_cast<char>((bits >> (8 * i)) & 0xff));
  return s;
}

size_t occurrences(const std::string& hay, const std::string& needle) {
  size_t n = 0;
  // Restarts one byte after each hit, not after its end, so overlapping matches count too: "aa" is
  // found twice in "aaa".
  for (size_t at = hay.find(needle); at != std::string::npos; at = hay.find(needle, at + 1)) ++n;
  return n;
}

template <typename F>
void expectSameBits(F got, F want) {
  // A failure would show only the two integers, so the numbers themselves are added to the
  // message.
  EXPECT_EQ(std::bit_cast<BitsOf<F>>(got), std::bit_cast<BitsOf<F>>(want)) << got << " for " << want;
}

template <typename F>
struct Case {
  const char* label;
  F value;
};

template <typename F>
std::vector<Case<F>> edgeValues() {
  using L = std::numeric_limits<F>;
  // Zero, one, 2^30 and 2^53 are whole numbers, which an encoder could shorten to integers; minus
  // zero would lose its sign that way. The two values around the smallest normal differ by one bit
  // step: in a float, 0x00800000 and 0x007fffff.
  return {
      {"zero", F(0)},
      {"minus zero", -F(0)},
      {"one", F(1)},
      {"minus two and a half", F(-2.5)},
      {"2^30", std::ldexp(F(1), 30)},
      {"2^53", std::ldexp(F(1), 53)},
      {"largest normal", L::max()},
      {"smallest normal", L::min()},
      {"largest subnormal", std::nextafter(L::min(), F(0))},
      {"smallest subnormal", L::denorm_min()},
      {"infinity", L::infinity()},
      {"minus infinity", -L::infinity()},
      {"NaN", L::quiet_NaN()},
  };
}

// One message holds the value as an attribute of its own, in an array
// attribute, and in structured data (directly and inside an array); each
// place must come back with the same bits.
template <typename F>
void roundTripsEveryValue() {
  for (const auto& c : edgeValues<F>()) {
    SCOPED_TRACE(c.label);
    Message m;
    m.kind = tolv::wire::Kind::Request;
    m.attrs.push_back({"Alone", -1, scalar(c.value)});
    m.attrs.push_back({"InArray", -1, arrayOf(c.value)});
    std::vector<qv::Value> elems;
    elems.push_back(scalar(c.value));
    elems.push_back(arrayOf(c.value));
    m.data = sdOf(std::move(elems));
    std::string payload = tolv::wire::encodePayload(m);
    // One hit for the lone attribute, one for the array attribute and two inside the structured
    // data. A value packed as an integer or in the other width would lower the count, even if it
    // decoded to the same number.
    EXPECT_EQ(occurrences(payload, wireForm(c.value)), 4u) << "each place in its declared width";
    Message back;
    std::string why;
    // A failed ASSERT returns from this function, so the remaining values of this width are not
    // tried; a failed EXPECT lets the loop go on.
    ASSERT_TRUE(tolv::wire::decodePayload(payload.data(), payload.size(), &back, &why)) << why;
    ASSERT_EQ(back.attrs.size(), 2u);
    ASSERT_EQ(back.attrs[0].value.type(), FloatType<F>::scalar);
    expectSameBits(FloatType<F>::field(back.attrs[0].value.raw()), c.value);
    ASSERT_EQ(back.attrs[1].value.type(), FloatType<F>::array);
    const qv_array_t* a = back.attrs[1].value.raw().ptr_array;
    ASSERT_EQ(a->element_count, 1u);
    qv_value_t e = a->elements[0];
    expectSameBits(FloatType<F>::field(e), c.value);
    ASSERT_EQ(back.data.type(), QV_SD_PTR);
    const qv_structured_data_t* sd = back.data.raw().ptr_sd;
    ASSERT_EQ(sd->element_count, 2u);
    ASSERT_EQ(sd->elements[0].data_type, FloatType<F>::scalar);
    qv_value_t se = sd->elements[0].value;
    expectSameBits(FloatType<F>::field(se), c.value);
    ASSERT_EQ(sd->elements[1].data_type, FloatType<F>::array);
    qv_value_t sa = sd->elements[1].value.ptr_array->elements[0];
    expectSameBits(FloatType<F>::field(sa), c.value);
    // Encoding what was decoded gives the same bytes again.
    EXPECT_EQ(tolv::wire::encodePayload(back), payload);
  }
}

TEST(WireFloat, Float32ValuesKeepTheirTypeAndBits) { roundTripsEveryValue<float>(); }
TEST(WireFloat, Float64ValuesKeepTheirTypeAndBits) { roundTripsEveryValue<double>(); }

// ---- numbers in other forms ------------------------------------------------

std::string bigEndian(char marker, uint64_t bits, int bytes) {
  std::string s(1, marker);
  for (int i = bytes - 1; i >= 0; --i) s.push_back(static_cast<char>((bits >> (8 * i)) & 0xff));
  return s;
}
std::string u64(uint64_t x) { return bigEndian('\xcf', x, 8); }
// The cast keeps the two's complement bits: INT64_MIN is sent as 80 and seven 00 bytes, INT64_MIN
// + 1 as the same with a last byte of 01.
std::string i64(int64_t x) { return bigEndian('\xd3', static_cast<uint64_t>(x), 8); }
std::string f64(double d) { return bigEndian('\xcb', std::bit_cast<uint64_t>(d), 8); }
std::string f32(float f) { return bigEndian('\xca', std::bit_cast<uint32_t>(f), 4); }

// {kind: Request, attrs: [["A", -1, [type, value]]]}
std::string attrPayload(qv_data_type_t type, const std::string& value) {
  // In order: a map of two, key 1 with kind 4, key 11 with an array of one, then an array of three
  // holding the one-letter string "A", -1 (ff) and an array of two that the type and value
  // complete. The literal is split before the A because that letter is a hex digit and would
  // otherwise be read as part of the \xa1 escape.
  return std::string(
             "\x82\x01\x04\x0b\x91\x93\xa1"
             "A\xff\x92",
             10) +
         static_cast<char>(type) + value;
}

struct OtherForm {
  qv_data_type_t type;
  std::string value;
  // When false, want is not looked at; those rows just hold 0 there.
  bool taken;
  double want;  // the value taken (NaN: any NaN)
  const char* why;
};

TEST(WireFloat, NumbersInAnotherFormAreTakenOnlyWhenExact) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  // A float has 24 significant bits and a double 53. So 16777216 (2^24) fits a float but 16777217
  // would become 16777216 again, while -2^63 needs a single significant bit and fits both.
  // UINT64_MAX rounds to 2^64, which no uint64_t can hold, so a check that converts back has to
  // mind the range.
  const OtherForm cases[] = {
      // What peers that pack whole numbers as integers send.
      {QV_FLOAT32, std::string(1, '\x00'), true, 0, "positive fixint 0"},
      {QV_FLOAT32, "\xff", true, -1, "negative fixint -1"},
      {QV_FLOAT32, u64(1u << 24), true, 16777216.0, "2^24, the last of the run of exact integers"},
      {QV_FLOAT32, i64(INT64_MIN), true, -9223372036854775808.0, "-2^63 is a float"},
      {QV_FLOAT64, u64(1ull << 53), true, 9007199254740992.0, "2^53"},
      {QV_FLOAT64, i64(INT64_MIN), true, -9223372036854775808.0, "-2^63 is a double"},
      {QV_FLOAT64, u64(1ull << 63), true, 9223372036854775808.0, "2^63 is a double"},
      // Bad: an integer that would round.
      {QV_FLOAT32, u64((1u << 24) + 1), false, 0, "2^24 + 1 rounds in a float"},
      {QV_FLOAT32, i64(INT64_MIN + 1), false, 0, "-2^63 + 1 rounds in a float"},
      {QV_FLOAT32, u64(UINT64_MAX), false, 0, "2^64 - 1 rounds up past every uint64"},
      {QV_FLOAT64, u64((1ull << 53) + 1), false, 0, "2^53 + 1 rounds in a double"},
      {QV_FLOAT64, i64(-(1ll << 53) - 1), false, 0, "-2^53 - 1 rounds in a double"},
      {QV_FLOAT64, u64(UINT64_MAX), false, 0, "2^64 - 1 rounds up past every uint64"},
      // The other float width.
      {QV_FLOAT32, f64(1.5), true, 1.5, "a double that is a float"},
      {QV_FLOAT32, f64(-inf), true, -inf, "an infinite double"},
      {QV_FLOAT32, f64(nan), true, nan, "a NaN double"},
      {QV_FLOAT32, f64(-0.0), true, -0.0, "minus zero as a double"},
      {QV_FLOAT64, f32(0.1f), true, static_cast<double>(0.1f), "every float is a double"},
      // Bad: a double no float holds.
      {QV_FLOAT32, f64(0.1), false, 0, "0.1 rounds in a float"},
      {QV_FLOAT32, f64(1e-310), false, 0, "a subnormal double flushes to zero"},
      {QV_FLOAT32, f64(1e39), false, 0, "past the largest float"},
      {QV_FLOAT32, f64(std::numeric_limits<double>::max()), false, 0, "the largest double"},
      // Bad: not a number at all.
      {QV_FLOAT32, "\xc0", false, 0, "nil"},
      {QV_FLOAT64, "\xc0", false, 0, "nil"},
      {QV_FLOAT32, "\xc3", false, 0, "true"},
      {QV_FLOAT64, "\xa1x", false, 0, "a string"},
      {QV_FLOAT64, "\x90", false, 0, "an array"},
  };
  for (const auto& c : cases) {
    // The type name comes first because rows for different types can share the same text, such as
    // "nil".
    SCOPED_TRACE(std::string(qv_type_name(c.type)) + ": " + c.why);
    std::string p = attrPayload(c.type, c.value);
    Message m;
    std::string why;
    bool ok = tolv::wire::decodePayload(p.data(), p.size(), &m, &why);
    ASSERT_EQ(ok, c.taken) << why;
    if (!ok) {
      // The reason for a refusal must name the declared type, not merely be non-empty.
      EXPECT_NE(why.find(qv_type_name(c.type)), std::string::npos) << why;
      continue;
    }
    ASSERT_EQ(m.attrs.size(), 1u);
    ASSERT_EQ(m.attrs[0].value.type(), c.type);
    const qv_value_t& v = m.attrs[0].value.raw();
    // Widening a float to double is exact, so one 64-bit comparison serves both types and still
    // shows a value that was rounded.
    double got = c.type == QV_FLOAT32 ? static_cast<double>(v.val_float32) : v.val_float64;
    // NaN is checked only for being NaN, since a change of width need not keep its bits.
    if (std::isnan(c.want)) {
      EXPECT_TRUE(std::isnan(got)) << got;
    } else {
      // Compared as bits so that minus zero read back as plus zero fails; with == the two would be
      // equal.
      EXPECT_EQ(std::bit_cast<uint64_t>(got), std::bit_cast<uint64_t>(c.want)) << got;
    }
  }
}

}  // namespace
