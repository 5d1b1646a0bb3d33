#include "core/various_utils.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "core/rtl_exceptions.h"
#include "core/rtl_format.h"
#include "platform/volumes.h"
#include "platform/win_errors.h"

namespace qel {
namespace {

using Values = std::vector<std::string>;

TEST(ReplacePlaceholders, HeaderNamesTakeValuesInOrder) {
  struct Case {
    std::string text;
    Values values;
    std::string out;
  };
  const Case cases[] = {
      {"{pages, ts}Similar locations in {pages} pages of {ts}", {"3", "this titleset"},
       "Similar locations in 3 pages of this titleset"},
      {"{ts,pages}{pages} pages of {ts}", {"T", "3"}, "3 pages of T"},            // translators reorder
      {"{a, b, c}[{a}|{b}|{c}]", {"1", "2"}, "[1|2|]"},                         // missing value: empty
      {"{a}{a}{a} {b}", {"x"}, "xx {b}"},  // the first group is the header; unlisted names stay
      {"No placeholders here", {"x"}, "No placeholders here"},
      {"{}text {a}", {"x"}, "{}text {a}"},                                       // empty header: unchanged
      {"{\"a b\",c}<{a b}{c}>", {"1", "2"}, "<12>"},                              // quoted name with a blank
      {"lead {a}tail {a}", {"v"}, "tail v"},                                      // text before the header goes too
      {"{a}", {"v"}, ""},
      {"{a, b}{b}{a}", {"{b}", "B"}, "BB"},  // each name works on the text the earlier ones left
  };
  for (const auto& c : cases) EXPECT_EQ(replace_placeholders(c.text, c.values), c.out) << c.text;
  EXPECT_EQ(replace_placeholders("<n>size <n>", Values{"4"}, u'<', u'>'), "size 4");
}

TEST(FileNames, ComponentsAndExtensions) {
  EXPECT_EQ(file_name_no_ext("/media/disc/VTS_01_1.VOB"), "VTS_01_1");
  EXPECT_EQ(file_name_no_ext("C:\\Videos\\movie.final.mkv"), "movie.final");
  EXPECT_EQ(file_name_no_ext("D:name.ts"), "name");
  EXPECT_EQ(file_name_no_ext("/a.b/noext"), "noext");
  EXPECT_EQ(file_name_no_ext(""), "");
  EXPECT_THROW(file_name_no_ext(std::string("a\0b.mkv", 7)), EArgumentException);

  EXPECT_EQ(file_ext("/x/movie.MKV"), ".MKV");
  EXPECT_EQ(file_ext("/x/movie.MKV", true), "MKV");
  EXPECT_EQ(file_ext("/folder.with.dots/name"), "");  // dots only in folder names
  EXPECT_EQ(file_ext("C:\\a.b\\c"), "");
  EXPECT_EQ(file_ext("name."), ".");
  EXPECT_EQ(file_ext(std::string("a\0b.mkv", 7)), "");  // the fault is swallowed

  EXPECT_EQ(strip_last_ext("a.b.c"), "a.b");
  EXPECT_EQ(strip_last_ext(".ext"), "");
  EXPECT_EQ(strip_last_ext("abc"), "abc");
  EXPECT_EQ(strip_last_ext(""), "");

  EXPECT_EQ(remove_invalid_file_chars("a\\b/c:d*e?f\"g<h>i|j\nk\rl"), "abcdefghijkl");
  EXPECT_EQ(remove_invalid_file_chars("Caf\xC3\xA9 (1).txt"), "Caf\xC3\xA9 (1).txt");
}

TEST(FileNames, FullPath) {
  const std::string current = current_dir();
  ASSERT_FALSE(current.empty());
  EXPECT_EQ(full_path("/a/b/../c/./d"), "/a/c/d");
  EXPECT_EQ(full_path("/a/b/", false), "/a/b");
  EXPECT_EQ(full_path("/a/b", true), "/a/b/");
  EXPECT_EQ(full_path("/", true), "/");
  EXPECT_EQ(full_path("sub/x.txt"), (std::filesystem::path(current) / "sub/x.txt").lexically_normal().string());
  EXPECT_THROW(full_path(""), EArgumentException);
  EXPECT_THROW(full_path(" \t"), EArgumentException);
  EXPECT_THROW(full_path(std::string("/a\0b", 4)), EArgumentException);
}

TEST(FileNames, CurrentDirClearsLastError) {
  set_last_error(ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(current_dir(), std::filesystem::current_path().string());
  EXPECT_EQ(get_last_error(), ERROR_SUCCESS);
}

class FolderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = std::filesystem::temp_directory_path() /
           ("qel_various_" + std::to_string(::getpid()) + "_" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::remove_all(dir_);
    std::filesystem::create_directories(dir_);
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }
  std::filesystem::path dir_;
};

TEST_F(FolderTest, EmptyOrMissing) {
  EXPECT_TRUE(folder_is_empty_or_missing((dir_ / "missing").string()));
  EXPECT_TRUE(folder_is_empty_or_missing(dir_.string()));
  std::ofstream(dir_ / ".hidden").put('x');
  EXPECT_FALSE(folder_is_empty_or_missing(dir_.string()));
  std::filesystem::create_directory(dir_ / "empty");
  std::filesystem::create_directory_symlink(dir_ / "empty", dir_ / "link");
  EXPECT_TRUE(folder_is_empty_or_missing((dir_ / "link").string()));  // the link is followed
}

TEST_F(FolderTest, FreeSpaceOfMissingFolderIsItsParents) {
  uint64_t direct = 0;
  ASSERT_TRUE(volume_free_bytes(dir_.string(), direct));
  EXPECT_GT(direct, 0u);
  // Other programs write meanwhile: compare within a generous margin.
  const double margin = 512.0 * 1024 * 1024;
  EXPECT_NEAR(static_cast<double>(disk_free_space(dir_.string())), static_cast<double>(direct), margin);
  EXPECT_NEAR(static_cast<double>(disk_free_space((dir_ / "not" / "yet" / "made").string())),
              static_cast<double>(direct), margin);
  EXPECT_NEAR(static_cast<double>(disk_free_space((dir_ / "trailing/").string())), static_cast<double>(direct),
              margin);
  uint64_t of_current = 0;
  ASSERT_TRUE(volume_free_bytes(".", of_current));
  EXPECT_NEAR(static_cast<double>(disk_free_space("")), static_cast<double>(of_current), margin);
  EXPECT_NEAR(static_cast<double>(disk_free_space("no_such_relative/folder")), static_cast<double>(of_current),
              margin);
  uint64_t ignored = 0;
  EXPECT_FALSE(volume_free_bytes((dir_ / "missing").string(), ignored));
  EXPECT_EQ(get_last_error(), ERROR_FILE_NOT_FOUND);
}

TEST(CharSets, ReplaceAndKeep) {
  const TCharSet digits = char_set_of("0123456789");
  EXPECT_EQ(replace_chars_in_set("a1b22c", digits, u'#'), "a#b##c");
  EXPECT_EQ(replace_chars_in_set("a1b22c", digits, 0), "abc");
  EXPECT_EQ(replace_chars_in_set("  x\r\ny\n\rz1 ", digits, 0), "xy\n\rz");  // CR LF pairs go, then trim
  EXPECT_EQ(replace_chars_in_set("\xC3\xA9\xC4\x80", char_set_of("\xE9"), u'e'), "e\xC4\x80");  // é is 233
  TCharSet high;
  high.set(0x100 & 0xFF);  // code 0: U+0100 is never a member, whatever bit 0 says
  EXPECT_EQ(replace_chars_in_set("\xC4\x80", high, u'x'), "\xC4\x80");

  EXPECT_EQ(keep_chars_in_set("a1b22c", digits, 0), "122");
  EXPECT_EQ(keep_chars_in_set(" a1 ", digits, u'_'), "__1_");
  EXPECT_EQ(keep_chars_in_set(" a1 ", digits, u' '), "1");             // blank not in the set: trimmed
  EXPECT_EQ(keep_chars_in_set(" 1 ", char_set_of(" 0123456789"), 0), " 1 ");  // blank in the set: kept
}

TEST(CompareVersionTexts, PartByPart) {
  struct Case {
    const char* a;
    const char* b;
    int32_t result;
  };
  const Case cases[] = {
      {"2.9.0.296", "2.9.0.300", -4},
      {"1.2", "1.2.0", 0},
      {"1.2.0", "1.2", 0},
      {"1.3", "1.2.9", 1},
      {"1.2.1", "1.2", 1},
      {"1.2", "1.2.1", -1},
      {"v7.0.1 beta", "7.0.1", 0},
      {"1 0.2", "10.2", 0},  // blanks inside a number are dropped
      {"", "", 0},
      {"", "0.0", 0},
      {"3", "", 3},
      {"2147483647", "0", INT32_MAX},
      {"0", "2147483647", -INT32_MAX},
      {"99999999999.1", "0.2", -1},  // a part too large to read counts 0
  };
  for (const auto& c : cases) EXPECT_EQ(compare_version_texts(c.a, c.b), c.result) << c.a << " vs " << c.b;
  // Saturated, not wrapped: the sign always says which is newer.
  EXPECT_GT(compare_version_texts("2147483647", "-2147483648"), 0);
}

TDateTime hms(int hours, int minutes, int seconds, int ms = 0) {
  return (((hours * 60.0 + minutes) * 60.0 + seconds) * 1000.0 + ms) / kMSecsPerDay;
}

TEST(Durations, LongAndShortForms) {
  struct Case {
    TDateTime time;
    bool short_form;
    bool ms;
    const char* text;
  };
  const Case cases[] = {
      {hms(1, 5, 7), false, false, "1 hour 5 minutes 7 seconds "},
      {hms(2, 1, 1), false, false, "2 hours 1 minute 1 second "},
      {hms(0, 2, 3, 250), true, true, "2m3s250ms"},
      {hms(0, 2, 3, 250), true, false, "2m3s"},
      {hms(0, 0, 0, 1), false, true, "1 millissecond"},
      {hms(0, 0, 4, 20), false, true, "4 seconds 20 milliseconds"},
      {hms(3, 0, 9), true, false, "3h9s"},
      {0.0, false, true, ""},
      {hms(25, 0, 0), false, false, "25 hours "},  // days counted as hours
      {hms(49, 30, 0), true, false, "49h30m"},
  };
  for (const auto& c : cases) EXPECT_EQ(duration_text(c.time, c.short_form, c.ms), c.text) << c.text;
  EXPECT_EQ(duration_text(1e300, true, false).empty(), false);  // absurd values do not overflow
}

TEST(Durations, MinutesAndSeconds) {
  EXPECT_EQ(minutes_seconds_text(hms(0, 5, 7), u':'), "05:07");
  EXPECT_EQ(minutes_seconds_text(hms(2, 0, 0), u':'), "120:00");
  EXPECT_EQ(minutes_seconds_text(hms(25, 1, 2), u'\''), "1501'02");
  EXPECT_EQ(minutes_seconds_text(0, u':'), "00:00");

  EXPECT_DOUBLE_EQ(minutes_seconds_from_text("05:07", ":"), hms(0, 5, 7));
  EXPECT_DOUBLE_EQ(minutes_seconds_from_text("120:00", ":"), hms(2, 0, 0));
  EXPECT_DOUBLE_EQ(minutes_seconds_from_text("3", ":"), hms(0, 3, 0));
  EXPECT_DOUBLE_EQ(minutes_seconds_from_text("x:30", ":"), hms(0, 0, 30));
  EXPECT_DOUBLE_EQ(minutes_seconds_from_text(" 2 : 5 ", ":"), hms(0, 2, 5));
  // The first separator of the list that occurs splits the text.
  EXPECT_DOUBLE_EQ(minutes_seconds_from_text("1.2:3", ":."), hms(0, 0, 3));
  EXPECT_DOUBLE_EQ(minutes_seconds_from_text("1.2", ":."), hms(0, 1, 2));
}

TEST(Durations, SecondsToText) {
  EXPECT_EQ(seconds_to_text(90, "nn:ss"), "01:30");
  EXPECT_EQ(seconds_to_text(3723.5, "h:nn:ss.zzz"), "1:02:03.500");
  EXPECT_EQ(seconds_to_text(90, "SECONDS_DEBUG_FORMAT"), Format("%f", {90.0}));
  const TFormatSettings original = *default_format_settings();
  TFormatSettings settings = original;
  settings.DecimalSeparator = ",";
  set_default_format_settings(settings);
  EXPECT_EQ(seconds_to_text(90, "SECONDS_DEBUG_FORMAT"), "90,00");  // the user's decimal separator
  settings.DecimalSeparator = ".";
  set_default_format_settings(settings);
  EXPECT_EQ(seconds_to_text(90, "SECONDS_DEBUG_FORMAT"), "90.00");
  set_default_format_settings(original);
}

TEST(BinaryHelpers, AlignmentAndMemory) {
  EXPECT_EQ(align_up_u64(0, 2048), 0u);
  EXPECT_EQ(align_up_u64(1, 2048), 2048u);
  EXPECT_EQ(align_up_u64(2048, 2048), 2048u);
  EXPECT_EQ(align_up_u64(0x1'0000'0001ull, 0x8000'0000u), 0x1'8000'0000ull);  // mask widened to 64 bits
  EXPECT_EQ(align_up_u64(5, 1), 5u);
  EXPECT_EQ(max_u32(3, 0xFFFFFFFFu), 0xFFFFFFFFu);
  const char a[] = "abcd";
  const char b[] = "abce";
  EXPECT_TRUE(same_memory(a, b, 3));
  EXPECT_FALSE(same_memory(a, b, 4));
  EXPECT_TRUE(same_memory(nullptr, nullptr, 0));
}

TEST(WideStreamStrings, RoundTripAndLayout) {
  TMemoryStream stream;
  ASSERT_TRUE(stream_write_wide_string(stream, "A\xC3\xA9\xF0\x9F\x98\x80"));  // A, é, one surrogate pair
  const std::vector<uint8_t> expected = {4, 0, 0, 0, 'A', 0, 0xE9, 0, 0x3D, 0xD8, 0x00, 0xDE};
  EXPECT_EQ(stream.Bytes(), expected);
  ASSERT_TRUE(stream_write_wide_string(stream, ""));
  stream.SetPosition(0);
  std::string text;
  ASSERT_TRUE(stream_read_wide_string(stream, text));
  EXPECT_EQ(text, "A\xC3\xA9\xF0\x9F\x98\x80");
  text = "junk";
  ASSERT_TRUE(stream_read_wide_string(stream, text));  // only a length of 0
  EXPECT_EQ(text, "");
  EXPECT_FALSE(stream_read_wide_string(stream, text));  // no length left
}

TEST(WideStreamStrings, ShortAndHostileData) {
  const std::vector<uint8_t> cases[] = {
      {2, 0},                              // length cut short
      {2, 0, 0, 0, 'a', 0, 'b'},           // units cut short
      {0xFF, 0xFF, 0xFF, 0xFF, 'a', 0},    // a damaged length asks for 8 GiB
  };
  for (const auto& bytes : cases) {
    TMemoryStream stream(bytes);
    std::string text;
    EXPECT_FALSE(stream_read_wide_string(stream, text));
  }
}

TEST(SourceDumps, ByteArrayAndFourCC) {
  std::vector<uint8_t> bytes(17);
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<uint8_t>(i * 15);
  EXPECT_EQ(byte_array_source_text(bytes.data(), bytes.size(), "PubKey"),
            "PubKey: Array[0..17-1] of byte =   (\r\n"
            "    $00, $0F, $1E, $2D, $3C, $4B, $5A, $69, $78, $87, $96, $A5, $B4, $C3, $D2, $E1,\r\n"
            "    $F0\r\n"
            "  );");
  const uint8_t two[] = {0xAB, 0x01};
  EXPECT_EQ(byte_array_source_text(two, 2, "X"), "X: Array[0..2-1] of byte =   (\r\n    $AB, $01\r\n  );");

  const uint8_t dxt1[] = {'D', 'X', 'T', '1'};
  EXPECT_EQ(fourcc_text(std::span<const uint8_t, 4>(dxt1)), "\"DXT1\" (0x44585431)");
  const uint8_t numeric[] = {0x16, 0, 0, 0};
  EXPECT_EQ(fourcc_text(std::span<const uint8_t, 4>(numeric)), "#$16#$00#$00#$00 (0x16000000)");
  const uint8_t mixed[] = {'Y', 'V', 0x01, '2'};
  EXPECT_EQ(fourcc_text(std::span<const uint8_t, 4>(mixed)), "\"YV\"#$01\"2\" (0x59560132)");
  EXPECT_EQ(fourcc_text(0x31545844u), "\"DXT1\" (0x44585431)");  // little-endian memory order
}

}  // namespace
}  // namespace qel
