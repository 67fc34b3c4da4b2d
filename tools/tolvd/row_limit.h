// The size bound of one resource's attributes: every resource must fit one
// answer frame, so writes that would make a row larger are refused.
// Thread-safety: pure functions.
#ifndef QV_TOLVD_ROW_LIMIT_H
#define QV_TOLVD_ROW_LIMIT_H

#include <cstddef>
#include <map>
#include <string>
#include <vector>

#include "state.h"

namespace tolvd {

// At most this many encoded bytes of attributes per resource: the frame
// limit less 1 MiB for the record around them (handle, names, errors).
constexpr size_t kMaxRowBytes = tolv::wire::kMaxFrame - (1u << 20);

// Encoded size of a row holding values, with the written attrs replacing
// values of the same name.
size_t rowBytes(const std::map<std::string, qv::Value>& values, const std::vector<tolv::wire::Attr>& written);

// Encoded size of the written attrs alone.
size_t writtenBytes(const std::vector<tolv::wire::Attr>& written);

// The error of a write refused at the limit; bytes is the size it would give.
tolv::wire::ErrorInfo rowTooLarge(size_t bytes);

}  // namespace tolvd

#endif  // QV_TOLVD_ROW_LIMIT_H
