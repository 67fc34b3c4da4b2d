// marshalSD over elements built from the input: every 9-byte record is a
// type byte and an 8-byte value; strings and binaries point into the input.
// The byte form's length is the sum of the contributions.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "SDSigning.h"

// Each record is turned into an element while its expected text length is added up separately,
// then one marshalSD call over the whole list is checked against that sum. The element values are
// borrowed pointers into local buffers, which must outlive the call.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::vector<qv_sd_element_t> els;
  std::vector<std::string> strings;
  std::vector<std::vector<unsigned char>> bins;
  // Short strings may keep their characters inside the object, so a reallocation here would leave
  // earlier ptr_char values dangling.
  strings.reserve(size / 9 + 1);
  bins.reserve(size / 9 + 1);
  size_t expect = 0;
  // A partial last record is dropped: 20 bytes give two elements.
  for (size_t i = 0; i + 9 <= size && els.size() < 64; i += 9) {
    qv_sd_element_t e{};
    e.data_type = data[i] % 12;
    std::memcpy(&e.value, data + i + 1, 8);
    char num[50];
    switch (e.data_type) {
      case QV_INT32:
        expect += std::snprintf(num, sizeof num, "%i", e.value.val_int32);
        break;
      case QV_UINT32:
        expect += std::snprintf(num, sizeof num, "%u", e.value.val_uint32);
        break;
      case QV_INT64:
        expect += std::snprintf(num, sizeof num, "%lli", (long long)e.value.val_int64);
        break;
      case QV_UINT64:
        expect += std::snprintf(num, sizeof num, "%llu", (unsigned long long)e.value.val_uint64);
        break;
      case QV_CHAR_PTR:
        // One byte is both length and first character: 'A' (65) gives 65 % 9 = 2 characters, never
        // leaving the record.
        strings.emplace_back(reinterpret_cast<const char*>(data + i + 1), data[i + 1] % 9);
        strings.back() = strings.back().substr(0, strings.back().find('\0'));
        e.value.ptr_char = strings.back().data();
        expect += strings.back().size();
        break;
      case QV_BINARY_PTR: {
        unsigned n = data[i + 1] % 8;
        bins.emplace_back(QV_BINARY_SIZE(n));
        qv_binary* b = reinterpret_cast<qv_binary*>(bins.back().data());
        b->length = n;
        std::memcpy(b->data, data + i + 1, n);
        e.value.ptr_binary = b;
        expect += n;
        break;
      }
      default:
        break;  // contributes nothing
    }
    els.push_back(e);
  }
  sec_buffer_s out{0, nullptr};
  int rc = VESK_COMMON::marshalSD(els.data(), static_cast<int>(els.size()), out);
  // No elements must give 1, elements without output 3, otherwise 0 and the exact length: uint32 7
  // plus "ab" makes 3.
  if (els.empty() ? rc != 1
                  : (expect == 0 ? rc != 3 : (rc != 0 || out.length != static_cast<int32_t>(expect))))
    std::abort();
  std::free(out.value);
  return 0;
}
