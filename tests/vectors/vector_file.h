// Published test vectors: one vector a line, fields separated by single spaces,
// hex in uppercase, "#" lines are comments.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace test_vectors {

using Bytes = std::vector<uint8_t>;
using Fields = std::vector<std::string>;

// The vectors of a file in tests/vectors/; fails the test when the
// file cannot be read or holds no vector.
inline std::vector<Fields> ReadVectors(const std::string& name) {
  std::vector<Fields> vectors;
  std::ifstream file(std::string(TEST_VECTORS_DIR) + "/" + name);
  EXPECT_TRUE(file.good()) << "cannot read " << name;
  std::string line;
  while (std::getline(file, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.empty() || line[0] == '#') continue;
    std::istringstream words(line);
    Fields fields;
    for (std::string word; words >> word;) fields.push_back(word);
    vectors.push_back(fields);
  }
  EXPECT_FALSE(vectors.empty()) << name;
  return vectors;
}

inline Bytes FromHex(const std::string& hex) {
  Bytes bytes;
  for (size_t i = 0; i + 1 < hex.size(); i += 2)
    bytes.push_back(static_cast<uint8_t>(std::stoi(hex.substr(i, 2), nullptr, 16)));
  return bytes;
}

inline std::string ToHex(const uint8_t* bytes, size_t length) {
  static const char kDigits[] = "0123456789ABCDEF";
  std::string hex;
  for (size_t i = 0; i < length; ++i) {
    hex += kDigits[bytes[i] >> 4];
    hex += kDigits[bytes[i] & 15];
  }
  return hex;
}

inline std::string ToHex(const Bytes& bytes) {
  return ToHex(bytes.data(), bytes.size());
}

}  // namespace test_vectors
