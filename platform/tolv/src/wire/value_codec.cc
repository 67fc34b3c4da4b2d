// msgpack encoding and checked decoding of Tolv values: scalars, floats,
// strings, binaries, handles, structured data and arrays.
// Thread-safety: pure functions.
#define MSGPACK_NO_BOOST 1
#include <cstring>
#include <limits>
#include <msgpack.hpp>

#include "codec_internal.h"
#include "floats.h"

namespace tolv::wire::codec {

// ---- encoding ------------------------------------------------------------

void packStr(Packer& pk, const std::string& s) {
  pk.pack_str(static_cast<uint32_t>(s.size()));
  pk.pack_str_body(s.data(), static_cast<uint32_t>(s.size()));
}

// Five words in fixed order, with no type code. Both asHandle and the short decoder insist on
// exactly five.
void packHandle(Packer& pk, const qv_resource_handle_t& h) {
  pk.pack_array(5);
  pk.pack_uint32(h.header);
  pk.pack_uint32(h.id1);
  pk.pack_uint32(h.id2);
  pk.pack_uint32(h.id3);
  pk.pack_uint32(h.id4);
}

namespace {

// Writes the bare payload, without its type code, in two steps: types held directly in the value
// are finished by the first switch, and what remains is held by pointer.
void packPayload(Packer& pk, qv_data_type_t type, const qv_value_t& v) {
  switch (type) {
    case QV_UNKNOWN:
    case QV_NONE:
      pk.pack_nil();
      return;
    case QV_INT32:
      pk.pack_int32(v.val_int32);
      return;
    case QV_UINT32:
      pk.pack_uint32(v.val_uint32);
      return;
    case QV_INT64:
      pk.pack_int64(v.val_int64);
      return;
    case QV_UINT64:
      pk.pack_uint64(v.val_uint64);
      return;
    case QV_FLOAT32:
      packFloat32(pk, v.val_float32);
      return;
    case QV_FLOAT64:
      packFloat64(pk, v.val_float64);
      return;
    default:
      break;
  }
  // This test may only follow the scalar cases, since a number 0 could otherwise pass for a null
  // pointer. Null becomes nil, while an empty string becomes a text of length 0, so the two stay
  // distinct.
  if (v.ptr_char == nullptr) {
    pk.pack_nil();
    return;
  }
  switch (type) {
    case QV_CHAR_PTR: {
      size_t n = strlen(v.ptr_char);
      pk.pack_str(static_cast<uint32_t>(n));
      pk.pack_str_body(v.ptr_char, static_cast<uint32_t>(n));
      return;
    }
    case QV_BINARY_PTR:
    case QV_SBS_PTR:
      pk.pack_bin(v.ptr_binary->length);
      pk.pack_bin_body(reinterpret_cast<const char*>(v.ptr_binary->data), v.ptr_binary->length);
      return;
    case QV_RSRC_HANDLE_PTR:
      packHandle(pk, *v.ptr_rsrc_handle);
      return;
    case QV_SD_PTR: {
      const qv_structured_data_t* sd = v.ptr_sd;
      // Elements of structured data may differ in type, so each carries its own type code. The
      // numbers 1 and 2 as QV_INT32 give [[QV_INT32, 1], [QV_INT32, 2]].
      pk.pack_array(sd->element_count);
      for (uint32_t i = 0; i < sd->element_count; ++i)
        packTyped(pk, static_cast<qv_data_type_t>(sd->elements[i].data_type), sd->elements[i].value);
      return;
    }
    default: {
      const qv_array_t* a = v.ptr_array;
      // The array's type fixes that of its elements, so they are written bare: an array of
      // QV_INT32 holding 1 and 2 gives just [1, 2], and packTyped puts the array's code in front.
      qv_data_type_t et = qv_array_element_type(type);
      pk.pack_array(a->element_count);
      for (uint32_t i = 0; i < a->element_count; ++i) packPayload(pk, et, a->elements[i]);
      return;
    }
  }
}

}  // namespace

void packTyped(Packer& pk, qv_data_type_t type, const qv_value_t& v) {
  pk.pack_array(2);
  pk.pack_uint32(type);
  packPayload(pk, type, v);
}

// ---- decoding ------------------------------------------------------------

[[noreturn]] void fail(const std::string& why) { throw Bad(why); }

namespace {
// The meter of the decode running on this thread: the readers below are
// free functions deep in the recursion, and one decode runs on one thread.
thread_local DecodeMeter* tl_meter = nullptr;
}  // namespace

// Readers call this before they allocate, so that an oversized message is refused before the
// memory is taken. With no meter set on the thread it does nothing; over the limit it throws
// through fail.
void charge(size_t n) {
  if (tl_meter != nullptr && !tl_meter->count(n))
    fail("the decoded message is larger than the memory it may use (" + std::to_string(tl_meter->used()) +
         " bytes)");
}

// Keeps the previous meter so that scopes can nest. The destructor puts it back, also when a
// decode leaves by an exception, so scopes must end on their own thread in reverse order.
MeterScope::MeterScope(DecodeMeter* meter) : saved_(tl_meter) { tl_meter = meter; }
MeterScope::~MeterScope() { tl_meter = saved_; }

// The result refers into the object passed in and is valid only as long as that object is.
const msgpack::object_array& asArray(const msgpack::object& o, const char* what) {
  if (o.type != msgpack::type::ARRAY) fail(std::string(what) + ": not an array");
  return o.via.array;
}

const msgpack::object_array& asArrayN(const msgpack::object& o, uint32_t n, const char* what) {
  const auto& a = asArray(o, what);
  if (a.size != n) fail(std::string(what) + ": wrong element count");
  return a;
}

uint64_t asUint(const msgpack::object& o, uint64_t max, const char* what) {
  if (o.type != msgpack::type::POSITIVE_INTEGER) fail(std::string(what) + ": not an unsigned integer");
  if (o.via.u64 > max) fail(std::string(what) + ": out of range");
  return o.via.u64;
}

int64_t asInt(const msgpack::object& o, int64_t min, int64_t max, const char* what) {
  int64_t v;
  if (o.type == msgpack::type::POSITIVE_INTEGER) {
    // Checked before the cast, because a larger number would turn negative: 18446744073709551615
    // would become -1 and pass the range check of asI32.
    if (o.via.u64 > static_cast<uint64_t>(std::numeric_limits<int64_t>::max()))
      fail(std::string(what) + ": out of range");
    v = static_cast<int64_t>(o.via.u64);
  } else if (o.type == msgpack::type::NEGATIVE_INTEGER) {
    v = o.via.i64;
  } else {
    fail(std::string(what) + ": not an integer");
  }
  if (v < min || v > max) fail(std::string(what) + ": out of range");
  return v;
}

// The range check comes first, so the narrowing cast loses nothing: 4294967295 is accepted and
// 4294967296 is refused.
uint32_t asU32(const msgpack::object& o, const char* what) {
  return static_cast<uint32_t>(asUint(o, 0xffffffffu, what));
}
int32_t asI32(const msgpack::object& o, const char* what) {
  return static_cast<int32_t>(asInt(o, INT32_MIN, INT32_MAX, what));
}

std::string asStr(const msgpack::object& o, const char* what) {
  if (o.type != msgpack::type::STR) fail(std::string(what) + ": not a string");
  if (o.via.str.size == 0) return std::string();  // ptr may be null then
  // Texts are later handed on as C strings, as in the QV_CHAR_PTR case below, where a NUL would
  // silently cut off the rest.
  if (memchr(o.via.str.ptr, 0, o.via.str.size) != nullptr) fail(std::string(what) + ": NUL byte in string");
  charge(stringCost(o.via.str.size));
  return std::string(o.via.str.ptr, o.via.str.size);
}

// Unlike asStr this accepts NUL bytes, but it refuses a msgpack string: only the binary form
// counts as binary.
std::string asBin(const msgpack::object& o, const char* what) {
  if (o.type != msgpack::type::BIN) fail(std::string(what) + ": not binary");
  if (o.via.bin.size == 0) return std::string();
  charge(stringCost(o.via.bin.size));
  return std::string(o.via.bin.ptr, o.via.bin.size);
}

qv_resource_handle_t asHandle(const msgpack::object& o) {
  const auto& a = asArrayN(o, 5, "handle");
  qv_resource_handle_t h;
  h.header = asU32(a.ptr[0], "handle word");
  h.id1 = asU32(a.ptr[1], "handle word");
  h.id2 = asU32(a.ptr[2], "handle word");
  h.id3 = asU32(a.ptr[3], "handle word");
  h.id4 = asU32(a.ptr[4], "handle word");
  return h;
}

qv_data_type_t asType(const msgpack::object& o) {
  uint64_t t = asUint(o, 0xffffffffu, "type code");
  // Must reject unknown codes here, since the decoder below treats each type it does not list as
  // an array.
  if (!qv_type_valid(static_cast<uint32_t>(t))) fail("unknown type code");
  return static_cast<qv_data_type_t>(t);
}

namespace {

// Decodes a payload of `type` into *out (zeroed first). On throw nothing
// allocated here is left behind: each branch builds into an owning guard.
void decodePayloadValue(const msgpack::object& o, qv_data_type_t type, int depth, qv_value_t* out) {
  // Comes before anything that can throw, so a failed decode leaves a null value in the slot. The
  // nil case below also relies on it.
  out->val_uint64 = 0;
  // Each level of structured data or array adds 1, which bounds the recursion and so the stack. A
  // value at depth QV_MAX_NESTING is still accepted; an element inside it is not.
  if (depth > QV_MAX_NESTING) fail("nesting too deep");
  switch (type) {
    case QV_UNKNOWN:
    case QV_NONE:
      if (o.type != msgpack::type::NIL) fail("QV_NONE value not nil");
      return;
    case QV_INT32:
      out->val_int32 = asI32(o, "QV_INT32");
      return;
    case QV_UINT32:
      out->val_uint32 = asU32(o, "QV_UINT32");
      return;
    case QV_INT64:
      out->val_int64 = asInt(o, INT64_MIN, INT64_MAX, "QV_INT64");
      return;
    case QV_UINT64:
      out->val_uint64 = asUint(o, UINT64_MAX, "QV_UINT64");
      return;
    case QV_FLOAT32:
      if (!readFloat32(o, &out->val_float32)) fail("QV_FLOAT32: not a number a float holds exactly");
      return;
    case QV_FLOAT64:
      if (!readFloat64(o, &out->val_float64)) fail("QV_FLOAT64: not a number a double holds exactly");
      return;
    default:
      break;
  }
  // Only pointer types get this far, so nil is a null pointer for them, while nil for QV_INT32 has
  // already been refused as not an integer.
  if (o.type == msgpack::type::NIL) return;  // null pointer
  switch (type) {
    case QV_CHAR_PTR: {
      std::string s = asStr(o, "QV_CHAR_PTR");
      // This charge is for the second copy, with its terminator: "abc" adds 4 bytes. asStr has
      // already charged for the temporary string.
      charge(s.size() + 1);
      out->ptr_char = qv_string_dup(s.c_str());
      if (out->ptr_char == nullptr) fail("out of memory");
      return;
    }
    case QV_BINARY_PTR:
    case QV_SBS_PTR: {
      if (o.type != msgpack::type::BIN) fail("binary value not bin");
      charge(sizeof(qv_sbs_t) + o.via.bin.size);
      out->ptr_binary = qv_binary_new(o.via.bin.ptr, o.via.bin.size);
      if (out->ptr_binary == nullptr) fail("out of memory");
      return;
    }
    case QV_RSRC_HANDLE_PTR: {
      qv_resource_handle_t h = asHandle(o);
      charge(sizeof(qv_resource_handle_t));
      out->ptr_rsrc_handle = qv_handle_dup(&h);
      if (out->ptr_rsrc_handle == nullptr) fail("out of memory");
      return;
    }
    case QV_SD_PTR: {
      const auto& a = asArray(o, "QV_SD_PTR");
      // The count comes from the message, so the whole element table is charged before it is
      // allocated.
      charge(sizeof(qv_structured_data_t) + size_t{a.size} * sizeof(qv_sd_element_t));
      qv::SdPtr sd(qv_sd_new(a.size));
      if (!sd) fail("out of memory");
      for (uint32_t i = 0; i < a.size; ++i) {
        // The element is decoded into an owning Value first and then moved into the table. If a
        // later element throws, sd still owns the earlier ones and frees them.
        qv::Value e = decodeTyped(a.ptr[i], depth + 1);
        sd->elements[i].data_type = e.type();
        sd->elements[i].value = e.release();
      }
      out->ptr_sd = sd.release();
      return;
    }
    default: {
      const auto& a = asArray(o, "array value");
      qv_data_type_t et = qv_array_element_type(type);
      charge(sizeof(qv_array_t) + size_t{a.size} * sizeof(qv_value_t));
      qv_value_t whole;
      whole.ptr_array = qv_array_new(a.size);
      if (whole.ptr_array == nullptr) fail("out of memory");
      qv::Value guard(type, whole);  // frees the elements decoded so far
      // Elements have no type code of their own, so the recursion skips decodeTyped and passes the
      // element type down. The caller's slot stays null until the last element has been decoded.
      for (uint32_t i = 0; i < a.size; ++i)
        decodePayloadValue(a.ptr[i], et, depth + 1, &guard.raw().ptr_array->elements[i]);
      *out = guard.release();
      return;
    }
  }
}

}  // namespace

// Reverses packTyped: the type code is checked first, because it decides how the payload is read.
// The depth is passed on unchanged, as the containers add the 1 for their elements.
qv::Value decodeTyped(const msgpack::object& o, int depth) {
  const auto& a = asArrayN(o, 2, "typed value");
  qv_data_type_t type = asType(a.ptr[0]);
  qv_value_t v;
  decodePayloadValue(a.ptr[1], type, depth, &v);
  return qv::Value(type, v);
}

}  // namespace tolv::wire::codec
