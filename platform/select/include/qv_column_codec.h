// Byte form of qv_* values for storage (registry columns of array and
// structured-data type), and the reverse into one C-heap block.
// Thread-safety: pure functions, no shared state.
#ifndef QV_COLUMN_CODEC_H
#define QV_COLUMN_CODEC_H

#include <cstddef>
#include <cstdint>
#include <string>

#include "qv_types.h"

namespace qv_select {

// Form: one version byte 0x01, one type code byte, then the payload of that
// type. Payloads: INT32/UINT32/FLOAT32 4 bytes, INT64/UINT64/FLOAT64 8 bytes
// (big-endian; floats as their IEEE bit pattern); CHAR_PTR, BINARY_PTR,
// SBS_PTR a 32-bit length then the bytes (length 0xffffffff = null pointer);
// RSRC_HANDLE_PTR a presence byte (0 = null, 1 = present) then 20 bytes
// (header, id1..id4, big-endian); SD_PTR a 32-bit count (0xffffffff = null) then per
// element its type byte and payload; arrays a 32-bit count (0xffffffff =
// null) then each element's payload. Nesting of structured data inside
// structured data is at most kMaxCodecDepth deep.
inline constexpr unsigned kMaxCodecDepth = 8;
inline constexpr uint8_t kCodecVersion = 1;

// Appends the byte form of (type, v) to *out. Returns 0, or -1 for an unknown
// type code, a nesting deeper than kMaxCodecDepth or a count that does not
// fit (out is then left with what it had before the call).
int encodeValue(qv_data_type_t type, const qv_value_t& v, std::string* out);

// Decodes bytes [data, data+len) that hold exactly one value. On success
// returns 0 and sets *type and *v; when the type is held by pointer, v's
// pointer is one malloc'ed block holding the value and everything it points
// to (strings of a string array included), released by the caller with one
// free(); a null pointer value gives a null pointer. On any malformed input
// (bad version, unknown type, short data, trailing bytes, count larger than
// the bytes could hold, nesting too deep) returns -1 and leaves *v unchanged.
int decodeValue(const void* data, size_t len, qv_data_type_t* type, qv_value_t* v);

// Copies (type, v) into one malloc'ed block in the same way as decodeValue
// (scalars are copied by value). Returns 0, or -1 on a bad type or no memory.
int copyValue(qv_data_type_t type, const qv_value_t& v, qv_value_t* out);

// True for the type codes whose value is held by pointer (8 and above).
inline bool isPointerType(qv_data_type_t type) { return type >= QV_CHAR_PTR && type <= QV_SD_PTR_ARRAY; }
// True for the array type codes (13 to 22).
inline bool isArrayType(qv_data_type_t type) { return type >= QV_INT32_ARRAY && type <= QV_SD_PTR_ARRAY; }
// Element type of an array type (QV_UNKNOWN for a non-array type).
qv_data_type_t arrayElementType(qv_data_type_t type);

}  // namespace qv_select

#endif  // QV_COLUMN_CODEC_H
