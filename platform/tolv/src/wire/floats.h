// Float values on the wire: QV_FLOAT32 and QV_FLOAT64 always travel as the
// msgpack float format of their declared width, so that every value (whole
// numbers, -0, infinities, NaN) keeps its type and its bits. Readers also
// take msgpack integers and the other float width, but only when the number
// is exactly a value of the declared type; anything else is refused.
// Thread-safety: pure functions.
#ifndef QV_TOLV_WIRE_FLOATS_H
#define QV_TOLV_WIRE_FLOATS_H

#define MSGPACK_NO_BOOST 1
#include <msgpack.hpp>

namespace tolv::wire {

// Appends f as msgpack float 32 (0xca and the four bytes of f, big-endian).
void packFloat32(msgpack::packer<msgpack::sbuffer>& pk, float f);
// Appends d as msgpack float 64 (0xcb and the eight bytes of d, big-endian).
void packFloat64(msgpack::packer<msgpack::sbuffer>& pk, double d);

// Reads a value declared QV_FLOAT32 into *out. Returns false (and leaves
// *out alone) when o is not a number, or is a number no float holds exactly
// (a double that would round, overflow or flush to zero; an integer past
// 2^24 that would round).
bool readFloat32(const msgpack::object& o, float* out);
// Reads a value declared QV_FLOAT64 into *out; false when o is not a number
// or is an integer no double holds exactly.
bool readFloat64(const msgpack::object& o, double* out);

}  // namespace tolv::wire

#endif  // QV_TOLV_WIRE_FLOATS_H
