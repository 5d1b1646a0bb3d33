#include "core/utils_bytes.h"

#include <gtest/gtest.h>

#include <cstring>
#include <limits>
#include <random>
#include <vector>

namespace qel {
namespace {

using Bytes = std::vector<uint8_t>;

constexpr int64_t kMaxUnsigned = std::numeric_limits<int64_t>::max() - 1;  // 2^63 - 2
constexpr int64_t kMaxSigned = (int64_t{1} << 62) - 1;
constexpr int64_t kMinSigned = -(int64_t{1} << 62);

Bytes encode_unsigned(int64_t value) {
  Bytes out(kVintMaxBytes, 0xEE);
  out.resize(static_cast<size_t>(vint_encode(value, out.data())));
  return out;
}

Bytes encode_signed(int64_t value) {
  Bytes out(kVintMaxBytes, 0xEE);
  out.resize(static_cast<size_t>(svint_encode(value, out.data())));
  return out;
}

TEST(ByteOrder, ScalarSwaps) {
  EXPECT_EQ(swap16(0x1234), 0x3412);
  EXPECT_EQ(swap32u(0x12345678u), 0x78563412u);
  EXPECT_EQ(swap32(0x000000FF), static_cast<int32_t>(0xFF000000u));
  EXPECT_EQ(swap32(-2), static_cast<int32_t>(0xFEFFFFFFu));
  EXPECT_EQ(bswap64(0x0102030405060708ull), 0x0807060504030201ull);
}

TEST(ByteOrder, ArraySwapsInPlaceOutOfPlaceAndUnaligned) {
  // UTF-16BE "Hi" turned into UTF-16LE in place.
  uint8_t text[4] = {0x00, 'H', 0x00, 'i'};
  swap16_array(text, text, 2);
  EXPECT_EQ(Bytes(text, text + 4), (Bytes{'H', 0x00, 'i', 0x00}));

  // Source at an odd address, destination elsewhere; count 0 touches nothing.
  uint8_t storage[1 + 16];
  for (int i = 0; i < 17; ++i) storage[i] = static_cast<uint8_t>(i);
  uint8_t out[16] = {};
  swap32_array(storage + 1, out, 2);
  EXPECT_EQ(Bytes(out, out + 8), (Bytes{4, 3, 2, 1, 8, 7, 6, 5}));
  swap64_array(storage + 1, out, 2);
  EXPECT_EQ(Bytes(out, out + 16), (Bytes{8, 7, 6, 5, 4, 3, 2, 1, 16, 15, 14, 13, 12, 11, 10, 9}));
  uint8_t untouched[2] = {0xAB, 0xCD};
  swap16_array(storage, untouched, 0);
  EXPECT_EQ(untouched[0], 0xAB);

  const uint8_t source[4] = {0x11, 0x22, 0x33, 0x44};
  uint8_t target[4] = {};
  swap32_copy(source, target);
  EXPECT_EQ(Bytes(target, target + 4), (Bytes{0x44, 0x33, 0x22, 0x11}));
}

struct VintCase {
  int64_t value;
  Bytes bytes;
};

TEST(Vint, UnsignedRuleBytes) {
  const VintCase cases[] = {
      {0, {0x80}},
      {1, {0x81}},
      {126, {0xFE}},
      {127, {0x40, 0x7F}},
      {16382, {0x7F, 0xFE}},
      {16383, {0x20, 0x3F, 0xFF}},
      {(int64_t{1} << 21) - 2, {0x3F, 0xFF, 0xFE}},
      {(int64_t{1} << 21) - 1, {0x10, 0x1F, 0xFF, 0xFF}},
      {(int64_t{1} << 56) - 2, {0x01, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFE}},
      {(int64_t{1} << 56) - 1, {0x00, 0x80, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}},
      {kMaxUnsigned, {0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFE}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value);
    EXPECT_EQ(vint_size(c.value), static_cast<int>(c.bytes.size()));
    EXPECT_EQ(encode_unsigned(c.value), c.bytes);
    int length = -7;
    EXPECT_EQ(vint_decode(c.bytes.data(), length), static_cast<uint64_t>(c.value));
    EXPECT_EQ(length, static_cast<int>(c.bytes.size()));
  }
}

TEST(Vint, UnsignedRuleRefusesWhatCannotBeWritten) {
  for (const int64_t value : {kMaxUnsigned + 1, std::numeric_limits<int64_t>::max(), int64_t{-1},
                              std::numeric_limits<int64_t>::min()}) {
    SCOPED_TRACE(value);
    EXPECT_EQ(vint_size(value), 0);
    uint8_t buffer[kVintMaxBytes];
    std::memset(buffer, 0xEE, sizeof buffer);
    EXPECT_EQ(vint_encode(value, buffer), 0);
    EXPECT_EQ(buffer[0], 0xEE);
  }
}

TEST(Vint, SignedRuleBytes) {
  const VintCase cases[] = {
      {0, {0x80}},
      {-1, {0xFF}},
      {63, {0xBF}},
      {-64, {0xC0}},
      {64, {0x40, 0x40}},
      {-65, {0x7F, 0xBF}},
      {100, {0x40, 0x64}},
      {8191, {0x5F, 0xFF}},
      {8192, {0x20, 0x20, 0x00}},
      {(int64_t{1} << 55) - 1, {0x01, 0x7F, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}},
      {-(int64_t{1} << 55), {0x01, 0x80, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00}},
      {int64_t{1} << 55, {0x00, 0x80, 0x80, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00}},
      {kMaxSigned, {0x00, 0xBF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}},
      {kMinSigned, {0x00, 0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value);
    EXPECT_EQ(svint_size(c.value), static_cast<int>(c.bytes.size()));
    EXPECT_EQ(encode_signed(c.value), c.bytes);
    int length = -7;
    EXPECT_EQ(svint_decode(c.bytes.data(), length), c.value);
    EXPECT_EQ(length, static_cast<int>(c.bytes.size()));
  }
  for (const int64_t value : {kMaxSigned + 1, kMinSigned - 1, std::numeric_limits<int64_t>::max(),
                              std::numeric_limits<int64_t>::min()}) {
    SCOPED_TRACE(value);
    EXPECT_EQ(svint_size(value), 0);
    EXPECT_TRUE(encode_signed(value).empty());
  }
}

TEST(Vint, LengthFromFirstByte) {
  const std::pair<uint8_t, int> cases[] = {{0xFF, 1}, {0x80, 1}, {0x7F, 2}, {0x40, 2}, {0x20, 3}, {0x10, 4},
                                           {0x08, 5}, {0x04, 6}, {0x02, 7}, {0x01, 8}, {0x00, 9}};
  for (const auto& [first, length] : cases) {
    SCOPED_TRACE(int{first});
    EXPECT_EQ(vint_length(&first), length);
  }
  EXPECT_EQ(vint_length(nullptr), 0);
}

TEST(Vint, DecodingOddPatterns) {
  int length = 0;
  // All ones is accepted by the unsigned reading.
  const uint8_t all_ones[] = {0xFF};
  EXPECT_EQ(vint_decode(all_ones, length), 127u);
  EXPECT_EQ(length, 1);

  // 8 bytes: a 56-bit value; the signed reading takes the top bit of the second
  // byte as the sign and extends it over the top byte.
  const uint8_t eight[] = {0x01, 0x80, 0x00, 0x00, 0x00, 0x00, 0x00, 0x05};
  EXPECT_EQ(vint_decode(eight, length), (uint64_t{1} << 55) + 5);
  EXPECT_EQ(length, 8);
  EXPECT_EQ(svint_decode(eight, length), static_cast<int64_t>(0xFF80000000000005ull));

  // A zero first byte is 9 bytes long even when the marker is missing; the value is 0.
  const uint8_t no_marker[] = {0x00, 0x7F, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
  length = 0;
  EXPECT_EQ(vint_decode(no_marker, length), 0u);
  EXPECT_EQ(length, 9);
  length = 0;
  EXPECT_EQ(svint_decode(no_marker, length), 0);
  EXPECT_EQ(length, 9);

  // Without a buffer: -1 and the length is left alone.
  length = 42;
  EXPECT_EQ(vint_decode(nullptr, length), ~uint64_t{0});
  EXPECT_EQ(svint_decode(nullptr, length), -1);
  EXPECT_EQ(length, 42);
}

// Values spread over every bit width, both signs.
std::vector<int64_t> random_values(size_t count) {
  std::mt19937_64 random(20261217);
  std::vector<int64_t> values;
  for (size_t i = 0; i < count; ++i) {
    const int bits = static_cast<int>(random() % 64);
    const uint64_t magnitude = bits == 0 ? 0 : random() >> (64 - bits);
    values.push_back(random() & 1 ? static_cast<int64_t>(magnitude) : -static_cast<int64_t>(magnitude >> 1) - 1);
  }
  return values;
}

TEST(Vint, RandomRoundTrips) {
  for (const int64_t value : random_values(20000)) {
    uint8_t buffer[kVintMaxBytes + 1];
    buffer[kVintMaxBytes] = 0x5A;  // the encoders never pass 9 bytes
    int length = 0;
    if (value >= 0 && value <= kMaxUnsigned) {
      const int n = vint_encode(value, buffer);
      ASSERT_GE(n, 1) << value;
      EXPECT_EQ(vint_length(buffer), n);
      EXPECT_EQ(vint_decode(buffer, length), static_cast<uint64_t>(value)) << value;
      EXPECT_EQ(length, n);
      // Never longer than needed: one byte fewer cannot hold the value.
      if (n > 1 && n < 9) {
        EXPECT_GE(static_cast<uint64_t>(value) + 1, uint64_t{1} << (7 * (n - 1))) << value;
      }
    }
    if (value >= kMinSigned && value <= kMaxSigned) {
      const int n = svint_encode(value, buffer);
      ASSERT_GE(n, 1) << value;
      EXPECT_EQ(svint_decode(buffer, length), value) << value;
      EXPECT_EQ(length, n);
      if (value >= 0) {
        // A non-negative number under the signed rule reads back with the unsigned reading.
        EXPECT_EQ(vint_decode(buffer, length), static_cast<uint64_t>(value));
        EXPECT_LE(n - vint_size(value), 1);
      }
    }
    EXPECT_EQ(buffer[kVintMaxBytes], 0x5A);
  }
}

}  // namespace
}  // namespace qel
