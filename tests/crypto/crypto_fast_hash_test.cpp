#include "crypto/crypto_fast_hash.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace qel {
namespace {

TEST(StringHash32, KnownValuesAndEveryTailLength) {
  const struct {
    std::string data;
    uint32_t seed;
    uint32_t expected;
  } cases[] = {
      {"", 0, 0},
      {"abc", 0, 0x1e0d2e06},
      {"abcd", 0, 0x9a65ee87},
      // Values from an independent reading of the steps (tests/log/qel_binlog.py).
      {"a", 0, 0x2398cb4d},
      {"ab", 0, 0x9f954a85},
      {"abcde", 0, 0xe79c2794},
      {"abcdefgh", 0x12345678, 0x6e3141a5},
      {"", 0x12345678, 0x499728cd},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(string_hash32(c.data, c.seed), c.expected) << '"' << c.data << "\" seed " << c.seed;
  }
}

TEST(Hash64, KnownValuesAndFold) {
  EXPECT_EQ(hash64("", hash64_seed()), 0xe12238d3c778a3d1ull);
  EXPECT_EQ(hash64("abc", hash64_seed()), 0x715305160aa75aa8ull);
  EXPECT_EQ(hash64_fold(hash64("abc", hash64_seed())), 0x0aa75aa8u);
  EXPECT_EQ(hash64_fold(0x0123456789abcdefull), 0x89abcdefu);
}

TEST(Hash64, EveryTailLengthAndSeedAgainstReference) {
  struct Vector {
    uint64_t length, seed, expected;
  };
  static const Vector vectors[] = {
#include "fast_hash_vectors.inc"
  };
  std::vector<uint8_t> data(130);
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(i * 7 + 3);
  for (const auto& v : vectors) {
    EXPECT_EQ(hash64(data.data(), v.length, v.seed), v.expected) << "length " << v.length << " seed " << v.seed;
  }
}

TEST(Hash64, ChainingDiffersFromOneCall) {
  const std::string data = "qel_log_header0123456789";
  const uint64_t whole = hash64(data, hash64_seed());
  const uint64_t chained = hash64(data.substr(14), hash64(data.substr(0, 14), hash64_seed()));
  EXPECT_NE(whole, chained);
}

}  // namespace
}  // namespace qel
