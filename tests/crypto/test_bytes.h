// Deterministic test input shared by the digest tests (the expected values
// were computed by outside tools over the same bytes, see gen_expected_digests.py).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace qel::test {

inline std::vector<uint8_t> test_bytes(size_t n, uint64_t seed = 0x2545F4914F6CDD1DULL) {
  std::vector<uint8_t> out(n);
  uint64_t s = seed;
  for (size_t i = 0; i < n; ++i) {
    s = s * 6364136223846793005ULL + 1442695040888963407ULL;
    out[i] = static_cast<uint8_t>(s >> 56);
  }
  return out;
}

inline std::string to_hex(const std::vector<uint8_t>& bytes) {
  static const char* digits = "0123456789abcdef";
  std::string s;
  for (uint8_t b : bytes) {
    s.push_back(digits[b >> 4]);
    s.push_back(digits[b & 15]);
  }
  return s;
}

}  // namespace qel::test
