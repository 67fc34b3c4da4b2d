// Fuzz target: the decoders of what a node sends to a console (setACL,
// clearACL, setupMMPeerDomain) and their digest check, on structured data
// built from the input (fuzz_sd.h gives its two forms). A digest never
// verifies without a key.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "console_request.h"
#include "fuzz_sd.h"

namespace {

void checkDigest(const qv_structured_data_t* sd, int signedCount) {
  (void)mgmtsim::consoleDigestVerifies(sd, signedCount, "fuzz-key");
  if (mgmtsim::consoleDigestVerifies(sd, signedCount, "")) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzzsd::Input in;
  fuzzsd::read(data, size, &in);
  const qv_structured_data_t* sd = in.sd;
  std::string why;
  mgmtsim::GrantRecord grant;
  if (mgmtsim::decodeSetAcl(sd, &grant, &why)) checkDigest(sd, mgmtsim::kSetAclSigned);
  std::string host;
  if (mgmtsim::decodeClearAcl(sd, &host, &why)) checkDigest(sd, mgmtsim::kClearAclSigned);
  mgmtsim::PeerDomainRequest pd;
  if (mgmtsim::decodePeerDomainRequest(sd, &pd, &why)) checkDigest(sd, mgmtsim::kPeerDomainSigned);
  return 0;
}
