// Software contexts and their random generator. The unseeded generator
// refuses every request; the seeded one reads the operating system's source.
#include <sys/random.h>

#include <cerrno>
#include <cstring>

#include "kavu_obj.h"

namespace {

// Builds a context object that owns one generator object and serves random bytes through either of
// them. Both public constructors go through makeSwContext and differ only in the seeded flag,
// which Kavu_rng checks before it calls getrandom.
constexpr char kNoRandom[] = "(( THIS OBJECT CAN'T PROVIDE RANDOMNESS ))";
static_assert(sizeof(kNoRandom) == 43, "marker text and its zero are 43 bytes");

struct Rng {
  // Holds the marker text when unseeded and zeros otherwise; Kavu_rng decides by the flag, not by
  // these bytes.
  uint8_t state[64];
  int32_t seeded;
};

struct SwContext {
  void* rng;         // generator, type 0x32, owned
  uint8_t trng[32];  // state of the true random source (unused by this build)
};

void swContextDispose(void* body) { Kavu_dispose(&static_cast<SwContext*>(body)->rng); }

int32_t makeSwContext(void** handle, bool seeded) {
  if (handle == nullptr) return KAVU_ERR_ARG;
  auto* ctx = static_cast<SwContext*>(Kavu_new(handle, nullptr, KAVU_T_SWCONTEXT, sizeof(SwContext)));
  if (ctx == nullptr) return KAVU_ERR_NOMEM;
  std::memset(ctx, 0, sizeof(*ctx));
  auto* rng = static_cast<Rng*>(Kavu_new(&ctx->rng, ctx, KAVU_T_RNG, sizeof(Rng)));
  if (rng == nullptr) {
    Kavu_dispose(handle);
    return KAVU_ERR_NOMEM;
  }
  std::memset(rng, 0, sizeof(*rng));
  if (!seeded) std::memcpy(rng->state, kNoRandom, sizeof(kNoRandom));
  rng->seeded = seeded ? 1 : 0;
  // Attached only once the generator exists, so the failure path above runs before this hook is
  // set.
  Kavu_hdr(ctx)->dispose = swContextDispose;
  return KAVU_OK;
}

}  // namespace

int32_t Kavu_getUnseededSwContext(void** handle) { return makeSwContext(handle, false); }

int32_t Kavu_getSeededSwContext(void** handle) { return makeSwContext(handle, true); }

void* Kavu_swContextRng(void* ctx) {
  if (Kavu_typeOf(ctx) != KAVU_T_SWCONTEXT) return nullptr;
  // The context keeps ownership; the caller must not dispose of the result.
  return static_cast<SwContext*>(ctx)->rng;
}

int32_t Kavu_rng(void* rng, uint8_t* out, int32_t len) {
  if (rng == nullptr || len < 0 || (out == nullptr && len > 0)) return KAVU_ERR_ARG;
  // A context is replaced by its generator, then the type is checked again.
  if (Kavu_typeOf(rng) == KAVU_T_SWCONTEXT) rng = Kavu_swContextRng(rng);
  if (Kavu_typeOf(rng) != KAVU_T_RNG) return KAVU_ERR_ARG;
  if (!static_cast<Rng*>(rng)->seeded) return KAVU_ERR_NORANDOM;
  size_t done = 0;
  while (done < static_cast<size_t>(len)) {
    // getrandom may return fewer bytes than asked, so the loop continues from done. On an error,
    // out may already be partly filled.
    ssize_t r = getrandom(out + done, static_cast<size_t>(len) - done, 0);
    if (r < 0) {
      if (errno == EINTR) continue;
      return KAVU_ERR_NORANDOM;
    }
    done += static_cast<size_t>(r);
  }
  return KAVU_OK;
}
