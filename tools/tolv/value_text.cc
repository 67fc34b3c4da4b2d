// Text forms of values for the tolv command.
// Thread-safety: pure functions.
#include "value_text.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <vector>

#include "cu_name.h"
#include "json_values.h"

namespace tolvcli {

namespace {

// Splits the inside of {a,b,c}; double quotes protect commas and are
// removed.
bool splitArray(const std::string& text, std::vector<std::string>* out, std::string* why) {
  // A lone "{" is not a complete array; the length check refuses it and keeps the substr below
  // from getting a negative length.
  if (text.size() < 2 || text.front() != '{' || text.back() != '}') {
    *why = "an array is written {a,b,c}";
    return false;
  }
  std::string inner = text.substr(1, text.size() - 2);
  // "{}" and "{ }" are an empty array; without this exit the push after the loop would make one
  // empty element.
  if (inner.find_first_not_of(" \t") == std::string::npos) return true;
  std::string cur;
  bool quoted = false;
  for (char c : inner) {
    // Quotes only switch the protection on and off and are not kept, so {"a,b",c} gives a,b and c.
    if (c == '"') {
      quoted = !quoted;
    } else if (c == ',' && !quoted) {
      out->push_back(cur);
      cur.clear();
    } else {
      cur.push_back(c);
    }
  }
  if (quoted) {
    *why = "unbalanced quote in array";
    return false;
  }
  // The last element has no comma after it, so it is stored here; {a,} therefore gives a and an
  // empty element.
  out->push_back(cur);
  for (auto& e : *out) {
    size_t a = e.find_first_not_of(" \t");
    size_t b = e.find_last_not_of(" \t");
    e = a == std::string::npos ? std::string() : e.substr(a, b - a + 1);
  }
  return true;
}

bool parseScalar(const std::string& t, qv_data_type_t type, qv_value_t* v, std::string* why) {
  v->val_uint64 = 0;
  char* end = nullptr;
  errno = 0;
  switch (type) {
    case QV_INT32:
    case QV_INT64: {
      // Base 0 goes by the prefix: "0x10" is 16 and "010" is 8.
      long long x = strtoll(t.c_str(), &end, 0);
      // An empty text leaves end at the terminator, so *end alone would accept it as 0. errno
      // catches what overflows 64 bits, the range test what overflows 32, such as 2147483648.
      if (t.empty() || *end != '\0' || errno != 0 || (type == QV_INT32 && (x < INT32_MIN || x > INT32_MAX)))
        break;
      if (type == QV_INT32)
        v->val_int32 = static_cast<int32_t>(x);
      else
        v->val_int64 = x;
      return true;
    }
    case QV_UINT32:
    case QV_UINT64: {
      // strtoull accepts a minus sign and wraps: "-1" would become 18446744073709551615.
      if (!t.empty() && t[0] == '-') break;
      unsigned long long x = strtoull(t.c_str(), &end, 0);
      if (t.empty() || *end != '\0' || errno != 0 || (type == QV_UINT32 && x > UINT32_MAX)) break;
      if (type == QV_UINT32)
        v->val_uint32 = static_cast<uint32_t>(x);
      else
        v->val_uint64 = x;
      return true;
    }
    case QV_FLOAT32:
    case QV_FLOAT64: {
      double x = strtod(t.c_str(), &end);
      if (t.empty() || *end != '\0') break;
      // A finite number too large for the type is refused rather than
      // turned into an infinity; tiny ones round towards 0 as usual.
      if (errno == ERANGE && std::isinf(x)) break;
      if (type == QV_FLOAT32) {
        const float f = static_cast<float>(x);
        // 1e39 fits a double but not a float and is refused here, while a typed "inf" stays an
        // infinity.
        if (std::isinf(f) && !std::isinf(x)) break;
        v->val_float32 = f;
      } else {
        v->val_float64 = x;
      }
      return true;
    }
    case QV_NONE:
      return true;
    default:
      break;
  }
  *why = "\"" + t + "\" is not a " + qv_type_name(type);
  return false;
}

}  // namespace

// Scalars go to parseScalar; the other types are built here as new data handed to out, and an
// array calls parseValue again for each element.
bool parseValue(const std::string& text, qv_data_type_t type, qv::Value* out, std::string* why) {
  qv_value_t v;
  v.val_uint64 = 0;
  if (!qv_type_valid(type) || type == QV_UNKNOWN) {
    *why = "unknown type";
    return false;
  }
  if (!qv_type_is_pointer(type)) {
    if (!parseScalar(text, type, &v, why)) return false;
    *out = qv::Value(type, v);
    return true;
  }
  switch (type) {
    case QV_CHAR_PTR:
      v.ptr_char = qv_string_dup(text.c_str());
      *out = qv::Value(type, v);
      return true;
    case QV_BINARY_PTR:
    case QV_SBS_PTR: {
      std::string bytes;
      if (!tolv::json::fromHex(text, &bytes)) {
        *why = "\"" + text + "\" is not hex";
        return false;
      }
      v.ptr_binary = qv_binary_new(bytes.data(), static_cast<uint32_t>(bytes.size()));
      *out = qv::Value(type, v);
      return true;
    }
    case QV_RSRC_HANDLE_PTR: {
      qv_resource_handle_t h;
      if (qv_handle_from_text(text.c_str(), &h) != 0) {
        *why = "\"" + text + "\" is not a resource handle";
        return false;
      }
      v.ptr_rsrc_handle = qv_handle_dup(&h);
      *out = qv::Value(type, v);
      return true;
    }
    case QV_SD_PTR: {
      // Structured data on the command line: its JSON form.
      auto j = tolv::json::Json::parse(text, nullptr, false);
      // This form of parse reports bad JSON by a discarded value instead of an exception.
      if (j.is_discarded()) {
        *why = "structured data is written as JSON [{\"type\": \"QV_...\", \"value\": ...}]";
        return false;
      }
      return tolv::json::toValue(j, type, out, why);
    }
    default: {
      std::vector<std::string> parts;
      if (!splitArray(text, &parts, why)) return false;
      qv_data_type_t et = qv_array_element_type(type);
      v.ptr_array = qv_array_new(static_cast<uint32_t>(parts.size()));
      // The guard holds the array before its elements are parsed, so the return on a bad element
      // does not leak it. release hands each element over to the array, which from then on is its
      // one owner.
      qv::Value guard(type, v);
      for (size_t i = 0; i < parts.size(); ++i) {
        qv::Value e;
        if (!parseValue(parts[i], et, &e, why)) return false;
        guard.raw().ptr_array->elements[i] = e.release();
      }
      *out = std::move(guard);
      return true;
    }
  }
}

bool parseArgument(const std::string& type_name, const std::string& text, qv::Value* out, std::string* why) {
  if (!type_name.empty()) {
    qv_data_type_t t = qv_type_from_name(type_name.c_str());
    if (t == QV_UNKNOWN) {
      *why = "unknown type " + type_name;
      return false;
    }
    return parseValue(text, t, out, why);
  }
  // A leading brace commits the text to the array form: "{a" is an error, not a string.
  if (!text.empty() && text.front() == '{') return parseValue(text, QV_CHAR_PTR_ARRAY, out, why);
  std::string ignored;
  // The first type that fits wins: "5" is QV_UINT32, "-5" QV_INT32, "5000000000" QV_UINT64 and
  // "-5000000000" QV_INT64. Another order would send other types for the same text.
  for (qv_data_type_t t : {QV_UINT32, QV_INT32, QV_UINT64, QV_INT64})
    if (parseValue(text, t, out, &ignored)) return true;
  // A point or exponent letter is needed, so "1.5" and "1e3" are floats but "inf" stays a string;
  // "hello" has an e but does not parse and stays one too.
  if (text.find_first_of(".eE") != std::string::npos && parseValue(text, QV_FLOAT64, out, &ignored))
    return true;
  return parseValue(text, QV_CHAR_PTR, out, why);
}

// Json::dump throws on a string that is not UTF-8, so strings and object keys are checked at each
// depth and escaped where needed.
tolv::json::Json printableJson(const tolv::json::Json& j) {
  using tolv::json::Json;
  if (j.is_string()) {
    const std::string& s = j.get_ref<const std::string&>();
    return cu_text_is_utf8(s.data(), s.size()) ? j : Json(cuPrintable(s));
  }
  if (j.is_array()) {
    Json out = Json::array();
    for (const auto& e : j) out.push_back(printableJson(e));
    return out;
  }
  if (j.is_object()) {
    Json out = Json::object();
    for (const auto& [k, e] : j.items())
      out[cu_text_is_utf8(k.data(), k.size()) ? k : cuPrintable(k)] = printableJson(e);
    return out;
  }
  return j;
}

std::string formatValue(qv_data_type_t type, const qv_value_t& v) {
  // The quotes tell the text "(null)" from a null pointer, which is shown without them.
  if (type == QV_CHAR_PTR) return v.ptr_char ? "\"" + cuPrintable(v.ptr_char) + "\"" : "(null)";
  if (qv_type_is_array(type) && v.ptr_array != nullptr) {
    std::string s = "{";
    qv_data_type_t et = qv_array_element_type(type);
    for (uint32_t i = 0; i < v.ptr_array->element_count; ++i) {
      if (i) s += ",";
      s += formatValue(et, v.ptr_array->elements[i]);
    }
    return s + "}";
  }
  auto j = tolv::json::fromValue(type, v);
  // A value whose JSON form is a string is printed without the JSON quotes.
  if (j.is_string()) return cuPrintable(j.get<std::string>());
  return printableJson(j).dump();
}

// The first "=" splits, so a value may contain more of them: "a=b=c" gives a and b=c. "a=" has an
// empty value, and "=x" is refused.
bool splitAssignment(const std::string& arg, std::string* name, std::string* value) {
  size_t eq = arg.find('=');
  if (eq == std::string::npos || eq == 0) return false;
  *name = arg.substr(0, eq);
  *value = arg.substr(eq + 1);
  return true;
}

}  // namespace tolvcli
