// The grant journal's decoders on any bytes (the file is outside input on
// disk), the text form and the file of frames: they never read past the
// input, and whatever they accept encodes back to what decodes the same.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "ms_journal.h"

namespace {

// What decode accepted encodes back to text that decodes to the same.
void roundTrip(const std::vector<ms_journal::Entry>& first) {
  const std::string once = ms_journal::encode(first);
  std::vector<ms_journal::Entry> second;
  if (ms_journal::decode(once, second) != 0) std::abort();
  if (ms_journal::encode(second) != once || second.size() != first.size()) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  std::vector<ms_journal::Entry> first;
  if (ms_journal::decode(text, first) != 0) {
    if (!first.empty()) std::abort();  // a refusal leaves nothing behind
  } else {
    roundTrip(first);
  }
  // the same bytes as a journal file of frames: its entries frame back to a
  // file that holds them
  std::vector<ms_journal::Entry> framed;
  if (ms_journal::decodeFile(text, framed) != 0) {
    if (!framed.empty()) std::abort();
    return 0;
  }
  roundTrip(framed);
  std::vector<ms_journal::Entry> again;
  if (ms_journal::decodeFile(ms_journal::frame(framed), again) != 0 || again.size() != framed.size())
    std::abort();
  return 0;
}
