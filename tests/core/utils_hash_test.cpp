#include "core/utils_hash.h"

#include <gtest/gtest.h>

#include <string>

namespace qel {
namespace {

// Reference values of the mixing order (which is not MurmurHash2's): a wrong
// block mix, tail order or final avalanche changes every one of them.
TEST(TextHash32, KnownValues) {
  struct Case {
    const char* text;
    uint32_t seed;
    uint32_t hash;
  };
  const Case cases[] = {
      {"", 0, 0},
      {"abc", 0, 0x1e0d2e06u},
      {"abcd", 0, 0x9a65ee87u},
  };
  for (const auto& c : cases) EXPECT_EQ(text_hash32(c.text, c.seed), c.hash) << c.text;
}

// Every tail length (1..3 bytes after whole blocks) contributes its bytes, and
// the seed matters.
TEST(TextHash32, TailBytesAndSeedChangeTheHash) {
  const std::string base = "abcdefgh";
  for (size_t len = 1; len <= base.size(); ++len) {
    std::string a = base.substr(0, len), b = a;
    b.back() = static_cast<char>(b.back() ^ 0x20);
    EXPECT_NE(text_hash32(a), text_hash32(b)) << len;
    EXPECT_NE(text_hash32(a, 0), text_hash32(a, 1)) << len;
  }
  EXPECT_EQ(text_hash32(std::string_view("a\0b", 3)), text_hash32(std::string_view("a\0b", 3)));
  EXPECT_NE(text_hash32(std::string_view("a\0b", 3)), text_hash32("a"));
}

}  // namespace
}  // namespace qel
