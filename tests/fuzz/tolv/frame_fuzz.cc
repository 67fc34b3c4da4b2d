// Fuzz target: a byte stream split into frames, each payload decoded; what
// decodes must encode, decode and encode again to the same bytes. Bytes,
// not Message ==, since a NaN value never equals itself and -0 equals 0.
// What the short path of plain fields decodes, the full decoder (which an
// exact meter always takes) decodes alike.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "codec_internal.h"
#include "wire.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  tolv::wire::FrameReader reader;
  reader.feed(reinterpret_cast<const char*>(data), size);
  std::string payload, why;
  for (int frames = 0; frames < 64; ++frames) {
    if (reader.next(&payload, &why) != tolv::wire::FrameReader::Status::Frame) break;
    tolv::wire::Message simple;
    if (tolv::wire::codec::decodeSimple(payload.data(), payload.size(), &simple)) {
      tolv::wire::Message full;
      tolv::wire::DecodeMeter exact(SIZE_MAX, /*exact=*/true);
      if (!tolv::wire::decodePayload(payload.data(), payload.size(), &full, &why, &exact)) abort();
      if (!(full == simple)) abort();
    }
    tolv::wire::Message m;
    if (!tolv::wire::decodePayload(payload.data(), payload.size(), &m, &why)) continue;
    std::string again = tolv::wire::encodePayload(m);
    tolv::wire::Message back;
    if (!tolv::wire::decodePayload(again.data(), again.size(), &back, &why)) abort();
    if (tolv::wire::encodePayload(back) != again) abort();
  }
  return 0;
}
