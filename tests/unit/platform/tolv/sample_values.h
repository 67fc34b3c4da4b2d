// One sample value of every type code (nested structured data and arrays
// included), for round-trip tables.
#ifndef QV_TESTS_TOLV_SAMPLE_VALUES_H
#define QV_TESTS_TOLV_SAMPLE_VALUES_H

#include <string>
#include <vector>

#include "qv_values.h"

namespace tolvtest {

struct Sample {
  std::string label;
  qv::Value value;
};

// Every one of the 23 codes at least once, plus empty arrays, null pointers
// and structured data nested three deep.
std::vector<Sample> sampleValues();

}  // namespace tolvtest

#endif
