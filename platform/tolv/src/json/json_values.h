// JSON forms of Tolv values, shared by the tolvd profile and the tolv
// command: integers of every width as numbers, floats as numbers, strings as
// strings, binary and byte strings as lower-case hex, a resource handle as
// its handle text, arrays as JSON arrays and structured data as an array of
// {"type": "QV_...", "value": ...}.
// Thread-safety: pure functions.
#ifndef QV_TOLV_JSON_VALUES_H
#define QV_TOLV_JSON_VALUES_H

#include <nlohmann/json.hpp>
#include <string>

#include "qv_values.h"

namespace tolv::json {

using Json = nlohmann::ordered_json;

// Converts j to a value of `type`. Integers must fit the type's range;
// arrays must hold elements of the element type. Returns false with *why.
bool toValue(const Json& j, qv_data_type_t type, qv::Value* out, std::string* why);

// The JSON form of v (null for QV_NONE and null pointers).
Json fromValue(const qv::Value& v);
Json fromValue(qv_data_type_t type, const qv_value_t& v);

// Lower-case hex of bytes, and its inverse (false for odd length or a
// character that is not hex).
std::string toHex(const void* data, size_t len);
bool fromHex(const std::string& hex, std::string* bytes);

}  // namespace tolv::json

#endif  // QV_TOLV_JSON_VALUES_H
