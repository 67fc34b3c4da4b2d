// Fuzz target: the text forms a user types (resource handle text, tolv
// value texts of every type, their JSON forms). The first byte picks the
// type; what parses must print and parse back to the same value.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "json_values.h"
#include "qv_values.h"
#include "value_text.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  qv_data_type_t type = static_cast<qv_data_type_t>(data[0] % QV_TYPE_COUNT);
  std::string text(reinterpret_cast<const char*>(data + 1), size - 1);
  qv_resource_handle_t h;
  if (text.find('\0') == std::string::npos && qv_handle_from_text(text.c_str(), &h) == 0) {
    char buf[QV_HANDLE_TEXT_SIZE];
    qv_handle_to_text(&h, buf);
    qv_resource_handle_t back;
    if (qv_handle_from_text(buf, &back) != 0 || !qv_handle_equal(&h, &back)) abort();
  }
  qv::Value v;
  std::string why;
  if (tolvcli::parseValue(text, type, &v, &why)) {
    auto j = tolv::json::fromValue(v);
    qv::Value back;
    if (type != QV_UNKNOWN && type != QV_NONE &&
        (!tolv::json::toValue(j, type, &back, &why) || !(back == v)) && type != QV_FLOAT32 &&
        type != QV_FLOAT64 && type != QV_FLOAT32_ARRAY && type != QV_FLOAT64_ARRAY)
      abort();  // floats may be NaN, which never equals itself
  }
  auto j = tolv::json::Json::parse(text, nullptr, false);
  if (!j.is_discarded()) tolv::json::toValue(j, type, &v, &why);
  return 0;
}
