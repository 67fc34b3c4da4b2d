// Reader of the known-answer files under tests/data: records of "name = hex
// or word" lines separated by blank lines, "#" comments.
#ifndef KAVU_SYM_TEST_KAT_READER_H
#define KAVU_SYM_TEST_KAT_READER_H

#include <cstdint>
#include <map>
#include <string>
#include <vector>

struct KatRecord {
  int line = 0;  // first line of the record, for failure messages
  std::map<std::string, std::string> fields;
  std::vector<uint8_t> bytes(const std::string& name) const;  // hex field, empty when absent
  std::string text(const std::string& name) const;
};

// Reads $QV_SOURCE_DIR/tests/data/<relative>. Fails the calling test (and
// returns nothing) when the file is missing or a line does not parse.
std::vector<KatRecord> readKatFile(const std::string& relative);

std::vector<uint8_t> fromHex(const std::string& hex);
std::string toHex(const uint8_t* p, size_t n);
inline std::string toHex(const std::vector<uint8_t>& v) { return toHex(v.data(), v.size()); }

#endif  // KAVU_SYM_TEST_KAT_READER_H
