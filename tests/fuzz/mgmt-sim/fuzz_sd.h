// Structured data from fuzz input, shared by the mgmt-sim fuzz targets.
// Input starting with '[' is the JSON form of structured data; any other
// input is read as elements: one type byte (bit 7 set: a null pointer for
// strings and binaries), then the value (8 bytes for scalars, a length byte
// and that many bytes for strings and binaries, a count byte and that many
// strings for string arrays).
// Thread-safety: pure functions.
#ifndef MGMT_SIM_FUZZ_SD_H
#define MGMT_SIM_FUZZ_SD_H

#include <cstdint>
#include <string>
#include <vector>

#include "json_values.h"
#include "qv_values.h"

namespace fuzzsd {

struct Reader {
  const uint8_t* p;
  size_t n;
  bool get(uint8_t* b) {
    if (n == 0) return false;
    *b = *p++;
    --n;
    return true;
  }
  std::string bytes(size_t len) {
    len = len < n ? len : n;
    std::string s(reinterpret_cast<const char*>(p), len);
    p += len;
    n -= len;
    return s;
  }
};

inline qv::SdPtr fromBytes(const uint8_t* data, size_t size) {
  static const qv_data_type_t types[] = {QV_UINT32,   QV_UINT64,      QV_INT32, QV_INT64,
                                         QV_CHAR_PTR, QV_BINARY_PTR,  QV_NONE,  QV_CHAR_PTR_ARRAY,
                                         QV_FLOAT64,  QV_UINT64_ARRAY};
  Reader r{data, size};
  std::vector<qv_sd_element_t> elems;
  uint8_t t = 0;
  while (elems.size() < 64 && r.get(&t)) {
    qv_sd_element_t e{};
    e.data_type = types[t % (sizeof(types) / sizeof(types[0]))];
    uint8_t len = 0;
    switch (e.data_type) {
      case QV_CHAR_PTR: {
        r.get(&len);
        std::string s = r.bytes(len);
        e.value.ptr_char = (t & 0x80) ? nullptr : qv_string_dup(s.c_str());
        break;
      }
      case QV_BINARY_PTR: {
        r.get(&len);
        std::string s = r.bytes(len);
        e.value.ptr_binary = (t & 0x80) ? nullptr : qv_binary_new(s.data(), static_cast<uint32_t>(s.size()));
        break;
      }
      case QV_CHAR_PTR_ARRAY: {
        r.get(&len);
        len %= 12;
        e.value.ptr_array = qv_array_new(len);
        for (uint8_t i = 0; i < len; ++i) {
          uint8_t sl = 0;
          r.get(&sl);
          e.value.ptr_array->elements[i].ptr_char = qv_string_dup(r.bytes(sl).c_str());
        }
        break;
      }
      case QV_UINT64_ARRAY:
        e.value.ptr_array = nullptr;
        break;
      default: {
        std::string v = r.bytes(8);
        uint64_t x = 0;
        for (size_t i = 0; i < v.size(); ++i) x |= uint64_t(static_cast<uint8_t>(v[i])) << (8 * i);
        e.value.val_uint64 = x;
        break;
      }
    }
    elems.push_back(e);
  }
  qv::SdPtr sd(qv_sd_new(static_cast<uint32_t>(elems.size())));
  for (size_t i = 0; i < elems.size(); ++i) sd->elements[i] = elems[i];
  return sd;
}

// The structured data of the input (null when JSON input does not convert).
// *holder keeps it alive.
struct Input {
  qv::SdPtr owned;
  qv::Value fromJson;
  const qv_structured_data_t* sd = nullptr;
};
inline void read(const uint8_t* data, size_t size, Input* in) {
  if (size > 0 && data[0] == '[') {
    auto j = tolv::json::Json::parse(data, data + size, nullptr, false);
    std::string why;
    if (j.is_discarded() || !tolv::json::toValue(j, QV_SD_PTR, &in->fromJson, &why)) return;
    in->sd = in->fromJson.raw().ptr_sd;
  } else {
    in->owned = fromBytes(data, size);
    in->sd = in->owned.get();
  }
}

}  // namespace fuzzsd

#endif  // MGMT_SIM_FUZZ_SD_H
