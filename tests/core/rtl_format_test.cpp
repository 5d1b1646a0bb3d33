#include "core/rtl_format.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "core/rtl_exceptions.h"

namespace qel {
namespace {

struct FormatCase {
  const char* format;
  std::vector<TVarRec> args;
  const char* expected;
};

class FormatTable : public ::testing::TestWithParam<FormatCase> {};

TEST_P(FormatTable, GivesTheRunTimeText) {
  const FormatCase& c = GetParam();
  EXPECT_EQ(Format(c.format, c.args, TFormatSettings::Invariant()), c.expected) << "format: " << c.format;
}

const int kMinusOne = -1;

INSTANTIATE_TEST_SUITE_P(
    Directives, FormatTable,
    ::testing::Values(
        // plain text, percent, integers
        FormatCase{"", {}, ""}, FormatCase{"no directive", {}, "no directive"},
        FormatCase{"100%%", {}, "100%"}, FormatCase{"%d items", {5}, "5 items"},
        FormatCase{"%d", {-42}, "-42"}, FormatCase{"%5d|", {42}, "   42|"},
        FormatCase{"%-5d|", {42}, "42   |"}, FormatCase{"%.4d", {42}, "0042"},
        FormatCase{"%.4d", {-5}, "-0005"}, FormatCase{"%8.4d|", {-5}, "   -0005|"},
        FormatCase{"%05d", {42}, "   42"},  // no zero flag: "05" is a width
        FormatCase{"%.1d", {1234}, "1234"}, FormatCase{"%D", {7}, "7"},
        FormatCase{"%d", {TVarRec::Int64(-9223372036854775807LL - 1)}, "-9223372036854775808"},
        FormatCase{"%d", {std::numeric_limits<int>::min()}, "-2147483648"},
        FormatCase{"%u", {kMinusOne}, "4294967295"},
        FormatCase{"%u", {TVarRec::Int64(-1)}, "18446744073709551615"},
        FormatCase{"%u", {18446744073709551615ULL}, "18446744073709551615"},
        // hexadecimal: upper case; negative 32-bit values give 8 digits
        FormatCase{"%x", {255}, "FF"}, FormatCase{"%X", {255}, "FF"},
        FormatCase{"%x", {kMinusOne}, "FFFFFFFF"}, FormatCase{"%x", {TVarRec::Int64(-1)}, "FFFFFFFFFFFFFFFF"},
        FormatCase{"%.8x", {0x12AB}, "000012AB"}, FormatCase{"%4x|", {10}, "   A|"},
        FormatCase{"0x%.8X", {TVarRec::Int64(0x1234567890LL)}, "0x1234567890"},
        // floating values
        FormatCase{"%f", {2.5}, "2.50"}, FormatCase{"%.3f", {3.14159}, "3.142"},
        FormatCase{"%.0f", {2.5}, "3"},      // decimal rounding half away from zero
        FormatCase{"%.0f", {-2.5}, "-3"}, FormatCase{"%.2f", {0.125}, "0.13"},
        FormatCase{"%.2f", {2.675}, "2.67"},  // the double is below 2.675
        FormatCase{"%.2f", {-0.001}, "0.00"}, FormatCase{"%.2f", {0.0}, "0.00"},
        FormatCase{"%.2f", {999.999}, "1000.00"}, FormatCase{"%f", {1e15}, "1000000000000000.00"},
        FormatCase{"%8.2f|", {-1.5}, "   -1.50|"}, FormatCase{"%-8.1f|", {1.25}, "1.3     |"},
        FormatCase{"%e", {1000.0}, "1.00000000000000E+003"}, FormatCase{"%e", {-0.00125}, "-1.25000000000000E-003"},
        FormatCase{"%.3e", {123456.0}, "1.23E+005"}, FormatCase{"%e", {0.0}, "0.00000000000000E+000"},
        FormatCase{"%.2e", {9.999}, "1.0E+001"}, FormatCase{"%g", {2.5}, "2.5"},
        FormatCase{"%g", {100.0}, "100"}, FormatCase{"%g", {1.0 / 3.0}, "0.333333333333333"},
        FormatCase{"%g", {0.0001}, "0.0001"}, FormatCase{"%g", {0.000001}, "1E-6"},
        FormatCase{"%g", {1e20}, "1E20"}, FormatCase{"%g", {123456789012345678.0}, "1.23456789012346E17"},
        FormatCase{"%.3g", {1234.0}, "1.23E3"}, FormatCase{"%g", {0.0}, "0"},
        FormatCase{"%g", {-12.5}, "-12.5"},
        FormatCase{"%f", {std::numeric_limits<double>::quiet_NaN()}, "NAN"},
        FormatCase{"%f", {std::numeric_limits<double>::infinity()}, "INF"},
        FormatCase{"%e", {-std::numeric_limits<double>::infinity()}, "-INF"},
        // thousands and money
        FormatCase{"%n", {1234567.891}, "1,234,567.89"}, FormatCase{"%n", {-1234.5}, "-1,234.50"},
        FormatCase{"%.0n", {999.0}, "999"}, FormatCase{"%.1n", {123456.0}, "123,456.0"},
        FormatCase{"%m", {1234.5}, "\u00A41,234.50"}, FormatCase{"%m", {-2.0}, "(\u00A42.00)"},
        FormatCase{"%.0m", {1.4}, "\u00A41"}, FormatCase{"%m", {TVarRec::Currency(12345)}, "\u00A41.23"},
        FormatCase{"%.4f", {TVarRec::Currency(922337203685477'5807LL)}, "922337203685477.5807"},
        FormatCase{"%f", {TVarRec::Currency(-5)}, "0.00"},
        // strings and characters
        FormatCase{"%s", {"abc"}, "abc"}, FormatCase{"[%5s]", {"ab"}, "[   ab]"},
        FormatCase{"[%-5s]", {"ab"}, "[ab   ]"}, FormatCase{"[%.2s]", {"abcdef"}, "[ab]"},
        FormatCase{"[%6.2s]", {"abcdef"}, "[    ab]"}, FormatCase{"%s", {'x'}, "x"},
        FormatCase{"%s", {u'\u00e9'}, "\u00e9"}, FormatCase{"%s", {TVarRec::ShortString("short")}, "short"},
        FormatCase{"%s", {TVarRec::PChar("pchar")}, "pchar"}, FormatCase{"%s", {TVarRec::Variant("var")}, "var"},
        FormatCase{"%s", {std::u16string_view(u"wide")}, "wide"},
        // width counts UTF-16 units, so accented letters pad like ASCII
        FormatCase{"[%4s]", {"\u00e9t\u00e9"}, "[ \u00e9t\u00e9]"},
        FormatCase{"[%.1s]", {"\U0001F600x"}, "[]"},  // a surrogate pair is not split
        FormatCase{"[%.2s]", {"\U0001F600x"}, "[\U0001F600]"},
        // argument index, star, mixed
        FormatCase{"%1:s-%0:s", {"a", "b"}, "b-a"}, FormatCase{"%1:s %s %0:s %s", {"a", "b", "c"}, "b c a b"},
        FormatCase{"%0:-4d|", {7}, "7   |"}, FormatCase{"%*d|", {5, 42}, "   42|"},
        FormatCase{"%-*d|", {4, 1}, "1   |"}, FormatCase{"%.*f", {1, 2.25}, "2.3"},
        FormatCase{"%*.*f|", {7, 3, 1.0}, "  1.000|"}, FormatCase{"%d%% of %d", {5, 10}, "5% of 10"},
        FormatCase{"%s=%d", {"x", 3}, "x=3"}, FormatCase{"%d", {5, 6}, "5"},  // extra arguments are ignored
        FormatCase{"%p", {TVarRec::Pointer(reinterpret_cast<void*>(0xBEEF))}, "000000000000BEEF"}));

struct ErrorCase {
  const char* format;
  std::vector<TVarRec> args;
  bool missing;  // "No argument" rather than "invalid"
};

class FormatErrors : public ::testing::TestWithParam<ErrorCase> {};

TEST_P(FormatErrors, RaiseConvertErrorWithTheRunTimeMessage) {
  const ErrorCase& c = GetParam();
  std::string expected = c.missing ? "No argument for format '" + std::string(c.format) + "'"
                                   : "Format '" + std::string(c.format) + "' invalid or incompatible with argument";
  try {
    Format(c.format, c.args, TFormatSettings::Invariant());
    FAIL() << "no exception for " << c.format;
  } catch (const EConvertError& e) {
    EXPECT_EQ(e.Message(), expected);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Mismatches, FormatErrors,
    ::testing::Values(ErrorCase{"%d items", {"five"}, false}, ErrorCase{"%s", {5}, false},
                      ErrorCase{"%f", {1}, false},  // an integer is not a floating value
                      ErrorCase{"%d", {1.5}, false}, ErrorCase{"%x", {true}, false},
                      ErrorCase{"%s", {true}, false}, ErrorCase{"%p", {1}, false},
                      ErrorCase{"%y", {1}, false}, ErrorCase{"50%", {}, false},
                      ErrorCase{"%5", {1}, false}, ErrorCase{"%*d", {"w", 1}, false},
                      ErrorCase{"%d", {}, true}, ErrorCase{"%d and %d", {1}, true},
                      ErrorCase{"%2:s", {"a", "b"}, true}, ErrorCase{"%*d", {5}, true}));

TEST(FormatSettingsTest, SeparatorsComeFromTheSettings) {
  TFormatSettings fs = TFormatSettings::Invariant();
  fs.DecimalSeparator = ",";
  fs.ThousandSeparator = "\u00A0";  // a multi-byte separator
  fs.CurrencyString = "EUR";
  fs.CurrencyFormat = 3;
  fs.NegCurrFormat = 8;
  EXPECT_EQ(Format("%.2f", {3.14159}, fs), "3,14");
  EXPECT_EQ(Format("%n", {1234567.0}, fs), "1\u00A0234\u00A0567,00");
  EXPECT_EQ(Format("%m", {1234.5}, fs), "1\u00A0234,50 EUR");
  EXPECT_EQ(Format("%m", {-1.0}, fs), "-1,00 EUR");
  EXPECT_EQ(Format("%e", {1.5}, fs), "1,50000000000000E+000");
}

TEST(FormatSettingsTest, DefaultSettingsCanBeReplaced) {
  TFormatSettings fs = TFormatSettings::Invariant();
  fs.DecimalSeparator = ",";
  set_default_format_settings(fs);
  EXPECT_EQ(Format("%.1f", {2.5}), "2,5");
  EXPECT_EQ(FloatToStr(0.5), "0,5");
  set_default_format_settings(TFormatSettings::Invariant());
  EXPECT_EQ(Format("%.1f", {2.5}), "2.5");
}

TEST(FormatLimits, HugeWidthsAndPrecisionsAreBounded) {
  EXPECT_LE(Format("%99999999999d", {1}).size(), 1u << 20);
  EXPECT_LE(Format("%.99999999999d", {1}).size(), 1u << 20);
  EXPECT_LE(Format("%*s", {2000000000, "x"}).size(), 1u << 20);
  EXPECT_EQ(Format("%.30d", {1}), std::string(29, '0') + "1");
}

TEST(FloatToStrTest, GeneralForm) {
  const TFormatSettings& fs = TFormatSettings::Invariant();
  EXPECT_EQ(FloatToStr(2.5, fs), "2.5");
  EXPECT_EQ(FloatToStr(0.1, fs), "0.1");
  EXPECT_EQ(FloatToStr(1e20, fs), "1E20");
  EXPECT_EQ(FloatToStr(-1e-7, fs), "-1E-7");
  EXPECT_EQ(FloatToStr(123456789012345.0, fs), "123456789012345");
  EXPECT_EQ(FloatToStr(1234567890123456.0, fs), "1.23456789012346E15");
  EXPECT_EQ(CurrToStr(12345, fs), "1.2345");
  EXPECT_EQ(CurrToStr(-10000, fs), "-1");
  EXPECT_EQ(CurrToStr(9223372036854775807LL, fs), "922337203685477.5807");
  EXPECT_EQ(IntToHex(0x2A, 4), "002A");
}

TEST(TVarRecTest, CppValuesTakeTheirKinds) {
  int x = 0;
  struct Case {
    TVarRec rec;
    EVarType kind;
  } cases[] = {
      {5, EVarType::vtInteger},
      {5L, EVarType::vtInt64},
      {5U, EVarType::vtInt64},
      {true, EVarType::vtBoolean},
      {'c', EVarType::vtChar},
      {u'c', EVarType::vtWideChar},
      {1.0, EVarType::vtExtended},
      {1.0f, EVarType::vtExtended},
      {"s", EVarType::vtUnicodeString},
      {std::string("s"), EVarType::vtUnicodeString},
      {&x, EVarType::vtPointer},
      {nullptr, EVarType::vtPointer},
  };
  for (const Case& c : cases) EXPECT_EQ(c.rec.kind(), c.kind);
  EXPECT_EQ(TVarRec::ShortString(std::string(300, 'a')).text().size(), 255u);
}

}  // namespace
}  // namespace qel
