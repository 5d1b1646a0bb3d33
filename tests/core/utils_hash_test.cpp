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

// The published FNV-1a 64 vectors (offset basis for no bytes); a hash carried
// into a second call continues it.
TEST(Fnv1a64, PublishedVectorsAndContinuation) {
  EXPECT_EQ(fnv1a64("", 0), 0xcbf29ce484222325ull);
  EXPECT_EQ(fnv1a64("a", 1), 0xaf63dc4c8601ec8cull);
  EXPECT_EQ(fnv1a64("foobar", 6), 0x85944171f73967e8ull);
  EXPECT_EQ(fnv1a64("bar", 3, fnv1a64("foo", 3)), 0x85944171f73967e8ull);
}

}  // namespace
}  // namespace qel
