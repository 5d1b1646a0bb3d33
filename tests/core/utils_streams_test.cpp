#include "core/utils_streams.h"

#include <gtest/gtest.h>

#include <functional>
#include <random>
#include <string>
#include <vector>

#include "core/rtl_exceptions.h"
#include "core/utils_bytes.h"
#include "platform/win_errors.h"

namespace qel {
namespace {

using Bytes = std::vector<uint8_t>;

Bytes bytes_of(std::string_view text) { return Bytes(text.begin(), text.end()); }

// A memory stream that takes at most `capacity` bytes, then reports either a
// short write (0) or a failure (-1); it also counts reads.
class LimitedStream : public TMemoryStream {
 public:
  LimitedStream(int64_t capacity, bool fail_negative) : capacity_(capacity), fail_negative_(fail_negative) {}
  int64_t Write(const void* buffer, int64_t count) override {
    const int64_t room = capacity_ - GetSize();
    if (room <= 0) return fail_negative_ ? -1 : 0;
    return TMemoryStream::Write(buffer, std::min(count, room));
  }
  int64_t Read(void* buffer, int64_t count) override {
    ++reads;
    return TMemoryStream::Read(buffer, count);
  }
  int reads = 0;

 private:
  int64_t capacity_;
  bool fail_negative_;
};

template <typename E>
std::string message_of(const std::function<void()>& action) {
  try {
    action();
  } catch (const E& error) {
    return error.what();
  }
  ADD_FAILURE() << "no exception";
  return {};
}

class StreamHelper : public ::testing::Test {
 protected:
  void SetUp() override { set_last_error(0); }
  void TearDown() override { set_last_error(0); }
};

// --- vints ----------------------------------------------------------------------

TEST_F(StreamHelper, VintWritersFollowTheirRules) {
  // Values 64..126 tell the two rules apart.
  const struct {
    int64_t value;
    Bytes unsigned_form, signed_form;
  } cases[] = {
      {0, {0x80}, {0x80}},
      {63, {0xBF}, {0xBF}},
      {64, {0xC0}, {0x40, 0x40}},
      {100, {0xE4}, {0x40, 0x64}},
      {126, {0xFE}, {0x40, 0x7E}},
      {127, {0x40, 0x7F}, {0x40, 0x7F}},
      {-1, {}, {0xFF}},
      {-65, {}, {0x7F, 0xBF}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value);
    TMemoryStream plain, with_sign;
    EXPECT_EQ(TStreamHelper::write_vint(plain, c.value), static_cast<int>(c.unsigned_form.size()));
    EXPECT_EQ(plain.Bytes(), c.unsigned_form);
    EXPECT_EQ(TStreamHelper::write_vint_signed(with_sign, c.value), static_cast<int>(c.signed_form.size()));
    EXPECT_EQ(with_sign.Bytes(), c.signed_form);
  }
}

TEST_F(StreamHelper, VintReadersAndTruncation) {
  TMemoryStream stream;
  TStreamHelper::write_vint(stream, (int64_t{1} << 40) + 5);
  TStreamHelper::write_vint_signed(stream, -65);
  TStreamHelper::write_vint(stream, std::numeric_limits<int64_t>::max() - 1);
  stream.SetPosition(0);
  uint32_t low = 0;
  EXPECT_EQ(TStreamHelper::read_vint32(stream, low), 6);
  EXPECT_EQ(low, 5u);  // truncated to 32 bits
  int32_t negative = 0;
  EXPECT_EQ(TStreamHelper::read_svint32(stream, negative), 2);
  EXPECT_EQ(negative, -65);
  uint64_t big = 0;
  EXPECT_EQ(TStreamHelper::read_vint64(stream, big), 9);
  EXPECT_EQ(big, static_cast<uint64_t>(std::numeric_limits<int64_t>::max() - 1));
}

TEST_F(StreamHelper, VintRandomRoundTripOnAStream) {
  std::mt19937_64 random(99);
  std::vector<std::pair<bool, int64_t>> written;
  TMemoryStream stream;
  for (int i = 0; i < 5000; ++i) {
    const int bits = static_cast<int>(random() % 62);
    int64_t value = bits == 0 ? 0 : static_cast<int64_t>(random() >> (64 - bits));
    const bool is_signed = random() & 1;
    if (is_signed && (random() & 1)) value = -value - 1;
    written.emplace_back(is_signed, value);
    if (is_signed) {
      TStreamHelper::write_vint_signed(stream, value);
    } else {
      TStreamHelper::write_vint(stream, value);
    }
  }
  stream.SetPosition(0);
  for (const auto& [is_signed, value] : written) {
    uint8_t raw[kVintMaxBytes];
    const int64_t at = stream.GetPosition();
    uint64_t unsigned_value = 0;
    const int length = TStreamHelper::read_vint64(stream, unsigned_value);
    if (is_signed) {
      stream.SetPosition(at);
      stream.ReadBuffer(raw, length);
      int decoded_length = 0;
      ASSERT_EQ(svint_decode(raw, decoded_length), value);
    } else {
      ASSERT_EQ(unsigned_value, static_cast<uint64_t>(value));
    }
  }
  EXPECT_EQ(stream.GetPosition(), stream.GetSize());
}

// --- exact transfer and its messages --------------------------------------------------

TEST_F(StreamHelper, ExactTransferMessages) {
  const Bytes three = {1, 2, 3};
  TMemoryStream stream(three);
  uint8_t buffer[8];
  EXPECT_EQ(message_of<EReadError>([&] { TStreamHelper::read_exact(stream, buffer, 5); }),
            "Read error at offset 3. Expected size 5, got 3");

  LimitedStream failing(2, true);
  EXPECT_EQ(TStreamHelper::write_checked(failing, buffer, 5), 2u);  // short: returned, not raised
  EXPECT_EQ(message_of<EWriteError>([&] { TStreamHelper::write_checked(failing, buffer, 5); }),
            "Write error at offset 2. Expected size 5, got -1");
}

TEST_F(StreamHelper, RaisingFormMessagesCarryPositionAndLastError) {
  TMemoryStream stream(Bytes(300, 0));
  stream.SetPosition(300);
  EXPECT_EQ(message_of<EReadError>([&] { stream_read_u32_be(stream); }), "Read error at position 300(0x0000012C)");

  set_last_error(ERROR_ACCESS_DENIED);
  EXPECT_EQ(message_of<EReadError>([&] { TStreamHelper::read_byte(stream); }),
            "Read error at position 300(0x0000012C) syserror: 0x00000005 [Access is denied.]");
  set_last_error(0);

  stream.SetPosition(0x123456789);
  EXPECT_EQ(message_of<EReadError>([&] { TStreamHelper::check_read(stream, false); }),
            "Read error at position 4886718345(0x123456789)");

  LimitedStream full(0, false);
  EXPECT_EQ(message_of<EWriteError>([&] { TStreamHelper::write_u32(full, 1); }),
            "Write error at position 0(0x00000000)");
  EXPECT_NO_THROW(TStreamHelper::check_write(full, true));
}

TEST_F(StreamHelper, ShortInputToEveryReaderRaisesReadError) {
  using Reader = std::function<void(TStream&)>;
  // Each reader gets the input it needs minus its last byte, and an empty stream.
  const struct {
    const char* name;
    Bytes input;
    Reader read;
  } readers[] = {
      {"read_u16_be", {1, 2}, [](TStream& s) { uint16_t v; TStreamHelper::read_u16_be(s, v); }},
      {"read_u24_be", {1, 2, 3}, [](TStream& s) { uint32_t v; TStreamHelper::read_u24_be(s, v); }},
      {"read_u32", {1, 2, 3, 4}, [](TStream& s) { uint32_t v; TStreamHelper::read_u32(s, v); }},
      {"read_u32_be", {1, 2, 3, 4}, [](TStream& s) { uint32_t v; TStreamHelper::read_u32_be(s, v); }},
      {"read_u64_le", {1, 2, 3, 4, 5, 6, 7, 8}, [](TStream& s) { uint64_t v; TStreamHelper::read_u64_le(s, v); }},
      {"stream_read_u64_le", {1, 2, 3, 4, 5, 6, 7, 8}, [](TStream& s) { stream_read_u64_le(s); }},
      {"read_byte_to", {1}, [](TStream& s) { uint8_t v; TStreamHelper::read_byte_to(s, v); }},
      {"read_byte", {1}, [](TStream& s) { TStreamHelper::read_byte(s); }},
      {"stream_read_u16_be", {1, 2}, [](TStream& s) { stream_read_u16_be(s); }},
      {"stream_read_u24_be", {1, 2, 3}, [](TStream& s) { stream_read_u24_be(s); }},
      {"stream_read_u32_be", {1, 2, 3, 4}, [](TStream& s) { stream_read_u32_be(s); }},
      {"stream_read_byte", {1}, [](TStream& s) { stream_read_byte(s); }},
      {"read_buffer", {1, 2, 3, 4}, [](TStream& s) { uint8_t b[4]; TStreamHelper::read_buffer(s, b, 4); }},
      {"read_bytes", {1, 2, 3, 4}, [](TStream& s) { Bytes b(4); TStreamHelper::read_bytes(s, b); }},
      {"read_ansi_chars", {1, 2, 3, 4}, [](TStream& s) { std::string t; TStreamHelper::read_ansi_chars(s, t, 4); }},
      {"read_exact", {1, 2, 3}, [](TStream& s) { uint8_t b[3]; TStreamHelper::read_exact(s, b, 3); }},
      {"read_vint32", {0x10, 0, 0, 1}, [](TStream& s) { uint32_t v; TStreamHelper::read_vint32(s, v); }},
      {"read_svint32", {0x20, 0, 1}, [](TStream& s) { int32_t v; TStreamHelper::read_svint32(s, v); }},
      {"read_vint64", {0, 0x80, 0, 0, 0, 0, 0, 0, 1}, [](TStream& s) { uint64_t v; TStreamHelper::read_vint64(s, v); }},
      {"read_ansi_vint", {0x83, 'a', 'b', 'c'}, [](TStream& s) { std::string t; TStreamHelper::read_ansi_vint(s, t); }},
      {"read_utf8_string", {0x40, 0x02, 'a', 'b'}, [](TStream& s) { std::string t; TStreamHelper::read_utf8_string(s, t); }},
      {"read_ansi_len32", {1, 0, 0, 0, 'a'}, [](TStream& s) { std::string t; TStreamHelper::read_ansi_len32(s, t); }},
      {"read_utf8_string32", {2, 0, 0, 0, 'a', 'b'}, [](TStream& s) { std::string t; TStreamHelper::read_utf8_string32(s, t); }},
      {"read_string_array vint", {0x81, 0x81, 'a'}, [](TStream& s) { std::vector<std::string> v; TStreamHelper::read_string_array(s, v, true); }},
      {"read_string_array 32", {1, 0, 0, 0, 1, 0, 0, 0, 'a'}, [](TStream& s) { std::vector<std::string> v; TStreamHelper::read_string_array(s, v, false); }},
      {"read_length32_end", {1, 0, 0, 0}, [](TStream& s) { int64_t e; TStreamHelper::read_length32_end(s, e); }},
  };
  for (const auto& r : readers) {
    SCOPED_TRACE(r.name);
    TMemoryStream complete(r.input);
    EXPECT_NO_THROW(r.read(complete));
    EXPECT_EQ(complete.GetPosition(), static_cast<int64_t>(r.input.size()));
    TMemoryStream one_short(std::span(r.input.data(), r.input.size() - 1));
    EXPECT_THROW(r.read(one_short), EReadError);
    TMemoryStream empty;
    EXPECT_THROW(r.read(empty), EReadError);
  }
}

TEST_F(StreamHelper, TruncatedStructuresRaiseAtEveryCut) {
  const std::vector<std::string> items = {"alpha", "", std::string(200, 'x'), "\xC3\xA9t\xC3\xA9"};
  for (const bool vint_form : {true, false}) {
    SCOPED_TRACE(vint_form);
    TMemoryStream whole;
    const int64_t written = TStreamHelper::write_string_array(whole, items, vint_form);
    ASSERT_EQ(written, whole.GetSize());
    for (size_t cut = 0; cut < whole.Bytes().size(); ++cut) {
      TMemoryStream truncated(std::span(whole.Bytes().data(), cut));
      std::vector<std::string> read_back;
      EXPECT_THROW(TStreamHelper::read_string_array(truncated, read_back, vint_form), EReadError) << cut;
    }
    whole.SetPosition(0);
    std::vector<std::string> read_back = {"left over"};
    EXPECT_EQ(TStreamHelper::read_string_array(whole, read_back, vint_form), written);
    EXPECT_EQ(read_back, items);
  }
}

TEST_F(StreamHelper, DamagedLengthsFailWithoutReadingPastTheData) {
  // A vint length of 2^28 - 1 over three bytes of data.
  TMemoryStream vint_string(Bytes{0x1F, 0xFF, 0xFF, 0xFF, 'a', 'b', 'c'});
  std::string text;
  EXPECT_EQ(message_of<EReadError>([&] { TStreamHelper::read_ansi_vint(vint_string, text); }),
            "Read error at offset 7. Expected size 268435455, got 3");

  TMemoryStream len32_string(Bytes{0xFF, 0xFF, 0xFF, 0xFF, 'a'});
  EXPECT_EQ(message_of<EReadError>([&] { TStreamHelper::read_ansi_len32(len32_string, text); }),
            "Read error at offset 5. Expected size 4294967295, got 1");

  // A count of four billion elements with one element present.
  TMemoryStream array(Bytes{0xFF, 0xFF, 0xFF, 0xFF, 0x81, 'z'});
  std::vector<std::string> items;
  EXPECT_THROW(TStreamHelper::read_string_array(array, items, false), EReadError);
}

// --- strings ---------------------------------------------------------------------

TEST_F(StreamHelper, VintStringsLayoutAndRoundTrip) {
  const std::string hundred(100, 'q');
  TMemoryStream stream;
  EXPECT_EQ(TStreamHelper::write_utf8_string(stream, hundred), 102);
  EXPECT_EQ(stream.Bytes()[0], 0x40);
  EXPECT_EQ(stream.Bytes()[1], 0x64);
  EXPECT_EQ(TStreamHelper::write_ansi_vint(stream, ""), 1);
  EXPECT_EQ(stream.Bytes().back(), 0x80);
  const std::string mixed = "caf\xC3\xA9 \xE2\x82\xAC \xFF\xFE";  // not all valid UTF-8: kept as bytes
  TStreamHelper::write_utf8_string(stream, mixed);

  stream.SetPosition(0);
  std::string text = "old";
  EXPECT_EQ(TStreamHelper::read_utf8_string(stream, text), 102);
  EXPECT_EQ(text, hundred);
  EXPECT_EQ(TStreamHelper::read_ansi_vint(stream, text), 1);
  EXPECT_EQ(text, "");
  TStreamHelper::read_utf8_string(stream, text);
  EXPECT_EQ(text, mixed);
}

TEST_F(StreamHelper, Len32StringsLayoutAndRoundTrip) {
  TMemoryStream stream;
  EXPECT_EQ(TStreamHelper::write_utf8_string32(stream, "abc"), 7);
  EXPECT_EQ(TStreamHelper::write_ansi_len32(stream, ""), 4);
  EXPECT_EQ(stream.Bytes(), (Bytes{3, 0, 0, 0, 'a', 'b', 'c', 0, 0, 0, 0}));
  stream.SetPosition(0);
  std::string text;
  EXPECT_EQ(TStreamHelper::read_utf8_string32(stream, text), 7);
  EXPECT_EQ(text, "abc");
  EXPECT_EQ(TStreamHelper::read_ansi_len32(stream, text), 4);
  EXPECT_EQ(text, "");
}

TEST_F(StreamHelper, StringArrayLayouts) {
  TMemoryStream vint_form;
  TStreamHelper::write_string_array(vint_form, {"a", "bc"}, true);
  EXPECT_EQ(vint_form.Bytes(), (Bytes{0x82, 0x81, 'a', 0x82, 'b', 'c'}));
  TMemoryStream len32_form;
  TStreamHelper::write_string_array(len32_form, {"a"}, false);
  EXPECT_EQ(len32_form.Bytes(), (Bytes{1, 0, 0, 0, 1, 0, 0, 0, 'a'}));
  // 100 elements: the count takes the signed rule's two bytes.
  TMemoryStream many;
  TStreamHelper::write_string_array(many, std::vector<std::string>(100), true);
  EXPECT_EQ(many.Bytes()[0], 0x40);
  EXPECT_EQ(many.Bytes()[1], 0x64);
}

TEST_F(StreamHelper, ReadLineCases) {
  const struct {
    std::string input;
    std::string line;
    int64_t position_after;
  } cases[] = {
      {"ab\r\nc", "ab\r\n", 4},
      {"ab\r\rc", "ab\r", 3},
      {"ab\n\rc", "ab\n\r", 4},
      {"ab\n\nc", "ab\n", 3},
      {std::string("ab\0cd", 5), "ab", 3},
      {"abc", "abc", 3},
      {"ab\r", "ab\r", 3},
      {"ab\n", "ab\n", 3},
      {"", "", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.input);
    TMemoryStream stream(bytes_of(c.input));
    std::string line = "previous";
    EXPECT_EQ(TStreamHelper::read_line(stream, line), static_cast<int64_t>(c.line.size()));
    EXPECT_EQ(line, c.line);
    EXPECT_EQ(stream.GetPosition(), c.position_after);
  }
}

TEST_F(StreamHelper, ReadLineLoopEndsAfterTrailingLineEnd) {
  // A reader that loops until an empty line must stop at the end of the data.
  for (const std::string text : {"one\r\ntwo\r", "one\ntwo\n", "one\r\n\r\n", "x\r"}) {
    SCOPED_TRACE(text);
    TMemoryStream stream(bytes_of(text));
    std::string joined, line;
    int lines = 0;
    while (TStreamHelper::read_line(stream, line) > 0) {
      joined += line;
      ASSERT_LT(++lines, 10);
    }
    EXPECT_EQ(joined, text);
  }
}

TEST_F(StreamHelper, ReadLineLongerThanTheGrowthSteps) {
  std::string long_line(10000, 'z');
  long_line += "\n";
  TMemoryStream stream(bytes_of(long_line + "next"));
  std::string line;
  EXPECT_EQ(TStreamHelper::read_line(stream, line), 10001);
  EXPECT_EQ(line, long_line);
}

TEST_F(StreamHelper, CharacterForms) {
  TMemoryStream latin(Bytes{'A', 0xE9, 0xFF});
  std::string text;
  TStreamHelper::read_ansi_chars(latin, text, 3);
  EXPECT_EQ(text, "A\xC3\xA9\xC3\xBF");

  const std::string sample = "A\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80";  // A, e acute, euro sign, emoji
  TMemoryStream wide;
  EXPECT_EQ(TStreamHelper::write_wide_chars(wide, sample), 10);
  EXPECT_EQ(wide.Bytes(), (Bytes{0x41, 0x00, 0xE9, 0x00, 0xAC, 0x20, 0x3D, 0xD8, 0x00, 0xDE}));

  TMemoryStream low_bytes;
  EXPECT_EQ(TStreamHelper::write_ansi_chars(low_bytes, sample), 5);
  EXPECT_EQ(low_bytes.Bytes(), (Bytes{0x41, 0xE9, 0xAC, 0x3D, 0x00}));

  TMemoryStream raw;
  EXPECT_EQ(TStreamHelper::write_utf8_text(raw, sample), 10);
  EXPECT_EQ(TStreamHelper::write_ansi_text(raw, "\xFF"), 1);
  EXPECT_EQ(raw.Bytes(), bytes_of(sample + "\xFF"));
  TStreamHelper::write_ansi(raw, "zz");
  EXPECT_EQ(raw.GetSize(), 13);
}

// --- boolean and raising forms -------------------------------------------------------------

TEST_F(StreamHelper, BigEndianAndMemoryOrderValues) {
  const Bytes data = {0x12, 0x34, 0x56, 0x78};
  TMemoryStream stream(data);
  uint16_t u16 = 0;
  EXPECT_TRUE(TStreamHelper::try_read_u16_be(stream, u16));
  EXPECT_EQ(u16, 0x1234);
  stream.SetPosition(0);
  uint32_t u24 = 0xFFFFFFFF;
  EXPECT_TRUE(TStreamHelper::try_read_u24_be(stream, u24));
  EXPECT_EQ(u24, 0x123456u);
  stream.SetPosition(0);
  uint32_t u32 = 0;
  EXPECT_TRUE(TStreamHelper::try_read_u32_be(stream, u32));
  EXPECT_EQ(u32, 0x12345678u);
  stream.SetPosition(0);
  EXPECT_TRUE(TStreamHelper::try_read_u32(stream, u32));
  EXPECT_EQ(u32, 0x78563412u);
  EXPECT_FALSE(TStreamHelper::try_read_u16_be(stream, u16));
  uint8_t byte = 0;
  EXPECT_FALSE(TStreamHelper::try_read_byte(stream, byte));

  stream.SetPosition(1);
  EXPECT_EQ(stream_read_u16_be(stream), 0x3456);
  stream.SetPosition(1);
  EXPECT_EQ(stream_read_u24_be(stream), 0x345678u);
  stream.SetPosition(0);
  EXPECT_EQ(stream_read_u32_be(stream), 0x12345678u);
  stream.SetPosition(3);
  EXPECT_EQ(stream_read_byte(stream), 0x78);

  TMemoryStream out;
  EXPECT_TRUE(TStreamHelper::try_write_u16_be(out, 0xABCD));
  EXPECT_TRUE(TStreamHelper::try_write_u32_be(out, 0x01020304));
  EXPECT_TRUE(TStreamHelper::try_write_u32(out, 0x01020304));
  EXPECT_TRUE(TStreamHelper::try_write_byte_value(out, 0x7E));
  TStreamHelper::write_byte(out, 0x7F);
  TStreamHelper::write_byte_value(out, 0x80);
  TStreamHelper::write_u32(out, 0xA0B0C0D0);
  EXPECT_EQ(out.Bytes(), (Bytes{0xAB, 0xCD, 1, 2, 3, 4, 4, 3, 2, 1, 0x7E, 0x7F, 0x80, 0xD0, 0xC0, 0xB0, 0xA0}));
}

TEST_F(StreamHelper, LittleEndian64BitValues) {
  TMemoryStream out;
  TStreamHelper::write_u64_le(out, 0x0102030405060708ull);
  TStreamHelper::write_u64_le(out, 0xFFFFFFFFFFFFFFFEull);
  EXPECT_EQ(out.Bytes(), (Bytes{8, 7, 6, 5, 4, 3, 2, 1, 0xFE, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}));
  out.SetPosition(0);
  uint64_t first = 0;
  TStreamHelper::read_u64_le(out, first);
  EXPECT_EQ(first, 0x0102030405060708ull);
  EXPECT_EQ(stream_read_u64_le(out), 0xFFFFFFFFFFFFFFFEull);
}

TEST_F(StreamHelper, ShortWritesAreFalseOrRaise) {
  LimitedStream three(3, false);
  EXPECT_FALSE(TStreamHelper::try_write_u32_be(three, 0x01020304));
  EXPECT_EQ(three.Bytes(), (Bytes{1, 2, 3}));
  EXPECT_FALSE(TStreamHelper::try_write(three, "x", 1));
  EXPECT_THROW(TStreamHelper::write_buffer(three, "x", 1), EWriteError);
  EXPECT_THROW(TStreamHelper::write_zeros(three, 2), EWriteError);
  EXPECT_THROW(TStreamHelper::write_ansi(three, "ab"), EWriteError);

  TMemoryStream zeros;
  EXPECT_TRUE(stream_write_zeros(zeros, 5));
  EXPECT_TRUE(stream_write_zeros(zeros, 0));
  TStreamHelper::write_zeros(zeros, 3);
  EXPECT_EQ(zeros.Bytes(), Bytes(8, 0));
}

TEST_F(StreamHelper, ReadBytesFillsTheArray) {
  TMemoryStream stream(Bytes{9, 8, 7, 6});
  Bytes target(3);
  TStreamHelper::read_bytes(stream, target);
  EXPECT_EQ(target, (Bytes{9, 8, 7}));
  Bytes none;
  EXPECT_NO_THROW(TStreamHelper::read_bytes(stream, none));
}

// --- positioning and length slots ---------------------------------------------------------

TEST_F(StreamHelper, SkipSeeksLongDistancesAndReadsShortOnes) {
  TMemoryStream stream(Bytes(10, 0));
  EXPECT_TRUE(TStreamHelper::skip(stream, 0));
  // Up to 256 bytes are read: past the end that falls short.
  EXPECT_FALSE(TStreamHelper::skip(stream, 256));
  EXPECT_EQ(stream.GetPosition(), 10);
  // Beyond 256 the stream seeks, which may pass its end.
  stream.SetPosition(0);
  EXPECT_TRUE(TStreamHelper::skip(stream, 257));
  EXPECT_EQ(stream.GetPosition(), 257);
  stream.SetPosition(0);
  EXPECT_TRUE(TStreamHelper::skip(stream, 4));
  EXPECT_EQ(stream.GetPosition(), 4);

  EXPECT_TRUE(TStreamHelper::seek_forward(stream, 0));
  EXPECT_TRUE(TStreamHelper::seek_forward(stream, 3));
  EXPECT_EQ(stream.GetPosition(), 7);
  EXPECT_FALSE(TStreamHelper::seek_forward(stream, -100));  // before the start
  EXPECT_FALSE(TStreamHelper::seek_if_needed(stream, 7));
  EXPECT_TRUE(TStreamHelper::seek_if_needed(stream, 2));
  EXPECT_EQ(stream.GetPosition(), 2);
}

TEST_F(StreamHelper, LengthSlots) {
  TMemoryStream stream;
  TStreamHelper::write_byte_value(stream, 0xAA);
  int64_t slot_end = 0;
  TStreamHelper::reserve_length32(stream, slot_end);
  EXPECT_EQ(slot_end, 5);
  TStreamHelper::write_ansi(stream, "0123456789");
  TStreamHelper::patch_length32(stream, slot_end);
  EXPECT_EQ(stream.GetPosition(), 15);
  EXPECT_EQ(stream.Bytes(), bytes_of(std::string("\xAA\x0A\0\0\0", 5) + "0123456789"));

  stream.SetPosition(1);
  int64_t data_end = 0;
  TStreamHelper::read_length32_end(stream, data_end);
  EXPECT_EQ(data_end, 15);
}

TEST_F(StreamHelper, LengthSlotDistanceLimit) {
  // The memory stream accepts far positions without storing anything there.
  TMemoryStream stream;
  int64_t slot_end = 0;
  TStreamHelper::reserve_length32(stream, slot_end);
  stream.SetPosition(slot_end + 0xFFFFFFFF);
  TStreamHelper::patch_length32(stream, slot_end);
  EXPECT_EQ(stream.Bytes(), (Bytes{0xFF, 0xFF, 0xFF, 0xFF}));
  EXPECT_EQ(stream.GetPosition(), slot_end + 0xFFFFFFFF);

  stream.SetPosition(slot_end + 0x100000000);
  EXPECT_EQ(message_of<EWriteError>([&] { TStreamHelper::patch_length32(stream, slot_end); }),
            "Write error at offset 4. Distance exceed 4 Gb. Use 64 bits values");
  // The current position before the slot is no length either.
  stream.SetPosition(2);
  EXPECT_THROW(TStreamHelper::patch_length32(stream, slot_end), EWriteError);
  EXPECT_EQ(stream.Bytes(), (Bytes{0xFF, 0xFF, 0xFF, 0xFF}));
}

TEST_F(StreamHelper, CompareBytes) {
  const Bytes data = {1, 2, 3, 4};
  LimitedStream stream(100, false);
  stream.WriteBuffer(data.data(), 4);

  EXPECT_TRUE(stream_compare_bytes(stream, data, true));
  EXPECT_EQ(stream.GetPosition(), 4);
  stream.SetPosition(1);
  EXPECT_TRUE(stream_compare_bytes(stream, Bytes{2, 3}, false));
  EXPECT_EQ(stream.GetPosition(), 3);
  stream.SetPosition(1);
  EXPECT_FALSE(stream_compare_bytes(stream, Bytes{2, 9}, false));
  stream.SetPosition(3);
  EXPECT_FALSE(stream_compare_bytes(stream, Bytes{4, 5}, false));
  EXPECT_TRUE(stream_compare_bytes(stream, Bytes{}, false));

  // Whole stream one byte longer than the array: false without reading.
  stream.reads = 0;
  EXPECT_FALSE(stream_compare_bytes(stream, Bytes{1, 2, 3}, true));
  EXPECT_EQ(stream.reads, 0);
}

TEST_F(StreamHelper, CompareBytesAcrossChunks) {
  Bytes big(300000);
  for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<uint8_t>(i * 7);
  TMemoryStream stream(big);
  EXPECT_TRUE(stream_compare_bytes(stream, big, true));
  Bytes changed = big;
  changed[200000] ^= 1;
  EXPECT_FALSE(stream_compare_bytes(stream, changed, true));
}

}  // namespace
}  // namespace qel
