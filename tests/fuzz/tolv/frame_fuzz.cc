// Fuzz target: a byte stream split into frames, each payload decoded; what
// decodes must encode, decode and encode again to the same bytes. Bytes,
// not Message ==, since a NaN value never equals itself and -0 equals 0.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "wire.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  tolv::wire::FrameReader reader;
  reader.feed(reinterpret_cast<const char*>(data), size);
  std::string payload, why;
  for (int frames = 0; frames < 64; ++frames) {
    if (reader.next(&payload, &why) != tolv::wire::FrameReader::Status::Frame) break;
    tolv::wire::Message m;
    if (!tolv::wire::decodePayload(payload.data(), payload.size(), &m, &why)) continue;
    std::string again = tolv::wire::encodePayload(m);
    tolv::wire::Message back;
    if (!tolv::wire::decodePayload(again.data(), again.size(), &back, &why)) abort();
    if (tolv::wire::encodePayload(back) != again) abort();
  }
  return 0;
}
