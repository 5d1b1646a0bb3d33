#include "core/utils_text.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <climits>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "core/rtl_exceptions.h"
#include "core/utils_codecs.h"

namespace qel {
namespace {

std::string from_hex(std::string_view hex) {
  std::string out;
  for (size_t i = 0; i + 1 < hex.size(); i += 2) out += static_cast<char>(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16));
  return out;
}

std::string hex_of(std::string_view text) {
  return hex_encode(std::span(reinterpret_cast<const uint8_t*>(text.data()), text.size()));
}

TEST(DetectTextEncoding, Kinds) {
  using enum ETextEncoding;
  struct Case {
    std::string bytes;
    ETextEncoding kind;
    int bom;
  };
  const Case cases[] = {
      {"", te_ascii, 0},
      {"plain\ttext\r\n", te_ascii, 0},
      {"h\xC3\xA9", te_utf8, 0},                       // UTF-8 without a mark
      {"\xEF\xBB\xBF" "abc", te_utf8, 3},
      {"\xEF\xBB", te_ansi, 0},                        // a mark cut short is a cut sequence
      {"\xFF\xFE\x41\x00", te_utf16le, 2},
      {"\xFE\xFF\x00\x41", te_utf16be, 2},
      {std::string("h\0i\0", 4), te_binary, 0},        // UTF-16 without a mark has NUL bytes
      {"h\xE9x", te_ansi, 0},
      {"\xE9\x01", te_binary, 0},
      {"\x7F", te_binary, 0},
      {"\xC3\xA9 ok \x01", te_binary, 0},
      {"\xE9 then \xC3\xA9", te_ansi, 0},              // once 8-bit, always 8-bit
      {"\xC3\xA9 then \xE9", te_ansi, 0},
      {"\xF0\x9F\x98\x80 \xE0\xA0\x80 \xED\x9F\xBF \xF4\x8F\xBF\xBF", te_utf8, 0},
      {"\xC0\xAF", te_ansi, 0},                        // overlong
      {"\xE0\x80\x80", te_ansi, 0},                    // overlong
      {"\xED\xA0\x80", te_ansi, 0},                    // encoded surrogate
      {"\xF4\x90\x80\x80", te_ansi, 0},                // above U+10FFFF
      {"ab\xE6\x97", te_ansi, 0},                      // cut by the end
  };
  for (const auto& c : cases) {
    const auto* data = reinterpret_cast<const uint8_t*>(c.bytes.data());
    int bom = -1;
    EXPECT_EQ(detect_text_encoding(data, data + c.bytes.size(), bom), c.kind) << hex_of(c.bytes);
    EXPECT_EQ(bom, c.bom) << hex_of(c.bytes);
    EXPECT_EQ(detect_text_encoding(c.bytes), c.kind) << hex_of(c.bytes);
  }
}

// Expected UTF-8 produced by `iconv -f <code page> -t UTF-8`.
TEST(CodePages, DecodingMatchesIconv) {
  struct Case {
    int code_page;
    const char* input_hex;
    const char* utf8_hex;
  };
  const Case cases[] = {
      {1252, "80e99f41a9fc", "e282acc3a9c5b841c2a9c3bc"},
      {1251, "cff0e8e2e5f22c20ece8f021b9", "d09fd180d0b8d0b2d0b5d1822c20d0bcd0b8d18021e28496"},
      {932, "93fa967b8cea83658342835883675cb1b2b3",
       "e697a5e69cace8aa9ee38386e382a3e382b9e383885cefbdb1efbdb2efbdb3"},
      {0, "e9", "c3a9"},                 // the ANSI code page reads as 1252
      {1252, "41814a", "41efbfbd4a"},    // undefined byte: U+FFFD
      {932, "4182", "41efbfbd"},         // lead byte cut by the end
  };
  for (const auto& c : cases) {
    const std::string input = from_hex(c.input_hex);
    EXPECT_EQ(hex_of(codepage_to_utf8(input, c.code_page)), c.utf8_hex) << c.code_page << " " << c.input_hex;
    const auto* data = reinterpret_cast<const uint8_t*>(input.data());
    EXPECT_EQ(hex_of(text_to_utf8(data, input.size(), ETextEncoding::te_ansi, c.code_page)), c.utf8_hex);
  }
  // Back the other way, with "?" for what the code page cannot hold.
  EXPECT_EQ(hex_of(utf8_to_codepage("\xE2\x82\xAC\xC3\xA9", 1252)), "80e9");
  EXPECT_EQ(hex_of(utf8_to_codepage("\xD0\x9F\xD1\x80", 1251)), "cff0");
  EXPECT_EQ(hex_of(utf8_to_codepage("\xE6\x97\xA5\xE6\x9C\xAC", 932)), "93fa967b");
  EXPECT_EQ(utf8_to_codepage("a\xC4\x80z", 1252), "a?z");
  EXPECT_EQ(utf8_to_codepage("a\xC4z", 1252), "a?z");  // a broken sequence costs only its own byte
  EXPECT_EQ(utf8_to_codepage("abc", 99999), "");
  EXPECT_EQ(codepage_to_utf8("abc", 99999), "");
}

TEST(CodePages, SliceAndTrailingNul) {
  EXPECT_EQ(codepage_to_utf8("a\xE9z", 1252, 1, 1), "\xC3\xA9");
  EXPECT_EQ(codepage_to_utf8("a\xE9z", 1252, 1, -1), "\xC3\xA9z");
  EXPECT_EQ(codepage_to_utf8("a\xE9z", 1252, 1, 99), "\xC3\xA9z");
  EXPECT_EQ(codepage_to_utf8("abc", 1252, 3), "");
  EXPECT_EQ(codepage_to_utf8("abc", 1252, -1), "");
  EXPECT_EQ(codepage_to_utf8(std::string("ab\0", 3), 1252), "ab");
}

TEST(TextToUtf8, EveryKind) {
  auto convert = [](std::string bytes, ETextEncoding kind) {
    return text_to_utf8(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), kind, 1252);
  };
  EXPECT_EQ(convert("abc", ETextEncoding::te_ascii), "abc");
  EXPECT_EQ(convert("h\xC3\xA9", ETextEncoding::te_utf8), "h\xC3\xA9");
  EXPECT_EQ(convert(std::string("h\0\xE9\0", 4), ETextEncoding::te_utf16le), "h\xC3\xA9");
  EXPECT_EQ(convert(std::string("\0h\0\xE9\0", 5), ETextEncoding::te_utf16be), "h\xC3\xA9");  // odd byte dropped
  EXPECT_EQ(convert(std::string("\x3D\xD8\x00\xDE", 4), ETextEncoding::te_utf16le), "\xF0\x9F\x98\x80");
  EXPECT_EQ(convert("abc", ETextEncoding::te_binary), "");
  EXPECT_EQ(convert("abc", static_cast<ETextEncoding>(9)), "");
}

TEST(TextHelpers, HasWideChars) {
  EXPECT_FALSE(has_wide_chars(""));
  EXPECT_FALSE(has_wide_chars("caf\xC3\xA9 \xC3\xBF"));  // up to U+00FF
  EXPECT_TRUE(has_wide_chars("\xC4\x80"));               // U+0100
  EXPECT_TRUE(has_wide_chars("a\xE2\x82\xAC"));
}

TEST(NumberTexts, HexAndDecimal) {
  EXPECT_EQ(hex_digit_count(0), 1);
  EXPECT_EQ(hex_digit_count(15), 1);
  EXPECT_EQ(hex_digit_count(16), 2);
  EXPECT_EQ(hex_digit_count(256), 3);
  EXPECT_EQ(hex_digit_count(UINT64_MAX), 16);

  EXPECT_EQ(int_to_hex_ansi(255, 4, false, false), "00FF");
  EXPECT_EQ(int_to_hex_ansi(255, 1, true, false), "ff");
  EXPECT_EQ(int_to_hex_ansi(0, 0, false, false), "0");
  EXPECT_EQ(int_to_hex_ansi(255, 4, false, true), "  FF");
  EXPECT_EQ(int_to_hex_ansi(UINT64_MAX, 0), "FFFFFFFFFFFFFFFF");

  const std::pair<int64_t, const char*> cases[] = {
      {0, "0"}, {7, "7"}, {-7, "-7"}, {10, "10"}, {99, "99"}, {100, "100"}, {-100, "-100"}, {123456789, "123456789"},
      {INT64_MAX, "9223372036854775807"}, {INT64_MIN, "-9223372036854775808"},
  };
  for (const auto& [value, text] : cases) EXPECT_EQ(int64_to_ansi(value), text);
  EXPECT_EQ(int_to_ansi(INT32_MIN), "-2147483648");
  EXPECT_EQ(int_to_ansi(INT32_MAX), "2147483647");
  EXPECT_EQ(int_to_ansi(-5), "-5");
}

TEST(IntegerScanners, PrefixesSignsAndFaults) {
  struct Case {
    std::string text;
    bool hex;
    bool ok;
    int32_t value;
  };
  const Case cases[] = {
      {"$1F", false, true, 31},
      {"#1f", false, true, 31},
      {"&H1F", false, true, 31},
      {"&h1f", false, true, 31},
      {"0x1F", false, true, 31},
      {"0X1f", false, true, 31},
      {"- -5", false, true, 5},
      {"-5", false, true, -5},
      {"  +7", false, true, 7},
      {"12a", false, false, 0},
      {"12 ", false, true, 12},
      {"12,5", false, true, 12},
      {"1G", true, false, 0},
      {"a", true, true, 10},
      {"a", false, false, 0},
      {"", false, true, 0},
      {"007", false, true, 7},
      {"0x", false, true, 0},
      {"&x1", false, false, 0},
      {"*1", false, false, 0},
      {"\xC3\xA9", false, false, 0},
      {"1\xC3\xA9", false, false, 0},
      {"-2147483648", false, true, INT32_MIN},
      {"2147483648", false, true, INT32_MIN},  // wraps
      {"4294967297", false, true, 1},
      {"$FFFFFFFF", false, true, -1},
  };
  for (const auto& c : cases) {
    int32_t value = -999;
    EXPECT_EQ(str_to_int_a(c.text, value, c.hex), c.ok) << c.text;
    if (c.ok) {
      EXPECT_EQ(value, c.value) << c.text;
    }
    // The UTF-16 forms agree with the 8-bit one.
    const std::u16string wide(c.text.begin(), c.text.end());
    const char16_t* cursor = wide.data();
    int32_t value32 = -999;
    EXPECT_EQ(scan_integer(cursor, wide.data() + wide.size(), value32, c.hex), c.ok) << c.text;
    if (c.ok) {
      EXPECT_EQ(value32, c.value) << c.text;
    }
  }
}

TEST(IntegerScanners, CursorAndWidth) {
  const std::string text = "123 rest";
  const char* cursor = text.data();
  int32_t value = 0;
  ASSERT_TRUE(scan_integer_a(cursor, text.data() + text.size(), value, false));
  EXPECT_EQ(value, 123);
  EXPECT_EQ(cursor, text.data() + 3);

  const std::u16string wide = u"-9223372036854775808;";
  const char16_t* wcursor = wide.data();
  int64_t value64 = 0;
  ASSERT_TRUE(scan_int64_w(wcursor, wide.data() + wide.size(), value64, false));
  EXPECT_EQ(value64, INT64_MIN);
  EXPECT_EQ(*wcursor, u';');
  const std::u16string huge = u"99999999999999999999999999";
  wcursor = huge.data();
  EXPECT_TRUE(scan_int64_w(wcursor, huge.data() + huge.size(), value64, false));  // wraps, never traps
  const std::u16string wide_char = u"1\u4E00";
  wcursor = wide_char.data();
  EXPECT_FALSE(scan_int64_w(wcursor, wide_char.data() + wide_char.size(), value64, false));
}

TEST(ScanSigned, LenientLogNumbers) {
  struct Case {
    std::u16string text;
    int64_t value;
    size_t cursor_after;
  };
  const Case cases[] = {
      {u"  -  12x", -12, 7},
      {u"$ff", 255, 3},
      {u"0x1F;", 31, 4},
      {u"+-+5", -5, 4},
      {u"- $10", -16, 5},
      {u"abc", 0, 0},
      {u"", 0, 0},
      {u"   ", 0, 0},
      {u"- x", 0, 0},
      {u"0", 0, 1},
      {u"18446744073709551617", 1, 20},  // wraps
  };
  for (const auto& c : cases) {
    const char16_t* cursor = c.text.data();
    EXPECT_EQ(scan_signed(cursor, c.text.data() + c.text.size()), c.value);
    EXPECT_EQ(static_cast<size_t>(cursor - c.text.data()), c.cursor_after);
  }
}

TEST(ScanFloat, FractionsPercentAndExponent) {
  struct Case {
    std::u16string text;
    bool exponent;
    bool comma;
    bool ok;
    double value;
    size_t cursor_after;
  };
  const Case cases[] = {
      {u"3.14159", false, false, true, 3.1415, 7},
      {u"50%", false, false, true, 0.5, 3},
      {u"1e3", true, false, true, 1000, 3},
      {u"1e3", false, false, false, 0, 0},
      {u"2,5", false, true, true, 2.5, 3},
      {u"2,5", false, false, true, 2, 1},
      {u"-1.5", false, false, true, -1.5, 4},
      {u"-0.5", false, false, true, -0.5, 4},
      {u"12.34.56", false, false, true, 12.34, 5},
      {u"1.5 m", false, false, true, 1.5, 3},
      {u"1.5x", false, false, false, 0, 0},
      {u"1.2%", false, false, true, 0.012, 4},
      {u"1.25e2", true, false, true, 125, 6},
      {u"1e-2", true, false, true, 0.01, 4},
      {u"1ex", true, false, false, 0, 0},
      {u".5", false, false, false, 0, 0},
      {u"", false, false, true, 0, 0},
      {u"$10.5", false, false, true, 16.5, 5},
  };
  for (const auto& c : cases) {
    const char16_t* cursor = c.text.data();
    double value = -999;
    EXPECT_EQ(scan_float(cursor, c.text.data() + c.text.size(), value, c.exponent, c.comma), c.ok)
        << std::string(c.text.begin(), c.text.end());
    if (c.ok) {
      EXPECT_NEAR(value, c.value, 1e-12) << std::string(c.text.begin(), c.text.end());
      EXPECT_EQ(static_cast<size_t>(cursor - c.text.data()), c.cursor_after);
    }
  }
}

TEST(AnsiStrings, CaseAndComparison) {
  std::string on = "on 1-z";
  ansi_upper_in_place(on);
  EXPECT_EQ(on, "ON 1-Z");
  EXPECT_LT(ansi_compare_str("", "abc"), 0);
  EXPECT_GT(ansi_compare_str("abc", ""), 0);
  EXPECT_LT(ansi_compare_str("ab", "abc"), 0);
  EXPECT_EQ(ansi_compare_str("a", "B"), 'a' - 'B');
  EXPECT_GT(ansi_compare_str("\xC3\xA9", "e"), 0);  // bytes compare unsigned
  EXPECT_EQ(ansi_compare_text("Abc", "aBC"), 0);
  EXPECT_EQ(ansi_compare_text("abc", "ABD"), 'C' - 'D');
  EXPECT_LT(ansi_compare_text("", "a"), 0);
  const std::string same = "x";
  EXPECT_EQ(ansi_compare_str(same, same), 0);
  EXPECT_EQ(ansi_if(true, "a", "b"), "a");
  EXPECT_EQ(ansi_if(false, "a", "b"), "b");
}

TEST(AnsiStrings, Quote) {
  EXPECT_EQ(ansi_quote("a\"b\\c"), "\"a\"\"b\\\\c\"");
  EXPECT_EQ(ansi_quote("x\r\ny", true), "\"x\\ny\"");
  EXPECT_EQ(ansi_quote("x\n\ry", true), "\"x\\ny\"");
  EXPECT_EQ(ansi_quote("x\ry\nz", true), "\"x\\ny\\nz\"");
  EXPECT_EQ(ansi_quote("x\n\ny", true), "\"x\\n\\ny\"");
  EXPECT_EQ(ansi_quote("x\r\ny", false), "\"x\r\ny\"");
  EXPECT_EQ(ansi_quote(std::string("ab\0cd", 5)), "\"ab\"");
  EXPECT_EQ(ansi_quote(""), "\"\"");
}

TEST(AnsiStrings, PadText) {
  struct Case {
    std::string text;
    int length;
    int alignment;
    std::string pattern;
    std::string out;
  };
  const Case cases[] = {
      {"ab", 5, 0, "-", "ab---"},
      {"ab", 5, 2, "-", "---ab"},
      {"ab", 6, 1, "-", "--ab--"},
      {"ab", 7, 1, "-", "--ab---"},
      {"ab", 6, 0, "xyz", "abxyzz"},
      {"ab", 7, 2, "xyz", "zyxxxab"},
      {"ab", 7, 1, "<>", "<<ab><<"},
      {"\xC3\xA9", 3, 0, ".", "\xC3\xA9.."},  // counts characters, not bytes
      {"ab", 3, 0, "\xC2\xB7", "ab\xC2\xB7"},
      {"abc", 2, 0, "-", "abc"},
      {"ab", 0, 0, "-", "ab"},
      {"ab", 5, 0, "", "ab"},
  };
  for (const auto& c : cases) EXPECT_EQ(pad_text(c.text, c.length, c.alignment, c.pattern), c.out) << c.text;
}

TEST(AnsiStrings, IndexOfText) {
  const std::vector<std::string> items = {"Alpha", "beta", "beta"};
  int index = 42;
  EXPECT_TRUE(index_of_text("BETA", items, index));
  EXPECT_EQ(index, 1);
  EXPECT_FALSE(index_of_text("BETA", items, index, true));
  EXPECT_EQ(index, -1);
  index = 42;
  EXPECT_FALSE(index_of_text("", items, index));
  EXPECT_EQ(index, 42);
  EXPECT_FALSE(index_of_text("x", std::span<const std::string>(), index));
  EXPECT_EQ(index, 42);
  const char* const names[] = {"ON", "OFF"};
  EXPECT_TRUE(index_of_text("off", names, 2, index));
  EXPECT_EQ(index, 1);
  EXPECT_FALSE(index_of_text("of", names, 2, index));
  EXPECT_EQ(index, -1);
}

TEST(AnsiStrings, PositionHelpers) {
  EXPECT_EQ(ansi_length("abc"), 3);
  EXPECT_EQ(ansi_char_at("abc", 2), 'c');
  EXPECT_EQ(ansi_char_at("abc", 3), '\0');
  EXPECT_EQ(ansi_char_at("abc", -1), '\0');
  EXPECT_EQ(ansi_left("abcde", 2), "ab");
  EXPECT_EQ(ansi_left("abcde", 9), "abcde");
  EXPECT_EQ(ansi_left("abcde", -2), "abc");
  EXPECT_EQ(ansi_left("abcde", 0), "abcde");
  EXPECT_EQ(ansi_left("abcde", -9), "");
  EXPECT_EQ(ansi_copy_from("abcde", 3), "de");
  EXPECT_EQ(ansi_copy_from("abcde", 5), "");
  EXPECT_TRUE(ansi_starts_with("Hello", "HE", true));
  EXPECT_FALSE(ansi_starts_with("Hello", "HE", false));
  EXPECT_FALSE(ansi_starts_with("He", "Hello", true));
  EXPECT_TRUE(ansi_ends_with("file.MKV", ".mkv", true));
  EXPECT_FALSE(ansi_ends_with("file.MKV", ".mkv", false));
  EXPECT_FALSE(ansi_ends_with("v", ".mkv", true));
  EXPECT_TRUE(ansi_contains("Hello", "LL", true));
  EXPECT_FALSE(ansi_contains("Hello", "LL", false));
  EXPECT_FALSE(ansi_contains("Hello", "", false));
  EXPECT_EQ(ansi_index_of("hello", "lo"), 3);
  EXPECT_EQ(ansi_index_of("hello", "x"), -1);
  EXPECT_EQ(ansi_index_of_char("hello", 'l', 3), 3);
  EXPECT_EQ(ansi_index_of_char("hello", 'l', 5), -1);
  EXPECT_EQ(ansi_lower("AbC\xC3\x89"), "abc\xC3\x89");
  EXPECT_EQ(ansi_trim(" \t\x01x y\r\n"), "x y");
  EXPECT_EQ(ansi_trim("   "), "");
}

TEST(AnsiStrings, Split) {
  using V = std::vector<std::string>;
  EXPECT_EQ(ansi_split("a, b,,c", ",", 4), (V{"a", "b", "c"}));
  EXPECT_EQ(ansi_split("a, b,,c", ",", 5), (V{"a", "b", "", "c"}));
  EXPECT_EQ(ansi_split("a,b,", ",", 1), (V{"a", "b"}));  // no empty final part
  EXPECT_EQ(ansi_split("a,b,c", ",", 2), (V{"a,", "b,", "c"}));
  EXPECT_EQ(ansi_split("a,b,c,d", ",", 0, 2), (V{"a", "b", "c,d"}));
  EXPECT_EQ(ansi_split("a,b", ",", 0, 0), (V{"a,b"}));
  EXPECT_EQ(ansi_split("a::b::c", "::"), (V{"a", "b", "c"}));
  EXPECT_EQ(ansi_split("a::b", "::", 2), (V{"a::", "b"}));
  EXPECT_TRUE(ansi_split("", ",").empty());
  EXPECT_TRUE(ansi_split("abc", "").empty());
}

TEST(Utf8StringStream, ReadWriteSeek) {
  TUtf8StringStream stream;
  EXPECT_EQ(stream.Write("hello", 5), 5);
  EXPECT_EQ(stream.GetSize(), 5);
  EXPECT_EQ(stream.Seek(100, TSeekOrigin::soBeginning), 5);  // clamped
  char buffer[8] = {};
  EXPECT_EQ(stream.Read(buffer, 8), 0);
  EXPECT_EQ(stream.Seek(-3, TSeekOrigin::soEnd), 2);
  EXPECT_EQ(stream.Read(buffer, 8), 3);
  EXPECT_EQ(std::string(buffer, 3), "llo");
  EXPECT_EQ(stream.Seek(-100, TSeekOrigin::soCurrent), 0);
  EXPECT_EQ(stream.Seek(INT64_MAX, TSeekOrigin::soEnd), 5);
  EXPECT_EQ(stream.Seek(INT64_MIN, TSeekOrigin::soCurrent), 0);
  stream.Seek(3, TSeekOrigin::soBeginning);
  EXPECT_EQ(stream.Write("p me", 4), 4);  // overwrites and grows
  EXPECT_EQ(stream.Str(), "help me");

  // The position stays when the size changes; a write past the end fills with zeros.
  EXPECT_TRUE(stream.SetSize(2));
  EXPECT_EQ(stream.Read(buffer, 1), 0);
  stream.Write("!", 1);
  EXPECT_EQ(stream.Str(), std::string("he\0\0\0\0\0!", 8));
  EXPECT_FALSE(stream.SetSize(-1));

  uint8_t bytes[4] = {'w', 'x', 'y', 'z'};
  stream.Clear();
  EXPECT_EQ(stream.Write(std::span<const uint8_t>(bytes), 1, 10), 3);  // clipped to the array
  EXPECT_EQ(stream.Str(), "xyz");
  stream.SetPosition(0);
  uint8_t into[4] = {};
  EXPECT_EQ(stream.Read(std::span<uint8_t>(into), 2, 5), 2);
  EXPECT_EQ(into[2], 'x');
  EXPECT_EQ(into[3], 'y');
  EXPECT_EQ(stream.Read(std::span<uint8_t>(into), 5, 1), 0);
}

TEST(Utf8StringStream, SetAndAddStrings) {
  TUtf8StringStream stream;
  stream.SetString("abc");
  stream.Seek(1, TSeekOrigin::soBeginning);
  stream.AddString("d\xC3\xA9");
  EXPECT_EQ(stream.Str(), "abcd\xC3\xA9");
  EXPECT_EQ(stream.GetPosition(), 1);

  const std::vector<std::string> lines = {"one", "two"};
  stream.SetString(lines);
  EXPECT_EQ(stream.Str(), "one\ntwo\n");

  const TUTF8NameValueList list = {{"q", "a b"}, {"lang", "\xC3\xA9"}};
  stream.SetString(list);
  EXPECT_EQ(stream.Str(), "q=a b\nlang=\xC3\xA9\n");
  stream.SetString(list, [](const std::string& value) { return url_encode_ansi(value); });
  EXPECT_EQ(stream.Str(), "q=a+b&lang=%c3%a9");
}

class Utf8StringStreamFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = std::filesystem::temp_directory_path() /
           ("qel_utils_text_" + std::to_string(::getpid()) + "_" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::remove_all(dir_);
    std::filesystem::create_directories(dir_);
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }
  std::filesystem::path dir_;
};

TEST_F(Utf8StringStreamFiles, SaveCreatesFoldersAndLoadReadsBack) {
  TUtf8StringStream stream;
  stream.SetString("body \xC3\xA9");
  const std::string path = (dir_ / "a" / "b" / "out.txt").string();
  ASSERT_TRUE(stream.SaveToFile(path));
  stream.SetString("old, longer content");
  ASSERT_TRUE(stream.SaveToFile(path));  // replaces the file
  TUtf8StringStream loaded;
  loaded.Write("xx", 2);
  ASSERT_TRUE(loaded.LoadFromFile(path));
  EXPECT_EQ(loaded.Str(), "old, longer content");
  EXPECT_EQ(loaded.GetPosition(), 0);
}

TEST_F(Utf8StringStreamFiles, Failures) {
  TUtf8StringStream stream;
  EXPECT_FALSE(stream.LoadFromFile((dir_ / "missing.txt").string()));
  try {
    stream.LoadFromFile(dir_.string());  // exists, but a folder cannot be read as a file
    ADD_FAILURE() << "no exception";
  } catch (const EStreamError& e) {
    EXPECT_NE(std::string(e.what()).find("File \"" + dir_.string() + "\" encountered an error 0x"), std::string::npos)
        << e.what();
  }
  std::ofstream(dir_ / "plain").put('x');
  EXPECT_FALSE(stream.SaveToFile((dir_ / "plain" / "sub.txt").string()));  // folder cannot be made
  std::filesystem::create_directories(dir_ / "busy" / "inner");
  EXPECT_FALSE(stream.SaveToFile((dir_ / "busy").string()));  // a non-empty folder cannot be replaced
}

}  // namespace
TEST(NearestListValue, NearestLaterWinsTies) {
  struct Case {
    std::string_view list;
    double value;
    bool after_at;
    bool ok;
    double expected;
  };
  const Case cases[] = {
      {"1@32000,1@40000,2@192000,6@448000", 190000, true, true, 192000},
      {"1@32000,1@40000,2@192000", 36000, true, true, 40000},  // midway: the later entry
      {"40000,32000", 36000, false, true, 32000},
      {" 10 , x, 20@ ,30", 26, false, true, 30},               // entries that are no number are passed over
      {"1@32000", 5, false, false, -1},                         // without after_at "1@32000" is no number
      {"", 5, true, false, -1},
  };
  for (const Case& c : cases) {
    double result = -1;
    EXPECT_EQ(nearest_list_value(c.list, c.value, result, c.after_at), c.ok) << c.list;
    EXPECT_EQ(result, c.expected) << c.list;
  }
}

}  // namespace qel
