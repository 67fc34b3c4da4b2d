// Known-answer file reader for the cipher tests.
#include "kat_reader.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>

// Takes the digits in pairs, so "0aff" gives the bytes 0a and ff. An odd length fails the test but
// does not stop the loop, whose i + 1 bound leaves the last single digit out. std::stoul throws
// when a pair does not start with a hex digit.
std::vector<uint8_t> fromHex(const std::string& hex) {
  std::vector<uint8_t> out;
  EXPECT_EQ(hex.size() % 2, 0u) << hex;
  for (size_t i = 0; i + 1 < hex.size(); i += 2)
    out.push_back(uint8_t(std::stoul(hex.substr(i, 2), nullptr, 16)));
  return out;
}

std::string toHex(const uint8_t* p, size_t n) {
  static const char* d = "0123456789abcdef";
  std::string s;
  for (size_t i = 0; i < n; ++i) {
    s += d[p[i] >> 4];
    s += d[p[i] & 15];
  }
  return s;
}

// An absent field and a field with an empty value give the same empty result.
std::vector<uint8_t> KatRecord::bytes(const std::string& name) const {
  auto it = fields.find(name);
  return it == fields.end() ? std::vector<uint8_t>{} : fromHex(it->second);
}

std::string KatRecord::text(const std::string& name) const {
  auto it = fields.find(name);
  return it == fields.end() ? std::string{} : it->second;
}

std::vector<KatRecord> readKatFile(const std::string& relative) {
  std::vector<KatRecord> out;
  const char* root = std::getenv("QV_SOURCE_DIR");
  std::string path = std::string(root ? root : ".") + "/tests/data/" + relative;
  std::ifstream in(path);
  if (!in) {
    ADD_FAILURE() << "cannot open " << path;
    return out;
  }
  KatRecord cur;
  std::string line;
  int n = 0;
  // Closes the current record. The emptiness check lets several blank lines in a row, or one at
  // the end, pass without adding a record.
  auto flush = [&] {
    if (!cur.fields.empty()) out.push_back(cur);
    cur = KatRecord{};
  };
  while (std::getline(in, line)) {
    ++n;
    if (line.empty()) {
      flush();
      continue;
    }
    if (line[0] == '#') continue;
    auto eq = line.find(" = ");
    if (eq == std::string::npos) {
      ADD_FAILURE() << path << ":" << n << ": no ' = ' in line";
      continue;
    }
    // Set on the first field only, so comment lines above it are not taken as the start.
    if (cur.fields.empty()) cur.line = n;
    // In "pt = 00ff" eq is 2, so the name is the first 2 characters and the value starts at 5. A
    // name repeated within a record keeps its last value.
    cur.fields[line.substr(0, eq)] = line.substr(eq + 3);
  }
  // The last record may end at the end of the file with no blank line after it.
  flush();
  return out;
}
