// Fuzz target: the decoders of what a node sends (node management request,
// protocol query) and the digest check, on structured data built from the
// input (fuzz_sd.h gives its two forms).
#include <cstdint>
#include <string>

#include "fuzz_sd.h"
#include "request.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzzsd::Input in;
  fuzzsd::read(data, size, &in);
  const qv_structured_data_t* sd = in.sd;
  if (sd == nullptr) return 0;
  mgmtsim::NodeRequest req;
  std::string why;
  if (mgmtsim::decodeNodeRequest(sd, &req, &why)) (void)mgmtsim::verifyNodeRequest(sd, "fuzz-key");
  uint64_t mask = 0;
  (void)mgmtsim::decodeProtocolQuery(sd, &mask, &why);
  return 0;
}
