#include "core/utils_text_args.h"

#include <gtest/gtest.h>

#include <limits>

#include "core/rtl_exceptions.h"

namespace qel {
namespace {

struct TolerantCase {
  const char* format;
  std::vector<TVarRec> args;
  const char* expected;
};

class TolerantFormat : public ::testing::TestWithParam<TolerantCase> {};

TEST_P(TolerantFormat, NeverRaises) {
  const TolerantCase& c = GetParam();
  EXPECT_EQ(tolerant_format(c.format, c.args), c.expected) << c.format;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, TolerantFormat,
    ::testing::Values(TolerantCase{"", {1}, ""}, TolerantCase{"plain", {}, "plain"},
                      TolerantCase{"%d items of %s", {3}, "3 items of [arg. out of range]"},
                      TolerantCase{"%1:s-%0:s", {"a", "b"}, "b-a"},
                      TolerantCase{"%5.2f", {2.5}, "2.5"},  // width, precision and letter change nothing
                      TolerantCase{"%d%% of %d", {5, 10}, "5% of 10"},
                      TolerantCase{"%d items", {"five"}, "five items"},
                      TolerantCase{"%1:s %s", {"a", "b", "c"}, "b c"},  // numbering goes on after an index
                      TolerantCase{"%:s", {"x"}, "x"},                  // no digits before ":" is index 0
                      TolerantCase{"%-10x|", {255}, "255|"}, TolerantCase{"50%", {"x"}, "50x"},
                      TolerantCase{"end %", {}, "end [arg. out of range]"},
                      TolerantCase{"%s %s", {true, 'c'}, "True c"},
                      TolerantCase{"%g", {TVarRec::Currency(15000)}, "1.5"},
                      TolerantCase{"%p", {TVarRec::Pointer(reinterpret_cast<void*>(0xAB))}, "$00000000000000AB"},
                      TolerantCase{"%9:s", {"a"}, "[arg. out of range]"}));

TEST(SafeFormat, FallsBackOnConversionErrorsOnly) {
  EXPECT_EQ(safe_format("%d", {"x"}), "x");
  EXPECT_EQ(safe_format("%d", {7}), "7");
  EXPECT_EQ(safe_format("%d and %d", {7}), "7 and [arg. out of range]");
  EXPECT_EQ(safe_format("%.2f", {2.0}), "2.00");
}

TEST(ArgDebugText, OneLinePerKind) {
  struct Case {
    TVarRec arg;
    const char* expected;
  } cases[] = {
      {TVarRec::Integer(-5), "Integer = -5"},
      {true, "Boolean = -1"},
      {false, "Boolean = 0"},
      {TVarRec::AnsiChar('A'), "Ansichar = \"A\" (#$41)"},
      {2.5, "Extended = 2.5"},
      {TVarRec::ShortString("ss"), "ShortString = \"ss\""},
      {TVarRec::Pointer(reinterpret_cast<void*>(0x1234)), "Pointer = $00000000000000000000000000001234"},
      {TVarRec::PChar("pc"), "PAnsichar = \"pc\""},
      {TVarRec::Object(reinterpret_cast<void*>(0xAB)), "Tobject = $000000000000000000000000000000AB"},
      {TVarRec::Class(reinterpret_cast<void*>(0xCD)), "TClass = $000000000000000000000000000000CD"},
      {TVarRec::WideChar(u'\u00e9'), "Widechar = \"\u00e9\" (#$00E9)"},
      {TVarRec::PWideChar("pw"), "PWidechar = \"pw\""},
      {TVarRec::AnsiString("as"), "Ansistring = \"as\""},
      {TVarRec::Currency(12500), "Currency = 1.25"},
      {TVarRec::Variant("v"), "Variant = v"},
      {TVarRec::StoredAddress(EVarType::vtInterface, 0xEF), "Interface = $000000000000000000000000000000EF"},
      {TVarRec::WideString("ws"), "Widestring = \"ws\""},
      {"us", "Widestring = \"us\""},
      {TVarRec::Int64(-9000000000LL), "Int64 = -9000000000"},
      {TVarRec::Unknown(42), "unknow type (42) data = $00000000000000000000000000000000"},
  };
  for (const Case& c : cases) EXPECT_EQ(arg_to_debug_text(c.arg), c.expected);
}

TEST(ArgStream, IntegerRecordIsKindThenSignedVint) {
  TMemoryStream s;
  write_arg(s, TVarRec::Integer(64));
  EXPECT_EQ(s.Bytes(), (std::vector<uint8_t>{0x00, 0x40, 0x40}));
  s.Clear();
  write_arg(s, TVarRec::Integer(-1));
  EXPECT_EQ(s.Bytes(), (std::vector<uint8_t>{0x00, 0xFF}));
  s.Clear();
  write_arg(s, TVarRec::WideChar(u'\u20AC'));
  EXPECT_EQ(s.Bytes(), (std::vector<uint8_t>{0x09, 0xAC, 0x20}));
  s.Clear();
  write_arg(s, "ab");
  EXPECT_EQ(s.Bytes(), (std::vector<uint8_t>{17, 0x82, 'a', 'b'}));
}

TEST(ArgStream, EveryKindRoundTrips) {
  auto keep_alive = std::make_shared<int>(7);
  const TVarRecArray list = {
      TVarRec::Integer(std::numeric_limits<int32_t>::min()),
      true,
      TVarRec::AnsiChar(0xE9),
      -1.0 / 3.0,
      TVarRec::ShortString("short"),
      TVarRec::Pointer(reinterpret_cast<void*>(0x1000)),
      TVarRec::PChar("pchar"),
      TVarRec::Object(reinterpret_cast<void*>(0x2000)),
      TVarRec::Class(reinterpret_cast<void*>(0x3000)),
      TVarRec::WideChar(u'\u00e9'),
      TVarRec::PWideChar("pw\u00e9"),
      TVarRec::AnsiString(std::string("a\0b", 3)),
      TVarRec::Currency(-123456789),
      TVarRec::Variant("variant text"),
      TVarRec::Interface(keep_alive),
      TVarRec::WideString("wide"),
      TVarRec::Int64(std::numeric_limits<int64_t>::max()),
      std::string("unicode \U0001F600"),
  };
  ASSERT_EQ(list.size(), static_cast<size_t>(kVarTypeCount));
  TMemoryStream s;
  for (const TVarRec& a : list) write_arg(s, a);
  s.SetPosition(0);
  for (size_t k = 0; k < list.size(); ++k) {
    TVarRec back;
    read_arg(s, back);
    ASSERT_EQ(back.kind(), list[k].kind()) << k;
    EXPECT_EQ(back.int_value(), list[k].int_value()) << k;
    EXPECT_EQ(back.text(), list[k].text()) << k;
    EXPECT_EQ(arg_to_debug_text(back), arg_to_debug_text(list[k])) << k;
    // Read-back references are numbers only.
    EXPECT_EQ(back.reference(), nullptr);
  }
  EXPECT_EQ(s.GetPosition(), s.GetSize());
}

TEST(ArgStream, ReadBackListFormatsLikeTheOriginal) {
  const TVarRecArray list = {"name", 2.75, TVarRec::Int64(1LL << 40)};
  TMemoryStream s;
  for (const TVarRec& a : list) write_arg(s, a);
  s.SetPosition(0);
  TVarRecArray back(3);
  for (TVarRec& a : back) read_arg(s, a);
  const char* fmt = "%s: %.3f, %d";
  EXPECT_EQ(Format(fmt, back), Format(fmt, list));
  EXPECT_EQ(Format(fmt, back), "name: 2.750, 1099511627776");
}

TEST(ArgStream, DamagedRecordsRaiseReadErrors) {
  const std::vector<std::vector<uint8_t>> damaged = {
      {},                       // no kind byte
      {0x00},                   // integer without its vint
      {0x00, 0x40},             // vint cut short
      {0x03, 1, 2, 3},          // double cut short
      {0x11, 0x85, 'a', 'b'},   // string shorter than its length
      {0x09, 0x41},             // wide char cut short
  };
  for (const auto& bytes : damaged) {
    TMemoryStream s(bytes);
    TVarRec a;
    EXPECT_THROW(read_arg(s, a), EReadError) << bytes.size();
  }
  TMemoryStream unknown(std::vector<uint8_t>{200, 0x00});
  TVarRec a;
  read_arg(unknown, a);
  EXPECT_EQ(a.kind_code(), 200);
  EXPECT_EQ(unknown.GetPosition(), 1);  // unknown kinds carry no payload
}

TEST(ArgList, CopyOwnsItsTextsAndFreeEmpties) {
  TVarRecArray copy;
  {
    std::string name = "temporary";
    const TVarRec args[] = {TVarRec(name), 1};
    copy = copy_arg_list(std::span<const TVarRec>(args));
    name.assign("changed");
  }
  EXPECT_EQ(copy[0].text(), "temporary");
  free_arg_list(copy);
  EXPECT_TRUE(copy.empty());
}

}  // namespace
}  // namespace qel
