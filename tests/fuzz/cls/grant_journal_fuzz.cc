// The grant journal's decoder on any bytes (the file is outside input on
// disk): it never reads past the input, and whatever it accepts encodes
// back to text that decodes to the same entries.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "ms_journal.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  std::vector<ms_journal::Entry> first;
  if (ms_journal::decode(text, first) != 0) {
    if (!first.empty()) std::abort();  // a refusal leaves nothing behind
    return 0;
  }
  const std::string once = ms_journal::encode(first);
  std::vector<ms_journal::Entry> second;
  if (ms_journal::decode(once, second) != 0) std::abort();
  if (ms_journal::encode(second) != once || second.size() != first.size()) std::abort();
  return 0;
}
