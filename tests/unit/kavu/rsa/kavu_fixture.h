// Small RAII holders for kavu objects in tests.
#ifndef KAVU_TEST_FIXTURE_H
#define KAVU_TEST_FIXTURE_H

#include "kavu.h"

// Owns one kavu handle; releases it with Kavu_dispose.
struct KavuObj {
  void* h = nullptr;
  KavuObj() = default;
  KavuObj(const KavuObj&) = delete;
  KavuObj& operator=(const KavuObj&) = delete;
  ~KavuObj() { Kavu_dispose(&h); }
  void** operator&() { return &h; }
  operator void*() const { return h; }
};

#endif  // KAVU_TEST_FIXTURE_H
