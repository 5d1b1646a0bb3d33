#include "core/printf_wrap.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <limits>

#include "core/rtl_format.h"

// The table checks flag combinations that the compiler warns about on purpose.
#pragma GCC diagnostic ignored "-Wformat"

namespace qel {
namespace {

std::string glibc(const char* format, ...) __attribute__((format(printf, 1, 2)));
std::string glibc(const char* format, ...) {
  char buf[512];
  va_list ap;
  va_start(ap, format);
  std::vsnprintf(buf, sizeof buf, format, ap);
  va_end(ap);
  return buf;
}

// For the directives this system reads differently from glibc (no format
// checking by the compiler here).
std::string own(const char* format, ...) {
  va_list ap;
  va_start(ap, format);
  std::string s = c_vsprintf(format, ap);
  va_end(ap);
  return s;
}

// Each row formats the same arguments with both formatters.
#define SAME_AS_GLIBC(...) EXPECT_EQ(c_sprintf(__VA_ARGS__), glibc(__VA_ARGS__)) << #__VA_ARGS__

TEST(CVsprintf, MatchesGlibc) {
  SAME_AS_GLIBC("%d-%s", 42, "ab");
  SAME_AS_GLIBC("%5d|%-5d|", 42, 42);
  SAME_AS_GLIBC("%05d", -42);
  SAME_AS_GLIBC("%-05d|", -42);
  SAME_AS_GLIBC("%+d %+d % d % d", 7, -7, 7, -7);
  SAME_AS_GLIBC("%.3d|%.0d|%.0d", 7, 0, 5);
  SAME_AS_GLIBC("%08.3d|", 7);
  SAME_AS_GLIBC("%i", std::numeric_limits<int>::min());
  SAME_AS_GLIBC("%x %X %o %u", 255, 255, 8, 4294967295u);
  SAME_AS_GLIBC("%hhd %hhu %hd %hu", 300, 300, 70000, 70000);
  SAME_AS_GLIBC("%ld %lu %lx", -5L, 5UL, 0xABCDEF012345L);
  SAME_AS_GLIBC("%lld %llu", std::numeric_limits<long long>::min(), std::numeric_limits<unsigned long long>::max());
  SAME_AS_GLIBC("%zu %zd %jd %td", static_cast<size_t>(1) << 40, static_cast<ptrdiff_t>(-3),
                static_cast<intmax_t>(1) << 50, static_cast<ptrdiff_t>(9));
  SAME_AS_GLIBC("%*d|%-*d|%*d|", 6, 1, 6, 2, -6, 3);
  SAME_AS_GLIBC("%.*d|%.*d", 4, 9, -1, 9);
  SAME_AS_GLIBC("%10.4x|%-8o|", 0x2Au, 8u);
  SAME_AS_GLIBC("100%%");
  SAME_AS_GLIBC("%c%d", 65, 7);
  SAME_AS_GLIBC("[%3c][%-3c]", 'x', 'y');
  SAME_AS_GLIBC("%s|%10s|%-10s|%.2s|%8.3s|", "abc", "abc", "abc", "abc", "abcdef");
  SAME_AS_GLIBC("%.0s|", "abc");
  SAME_AS_GLIBC("%ls|%5ls|%.1ls", L"wide", L"ab", L"xyz");
  SAME_AS_GLIBC("%f %e %g", 3.14159, 3.14159, 3.14159);
  SAME_AS_GLIBC("%.2f|%10.3f|%-10.1f|%010.2f|%+.1f|% .1f", 3.14159, -2.5, 2.25, -1.5, 1.0, 1.0);
  SAME_AS_GLIBC("%E %G %G", 123456.789, 0.00001234, 1e20);
  SAME_AS_GLIBC("%.0f %.0e %.10g", 2.5, 15.0, 1.0 / 3.0);
  SAME_AS_GLIBC("%g %g %g", 100000.0, 1000000.0, 0.0001);
  SAME_AS_GLIBC("%F", 1.5);
  SAME_AS_GLIBC("%Lf %Le", 1.25L, 1e300L);
  SAME_AS_GLIBC("%f %F %5f|", std::numeric_limits<double>::infinity(), std::numeric_limits<double>::infinity(),
                -std::numeric_limits<double>::infinity());
  SAME_AS_GLIBC("%f|%8.3f|", 1e300, 0.0005);
}

TEST(CVsprintf, RulesOfThisSystem) {
  EXPECT_EQ(own("%I64d", 1099511627776LL), "1099511627776");
  EXPECT_EQ(own("%I32d|%Id", 5, 6), "5|6");
  EXPECT_EQ(own("%1$d", 5), "Argument index (n$) not supported");
  EXPECT_EQ(own("%1$d %d", 5), "Argument index (n$) not supported 5");  // no argument consumed
  EXPECT_EQ(own("a%yb", 1), "a");
  EXPECT_EQ(own("abc%", 1), "abc");
  EXPECT_EQ(own("%#x", 255), "");  // "#" is not a flag here
  EXPECT_EQ(own("%S", "abc\u00e9"), "ABC\u00e9");
  EXPECT_EQ(own("[%s]", static_cast<const char*>(nullptr)), "[]");
  EXPECT_EQ(own("%p", reinterpret_cast<void*>(0xBEEF)), "beef");
  EXPECT_EQ(own("%.8p", reinterpret_cast<void*>(0xBEEF)), "0000beef");
  EXPECT_EQ(own("%ls", L"w\u00e9"), "w\u00e9");
  EXPECT_EQ(own("%f|%F", std::nan(""), -std::nan("")), "nan|NAN");
  int count = 0;
  EXPECT_EQ(own("ab%nc", &count), "abc");
  EXPECT_EQ(count, 0);  // %n stores nothing
  EXPECT_EQ(own(""), "");
}

TEST(CVsprintf, DecimalSeparatorOfTheProcess) {
  TFormatSettings fs = TFormatSettings::Invariant();
  fs.DecimalSeparator = ",";
  set_default_format_settings(fs);
  EXPECT_EQ(c_sprintf("%.2f", 3.14159), "3,14");
  EXPECT_EQ(c_sprintf("%e", 1.5), "1,500000e+00");
  set_default_format_settings(TFormatSettings::Invariant());
  EXPECT_EQ(c_sprintf("%.2f", 3.14159), "3.14");
}

TEST(CVsprintf, HugeWidthsAreBounded) {
  EXPECT_LE(c_sprintf("%999999999d", 1).size(), 1u << 20);
  EXPECT_LE(c_sprintf("%.999999999d", 1).size(), (1u << 20) + 1);
}

TEST(PrintfParseSpec, ReadsEveryField) {
  const char* fmt = "%-+ 0*.*llX tail";
  const char* cursor = fmt;
  TPrintfSpec spec;
  ASSERT_TRUE(printf_parse_spec(cursor, spec));
  EXPECT_TRUE(spec.left && spec.plus && spec.space && spec.zero);
  EXPECT_TRUE(spec.width_star && spec.has_precision && spec.precision_star);
  EXPECT_EQ(spec.size, 8);
  EXPECT_TRUE(spec.upper);
  EXPECT_EQ(spec.conversion, 'x');
  EXPECT_STREQ(cursor, " tail");

  const char* bad = "%k";
  cursor = bad;
  EXPECT_FALSE(printf_parse_spec(cursor, spec));
  EXPECT_EQ(cursor, bad);

  const char* wide = "%ls";
  cursor = wide;
  ASSERT_TRUE(printf_parse_spec(cursor, spec));
  EXPECT_TRUE(spec.wide);
  const char* indexed = "%3$5d";
  cursor = indexed;
  ASSERT_TRUE(printf_parse_spec(cursor, spec));
  EXPECT_EQ(spec.arg_index, 3);
  EXPECT_EQ(spec.width, 5);
}

TEST(PadAndBase, Helpers) {
  EXPECT_EQ(pad_ansi("ab", 5, '*', true), "***ab");
  EXPECT_EQ(pad_ansi("ab", 5, '*', false), "ab***");
  EXPECT_EQ(pad_ansi("abcdef", 3, '*', true), "abcdef");
  EXPECT_EQ(int_to_base_ansi(255, 16, 4, true, false), "00ff");
  EXPECT_EQ(int_to_base_ansi(255, 16, 4, false, true), "  FF");
  EXPECT_EQ(int_to_base_ansi(5, 2, 0, true, false), "101");
  EXPECT_EQ(int_to_base_ansi(35, 36, 1, true, false), "z");
  EXPECT_EQ(int_to_base_ansi(0, 10, 0, true, false), "0");
  EXPECT_EQ(int_to_base_ansi(~0ULL, 2, 0, true, false), std::string(64, '1'));
  EXPECT_EQ(int_to_base_ansi(5, 1, 0, true, false), "");
  EXPECT_EQ(int_to_base_ansi(5, 37, 0, true, false), "");
}

}  // namespace
}  // namespace qel
