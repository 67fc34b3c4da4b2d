// JSON forms of Tolv values.
// Thread-safety: pure functions.
#include "json_values.h"

#include <cmath>
#include <limits>

namespace tolv::json {

namespace {

// Each case either stores the number and returns true or breaks to the shared message at the end.
// QV_NONE and QV_UNKNOWN accept whatever j holds and leave the value zero.
bool toScalar(const Json& j, qv_data_type_t type, qv_value_t* v, std::string* why) {
  // Clears the full 64 bits, because the 32-bit cases below write only part of the slot.
  v->val_uint64 = 0;
  switch (type) {
    case QV_NONE:
    case QV_UNKNOWN:
      return true;
    case QV_INT32:
    case QV_INT64: {
      if (!j.is_number_integer()) break;
      // The library keeps large positive integers as unsigned, and get<int64_t>() would wrap them:
      // 9223372036854775808 would come out as the lowest int64. They have to be refused before the
      // conversion.
      if (j.is_number_unsigned() &&
          j.get<uint64_t>() > static_cast<uint64_t>(std::numeric_limits<int64_t>::max()))
        break;
      int64_t x = j.get<int64_t>();
      if (type == QV_INT32) {
        if (x < INT32_MIN || x > INT32_MAX) break;
        v->val_int32 = static_cast<int32_t>(x);
      } else {
        v->val_int64 = x;
      }
      return true;
    }
    case QV_UINT32:
    case QV_UINT64: {
      if (!j.is_number_integer()) break;
      // A negative number would wrap to a huge unsigned one, -1 to 18446744073709551615. The sign
      // is tested only for signed storage, where a non-negative integer put in by C++ code can
      // also sit.
      if (!j.is_number_unsigned() && j.get<int64_t>() < 0) break;
      uint64_t x = j.get<uint64_t>();
      if (type == QV_UINT32) {
        if (x > UINT32_MAX) break;
        v->val_uint32 = static_cast<uint32_t>(x);
      } else {
        v->val_uint64 = x;
      }
      return true;
    }
    case QV_FLOAT32:
      // Integers pass as well, so 3 is taken as 3.0.
      if (!j.is_number()) break;
      v->val_float32 = j.get<float>();
      return true;
    case QV_FLOAT64:
      if (!j.is_number()) break;
      v->val_float64 = j.get<double>();
      return true;
    default:
      break;
  }
  *why = std::string("value ") + j.dump() + " is not a " + qv_type_name(type);
  return false;
}

}  // namespace

std::string toHex(const void* data, size_t len) {
  static const char digits[] = "0123456789abcdef";
  std::string out;
  out.reserve(len * 2);
  // Read as unsigned, since a plain char of 0x80 or more could be negative and index before the
  // digits table.
  const auto* p = static_cast<const unsigned char*>(data);
  for (size_t i = 0; i < len; ++i) {
    out.push_back(digits[p[i] >> 4]);
    out.push_back(digits[p[i] & 15]);
  }
  return out;
}

// Reads more than toHex() writes: a leading 0x and upper-case digits are accepted too. An empty
// string, or 0x alone, gives empty bytes and true. After a bad character *bytes holds the part
// decoded so far, so callers use it only on true.
bool fromHex(const std::string& hex, std::string* bytes) {
  std::string h = hex;
  if (h.size() >= 2 && h[0] == '0' && (h[1] == 'x' || h[1] == 'X')) h = h.substr(2);
  if (h.size() % 2 != 0) return false;
  bytes->clear();
  auto nib = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  for (size_t i = 0; i < h.size(); i += 2) {
    // The length is even here, so h[i + 1] exists. The pair a7 gives 10 * 16 + 7 = 167.
    int a = nib(h[i]), b = nib(h[i + 1]);
    if (a < 0 || b < 0) return false;
    bytes->push_back(static_cast<char>(a * 16 + b));
  }
  return true;
}

// Calls itself for the elements of arrays and structured data, so these nest as deep as the JSON
// does. *out is assigned only once a value has been built; a conversion error leaves it as it was.
bool toValue(const Json& j, qv_data_type_t type, qv::Value* out, std::string* why) {
  qv_value_t v;
  v.val_uint64 = 0;
  if (!qv_type_valid(type)) {
    *why = "unknown type code";
    return false;
  }
  if (!qv_type_is_pointer(type)) {
    if (!toScalar(j, type, &v, why)) return false;
    *out = qv::Value(type, v);
    return true;
  }
  // JSON null stands for a null pointer of whichever pointer type was asked for, matching what
  // fromValue() writes. Number types have no such form: toScalar() refuses null for them.
  if (j.is_null()) {
    *out = qv::Value(type, v);
    return true;
  }
  switch (type) {
    case QV_CHAR_PTR: {
      if (!j.is_string()) break;
      std::string s = j.get<std::string>();
      // The copy below is made from a C string, which would end silently at an embedded NUL.
      if (s.find('\0') != std::string::npos) break;
      v.ptr_char = qv_string_dup(s.c_str());
      *out = qv::Value(type, v);
      return v.ptr_char != nullptr;
    }
    case QV_BINARY_PTR:
    case QV_SBS_PTR: {
      std::string bytes;
      if (!j.is_string() || !fromHex(j.get<std::string>(), &bytes)) break;
      v.ptr_binary = qv_binary_new(bytes.data(), static_cast<uint32_t>(bytes.size()));
      *out = qv::Value(type, v);
      return v.ptr_binary != nullptr;
    }
    case QV_RSRC_HANDLE_PTR: {
      qv_resource_handle_t h;
      if (!j.is_string() || qv_handle_from_text(j.get<std::string>().c_str(), &h) != 0) break;
      v.ptr_rsrc_handle = qv_handle_dup(&h);
      *out = qv::Value(type, v);
      return v.ptr_rsrc_handle != nullptr;
    }
    case QV_SD_PTR: {
      if (!j.is_array()) break;
      // The smart pointer holds the half-built data through the early returns in the loop;
      // release() hands it over only when every element has converted.
      qv::SdPtr sd(qv_sd_new(static_cast<uint32_t>(j.size())));
      if (!sd) return false;
      for (size_t i = 0; i < j.size(); ++i) {
        const Json& e = j[i];
        if (!e.is_object() || !e.contains("type") || !e["type"].is_string()) {
          *why = "structured data element needs {\"type\": \"QV_...\", \"value\": ...}";
          return false;
        }
        qv_data_type_t et = qv_type_from_name(e["type"].get<std::string>().c_str());
        if (et == QV_UNKNOWN) {
          *why = "unknown type name " + e["type"].dump();
          return false;
        }
        qv::Value ev;
        // A missing "value" counts as null: a null pointer for a pointer type, an error for a
        // number type.
        if (!toValue(e.contains("value") ? e["value"] : Json(), et, &ev, why)) return false;
        sd->elements[i].data_type = et;
        // release() passes the element's memory to sd, so ev no longer frees it at the end of the
        // pass.
        sd->elements[i].value = ev.release();
      }
      v.ptr_sd = sd.release();
      *out = qv::Value(type, v);
      return true;
    }
    default: {
      // The pointer types not named above are handled as arrays, each element converted to the
      // type that qv_array_element_type() gives.
      if (!j.is_array()) break;
      qv_data_type_t et = qv_array_element_type(type);
      v.ptr_array = qv_array_new(static_cast<uint32_t>(j.size()));
      if (v.ptr_array == nullptr) return false;
      // guard owns the array from here on, so a bad element frees the array together with the
      // elements already stored. They are written through guard.raw(), which points to the same
      // array.
      qv::Value guard(type, v);
      for (size_t i = 0; i < j.size(); ++i) {
        qv::Value ev;
        if (!toValue(j[i], et, &ev, why)) return false;
        guard.raw().ptr_array->elements[i] = ev.release();
      }
      *out = std::move(guard);
      return true;
    }
  }
  *why = std::string("value ") + j.dump() + " is not a " + qv_type_name(type);
  return false;
}

Json fromValue(const qv::Value& v) { return fromValue(v.type(), v.raw()); }

Json fromValue(qv_data_type_t type, const qv_value_t& v) {
  switch (type) {
    case QV_INT32:
      return v.val_int32;
    case QV_UINT32:
      return v.val_uint32;
    case QV_INT64:
      return v.val_int64;
    case QV_UINT64:
      return v.val_uint64;
    case QV_FLOAT32:
      // Widening is exact, so the digits show the float's real value: 0.1f appears as
      // 0.10000000149011612.
      return static_cast<double>(v.val_float32);
    case QV_FLOAT64:
      return v.val_float64;
    default:
      break;
  }
  // The pointer members share one slot, so testing ptr_char covers them all, and the cases below
  // can dereference theirs. Types that are neither numbers nor pointers, such as QV_NONE, also end
  // here as null.
  if (!qv_type_is_pointer(type) || v.ptr_char == nullptr) return Json();
  switch (type) {
    case QV_CHAR_PTR:
      return std::string(v.ptr_char);
    case QV_BINARY_PTR:
    case QV_SBS_PTR:
      return toHex(v.ptr_binary->data, v.ptr_binary->length);
    case QV_RSRC_HANDLE_PTR: {
      char buf[QV_HANDLE_TEXT_SIZE];
      qv_handle_to_text(v.ptr_rsrc_handle, buf);
      return std::string(buf);
    }
    case QV_SD_PTR: {
      // Starts as an explicit array, because a default Json is null and empty data would then read
      // back as a null pointer.
      Json arr = Json::array();
      for (uint32_t i = 0; i < v.ptr_sd->element_count; ++i) {
        const qv_sd_element_t& e = v.ptr_sd->elements[i];
        const char* name = qv_type_name(e.data_type);
        arr.push_back({{"type", name ? name : "QV_UNKNOWN"},
                       {"value", fromValue(static_cast<qv_data_type_t>(e.data_type), e.value)}});
      }
      return arr;
    }
    default: {
      Json arr = Json::array();
      qv_data_type_t et = qv_array_element_type(type);
      for (uint32_t i = 0; i < v.ptr_array->element_count; ++i)
        arr.push_back(fromValue(et, v.ptr_array->elements[i]));
      return arr;
    }
  }
}

}  // namespace tolv::json
