// Sample values of every type code.
#include "sample_values.h"

#include <cstring>

namespace tolvtest {

namespace {

// Builds the labelled values that the round-trip tests loop over. Small builders put a number,
// string, byte run, handle or list into the qv_value_t union and wrap it in a qv::Value. The two
// container builders move their elements' payloads into a new block through release(), so nested
// pointers change holder instead of being duplicated. sampleValues keeps samples of one type next
// to each other, because the inequality test compares neighbours and skips pairs of different
// types.
qv_value_t zero() {
  qv_value_t v;
  v.val_uint64 = 0;
  return v;
}

// Writes all 64 bits of the union, so no part is left indeterminate. A 32-bit member then reads
// the low half, which relies on little-endian layout: bits 5 reads as 5 through val_uint32.
qv::Value scalar(qv_data_type_t t, uint64_t bits) {
  qv_value_t v;
  v.val_uint64 = bits;
  return qv::Value(t, v);
}

qv::Value str(const char* s) {
  qv_value_t v;
  v.ptr_char = qv_string_dup(s);
  return qv::Value(QV_CHAR_PTR, v);
}

qv::Value bin(qv_data_type_t t, const std::string& bytes) {
  qv_value_t v;
  // The length travels beside the pointer, so zero bytes inside the data are kept.
  v.ptr_binary = qv_binary_new(bytes.data(), static_cast<uint32_t>(bytes.size()));
  return qv::Value(t, v);
}

qv::Value handle(uint32_t n) {
  qv_resource_handle_t h{0x00010001u, 1, 2, 3, n};
  qv_value_t v;
  // h is a local variable, so the value needs a copy that outlives this call.
  v.ptr_rsrc_handle = qv_handle_dup(&h);
  return qv::Value(QV_RSRC_HANDLE_PTR, v);
}

// Array of the given element values (taken over).
qv::Value array(qv_data_type_t t, std::vector<qv::Value> elems) {
  // The element type is implied by the array code t alone. Nothing here compares the elements with
  // t, so the caller has to pass matching ones.
  qv_value_t v;
  v.ptr_array = qv_array_new(static_cast<uint32_t>(elems.size()));
  for (size_t i = 0; i < elems.size(); ++i) v.ptr_array->elements[i] = elems[i].release();
  return qv::Value(t, v);
}

qv::Value sd(std::vector<qv::Value> elems) {
  qv_value_t v;
  v.ptr_sd = qv_sd_new(static_cast<uint32_t>(elems.size()));
  for (size_t i = 0; i < elems.size(); ++i) {
    // Unlike an array, structured data stores a type with every element. It is read before
    // release() gives the payload away, so the result does not depend on what an emptied value
    // reports.
    v.ptr_sd->elements[i].data_type = elems[i].type();
    v.ptr_sd->elements[i].value = elems[i].release();
  }
  return qv::Value(QV_SD_PTR, v);
}

qv::Value f32(float f) {
  qv_value_t v;
  // The float fills 32 of the 64 bits; clearing the whole union first gives the other half a
  // defined content.
  v.val_uint64 = 0;
  v.val_float32 = f;
  return qv::Value(QV_FLOAT32, v);
}

qv::Value f64(double d) {
  qv_value_t v;
  v.val_float64 = d;
  return qv::Value(QV_FLOAT64, v);
}

}  // namespace

std::vector<Sample> sampleValues() {
  std::vector<Sample> s;
  auto add = [&](const char* label, qv::Value v) { s.push_back({label, std::move(v)}); };
  add("unknown", scalar(QV_UNKNOWN, 0));
  add("none", scalar(QV_NONE, 0));
  {
    qv_value_t v;
    v.val_uint64 = 0;
    // Written as a subtraction because 2147483648 does not fit a 32-bit int, and the minus sign is
    // not part of the literal.
    v.val_int32 = -2147483647 - 1;
    add("int32 min", qv::Value(QV_INT32, v));
  }
  add("uint32 max", scalar(QV_UINT32, 0xffffffffu));
  {
    qv_value_t v;
    v.val_int64 = INT64_MIN;
    add("int64 min", qv::Value(QV_INT64, v));
  }
  add("uint64 max", scalar(QV_UINT64, UINT64_MAX));
  add("float32", f32(1.5f));
  add("float64", f64(-2.25e300));
  add("string", str("Name with \"quotes\" and UTF-8 \xc3\xa9"));
  add("empty string", str(""));
  add("null string", qv::Value(QV_CHAR_PTR, zero()));
  // The explicit length 3 is needed: built from the bare literal, the string would end at the
  // leading zero byte and be empty.
  add("binary", bin(QV_BINARY_PTR, std::string("\x00\x01\xff", 3)));
  add("empty binary", bin(QV_BINARY_PTR, ""));
  add("byte string", bin(QV_SBS_PTR, "sbs"));
  add("handle", handle(7));
  add("sd", sd([] {
        std::vector<qv::Value> e;
        e.push_back(scalar(QV_UINT64, 42));
        e.push_back(str("x"));
        return e;
      }()));
  // The outer value holds an sd that holds an sd with one handle, and beside it a string array.
  // Copy, free and equality therefore have to recurse through both kinds of container.
  add("sd nested 3 deep", sd([] {
        std::vector<qv::Value> inner;
        inner.push_back(sd([] {
          std::vector<qv::Value> e;
          e.push_back(handle(9));
          return e;
        }()));
        std::vector<qv::Value> outer;
        outer.push_back(sd(std::move(inner)));
        outer.push_back(array(QV_CHAR_PTR_ARRAY, [] {
          std::vector<qv::Value> e;
          e.push_back(str("a"));
          return e;
        }()));
        return outer;
      }()));
  add("empty sd", sd({}));
  add("int32 array", array(QV_INT32_ARRAY, [] {
        std::vector<qv::Value> e;
        e.push_back(scalar(QV_INT32, 1));
        // The cast turns -5 into 0xfffffffb, which widens with zeros, so the upper half of the
        // union stays clear.
        e.push_back(scalar(QV_INT32, static_cast<uint32_t>(-5)));
        return e;
      }()));
  add("uint32 array", array(QV_UINT32_ARRAY, [] {
        std::vector<qv::Value> e;
        e.push_back(scalar(QV_UINT32, 3));
        return e;
      }()));
  add("int64 array", array(QV_INT64_ARRAY, [] {
        std::vector<qv::Value> e;
        e.push_back(scalar(QV_INT64, static_cast<uint64_t>(-1)));
        return e;
      }()));
  add("uint64 array", array(QV_UINT64_ARRAY, [] {
        std::vector<qv::Value> e;
        e.push_back(scalar(QV_UINT64, UINT64_MAX));
        e.push_back(scalar(QV_UINT64, 0));
        return e;
      }()));
  add("empty uint64 array", array(QV_UINT64_ARRAY, {}));
  add("float32 array", array(QV_FLOAT32_ARRAY, [] {
        std::vector<qv::Value> e;
        e.push_back(f32(0.25f));
        return e;
      }()));
  add("float64 array", array(QV_FLOAT64_ARRAY, [] {
        std::vector<qv::Value> e;
        e.push_back(f64(1e-300));
        return e;
      }()));
  add("string array", array(QV_CHAR_PTR_ARRAY, [] {
        std::vector<qv::Value> e;
        e.push_back(str("h1"));
        e.push_back(str(""));
        // A null string right after an empty one: a round trip has to keep the two apart inside an
        // array as well.
        e.push_back(qv::Value(QV_CHAR_PTR, zero()));
        return e;
      }()));
  add("binary array", array(QV_BINARY_PTR_ARRAY, [] {
        std::vector<qv::Value> e;
        e.push_back(bin(QV_BINARY_PTR, "k"));
        return e;
      }()));
  add("handle array", array(QV_RSRC_HANDLE_PTR_ARRAY, [] {
        std::vector<qv::Value> e;
        e.push_back(handle(1));
        e.push_back(handle(2));
        return e;
      }()));
  add("sd array", array(QV_SD_PTR_ARRAY, [] {
        std::vector<qv::Value> e;
        std::vector<qv::Value> x;
        x.push_back(scalar(QV_UINT32, 5));
        e.push_back(sd(std::move(x)));
        return e;
      }()));
  // A null pointer under an array type, as opposed to the allocated array with no elements above.
  add("null array", qv::Value(QV_SD_PTR_ARRAY, zero()));
  return s;
}

}  // namespace tolvtest
