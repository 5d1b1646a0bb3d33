#include "platform/ascii_case.h"

#include <gtest/gtest.h>

namespace qel {
namespace {

TEST(AsciiCase, OnlyAsciiLettersFold) {
  const struct {
    const char* a;
    const char* b;
    bool equal;
  } rows[] = {
      {"Software\\Qel", "SOFTWARE\\qel", true},
      {"", "", true},
      {"a", "", false},
      {"abc", "abd", false},
      // Neighbours of the letter ranges stay apart: "@" / "`", "[" / "{".
      {"@[", "`{", false},
      // UTF-8 bytes are compared as they are: É (C3 89) is not é (C3 A9).
      {"\xC3\x89t\xC3\xA9", "\xC3\xA9T\xC3\xA9", false},
      {"\xC3\xA9T\xC3\xA9", "\xC3\xA9t\xC3\xA9", true},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(std::string(r.a) + " / " + r.b);
    EXPECT_EQ(ascii_equal_ci(r.a, r.b), r.equal);
    EXPECT_EQ(ascii_equal_ci(r.b, r.a), r.equal);
  }
  EXPECT_TRUE(ascii_starts_with_ci("AM/PM", "am"));
  EXPECT_TRUE(ascii_starts_with_ci("x", ""));
  EXPECT_FALSE(ascii_starts_with_ci("a", "ab"));
  EXPECT_EQ(ascii_to_lower('Q'), 'q');
  EXPECT_EQ(ascii_to_lower('\xC9'), '\xC9');
}

}  // namespace
}  // namespace qel
