// Text forms of Tolv values on the tolv command line: typed by the class
// definition; arrays written {a,b,c}; binary as hex; handles as handle text.
// Thread-safety: pure functions.
#ifndef QV_TOOLS_TOLV_VALUE_TEXT_H
#define QV_TOOLS_TOLV_VALUE_TEXT_H

#include <string>

#include "json_values.h"
#include "qv_values.h"

namespace tolvcli {

// Parses text as a value of `type`. Returns false with *why.
bool parseValue(const std::string& text, qv_data_type_t type, qv::Value* out, std::string* why);

// Parses an action argument "VALUE" whose type is given as "NAME:QV_TYPE"
// (type_name non-empty) or inferred: an integer is a QV_UINT32 when it fits
// (QV_INT32 when negative, the 64-bit types when larger), a decimal with a
// point or exponent a QV_FLOAT64, {...} a QV_CHAR_PTR_ARRAY, anything else
// a QV_CHAR_PTR.
bool parseArgument(const std::string& type_name, const std::string& text, qv::Value* out, std::string* why);

// Human-readable form: strings quoted, arrays in braces; control
// characters and bytes that are not UTF-8 as \xNN (cuPrintable), so that
// stored bytes can neither act on the terminal nor forge a line.
std::string formatValue(qv_data_type_t type, const qv_value_t& v);

// j with every string (and key) that is not valid UTF-8 replaced by its
// cuPrintable form, so that it can be dumped whatever bytes it holds.
// Valid strings are kept: the JSON writer escapes their control characters.
tolv::json::Json printableJson(const tolv::json::Json& j);

// Splits "NAME=VALUE" (the first '='). False when there is no '=' or no name.
bool splitAssignment(const std::string& arg, std::string* name, std::string* value);

}  // namespace tolvcli

#endif  // QV_TOOLS_TOLV_VALUE_TEXT_H
