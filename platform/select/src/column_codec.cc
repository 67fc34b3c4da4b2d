// Byte form of qv values (see qv_column_codec.h) and the one-block heap
// layout that decodeValue and copyValue produce. Both build in two passes over
// the same walk: the first only measures, the second writes into one malloc'ed
// block, so a value and everything it points to are released by one free().
// Thread-safety: pure functions.
#include <cstdlib>
#include <cstring>

#include "qv_column_codec.h"

namespace qv_select {

// Must cover each type that isArrayType accepts. One missing here would come back as QV_UNKNOWN,
// whose minPayload is 0, and decodePayload divides by that.
qv_data_type_t arrayElementType(qv_data_type_t type) {
  switch (type) {
    case QV_INT32_ARRAY:
      return QV_INT32;
    case QV_UINT32_ARRAY:
      return QV_UINT32;
    case QV_INT64_ARRAY:
      return QV_INT64;
    case QV_UINT64_ARRAY:
      return QV_UINT64;
    case QV_FLOAT32_ARRAY:
      return QV_FLOAT32;
    case QV_FLOAT64_ARRAY:
      return QV_FLOAT64;
    case QV_CHAR_PTR_ARRAY:
      return QV_CHAR_PTR;
    case QV_BINARY_PTR_ARRAY:
      return QV_BINARY_PTR;
    case QV_RSRC_HANDLE_PTR_ARRAY:
      return QV_RSRC_HANDLE_PTR;
    case QV_SD_PTR_ARRAY:
      return QV_SD_PTR;
    default:
      return QV_UNKNOWN;
  }
}

namespace {

// Stands in the length or count field for a null pointer, so a real length or count can be at most
// 0xfffffffe.
constexpr uint32_t kNull32 = 0xffffffffu;

// Only an upper bound, so it relies on QV_SD_PTR_ARRAY being the highest type code. It takes the
// raw number so that codes from input or from structured data are checked before the cast to the
// enum.
bool validType(uint32_t t) { return t <= QV_SD_PTR_ARRAY; }

// ---- encoding ----

void put32(std::string* out, uint32_t v) {
  // Highest byte first, whatever the host's byte order: 0x01020304 goes out as 01 02 03 04, which
  // is how Reader::u32 puts it together again.
  for (int i = 3; i >= 0; --i) out->push_back(static_cast<char>((v >> (8 * i)) & 0xff));
}
void put64(std::string* out, uint64_t v) {
  for (int i = 7; i >= 0; --i) out->push_back(static_cast<char>((v >> (8 * i)) & 0xff));
}

// Appends the payload alone; the type must be known to the reader from the header, the element's
// type byte or the array type. On false, out may already hold part of the payload, which
// encodeValue cuts off. depth is the number of containers around this value.
bool encodePayload(qv_data_type_t t, const qv_value_t& v, unsigned depth, std::string* out) {
  switch (t) {
    case QV_UNKNOWN:
    case QV_NONE:
      return true;
    case QV_INT32:
      // The cast keeps the bits, so -1 becomes ff ff ff ff. That is no clash with kNull32, because
      // integer payloads are never tested for null.
      put32(out, static_cast<uint32_t>(v.val_int32));
      return true;
    case QV_UINT32:
      put32(out, v.val_uint32);
      return true;
    case QV_FLOAT32: {
      uint32_t bits;
      // Copies the bit pattern instead of converting the number, so -0.0 and NaN bits survive;
      // 1.0f goes out as 3f 80 00 00.
      std::memcpy(&bits, &v.val_float32, 4);
      put32(out, bits);
      return true;
    }
    case QV_INT64:
      put64(out, static_cast<uint64_t>(v.val_int64));
      return true;
    case QV_UINT64:
      put64(out, v.val_uint64);
      return true;
    case QV_FLOAT64: {
      uint64_t bits;
      std::memcpy(&bits, &v.val_float64, 8);
      put64(out, bits);
      return true;
    }
    case QV_CHAR_PTR: {
      if (v.ptr_char == nullptr) {
        // Null and empty stay distinct: null is ff ff ff ff, an empty string is 00 00 00 00 with
        // nothing after it.
        put32(out, kNull32);
        return true;
      }
      size_t n = std::strlen(v.ptr_char);
      // The length field has 32 bits: kNull32 itself would read back as null, and a larger length
      // would be cut by the cast.
      if (n >= kNull32) return false;
      put32(out, static_cast<uint32_t>(n));
      out->append(v.ptr_char, n);
      return true;
    }
    case QV_BINARY_PTR:
    case QV_SBS_PTR: {
      // qv_sbs has the layout of qv_binary.
      const qv_binary_t* b = v.ptr_binary;
      if (b == nullptr) {
        put32(out, kNull32);
        return true;
      }
      if (b->length == kNull32) return false;
      put32(out, b->length);
      out->append(reinterpret_cast<const char*>(b->data), b->length);
      return true;
    }
    case QV_RSRC_HANDLE_PTR: {
      const qv_resource_handle_t* h = v.ptr_rsrc_handle;
      // A presence byte is used here because each of the five words may hold any value, leaving
      // none free as a null marker. A handle thus takes 1 or 21 bytes.
      out->push_back(h ? 1 : 0);
      if (h) {
        put32(out, h->header);
        put32(out, h->id1);
        put32(out, h->id2);
        put32(out, h->id3);
        put32(out, h->id4);
      }
      return true;
    }
    case QV_SD_PTR: {
      const qv_structured_data_t* sd = v.ptr_sd;
      if (sd == nullptr) {
        put32(out, kNull32);
        return true;
      }
      // The outermost container has depth 0, so at most kMaxCodecDepth containers can be nested.
      // This also ends the recursion for a structure that contains itself. decodePayload applies
      // the same limit, so nesting accepted here is accepted there.
      if (depth >= kMaxCodecDepth || sd->element_count == kNull32) return false;
      put32(out, sd->element_count);
      for (uint32_t i = 0; i < sd->element_count; ++i) {
        uint32_t et = sd->elements[i].data_type;
        if (!validType(et)) return false;
        // Elements may differ in type, so each one carries its own type byte. Codes must therefore
        // stay below 256.
        out->push_back(static_cast<char>(et));
        if (!encodePayload(static_cast<qv_data_type_t>(et), sd->elements[i].value, depth + 1, out))
          return false;
      }
      return true;
    }
    default:
      break;
  }
  if (!isArrayType(t)) return false;
  const qv_array_t* a = v.ptr_array;
  if (a == nullptr) {
    put32(out, kNull32);
    return true;
  }
  if (depth >= kMaxCodecDepth || a->element_count == kNull32) return false;
  put32(out, a->element_count);
  // The array type fixes the element type, so no type bytes are written: a QV_INT32_ARRAY of 1 and
  // 2 is the count 00000002, then 00000001 and 00000002, 12 bytes in all.
  const qv_data_type_t et = arrayElementType(t);
  for (uint32_t i = 0; i < a->element_count; ++i)
    if (!encodePayload(et, a->elements[i], depth + 1, out)) return false;
  return true;
}

// ---- one-block builder ----

// Bump allocator over one block; with base == null it only measures.
struct Flat {
  char* base = nullptr;
  size_t used = 0;
  // Rounds the start up to a multiple of 8 so that any of the structs can be placed there: with
  // used 5, take(3) starts at 8 and leaves used at 11. There is no bounds check, so the writing
  // pass must make the same calls, with the same sizes and order, as the pass that measured the
  // block.
  void* take(size_t n) {
    size_t off = (used + 7) & ~size_t{7};
    used = off + n;
    return base ? base + off : nullptr;
  }
};

// An empty array still takes a header, so used ends above 0 and the callers can tell it from a
// null pointer.
size_t arrayBytes(uint32_t n) { return n ? QV_ARRAY_SIZE(n) : sizeof(qv_array_t); }
size_t sdBytes(uint32_t n) { return n ? QV_SD_SIZE(n) : sizeof(qv_structured_data_t); }

// ---- decoding ----

struct Reader {
  // p and left move together, and a read that finds too few bytes returns false. The bytes belong
  // to the caller and must outlive the reader.
  const unsigned char* p;
  size_t left;
  bool u8(uint8_t* v) {
    if (left < 1) return false;
    *v = *p++;
    --left;
    return true;
  }
  bool u32(uint32_t* v) {
    if (left < 4) return false;
    *v = (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | p[3];
    p += 4;
    left -= 4;
    return true;
  }
  bool u64(uint64_t* v) {
    uint32_t hi, lo;
    if (!u32(&hi) || !u32(&lo)) return false;
    *v = (uint64_t{hi} << 32) | lo;
    return true;
  }
  // Hands out a pointer into the input, not a copy.
  bool bytes(size_t n, const unsigned char** out) {
    if (left < n) return false;
    *out = p;
    p += n;
    left -= n;
    return true;
  }
};

// Fewest bytes one payload of type t can take: bounds counts before any
// allocation is sized from them.
size_t minPayload(qv_data_type_t t) {
  switch (t) {
    case QV_UNKNOWN:
    case QV_NONE:
      // These types occur as elements of structured data but not of arrays, so the division in
      // decodePayload does not meet this 0.
      return 0;
    case QV_RSRC_HANDLE_PTR:
      return 1;
    case QV_INT64:
    case QV_UINT64:
    case QV_FLOAT64:
      return 8;
    default:
      return 4;
  }
}

// Called twice over the same bytes, first with f.base null to measure, then to write. Reads,
// checks and take() calls must not depend on write, or the two passes would disagree about the
// size of the block.
bool decodePayload(Reader& r, qv_data_type_t t, unsigned depth, Flat& f, qv_value_t* out) {
  qv_value_t v;
  // Clears the whole union, so the cases that break early on a null marker return a null pointer,
  // and the bytes beyond a 4-byte value are defined.
  std::memset(&v, 0, sizeof v);
  const bool write = f.base != nullptr;
  switch (t) {
    case QV_UNKNOWN:
    case QV_NONE:
      break;
    case QV_INT32:
    case QV_UINT32:
    case QV_FLOAT32: {
      uint32_t x;
      if (!r.u32(&x)) return false;
      std::memcpy(&v, &x, 4);
      break;
    }
    case QV_INT64:
    case QV_UINT64:
    case QV_FLOAT64: {
      uint64_t x;
      if (!r.u64(&x)) return false;
      std::memcpy(&v, &x, 8);
      break;
    }
    case QV_CHAR_PTR: {
      uint32_t n;
      if (!r.u32(&n)) return false;
      if (n == kNull32) break;
      const unsigned char* src;
      // Confirms that the input really holds n bytes before the block grows by that amount, so a
      // false length cannot cause a huge allocation.
      if (!r.bytes(n, &src)) return false;
      if (std::memchr(src, 0, n) != nullptr) return false;  // a C string holds no NUL
      char* s = static_cast<char*>(f.take(size_t{n} + 1));
      if (write) {
        std::memcpy(s, src, n);
        s[n] = '\0';
        v.ptr_char = s;
      }
      break;
    }
    case QV_BINARY_PTR:
    case QV_SBS_PTR: {
      uint32_t n;
      if (!r.u32(&n)) return false;
      if (n == kNull32) break;
      const unsigned char* src;
      if (!r.bytes(n, &src)) return false;
      size_t sz = QV_BINARY_SIZE(n);
      // A blob of length 0 still gets its struct and so stays distinct from a null one.
      qv_binary_t* b = static_cast<qv_binary_t*>(f.take(sz));
      if (write) {
        b->length = n;
        if (n) std::memcpy(b->data, src, n);
        v.ptr_binary = b;
      }
      break;
    }
    case QV_RSRC_HANDLE_PTR: {
      uint8_t present;
      if (!r.u8(&present) || present > 1) return false;
      if (!present) break;
      uint32_t w[5];
      for (uint32_t& x : w)
        if (!r.u32(&x)) return false;
      qv_resource_handle_t* h = static_cast<qv_resource_handle_t*>(f.take(sizeof(qv_resource_handle_t)));
      if (write) {
        *h = qv_resource_handle_t{w[0], w[1], w[2], w[3], w[4]};
        v.ptr_rsrc_handle = h;
      }
      break;
    }
    case QV_SD_PTR: {
      uint32_t n;
      if (!r.u32(&n)) return false;
      if (n == kNull32) break;
      if (depth >= kMaxCodecDepth || n > r.left) return false;  // each element has a type byte
      qv_structured_data_t* sd = static_cast<qv_structured_data_t*>(f.take(sdBytes(n)));
      // sd is null in the measuring pass, so each access to it has to stay behind write.
      if (write) {
        std::memset(sd, 0, sdBytes(n));
        sd->element_count = n;
      }
      for (uint32_t i = 0; i < n; ++i) {
        uint8_t et;
        if (!r.u8(&et) || !validType(et)) return false;
        qv_value_t ev;
        // Whatever the element points to is taken from the same block, after its parent. The
        // pointers in ev therefore need no freeing of their own.
        if (!decodePayload(r, static_cast<qv_data_type_t>(et), depth + 1, f, &ev)) return false;
        if (write) {
          sd->elements[i].data_type = et;
          sd->elements[i].value = ev;
        }
      }
      v.ptr_sd = sd;
      break;
    }
    default: {
      if (!isArrayType(t)) return false;
      uint32_t n;
      if (!r.u32(&n)) return false;
      if (n == kNull32) break;
      const qv_data_type_t et = arrayElementType(t);
      // Bounds the count by the bytes that remain: with 12 bytes left, an array of 64-bit integers
      // may claim 12 / 8 = 1 element. Without this, a few input bytes could ask for billions of
      // elements.
      if (depth >= kMaxCodecDepth || n > r.left / minPayload(et)) return false;
      qv_array_t* a = static_cast<qv_array_t*>(f.take(arrayBytes(n)));
      if (write) {
        std::memset(a, 0, arrayBytes(n));
        a->element_count = n;
      }
      for (uint32_t i = 0; i < n; ++i) {
        qv_value_t ev;
        if (!decodePayload(r, et, depth + 1, f, &ev)) return false;
        if (write) a->elements[i] = ev;
      }
      v.ptr_array = a;
      break;
    }
  }
  if (!write && isPointerType(t)) v.ptr_char = nullptr;  // measuring: no pointer yet
  *out = v;
  return true;
}

// ---- copying ----

bool copyPayload(qv_data_type_t t, const qv_value_t& in, unsigned depth, Flat& f, qv_value_t* out) {
  const bool write = f.base != nullptr;
  qv_value_t v;
  std::memset(&v, 0, sizeof v);
  // Without a pointer there is nothing to place in the block, so the union is copied whole in
  // either pass.
  if (!isPointerType(t)) {
    if (!validType(t)) return false;
    *out = in;
    return true;
  }
  switch (t) {
    case QV_CHAR_PTR: {
      if (!in.ptr_char) break;
      size_t n = std::strlen(in.ptr_char);
      char* s = static_cast<char*>(f.take(n + 1));
      if (write) {
        std::memcpy(s, in.ptr_char, n + 1);
        v.ptr_char = s;
      }
      break;
    }
    case QV_BINARY_PTR:
    case QV_SBS_PTR: {
      if (!in.ptr_binary) break;
      uint32_t n = in.ptr_binary->length;
      size_t sz = QV_BINARY_SIZE(n);
      qv_binary_t* b = static_cast<qv_binary_t*>(f.take(sz));
      if (write) {
        b->length = n;
        if (n) std::memcpy(b->data, in.ptr_binary->data, n);
        v.ptr_binary = b;
      }
      break;
    }
    case QV_RSRC_HANDLE_PTR: {
      if (!in.ptr_rsrc_handle) break;
      auto* h = static_cast<qv_resource_handle_t*>(f.take(sizeof(qv_resource_handle_t)));
      if (write) {
        *h = *in.ptr_rsrc_handle;
        v.ptr_rsrc_handle = h;
      }
      break;
    }
    case QV_SD_PTR: {
      const qv_structured_data_t* src = in.ptr_sd;
      if (!src) break;
      // Here too the limit stops the walk of a structure that contains itself.
      if (depth >= kMaxCodecDepth) return false;
      uint32_t n = src->element_count;
      auto* sd = static_cast<qv_structured_data_t*>(f.take(sdBytes(n)));
      if (write) {
        std::memset(sd, 0, sdBytes(n));
        sd->element_count = n;
      }
      for (uint32_t i = 0; i < n; ++i) {
        uint32_t et = src->elements[i].data_type;
        if (!validType(et)) return false;
        qv_value_t ev;
        if (!copyPayload(static_cast<qv_data_type_t>(et), src->elements[i].value, depth + 1, f, &ev))
          return false;
        if (write) {
          sd->elements[i].data_type = et;
          sd->elements[i].value = ev;
        }
      }
      v.ptr_sd = sd;
      break;
    }
    // Pointer types without a case of their own are read through ptr_array, so a new pointer type
    // that is not an array needs its own case above.
    default: {
      const qv_array_t* src = in.ptr_array;
      if (!src) break;
      if (depth >= kMaxCodecDepth) return false;
      uint32_t n = src->element_count;
      const qv_data_type_t et = arrayElementType(t);
      auto* a = static_cast<qv_array_t*>(f.take(arrayBytes(n)));
      if (write) {
        std::memset(a, 0, arrayBytes(n));
        a->element_count = n;
      }
      for (uint32_t i = 0; i < n; ++i) {
        qv_value_t ev;
        if (!copyPayload(et, src->elements[i], depth + 1, f, &ev)) return false;
        if (write) a->elements[i] = ev;
      }
      v.ptr_array = a;
      break;
    }
  }
  if (!write) v.ptr_char = nullptr;
  *out = v;
  return true;
}

}  // namespace

// Appends to out and keeps what it already holds: a version byte, a type byte, then the payload. A
// QV_INT32 of 7 adds 6 bytes, the last four being 00 00 00 07.
int encodeValue(qv_data_type_t type, const qv_value_t& v, std::string* out) {
  if (!validType(type)) return -1;
  const size_t before = out->size();
  out->push_back(static_cast<char>(kCodecVersion));
  out->push_back(static_cast<char>(type));
  if (!encodePayload(type, v, 0, out)) {
    // Removes the header and any partial payload, so a failed call leaves out as it was.
    out->resize(before);
    return -1;
  }
  return 0;
}

// On failure type and v are left untouched. On success a non-null pointer in v belongs to the
// caller. The outermost value is taken first, at offset 0, so its pointer is the start of the
// block and can be passed to free().
int decodeValue(const void* data, size_t len, qv_data_type_t* type, qv_value_t* v) {
  if (data == nullptr && len != 0) return -1;
  Reader r{static_cast<const unsigned char*>(data), len};
  uint8_t version, t;
  if (!r.u8(&version) || version != kCodecVersion || !r.u8(&t) || !validType(t)) return -1;
  // Remembers the position after the two header bytes, from which the writing pass starts again.
  const Reader start = r;
  Flat measure;
  qv_value_t probe;
  // Bytes left over after the value are refused just as missing ones are, so the input must be
  // exactly one value.
  if (!decodePayload(r, static_cast<qv_data_type_t>(t), 0, measure, &probe) || r.left != 0) return -1;
  // For a pointer type, used is 0 only when the value is null, since even an empty string takes 1
  // byte for its terminator.
  if (!isPointerType(static_cast<qv_data_type_t>(t)) || measure.used == 0) {
    // A scalar, or a null pointer: nothing to allocate.
    if (isPointerType(static_cast<qv_data_type_t>(t))) probe.ptr_char = nullptr;
    *type = static_cast<qv_data_type_t>(t);
    *v = probe;
    return 0;
  }
  Flat f;
  // calloc also zeroes the gaps that rounding to 8 leaves between the parts.
  f.base = static_cast<char*>(std::calloc(1, measure.used));
  if (f.base == nullptr) return -1;
  r = start;
  qv_value_t out;
  if (!decodePayload(r, static_cast<qv_data_type_t>(t), 0, f, &out)) {
    std::free(f.base);
    return -1;
  }
  *type = static_cast<qv_data_type_t>(t);
  *v = out;
  return 0;
}

// The copy shares no memory with the source, and one free() of its pointer releases it. On failure
// out is not written.
int copyValue(qv_data_type_t type, const qv_value_t& v, qv_value_t* out) {
  if (!validType(type)) return -1;
  // Flat values in one step; nested ones take the measuring walk below.
  if (type == QV_CHAR_PTR && v.ptr_char != nullptr) {
    size_t n = std::strlen(v.ptr_char) + 1;
    char* s = static_cast<char*>(std::malloc(n));
    if (s == nullptr) return -1;
    std::memcpy(s, v.ptr_char, n);
    out->ptr_char = s;
    return 0;
  }
  // Null handles and null strings skip these shortcuts; the walk below takes nothing for them and
  // yields a null pointer.
  if (type == QV_RSRC_HANDLE_PTR && v.ptr_rsrc_handle != nullptr) {
    auto* h = static_cast<qv_resource_handle_t*>(std::malloc(sizeof(qv_resource_handle_t)));
    if (h == nullptr) return -1;
    *h = *v.ptr_rsrc_handle;
    out->ptr_rsrc_handle = h;
    return 0;
  }
  Flat measure;
  qv_value_t probe;
  if (!copyPayload(type, v, 0, measure, &probe)) return -1;
  // The measuring pass already gave the full answer here: a scalar was copied whole, and a null
  // pointer stays null.
  if (!isPointerType(type) || measure.used == 0) {
    *out = probe;
    return 0;
  }
  Flat f;
  f.base = static_cast<char*>(std::calloc(1, measure.used));
  if (f.base == nullptr) return -1;
  qv_value_t result;
  // If the second walk fails, the block is released before returning, and result, which may point
  // into it, is dropped.
  if (!copyPayload(type, v, 0, f, &result)) {
    std::free(f.base);
    return -1;
  }
  *out = result;
  return 0;
}

}  // namespace qv_select
