#include "core/utf_convert.h"

#include <gtest/gtest.h>

namespace qel {
namespace {

TEST(UtfConvert, ValidTextRoundTrips) {
  const std::string cases[] = {"", "VIDEO_TS", "Öffnen", "日本語", "emoji \xF0\x9F\x8E\xAC end"};
  for (const auto& text : cases) {
    EXPECT_TRUE(is_valid_utf8(text)) << text;
    EXPECT_EQ(utf16_to_utf8(utf8_to_utf16(text)), text) << text;
    EXPECT_EQ(utf16_length(text), utf8_to_utf16(text).size()) << text;
  }
  EXPECT_EQ(utf8_to_utf16("\xF0\x9F\x8E\xAC"), u"\U0001F3AC");
}

TEST(UtfConvert, LittleEndianBytes) {
  EXPECT_EQ(utf8_to_utf16le(""), "");
  // "Ö" is U+00D6, the clapper board the surrogate pair D83C DFAC.
  EXPECT_EQ(utf8_to_utf16le("A\xC3\x96\xF0\x9F\x8E\xAC"), std::string("A\0\xD6\0\x3C\xD8\xAC\xDF", 8));
}

TEST(UtfConvert, InvalidBytesSurviveTheRoundTrip) {
  // A Latin-1 file name, a cut sequence, an overlong encoding and an encoded surrogate.
  const std::string cases[] = {"caf\xE9.mkv", "a\xE6\x97", "\xC0\xAF", "\xED\xA0\x80x"};
  for (const auto& bytes : cases) {
    EXPECT_FALSE(is_valid_utf8(bytes));
    EXPECT_EQ(utf16_to_utf8(utf8_to_utf16(bytes)), bytes);
  }
  EXPECT_EQ(utf8_to_utf16("caf\xE9"), std::u16string(u"caf") + char16_t(0xDCE9));
}

TEST(UtfConvert, StrayHighSurrogateBecomesReplacementCharacter) {
  const std::u16string units = {u'a', char16_t(0xD800), u'b'};
  EXPECT_EQ(utf16_to_utf8(units), "a\xEF\xBF\xBD" "b");
}

TEST(UtfConvert, OneBytePerCharacterForms) {
  // Latin-1 texts make the round trip; a wider character keeps its low byte.
  const std::string bytes("eng\0\xE9\xFF", 6);
  EXPECT_EQ(chars_from_bytes(bytes), std::string("eng\0\xC3\xA9\xC3\xBF", 8));
  EXPECT_EQ(low_bytes_of_chars(chars_from_bytes(bytes)), bytes);
  EXPECT_EQ(low_bytes_of_chars("\xE2\x82\xAC"), "\xAC");  // U+20AC
  EXPECT_EQ(low_bytes_of_chars("caf\xE9"), "caf\xE9") << "a byte that is no UTF-8 comes back as itself";
  EXPECT_EQ(chars_from_bytes(""), "");
}

}  // namespace
}  // namespace qel
