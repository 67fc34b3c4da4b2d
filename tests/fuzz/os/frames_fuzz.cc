// The frame reader on any bytes (frame files are outside input on disk): it
// never reads past the input, takes only frames whose bytes add up, and what
// it takes frames back to the same run of frames.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "qv_frames.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view file(reinterpret_cast<const char*>(data), size);
  const qv_os::FrameScan scan = qv_os::scanFrames(file, "QVAF");
  if (scan.wholeBytes > file.size()) std::abort();
  std::string again;
  for (std::string_view body : scan.bodies) {
    if (body.data() < file.data() || body.data() + body.size() > file.data() + file.size()) std::abort();
    again += qv_os::frameOf("QVAF", body);
  }
  if (again != file.substr(0, scan.wholeBytes)) std::abort();
  return 0;
}
