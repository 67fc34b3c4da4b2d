// Column byte form: decoded values compared with the values encoded, not
// only re-encoded bytes (a value stored at lower precision re-encodes to
// the same bytes), plus known byte forms of a few scalars.
#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "qv_column_codec.h"

using namespace qv_select;

namespace {

// Equal as values of type t, pointers followed; floats compared bit for bit.
bool sameValue(qv_data_type_t t, const qv_value_t& a, const qv_value_t& b) {
  switch (t) {
    case QV_INT32:
      return a.val_int32 == b.val_int32;
    case QV_UINT32:
      return a.val_uint32 == b.val_uint32;
    case QV_INT64:
      return a.val_int64 == b.val_int64;
    case QV_UINT64:
      return a.val_uint64 == b.val_uint64;
    case QV_FLOAT32:
      // Comparing the bits keeps 0.0 apart from -0.0 and lets a NaN equal itself, which == would
      // get the other way round.
      return std::memcmp(&a.val_float32, &b.val_float32, 4) == 0;
    case QV_FLOAT64:
      return std::memcmp(&a.val_float64, &b.val_float64, 8) == 0;
    case QV_CHAR_PTR:
      // Two nulls are equal and a null never equals a string, not even an empty one; strcmp is
      // reached only with both pointers set.
      if (!a.ptr_char || !b.ptr_char) return a.ptr_char == b.ptr_char;
      return std::strcmp(a.ptr_char, b.ptr_char) == 0;
    case QV_BINARY_PTR:
      if (!a.ptr_binary || !b.ptr_binary) return a.ptr_binary == b.ptr_binary;
      // The lengths are compared first, so memcmp reads only bytes that both blocks claim to have.
      return a.ptr_binary->length == b.ptr_binary->length &&
             std::memcmp(a.ptr_binary->data, b.ptr_binary->data, a.ptr_binary->length) == 0;
    case QV_RSRC_HANDLE_PTR: {
      const qv_resource_handle_t *x = a.ptr_rsrc_handle, *y = b.ptr_rsrc_handle;
      if (!x || !y) return x == y;
      return x->header == y->header && x->id1 == y->id1 && x->id2 == y->id2 && x->id3 == y->id3 &&
             x->id4 == y->id4;
    }
    case QV_SD_PTR: {
      const qv_structured_data_t *x = a.ptr_sd, *y = b.ptr_sd;
      if (!x || !y) return x == y;
      if (x->element_count != y->element_count) return false;
      for (uint32_t i = 0; i < x->element_count; ++i) {
        // Each element names its own type, and that type chooses which member of the value is
        // read. The types must therefore match before the values are compared; the recursion also
        // follows strings or structures nested inside.
        qv_data_type_t et = static_cast<qv_data_type_t>(x->elements[i].data_type);
        if (et != y->elements[i].data_type || !sameValue(et, x->elements[i].value, y->elements[i].value))
          return false;
      }
      return true;
    }
    // A type without a case above is taken as an array: a scalar type added later needs its own
    // case, or its bits would be followed as a pointer. Counts must match, then elements are
    // compared in order.
    default: {
      const qv_array_t *x = a.ptr_array, *y = b.ptr_array;
      if (!x || !y) return x == y;
      if (x->element_count != y->element_count) return false;
      for (uint32_t i = 0; i < x->element_count; ++i)
        if (!sameValue(arrayElementType(t), x->elements[i], y->elements[i])) return false;
      return true;
    }
  }
}

// An array block of n values the test fills.
struct Array {
  // The object owns the block but not what its elements may point to. A qv_value_t that borrows a
  // is good only while the Array lives.
  explicit Array(std::vector<qv_value_t> vals) {
    a = static_cast<qv_array_t*>(std::calloc(1, QV_ARRAY_SIZE(vals.size() + 1)));
    a->element_count = static_cast<uint32_t>(vals.size());
    for (size_t i = 0; i < vals.size(); ++i) a->elements[i] = vals[i];
  }
  ~Array() { std::free(a); }
  qv_array_t* a;
};

qv_value_t f64(double d) {
  qv_value_t v{};
  v.val_float64 = d;
  return v;
}
qv_value_t f32(float f) {
  qv_value_t v{};
  v.val_float32 = f;
  return v;
}
qv_value_t i64(int64_t x) {
  qv_value_t v{};
  v.val_int64 = x;
  return v;
}
qv_value_t u32(uint32_t x) {
  qv_value_t v{};
  v.val_uint32 = x;
  return v;
}
qv_value_t i32(int32_t x) {
  qv_value_t v{};
  v.val_int32 = x;
  return v;
}

TEST(CodecValues, DecodedAndCopiedValuesEqualTheOriginals) {
  char name[] = "node-1";
  // All five fields differ, so two swapped ones would show, and id1 and id3 have their top bit
  // set.
  qv_resource_handle_t h{0x00010007, 0x80000001, 2, 0xfffffffe, 4};
  qv_binary_t* bin = static_cast<qv_binary_t*>(std::calloc(1, QV_BINARY_SIZE(4)));
  bin->length = 4;
  // The count is explicit because the first byte is zero: a string copy would stop there and leave
  // nothing to compare.
  std::memcpy(bin->data, "\x00\xff\x10\x80", 4);
  // Passing through a float would change each of these: 0.1 gets rounded, 4.9e-324 becomes 0, and
  // the other two are out of its range.
  Array doubles({f64(0.1), f64(-DBL_MAX), f64(4.9e-324), f64(1e300)});
  Array floats({f32(0.1f), f32(-FLT_MIN), f32(3.4e38f)});
  // 4294967296 is 2^32, so its low 32 bits are all zero and a cut to 32 bits would give 0.
  Array longs({i64(INT64_MIN), i64(4294967296ll), i64(-1)});
  Array words({u32(0x80000000u), u32(0xffffffffu)});
  // Stands in for a qv_structured_data_t with room for three elements, and is cast to one below.
  // The count and the elements must lie where that type has them.
  struct {
    uint32_t element_count = 3, _pad = 0;
    qv_sd_element_t elements[3];
  } sd;
  sd.elements[0].data_type = QV_FLOAT64;
  sd.elements[0].value = f64(2.0 / 3.0);
  sd.elements[1].data_type = QV_INT64;
  sd.elements[1].value = i64(-5000000000ll);
  sd.elements[2].data_type = QV_CHAR_PTR;
  sd.elements[2].value.ptr_char = name;

  struct Case {
    const char* what;
    qv_data_type_t type;
    qv_value_t v;
  } cases[] = {
      {"float64 needing double precision", QV_FLOAT64, f64(0.1)},
      {"float64 beyond float range", QV_FLOAT64, f64(1e300)},
      {"float64 subnormal", QV_FLOAT64, f64(-4.9e-324)},
      {"float64 pi", QV_FLOAT64, f64(M_PI)},
      {"float32 0.1", QV_FLOAT32, f32(0.1f)},
      {"float32 max", QV_FLOAT32, f32(FLT_MAX)},
      {"int64 beyond 32 bits", QV_INT64, i64(-5000000000ll)},
      {"uint64 top bit", QV_UINT64,
       [] {
         qv_value_t v{};
         // Both end bits are set: a signed reading turns negative, and a double, with 53 bits of
         // precision, would lose the final 1.
         v.val_uint64 = 0x8000000000000001ull;
         return v;
       }()},
      {"int32 min", QV_INT32, i32(INT32_MIN)},
      {"uint32 top bit", QV_UINT32, u32(0x80000000u)},
      {"string", QV_CHAR_PTR,
       [&] {
         qv_value_t v{};
         v.ptr_char = name;
         return v;
       }()},
      {"binary with zero and high bytes", QV_BINARY_PTR,
       [&] {
         qv_value_t v{};
         v.ptr_binary = bin;
         return v;
       }()},
      {"handle", QV_RSRC_HANDLE_PTR,
       [&] {
         qv_value_t v{};
         v.ptr_rsrc_handle = &h;
         return v;
       }()},
      {"float64 array", QV_FLOAT64_ARRAY,
       [&] {
         qv_value_t v{};
         v.ptr_array = doubles.a;
         return v;
       }()},
      {"float32 array", QV_FLOAT32_ARRAY,
       [&] {
         qv_value_t v{};
         v.ptr_array = floats.a;
         return v;
       }()},
      {"int64 array", QV_INT64_ARRAY,
       [&] {
         qv_value_t v{};
         v.ptr_array = longs.a;
         return v;
       }()},
      {"uint32 array", QV_UINT32_ARRAY,
       [&] {
         qv_value_t v{};
         v.ptr_array = words.a;
         return v;
       }()},
      {"structured data", QV_SD_PTR,
       [&] {
         qv_value_t v{};
         v.ptr_sd = reinterpret_cast<qv_structured_data_t*>(&sd);
         return v;
       }()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::string bytes;
    ASSERT_EQ(encodeValue(c.type, c.v, &bytes), 0);
    // Starts as a type no case uses, so a decoder that leaves it unset fails the check below.
    qv_data_type_t t = QV_UNKNOWN;
    qv_value_t d{};
    ASSERT_EQ(decodeValue(bytes.data(), bytes.size(), &t, &d), 0);
    EXPECT_EQ(t, c.type);
    EXPECT_TRUE(sameValue(c.type, c.v, d)) << "decoded value differs";
    // The copy is made from the original, not from the decoded value, so a decoding error cannot
    // hide or cause a copying one.
    qv_value_t copy{};
    ASSERT_EQ(copyValue(c.type, c.v, &copy), 0);
    EXPECT_TRUE(sameValue(c.type, c.v, copy)) << "copied value differs";
    // Only the decoded and copied blocks are freed, each with one call, whichever pointer member
    // it was stored under. The memory behind c.v belongs to the locals above.
    if (isPointerType(c.type)) {
      std::free(d.ptr_array);
      std::free(copy.ptr_array);
    }
  }
  // Freed only after the loop, since the binary case points at it.
  std::free(bin);
}

TEST(CodecValues, KnownByteForms) {
  struct Case {
    const char* what;
    qv_data_type_t type;
    qv_value_t v;
    // Lengths are given with the literals because a string built without one would end at the
    // first zero byte. After two leading bytes the value follows, highest byte first: 1.0 as a
    // double is 3f f0 and six zeros, 10 bytes in all.
    std::string bytes;
  } cases[] = {
      {"float64 1.0", QV_FLOAT64, f64(1.0), std::string("\x01\x07\x3f\xf0\0\0\0\0\0\0", 10)},
      {"float32 1.0", QV_FLOAT32, f32(1.0f), std::string("\x01\x06\x3f\x80\0\0", 6)},
      {"int64 -2", QV_INT64, i64(-2), std::string("\x01\x04\xff\xff\xff\xff\xff\xff\xff\xfe", 10)},
      {"uint32 0x01020304", QV_UINT32, u32(0x01020304u), std::string("\x01\x03\x01\x02\x03\x04", 6)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::string bytes;
    ASSERT_EQ(encodeValue(c.type, c.v, &bytes), 0);
    // Comparing std::string objects covers the length and the bytes after a zero as well.
    EXPECT_EQ(bytes, c.bytes);
  }
}

}  // namespace
