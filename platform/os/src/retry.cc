// The retry policy's waits: exponential bounds, full jitter from a small
// generator of its own, the budget measured on the seam's clock.
#include <atomic>
#include <climits>

#include "qv_retry.h"

namespace qv_os {
namespace {

constexpr int64_t kFirstWaitMicros = 100 * 1000;
constexpr int64_t kMaxWaitMicros = 3200 * 1000;

std::atomic<uint64_t> g_seeds{0x9e3779b97f4a7c15ull};

// splitmix64: a well-mixed step for a seed and the draws after it. The
// jitter needs spread, not secrecy.
uint64_t mix(uint64_t* s) {
  uint64_t z = (*s += 0x9e3779b97f4a7c15ull);
  z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ull;
  z = (z ^ (z >> 27)) * 0x94d049bb133111ebull;
  return z ^ (z >> 31);
}

}  // namespace

RetryPolicy backoffPolicy(int64_t budget_us) {
  RetryPolicy p;
  p.first_wait_us = kFirstWaitMicros;
  p.max_wait_us = kMaxWaitMicros;
  p.budget_us = budget_us;
  p.jitter = true;
  return p;
}

RetryPolicy fixedPolicy(int attempts, int64_t wait_us) {
  RetryPolicy p;
  p.first_wait_us = wait_us;
  p.max_wait_us = wait_us;
  p.max_attempts = attempts;
  return p;
}

int64_t retryBound(const RetryPolicy& p, int n) {
  int64_t b = p.first_wait_us;
  for (int i = 1; i < n && b < p.max_wait_us; ++i) b = b > INT64_MAX / 2 ? INT64_MAX : b * 2;
  return b < p.max_wait_us ? b : p.max_wait_us;
}

Retrier::Retrier(const RetryPolicy& p) : p_(p), start_us_(env()->nowMicros()) {
  rng_ = p.seed != 0 ? p.seed : static_cast<uint64_t>(start_us_) ^ g_seeds.fetch_add(0x632be59bd9b4e019ull);
}

int64_t Retrier::remainingMicros() const {
  if (p_.budget_us <= 0) return INT64_MAX;
  const int64_t left = p_.budget_us - (env()->nowMicros() - start_us_);
  return left > 0 ? left : 0;
}

bool Retrier::waitBeforeNext() {
  ++failures_;
  if (p_.max_attempts > 0 && failures_ >= p_.max_attempts) return false;
  const int64_t bound = retryBound(p_, failures_);
  int64_t wait = bound;
  if (p_.jitter && bound > 0) wait = static_cast<int64_t>(mix(&rng_) % static_cast<uint64_t>(bound + 1));
  if (p_.budget_us > 0 && wait >= remainingMicros()) return false;
  env()->sleepMicros(wait);
  return true;
}

}  // namespace qv_os
