#include "core/string_primitives.h"

#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <vector>

namespace qel {
namespace {

// ---------------------------------------------------------------------------
// Behaviour through the dispatched entry points.

TEST(StringPrimitives, LengthsAndNulls) {
  EXPECT_EQ(ansi_strlen(nullptr), 0u);
  EXPECT_EQ(ansi_strlen(""), 0u);
  EXPECT_EQ(ansi_strlen("hello"), 5u);
  EXPECT_EQ(wide_strlen(nullptr), 0u);
  EXPECT_EQ(wide_strlen(u"h\u00E9llo w\u00F6rld, a longer text than one block"), 41u);
}

TEST(StringPrimitives, StrcmpTreatsNullAsEmpty) {
  EXPECT_LT(ansi_strcmp(nullptr, "b"), 0);
  EXPECT_GT(ansi_strcmp("b", nullptr), 0);
  EXPECT_EQ(ansi_strcmp(nullptr, nullptr), 0);
  EXPECT_EQ(ansi_strcmp("", nullptr), 0);
  EXPECT_EQ(ansi_strcmp("abc", "abd"), 'c' - 'd');
  EXPECT_EQ(ansi_strcmp("ab", "abc"), -'c');
  EXPECT_EQ(ansi_strcmp("\xE9", "e"), 0xE9 - 'e');  // bytes compare unsigned
  EXPECT_EQ(wide_strcmp(u"\xFFFF", u"a"), 0xFFFF - 'a');
  EXPECT_EQ(wide_strcmp(nullptr, u""), 0);
}

TEST(StringPrimitives, CaseInsensitiveCompare) {
  struct Case {
    const char* a;
    const char* b;
    int expected;
  } const cases[] = {
      {"Abc", "aBC", 0},
      {"abc", "ABD", 'C' - 'D'},
      {"a", "[", 'A' - '['},          // letters compare as upper case
      {"\xE9", "\xC9", 0xE9 - 0xC9},  // accented Windows-1252 letters are not folded
      {"Hello", "hello world", -' '},
      {"", "", 0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ansi_stricmp(c.a, c.b), c.expected) << c.a << " / " << c.b;
  }
  EXPECT_EQ(wide_stricmp(u"VIDEO_ts", u"video_TS"), 0);
  EXPECT_EQ(wide_stricmp(u"\u0161", u"\u0061"), 0x161 - 'A');  // a unit whose low byte is 'a'
  EXPECT_EQ(wide_stricmp(nullptr, u"x"), -'X');
}

TEST(StringPrimitives, Search) {
  const char* text = "Hello World";
  EXPECT_EQ(ansi_strstr(text, "World"), text + 6);
  EXPECT_EQ(ansi_strstr(text, "world"), nullptr);
  EXPECT_EQ(ansi_stristr(text, "wORLD"), text + 6);
  EXPECT_EQ(ansi_strstr(text, ""), text);
  EXPECT_EQ(ansi_strstr(text, nullptr), text);
  EXPECT_EQ(ansi_strstr(nullptr, "a"), nullptr);
  EXPECT_EQ(ansi_strstr(text, "World!"), nullptr);
  const char* repeated = "aaaab";
  EXPECT_EQ(ansi_stristr(repeated, "AAB"), repeated + 2);
}

TEST(StringPrimitives, PosEx) {
  struct Case {
    const char* pattern;
    const char* s;
    ptrdiff_t start;
    ptrdiff_t expected;
  } const cases[] = {
      {"lo", "hello", 1, 4}, {"lo", "hello", 4, 4}, {"lo", "hello", 5, 0}, {"lo", "hello", 0, 0},
      {"lo", "hello", -3, 0}, {"", "hello", 1, 0}, {"lo", "", 1, 0},     {"hello!", "hello", 1, 0},
      {"l", "hello", 4, 4},  {"hello", "hello", 1, 1}, {"LO", "hello", 1, 0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ansi_pos_ex(c.pattern, c.s, c.start), c.expected) << c.pattern << " in " << c.s << " from " << c.start;
  }
  EXPECT_EQ(ansi_pos_ex_ci("LO", "hello", 1), 4);
  EXPECT_EQ(ansi_pos_ex_ci("lO", "HELLO", 5), 0);
  EXPECT_EQ(wide_pos_ex_ci(u"LO", u"hello", 1), 4);
  EXPECT_EQ(wide_pos_ex_ci(u"a", u"\u0161a", 1), 2);  // U+0161 is no 'a'
  EXPECT_EQ(ansi_pos_ex("lo", std::string_view(), 1), 0);
}

TEST(StringPrimitives, CharIndex) {
  struct Case {
    char c;
    std::string_view s;
    ptrdiff_t start;
    ptrdiff_t expected;
  } const cases[] = {
      {'l', "hello", 3, 3}, {'l', "hello", 0, 2}, {'l', "hello", 5, -1}, {'l', "hello", 4, -1},
      {'x', "hello", 0, -1}, {'l', {}, 0, -1},    {'l', "hello", -1, -1},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ansi_char_index(c.c, c.s, c.start), c.expected) << c.c << " in " << c.s << " from " << c.start;
  }
}

TEST(StringPrimitives, StartsWith) {
  EXPECT_TRUE(ansi_starts_with("Content-Type: text", "Content-Type"));
  EXPECT_FALSE(ansi_starts_with("Content-Type: text", "content-type"));
  EXPECT_TRUE(ansi_starts_with_ci("Content-Type: text", "content-TYPE"));
  EXPECT_TRUE(ansi_starts_with("abc", ""));
  EXPECT_FALSE(ansi_starts_with("ab", "abc"));
  EXPECT_FALSE(ansi_starts_with(nullptr, ""));
  EXPECT_FALSE(ansi_starts_with("abc", nullptr));
  EXPECT_TRUE(wide_starts_with_ci(u"BDMV/index.bdmv", u"bdmv/"));
  EXPECT_FALSE(wide_starts_with_ci(u"\u0161b", u"a"));
  EXPECT_FALSE(wide_starts_with_ci(nullptr, u"a"));
}

TEST(StringPrimitives, CaseCopies) {
  char buffer[64];
  ansi_upper_copy("Hello, w\xE9rld [z]", buffer);
  EXPECT_STREQ(buffer, "HELLO, W\xE9RLD [Z]");
  ansi_lower_copy("Hello, W\xC9RLD @Z", buffer);
  EXPECT_STREQ(buffer, "hello, w\xC9rld @z");
  std::memcpy(buffer, "MiXeD", 6);
  ansi_lower_copy(buffer, buffer);
  EXPECT_STREQ(buffer, "mixed");
  std::memset(buffer, 'x', sizeof buffer);
  ansi_upper_copy(nullptr, buffer);
  EXPECT_EQ(buffer[0], 0);

  char16_t wide[32];
  wide_upper_copy(u"abc\u00E9\u0161z", wide);
  EXPECT_EQ(std::u16string(wide), u"ABC\u00E9\u0161Z");
  EXPECT_EQ(ansi_lowercase(std::string_view("AB\0CD", 5)), std::string("ab\0cd", 5));
  EXPECT_EQ(ansi_lowercase(""), "");
  const std::string original = "KEEP";
  EXPECT_EQ(ansi_lowercase(original), "keep");
  EXPECT_EQ(original, "KEEP");
}

TEST(StringPrimitives, WideMemcmp) {
  const char16_t a[] = u"abcd";
  const char16_t b[] = u"abXd";
  EXPECT_EQ(wide_memcmp(a, b, 2), 0);
  EXPECT_EQ(wide_memcmp(a, b, 4), 'c' - 'X');
  EXPECT_EQ(wide_memcmp(a, b, 0), 0);
  EXPECT_EQ(wide_memcmp(a, a, 4), 0);
  EXPECT_EQ(wide_memcmp(u"\xFFFF", u"\x0001", 1), 0xFFFF - 1);
}

TEST(StringPrimitives, IntegerConversion) {
  struct Case {
    const char16_t* text;
    int base;
    int32_t expected;
    ptrdiff_t end;  // units consumed
  } const cases[] = {
      {u"0x1F", 0, 31, 4},
      {u"$ff", 0, 255, 3},
      {u"017", 0, 15, 3},
      {u"-12", 0, -12, 3},
      {u"99999999999", 0, 2147483647, 11},
      {u"-99999999999", 0, std::numeric_limits<int32_t>::min(), 12},
      {u"-2147483648", 10, std::numeric_limits<int32_t>::min(), 11},
      {u"2147483648", 10, 2147483647, 10},
      {u"12a", 10, 12, 2},
      {u"1g", 16, 1, 1},
      {u"0X1f", 16, 31, 4},
      {u"z", 36, 35, 1},
      {u"  \t+42 ", 10, 42, 6},
      {u"\u00A0\u3000\u2007-7", 10, -7, 5},
      {u"09", 0, 0, 1},   // octal: the 9 ends the number
      {u"0", 0, 0, 1},
      {u"abc", 10, 0, 0},  // no digit: end at the text
      {u"-", 10, 0, 0},
      {u"", 0, 0, 0},
  };
  for (const Case& c : cases) {
    const char16_t* end = nullptr;
    EXPECT_EQ(wide_strtol(c.text, &end, c.base), c.expected) << c.base;
    EXPECT_EQ(end - c.text, c.end) << c.base << " expected " << c.expected;
  }
  const char16_t* end = u"unchanged";
  const char16_t* const before = end;
  EXPECT_EQ(wide_strtol(nullptr, &end, 10), 0);
  EXPECT_EQ(end, before);
  EXPECT_EQ(wide_strtol(u"5", nullptr, 10), 5);
}

TEST(StringPrimitives, Integer64Conversion) {
  struct Case {
    const char16_t* text;
    int base;
    int64_t expected;
  } const cases[] = {
      {u"9223372036854775807", 10, std::numeric_limits<int64_t>::max()},
      {u"9223372036854775808", 10, std::numeric_limits<int64_t>::max()},
      {u"-9223372036854775808", 10, std::numeric_limits<int64_t>::min()},
      {u"-99999999999999999999999", 10, std::numeric_limits<int64_t>::min()},
      {u"0xFFFFFFFFFF", 0, 0xFFFFFFFFFFll},
      {u"1.2.840", 10, 1},
  };
  for (const Case& c : cases) {
    const char16_t* end = nullptr;
    EXPECT_EQ(wide_strtoll(c.text, &end, c.base), c.expected);
  }
  const char16_t* end = nullptr;
  const char16_t* text = u"123456789012345678901234567890x";
  EXPECT_EQ(wide_strtoll(text, &end, 10), std::numeric_limits<int64_t>::max());
  EXPECT_EQ(*end, u'x');  // saturated digits are still consumed
}

TEST(StringPrimitives, FloatConversion) {
  struct Case {
    const char16_t* text;
    double expected;
    ptrdiff_t end;
  } const cases[] = {
      {u"1.5e3", 1500.0, 5},
      {u".25", 0.25, 3},
      {u"abc", 0.0, 0},
      {u"-2.5", -2.5, 4},
      {u"  +10", 10.0, 5},
      {u"1e", 1.0, 1},    // an exponent needs digits
      {u"2E+2x", 200.0, 4},
      {u"5.", 5.0, 2},
      {u"0.000125", 0.000125, 8},
      {u"1e-3", 0.001, 4},
      {u"123456789012345678901234", 1.2345678901234568e23, 24},  // digits past 18 only shift
      {u"0.1234567890123456789", 0.12345678901234568, 21},
      {u"0e999", 0.0, 5},
      {u".", 0.0, 0},
      {u"-", 0.0, 0},
  };
  for (const Case& c : cases) {
    const char16_t* end = nullptr;
    const double value = wide_strtod(c.text, &end);
    EXPECT_DOUBLE_EQ(value, c.expected) << c.expected;
    EXPECT_EQ(end - c.text, c.end) << c.expected;
  }
  EXPECT_TRUE(std::isinf(wide_strtod(u"1e600", nullptr)));
  EXPECT_EQ(wide_strtod(u"1e-600", nullptr), 0.0);
  const char16_t* end = u"unchanged";
  EXPECT_EQ(wide_strtod(nullptr, &end), 0.0);
  EXPECT_EQ(std::u16string(end), u"unchanged");
}

// ---------------------------------------------------------------------------
// Every variant against the plain one.

constexpr TStrVariant kVectorKinds[] = {TStrVariant::sse2, TStrVariant::sse41, TStrVariant::sse42, TStrVariant::avx2};

template <typename Fn>
std::vector<std::pair<TStrVariant, Fn>> runnable_variants(Fn (*accessor)(TStrVariant)) {
  std::vector<std::pair<TStrVariant, Fn>> result;
  for (TStrVariant kind : kVectorKinds) {
    Fn fn = accessor(kind);
    if (fn != nullptr && str_variant_supported(kind)) result.emplace_back(kind, fn);
  }
  return result;
}

// Texts over a small alphabet so that matches, near-matches and case pairs are
// frequent; the letters' neighbours and high bytes probe the case ranges.
class TTextMaker {
 public:
  explicit TTextMaker(uint32_t seed) : rng_(seed) {}

  std::string ansi(size_t max_length) {
    static const char alphabet[] = "abAB@[`{zZ\xE9\xC9\x80\xFF" "0";
    std::string s(pick(max_length + 1), 'a');
    for (char& c : s) c = alphabet[pick(sizeof alphabet - 1)];
    return s;
  }

  std::u16string wide(size_t max_length) {
    static const char16_t alphabet[] = {u'a', u'b', u'A', u'B', u'@', u'[', u'`', u'{', u'z', u'Z',
                                        0x00E9, 0x0161, 0x0141, 0xFF41, 0x8061, 0x6100, 0xFFFF};
    std::u16string s(pick(max_length + 1), u'a');
    for (char16_t& c : s) c = alphabet[pick(std::size(alphabet))];
    return s;
  }

  // A piece of `s` (case flipped at random) or, now and then, a fresh text.
  template <typename S>
  S pattern_for(const S& s, S fresh) {
    if (s.empty() || pick(5) == 0) return fresh;
    const size_t from = pick(s.size());
    S piece = s.substr(from, 1 + pick(std::min<size_t>(s.size() - from, 40)));
    for (auto& c : piece) {
      if (pick(2) == 0 && ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'))) c ^= 0x20;
    }
    return piece;
  }

  size_t pick(size_t n) { return std::uniform_int_distribution<size_t>(0, n - 1)(rng_); }

 private:
  std::mt19937 rng_;
};

// Places a text at a chosen misalignment inside a larger buffer.
template <typename T>
class TPlaced {
 public:
  TPlaced(const std::basic_string<T>& text, size_t offset) : storage_(text.size() + offset + 1 + 64, T('#')) {
    std::copy(text.begin(), text.end(), storage_.begin() + offset);
    storage_[offset + text.size()] = 0;
    ptr_ = storage_.data() + offset;
  }
  const T* get() const { return ptr_; }

 private:
  std::vector<T> storage_;
  T* ptr_;
};

constexpr int kRounds = 3000;

#ifdef QEL_SANITIZER_BUILD
// The vector variants read whole blocks past terminators on purpose; sanitizer
// builds never run them.
#define SKIP_TERMINATED_VARIANTS() GTEST_SKIP() << "vector variants are not used in sanitizer builds"
#else
#define SKIP_TERMINATED_VARIANTS() (void)0
#endif

TEST(StringVariants, EveryOperationHasAPlainVariant) {
  EXPECT_NE(ansi_strlen_variant(TStrVariant::plain), nullptr);
  EXPECT_NE(wide_strlen_variant(TStrVariant::plain), nullptr);
  EXPECT_NE(ansi_strstr_variant(TStrVariant::plain), nullptr);
  EXPECT_NE(ansi_stristr_variant(TStrVariant::plain), nullptr);
  EXPECT_NE(ansi_char_index_variant(TStrVariant::plain), nullptr);
  EXPECT_NE(ansi_strcmp_variant(TStrVariant::plain), nullptr);
  EXPECT_NE(wide_strcmp_variant(TStrVariant::plain), nullptr);
  EXPECT_NE(ansi_stricmp_variant(TStrVariant::plain), nullptr);
  EXPECT_NE(wide_stricmp_variant(TStrVariant::plain), nullptr);
  EXPECT_NE(ansi_upper_copy_variant(TStrVariant::plain), nullptr);
  EXPECT_NE(wide_upper_copy_variant(TStrVariant::plain), nullptr);
  EXPECT_NE(ansi_lower_copy_variant(TStrVariant::plain), nullptr);
  EXPECT_NE(ansi_pos_ex_variant(TStrVariant::plain), nullptr);
  EXPECT_NE(ansi_pos_ex_ci_variant(TStrVariant::plain), nullptr);
  EXPECT_NE(wide_pos_ex_ci_variant(TStrVariant::plain), nullptr);
  EXPECT_NE(ansi_starts_with_variant(TStrVariant::plain), nullptr);
  EXPECT_NE(ansi_starts_with_ci_variant(TStrVariant::plain), nullptr);
  EXPECT_NE(wide_starts_with_ci_variant(TStrVariant::plain), nullptr);
  EXPECT_TRUE(str_variant_supported(TStrVariant::plain));
}

TEST(StringVariants, Lengths) {
  SKIP_TERMINATED_VARIANTS();
  TTextMaker maker(1);
  const auto plain = ansi_strlen_variant(TStrVariant::plain);
  const auto wide_plain = wide_strlen_variant(TStrVariant::plain);
  for (auto [kind, fn] : runnable_variants(ansi_strlen_variant)) {
    for (int round = 0; round < kRounds; ++round) {
      // Long enough to reach the four-block steps of the vector variants.
      std::string s = maker.ansi(400);
      for (char& c : s) c = c == '0' ? 'x' : c;
      TPlaced<char> placed(s, maker.pick(64));
      ASSERT_EQ(fn(placed.get()), plain(placed.get())) << str_variant_name(kind) << " length " << s.size();
    }
  }
  for (auto [kind, fn] : runnable_variants(wide_strlen_variant)) {
    for (int round = 0; round < kRounds; ++round) {
      const std::u16string s = maker.wide(300);
      TPlaced<char16_t> placed(s, maker.pick(32));
      ASSERT_EQ(fn(placed.get()), wide_plain(placed.get())) << str_variant_name(kind) << " length " << s.size();
    }
  }
}

TEST(StringVariants, SubstringSearch) {
  SKIP_TERMINATED_VARIANTS();
  TTextMaker maker(2);
  for (auto accessor : {ansi_strstr_variant, ansi_stristr_variant}) {
    const auto plain = accessor(TStrVariant::plain);
    for (auto [kind, fn] : runnable_variants(accessor)) {
      for (int round = 0; round < kRounds; ++round) {
        const std::string s = maker.ansi(90);
        const std::string p = maker.pattern_for(s, maker.ansi(4));
        TPlaced<char> text(s, maker.pick(64));
        TPlaced<char> pattern(p, maker.pick(16));
        ASSERT_EQ(fn(text.get(), pattern.get()), plain(text.get(), pattern.get()))
            << str_variant_name(kind) << " '" << p << "' in '" << s << "'";
      }
    }
  }
}

TEST(StringVariants, Compares) {
  SKIP_TERMINATED_VARIANTS();
  TTextMaker maker(3);
  for (auto accessor : {ansi_strcmp_variant, ansi_stricmp_variant}) {
    const auto plain = accessor(TStrVariant::plain);
    for (auto [kind, fn] : runnable_variants(accessor)) {
      for (int round = 0; round < kRounds; ++round) {
        const std::string a = maker.ansi(60);
        // Mostly a copy of a, changed at one spot or cut short, to reach deep into the texts.
        std::string b = maker.pattern_for(a, maker.ansi(60));
        if (maker.pick(2) == 0) b = a.substr(0, maker.pick(a.size() + 1)) + maker.ansi(3);
        TPlaced<char> pa(a, maker.pick(32));
        TPlaced<char> pb(b, maker.pick(32));
        ASSERT_EQ(fn(pa.get(), pb.get()), plain(pa.get(), pb.get())) << str_variant_name(kind) << " " << a << " / " << b;
        ASSERT_EQ(fn(pa.get(), pa.get()), 0);
      }
    }
  }
  for (auto accessor : {wide_strcmp_variant, wide_stricmp_variant}) {
    const auto plain = accessor(TStrVariant::plain);
    for (auto [kind, fn] : runnable_variants(accessor)) {
      for (int round = 0; round < kRounds; ++round) {
        const std::u16string a = maker.wide(40);
        std::u16string b = a.substr(0, maker.pick(a.size() + 1)) + maker.wide(3);
        TPlaced<char16_t> pa(a, maker.pick(16));
        TPlaced<char16_t> pb(b, maker.pick(16));
        ASSERT_EQ(fn(pa.get(), pb.get()), plain(pa.get(), pb.get())) << str_variant_name(kind);
      }
    }
  }
}

TEST(StringVariants, StartsWith) {
  SKIP_TERMINATED_VARIANTS();
  TTextMaker maker(4);
  for (auto accessor : {ansi_starts_with_variant, ansi_starts_with_ci_variant}) {
    const auto plain = accessor(TStrVariant::plain);
    for (auto [kind, fn] : runnable_variants(accessor)) {
      for (int round = 0; round < kRounds; ++round) {
        const std::string s = maker.ansi(50);
        std::string p = s.substr(0, maker.pick(s.size() + 2));
        if (!p.empty() && maker.pick(3) == 0) p[maker.pick(p.size())] ^= 0x20;
        TPlaced<char> text(s, maker.pick(32));
        TPlaced<char> prefix(p, maker.pick(32));
        ASSERT_EQ(fn(text.get(), prefix.get()), plain(text.get(), prefix.get()))
            << str_variant_name(kind) << " " << s << " / " << p;
      }
    }
  }
  const auto plain = wide_starts_with_ci_variant(TStrVariant::plain);
  for (auto [kind, fn] : runnable_variants(wide_starts_with_ci_variant)) {
    for (int round = 0; round < kRounds; ++round) {
      const std::u16string s = maker.wide(40);
      std::u16string p = s.substr(0, maker.pick(s.size() + 2));
      if (!p.empty() && maker.pick(3) == 0) p[maker.pick(p.size())] ^= 0x20;
      TPlaced<char16_t> text(s, maker.pick(16));
      TPlaced<char16_t> prefix(p, maker.pick(16));
      ASSERT_EQ(fn(text.get(), prefix.get()), plain(text.get(), prefix.get())) << str_variant_name(kind);
    }
  }
}

TEST(StringVariants, CaseCopies) {
  SKIP_TERMINATED_VARIANTS();
  TTextMaker maker(5);
  for (auto accessor : {ansi_upper_copy_variant, ansi_lower_copy_variant}) {
    const auto plain = accessor(TStrVariant::plain);
    for (auto [kind, fn] : runnable_variants(accessor)) {
      for (int round = 0; round < kRounds; ++round) {
        const std::string s = maker.ansi(100);
        TPlaced<char> source(s, maker.pick(32));
        std::vector<char> expected(s.size() + 40, '#');
        std::vector<char> actual(s.size() + 40, '#');
        const size_t offset = maker.pick(8);
        plain(source.get(), expected.data() + offset);
        fn(source.get(), actual.data() + offset);
        ASSERT_EQ(actual, expected) << str_variant_name(kind) << " " << s;  // nothing written past the terminator
        std::string in_place = s;
        fn(in_place.data(), in_place.data());
        ASSERT_EQ(std::string(in_place.c_str()), std::string(expected.data() + offset)) << str_variant_name(kind);
      }
    }
  }
  const auto plain = wide_upper_copy_variant(TStrVariant::plain);
  for (auto [kind, fn] : runnable_variants(wide_upper_copy_variant)) {
    for (int round = 0; round < kRounds; ++round) {
      const std::u16string s = maker.wide(60);
      TPlaced<char16_t> source(s, maker.pick(16));
      std::vector<char16_t> expected(s.size() + 20, u'#');
      std::vector<char16_t> actual(s.size() + 20, u'#');
      plain(source.get(), expected.data() + 1);
      fn(source.get(), actual.data() + 1);
      ASSERT_EQ(actual, expected) << str_variant_name(kind);
    }
  }
}

// Counted operations never read past their views, so these run in every build.
TEST(StringVariants, CountedSearches) {
  TTextMaker maker(6);
  for (auto accessor : {ansi_pos_ex_variant, ansi_pos_ex_ci_variant}) {
    const auto plain = accessor(TStrVariant::plain);
    for (auto [kind, fn] : runnable_variants(accessor)) {
      for (int round = 0; round < kRounds; ++round) {
        const std::string s = maker.ansi(120);
        const std::string p = maker.pattern_for(s, maker.ansi(3));
        const ptrdiff_t start = static_cast<ptrdiff_t>(maker.pick(s.size() + 3)) - 1;
        // Exact-size copies so that a read past either view is caught.
        const std::vector<char> sv(s.begin(), s.end());
        const std::vector<char> pv(p.begin(), p.end());
        const std::string_view sview(sv.data(), sv.size());
        const std::string_view pview(pv.data(), pv.size());
        ASSERT_EQ(fn(pview, sview, start), plain(pview, sview, start))
            << str_variant_name(kind) << " '" << p << "' in '" << s << "' from " << start;
      }
    }
  }
  const auto plain = wide_pos_ex_ci_variant(TStrVariant::plain);
  for (auto [kind, fn] : runnable_variants(wide_pos_ex_ci_variant)) {
    for (int round = 0; round < kRounds; ++round) {
      const std::u16string s = maker.wide(80);
      const std::u16string p = maker.pattern_for(s, maker.wide(3));
      const ptrdiff_t start = static_cast<ptrdiff_t>(maker.pick(s.size() + 3)) - 1;
      const std::vector<char16_t> sv(s.begin(), s.end());
      const std::vector<char16_t> pv(p.begin(), p.end());
      const std::u16string_view sview(sv.data(), sv.size());
      const std::u16string_view pview(pv.data(), pv.size());
      ASSERT_EQ(fn(pview, sview, start), plain(pview, sview, start)) << str_variant_name(kind) << " from " << start;
    }
  }
  const auto char_plain = ansi_char_index_variant(TStrVariant::plain);
  for (auto [kind, fn] : runnable_variants(ansi_char_index_variant)) {
    for (int round = 0; round < kRounds; ++round) {
      const std::string s = maker.ansi(100);
      const std::vector<char> sv(s.begin(), s.end());
      const std::string_view sview(sv.data(), sv.size());
      const char c = maker.ansi(1).append("a")[0];
      const ptrdiff_t start = static_cast<ptrdiff_t>(maker.pick(s.size() + 3)) - 1;
      ASSERT_EQ(fn(c, sview, start), char_plain(c, sview, start)) << str_variant_name(kind);
    }
  }
}

// ---------------------------------------------------------------------------
// Texts that end right before an inaccessible page: a variant that reads past
// its page crashes here.

#ifndef QEL_SANITIZER_BUILD
class TGuardedPage {
 public:
  TGuardedPage() {
    page_ = static_cast<size_t>(sysconf(_SC_PAGESIZE));
    void* p = mmap(nullptr, 2 * page_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (p == MAP_FAILED) return;
    base_ = static_cast<char*>(p);
    mprotect(base_ + page_, page_, PROT_NONE);
  }
  ~TGuardedPage() {
    if (base_ != nullptr) munmap(base_, 2 * page_);
  }
  bool ok() const { return base_ != nullptr; }

  // Copies `text` and its terminator so that the terminator is the page's last unit.
  template <typename T>
  T* place_at_end(const std::basic_string<T>& text) {
    T* end = reinterpret_cast<T*>(base_ + page_);
    T* start = end - (text.size() + 1);
    std::copy(text.begin(), text.end(), start);
    start[text.size()] = 0;
    return start;
  }
  // A counted string whose last unit is the page's last unit.
  template <typename T>
  std::basic_string_view<T> view_at_end(const std::basic_string<T>& text) {
    T* end = reinterpret_cast<T*>(base_ + page_);
    std::copy(text.begin(), text.end(), end - text.size());
    return {end - text.size(), text.size()};
  }

 private:
  size_t page_ = 0;
  char* base_ = nullptr;
};

TEST(StringVariants, NoReadsIntoTheNextPage) {
  TGuardedPage a_page;
  TGuardedPage b_page;
  ASSERT_TRUE(a_page.ok() && b_page.ok());
    for (size_t length = 0; length <= 300; ++length) {
    std::string s;
    for (size_t i = 0; i < length; ++i) s += static_cast<char>('A' + i % 26);
    const std::u16string w(s.begin(), s.end());
    const std::string copy = s;
    const std::u16string wcopy = w;

    for (auto [kind, fn] : runnable_variants(ansi_strlen_variant)) EXPECT_EQ(fn(a_page.place_at_end(s)), length);
    for (auto [kind, fn] : runnable_variants(wide_strlen_variant)) EXPECT_EQ(fn(a_page.place_at_end(w)), length);
    for (auto accessor : {ansi_strstr_variant, ansi_stristr_variant}) {
      for (auto [kind, fn] : runnable_variants(accessor)) {
        const char* text = a_page.place_at_end(s);
        EXPECT_EQ(fn(text, "#"), nullptr);
        EXPECT_EQ(fn(text, b_page.place_at_end(copy)), text);
      }
    }
    for (auto accessor : {ansi_strcmp_variant, ansi_stricmp_variant}) {
      for (auto [kind, fn] : runnable_variants(accessor)) {
        EXPECT_EQ(fn(a_page.place_at_end(s), b_page.place_at_end(copy)), 0) << length;
        EXPECT_EQ(fn(a_page.place_at_end(s), b_page.place_at_end(copy + "#")), -'#') << length;
      }
    }
    for (auto accessor : {wide_strcmp_variant, wide_stricmp_variant}) {
      for (auto [kind, fn] : runnable_variants(accessor)) {
        EXPECT_EQ(fn(a_page.place_at_end(w), b_page.place_at_end(wcopy)), 0) << length;
      }
    }
    for (auto accessor : {ansi_starts_with_variant, ansi_starts_with_ci_variant}) {
      for (auto [kind, fn] : runnable_variants(accessor)) {
        EXPECT_TRUE(fn(a_page.place_at_end(s), b_page.place_at_end(copy))) << length;
        EXPECT_FALSE(fn(a_page.place_at_end(s), b_page.place_at_end(copy + "#"))) << length;
      }
    }
    for (auto [kind, fn] : runnable_variants(wide_starts_with_ci_variant)) {
      EXPECT_TRUE(fn(a_page.place_at_end(w), b_page.place_at_end(wcopy))) << length;
    }
    for (auto accessor : {ansi_upper_copy_variant, ansi_lower_copy_variant}) {
      for (auto [kind, fn] : runnable_variants(accessor)) {
        char* dest = b_page.place_at_end(copy);
        fn(a_page.place_at_end(s), dest);
        EXPECT_EQ(std::strlen(dest), length);
      }
    }
    for (auto [kind, fn] : runnable_variants(wide_upper_copy_variant)) {
      char16_t* dest = b_page.place_at_end(wcopy);
      fn(a_page.place_at_end(w), dest);
      EXPECT_EQ(std::u16string(dest), w);
    }
    if (length > 0) {
      for (auto accessor : {ansi_pos_ex_variant, ansi_pos_ex_ci_variant}) {
        for (auto [kind, fn] : runnable_variants(accessor)) {
          EXPECT_EQ(fn(b_page.view_at_end(copy), a_page.view_at_end(s), 1), 1) << length;
          EXPECT_EQ(fn(std::string_view("#"), a_page.view_at_end(s), 1), 0) << length;
          if (length >= 3) {
            const std::string tail = s.substr(length - 3);
            const auto plain = accessor(TStrVariant::plain);
            EXPECT_EQ(fn(b_page.view_at_end(tail), a_page.view_at_end(s), 1),
                      plain(b_page.view_at_end(tail), a_page.view_at_end(s), 1))
                << length;
          }
        }
      }
      for (auto [kind, fn] : runnable_variants(wide_pos_ex_ci_variant)) {
        EXPECT_EQ(fn(b_page.view_at_end(wcopy), a_page.view_at_end(w), 1), 1) << length;
      }
      for (auto [kind, fn] : runnable_variants(ansi_char_index_variant)) {
        EXPECT_EQ(fn('#', a_page.view_at_end(s), 0), -1) << length;
      }
    }
  }
}
#endif

}  // namespace
}  // namespace qel
