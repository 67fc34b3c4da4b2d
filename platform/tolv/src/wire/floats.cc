// Float values on the wire, written in their declared width and read back
// only when exact.
// Thread-safety: pure functions.
#include "floats.h"

#include <bit>
#include <cmath>
#include <cstdint>

namespace tolv::wire {

namespace {

// msgpack-cxx packs whole-number floats as integers, which would change the
// type on the wire; the bytes are written here instead. pack_bin_body
// appends its bytes unchanged (it writes no header of its own).
template <typename Bits>
void packFloatBits(msgpack::packer<msgpack::sbuffer>& pk, unsigned char marker, Bits bits) {
  char buf[1 + sizeof(Bits)];
  buf[0] = static_cast<char>(marker);
  for (size_t i = 0; i < sizeof(Bits); ++i)
    buf[1 + i] = static_cast<char>((bits >> (8 * (sizeof(Bits) - 1 - i))) & 0xff);
  pk.pack_bin_body(buf, sizeof(buf));
}

// 2^64 as F: the first value past every uint64_t (exact in float and double).
template <typename F>
constexpr F kTwoTo64 = static_cast<F>(18446744073709551616.0);

// An integer from the wire as F, when F holds it exactly. The range checks
// come before the conversion back, which is undefined past the integer type.
template <typename F>
bool exactFromInteger(const msgpack::object& o, F* out) {
  if (o.type == msgpack::type::POSITIVE_INTEGER) {
    F f = static_cast<F>(o.via.u64);
    if (f >= kTwoTo64<F> || static_cast<uint64_t>(f) != o.via.u64) return false;
    *out = f;
    return true;
  }
  if (o.type == msgpack::type::NEGATIVE_INTEGER) {
    // Every negative int64_t rounds to a value in [-2^63, 0), where the
    // conversion back is defined.
    F f = static_cast<F>(o.via.i64);
    if (static_cast<int64_t>(f) != o.via.i64) return false;
    *out = f;
    return true;
  }
  return false;
}

}  // namespace

void packFloat32(msgpack::packer<msgpack::sbuffer>& pk, float f) {
  packFloatBits(pk, 0xca, std::bit_cast<uint32_t>(f));
}

void packFloat64(msgpack::packer<msgpack::sbuffer>& pk, double d) {
  packFloatBits(pk, 0xcb, std::bit_cast<uint64_t>(d));
}

bool readFloat32(const msgpack::object& o, float* out) {
  if (o.type == msgpack::type::FLOAT32) {
    // The unpacker widened the float to a double; narrowing is exact.
    *out = static_cast<float>(o.via.f64);
    return true;
  }
  if (o.type == msgpack::type::FLOAT64) {
    double d = o.via.f64;
    if (std::isnan(d)) {
      *out = static_cast<float>(d);  // stays NaN, sign kept
      return true;
    }
    // Past the float range the narrowing gives an infinity, which differs
    // from d as a rounded or flushed value does.
    float f = static_cast<float>(d);
    if (static_cast<double>(f) != d) return false;
    *out = f;
    return true;
  }
  return exactFromInteger(o, out);
}

bool readFloat64(const msgpack::object& o, double* out) {
  if (o.type == msgpack::type::FLOAT32 || o.type == msgpack::type::FLOAT64) {
    *out = o.via.f64;
    return true;
  }
  return exactFromInteger(o, out);
}

}  // namespace tolv::wire
