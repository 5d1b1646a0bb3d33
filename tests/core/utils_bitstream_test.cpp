#include "core/utils_bitstream.h"

#include <gtest/gtest.h>

#include <bit>
#include <random>
#include <string_view>
#include <vector>

namespace qel {
namespace {

using Bytes = std::vector<uint8_t>;

// Bytes holding the bits of a text such as "0100 1", MSB first; spaces are ignored.
struct BitText {
  Bytes bytes;
  uint64_t size = 0;
};

BitText bits_of(std::string_view text) {
  BitText out;
  for (const char c : text) {
    if (c == ' ') continue;
    if (out.size % 8 == 0) out.bytes.push_back(0);
    if (c == '1') out.bytes.back() |= static_cast<uint8_t>(0x80 >> (out.size % 8));
    ++out.size;
  }
  return out;
}

TEST(BitStream, ExpGolombUnsignedCodes) {
  const std::pair<std::string_view, uint32_t> cases[] = {
      {"1", 0},
      {"010", 1},
      {"011", 2},
      {"00100", 3},
      {"00101", 4},
      {"00111", 6},
      {"0001000", 7},
      {"000011111", 30},
      {"00000000 1 00000000", 255},
      {"0000000000000000 1 0000000000000101", 65540},
      // 31 leading zeros: the largest codes that fit in 32 bits.
      {"0000000000000000000000000000000 1 0000000000000000000000000000000", 0x7FFFFFFF},
      {"0000000000000000000000000000000 1 1111111111111111111111111111111", 0xFFFFFFFE},
  };
  for (const auto& [text, expected] : cases) {
    SCOPED_TRACE(text);
    BitText code = bits_of(text);
    TBitStream stream;
    bitstream_init(stream, code.bytes.data(), code.size);
    EXPECT_EQ(bitstream_read_ue(stream), expected);
    EXPECT_EQ(stream.position, code.size);
  }
}

TEST(BitStream, ExpGolombSignedCodes) {
  const std::pair<std::string_view, int32_t> cases[] = {
      {"1", 0}, {"010", 1}, {"011", -1}, {"00100", 2}, {"00101", -2}, {"00110", 3}, {"0001000", 4}, {"0001001", -4},
      {"0000000000000000000000000000000 1 1111111111111111111111111111111", -0x7FFFFFFF},
  };
  for (const auto& [text, expected] : cases) {
    SCOPED_TRACE(text);
    BitText code = bits_of(text);
    TBitStream stream;
    bitstream_init(stream, code.bytes.data(), code.size);
    EXPECT_EQ(bitstream_read_se(stream), expected);
  }
}

TEST(BitStream, ExpGolombOnDamagedData) {
  // The data ends before the first 1 bit: counting stops at the end.
  BitText zeros = bits_of("000");
  TBitStream stream;
  bitstream_init(stream, zeros.bytes.data(), zeros.size);
  EXPECT_EQ(bitstream_read_ue(stream), 0xFFFFFFFFu);
  EXPECT_EQ(stream.position, 3u);
  EXPECT_EQ(bitstream_read_ue(stream), 0xFFFFFFFFu);

  // 32 leading zeros do not fit; the whole code is still consumed.
  BitText long_code = bits_of("00000000000000000000000000000000 1 00000000000000000000000000000001 1");
  bitstream_init(stream, long_code.bytes.data(), long_code.size);
  EXPECT_EQ(bitstream_read_ue(stream), 0xFFFFFFFFu);
  EXPECT_EQ(stream.position, 65u);
  EXPECT_EQ(bitstream_read_bit(stream), 1u);

  // Bits of the last byte beyond the size are not data: no 1 bit is found.
  const uint8_t beyond[] = {0x00, 0x3F};
  bitstream_init(stream, beyond, 9);
  EXPECT_EQ(bitstream_read_ue(stream), 0xFFFFFFFFu);
  EXPECT_EQ(stream.position, 9u);
  bitstream_init(stream, beyond, 10);
  EXPECT_EQ(bitstream_read_ue(stream), 0xFFFFFFFFu);
  bitstream_init(stream, beyond, 11);
  EXPECT_EQ(bitstream_read_ue(stream), 1023u);  // 10 zeros, the 1, no suffix bits left
  EXPECT_EQ(stream.position, 11u);

  // The suffix is cut by the end of the data.
  BitText cut = bits_of("0001 1");
  bitstream_init(stream, cut.bytes.data(), cut.size);
  bitstream_read_ue(stream);
  EXPECT_EQ(stream.position, cut.size);
}

TEST(BitStream, ReadBitsAcrossBytesAndAtTheEnd) {
  uint8_t bytes[] = {0xAB, 0xCD};
  TBitStream stream;
  bitstream_init(stream, bytes, 16);
  stream.position = 4;
  EXPECT_EQ(bitstream_read_bits(stream, 12), 0xBCDu);

  // Fewer bits left than asked: the value of those left, position at the size.
  uint8_t one[] = {0xA5};
  bitstream_init(stream, one, 8);
  stream.position = 5;
  EXPECT_EQ(bitstream_read_bits(stream, 8), 0b101u);
  EXPECT_EQ(stream.position, 8u);
  EXPECT_EQ(bitstream_read_bit(stream), 0u);
  EXPECT_EQ(stream.position, 8u);

  // A size that is not a whole number of bytes bounds the read.
  uint8_t ones[] = {0xFF, 0xFF};
  bitstream_init(stream, ones, 10);
  EXPECT_EQ(bitstream_read_bits(stream, 16), 0x3FFu);
  EXPECT_EQ(stream.position, 10u);

  uint8_t four[] = {0x12, 0x34, 0x56, 0x78, 0x9A};
  bitstream_init(stream, four, 40);
  stream.position = 4;
  EXPECT_EQ(bitstream_read_bits(stream, 32), 0x23456789u);
  stream.position = 0;
  EXPECT_TRUE(bitstream_read_flag(stream) == false);
  EXPECT_EQ(bitstream_read_bits(stream, 0), 0u);
  EXPECT_EQ(stream.position, 1u);
}

TEST(BitStream, WriteBitsKeepsOtherBitsAndDropsPastTheEnd) {
  uint8_t bytes[] = {0xFF, 0xFF, 0xFF};
  TBitStream stream;
  bitstream_init(stream, bytes, 12);
  stream.position = 4;
  bitstream_write_bits(stream, 4, 0);
  EXPECT_EQ(bytes[0], 0xF0);
  // 8 bits asked, 4 fit: the top 4 bits of the value land, the rest is dropped.
  bitstream_write_bits(stream, 8, 0x5A);
  EXPECT_EQ(bytes[1], 0x5F);
  EXPECT_EQ(bytes[2], 0xFF);
  EXPECT_EQ(stream.position, 12u);
  bitstream_write_bit(stream, 0);
  EXPECT_EQ(bytes[1], 0x5F);

  // An AAC audio-specific configuration: object type 2, frequency index 4, 2 channels.
  uint8_t config[2] = {0xFF, 0xFF};
  bitstream_init(stream, config, 16);
  bitstream_write_bits(stream, 5, 2);
  bitstream_write_bits(stream, 4, 4);
  bitstream_write_bits(stream, 4, 2);
  bitstream_write_flag(stream, false);
  bitstream_write_bits(stream, 2, 0);
  EXPECT_EQ(config[0], 0x12);
  EXPECT_EQ(config[1], 0x10);
}

TEST(BitStream, CursorsWithoutDataOrReadOnly) {
  TBitStream empty;
  bitstream_init(empty, nullptr, 64);
  EXPECT_FALSE(empty.valid);
  EXPECT_EQ(bitstream_read_bits(empty, 8), 0u);
  EXPECT_EQ(bitstream_read_ue(empty), 0xFFFFFFFFu);
  bitstream_write_bits(empty, 8, 0xFF);
  EXPECT_EQ(empty.position, 0u);

  const uint8_t fixed[] = {0x80};
  TBitStream reader;
  bitstream_init(reader, fixed, 8);
  EXPECT_TRUE(reader.valid);
  bitstream_write_bits(reader, 8, 0);
  EXPECT_EQ(fixed[0], 0x80);
  EXPECT_EQ(bitstream_read_ue(reader), 0u);
}

TEST(BitStream, RandomFieldsRoundTrip) {
  std::mt19937 random(7);
  std::vector<std::pair<int, uint32_t>> fields;
  uint64_t total = 0;
  while (total < 8000) {
    const int n = 1 + static_cast<int>(random() % 32);
    const uint32_t value = static_cast<uint32_t>(random()) & (n == 32 ? 0xFFFFFFFFu : (1u << n) - 1);
    fields.emplace_back(n, value);
    total += static_cast<uint64_t>(n);
  }
  Bytes buffer((total + 7) / 8, 0);
  TBitStream stream;
  bitstream_init(stream, buffer.data(), total);
  for (const auto& [n, value] : fields) bitstream_write_bits(stream, n, value);
  ASSERT_EQ(stream.position, total);

  bitstream_init(stream, static_cast<const void*>(buffer.data()), total);
  for (const auto& [n, value] : fields) ASSERT_EQ(bitstream_read_bits(stream, n), value) << n;
}

TEST(BitStream, RandomExpGolombRoundTrip) {
  // Each code written by its definition: z zeros, then k + 1 in z + 1 bits.
  std::mt19937 random(11);
  std::vector<uint32_t> values = {0, 1, 2, 0xFFFFFFFE};
  for (int i = 0; i < 3000; ++i) {
    const int width = static_cast<int>(random() % 32);
    values.push_back(width == 0 ? 0 : static_cast<uint32_t>(random()) >> (32 - width));
  }
  Bytes buffer(values.size() * 8, 0);
  TBitStream stream;
  bitstream_init(stream, buffer.data(), buffer.size() * 8);
  for (const uint32_t k : values) {
    const uint64_t code = uint64_t{k} + 1;
    const int z = std::bit_width(code) - 1;
    if (z > 0) bitstream_write_bits(stream, z, 0);
    bitstream_write_bits(stream, z + 1, static_cast<uint32_t>(code));
  }
  const uint64_t written = stream.position;
  bitstream_init(stream, buffer.data(), written);
  for (const uint32_t k : values) {
    const uint32_t got = bitstream_read_ue(stream);
    ASSERT_EQ(got, k);
  }
  EXPECT_EQ(stream.position, written);
}

TEST(LsbBits, FieldsAtBitPositions) {
  const uint8_t bytes[] = {0xC0, 0x01};
  EXPECT_EQ(bits_get_lsb(bytes, 6, 3), 7u);
  EXPECT_EQ(bits_get_lsb(bytes, 0, 8), 0xC0u);
  EXPECT_EQ(bits_get_lsb(bytes, 7, 2), 0b11u);
  const uint8_t wide[] = {0x78, 0x56, 0x34, 0x12};
  EXPECT_EQ(bits_get_lsb(wide, 4, 24), 0x234567u);
  EXPECT_EQ(bits_get_lsb(wide, 1, 31), 0x12345678u >> 1);

  uint8_t target[] = {0xFF, 0xFF, 0xFF};
  bits_put_lsb(target, 4, 12, 0);
  EXPECT_EQ(target[0], 0x0F);
  EXPECT_EQ(target[1], 0x00);
  EXPECT_EQ(target[2], 0xFF);
  bits_put_lsb(target, 4, 12, 0xFFFFFABC);  // only the low 12 bits are stored
  EXPECT_EQ(target[0], 0xCF);
  EXPECT_EQ(target[1], 0xAB);
  EXPECT_EQ(target[2], 0xFF);
}

TEST(LsbBits, ReadsNoByteBeyondTheField) {
  // Heap buffers of exactly the field's bytes: an over-read shows under ASan.
  for (uint64_t position = 0; position < 16; ++position) {
    for (int count = 1; count <= 31; ++count) {
      const size_t needed = static_cast<size_t>((position + static_cast<uint64_t>(count) + 7) / 8);
      std::vector<uint8_t> exact(needed, 0xFF);
      EXPECT_EQ(bits_get_lsb(exact.data(), position, count), (1u << count) - 1);
      bits_put_lsb(exact.data(), static_cast<uint32_t>(position), count, 0);
      for (uint64_t bit = 0; bit < needed * 8; ++bit) {
        const bool in_field = bit >= position && bit < position + static_cast<uint64_t>(count);
        ASSERT_EQ(bit_get(exact.data(), bit), in_field ? 0u : 1u) << position << " " << count << " " << bit;
      }
    }
  }
}

TEST(LsbBits, RandomFieldsMatchSingleBits) {
  std::mt19937 random(3);
  std::vector<uint8_t> buffer(64);
  for (int i = 0; i < 2000; ++i) {
    const int count = 1 + static_cast<int>(random() % 32);
    const uint32_t position = random() % (64 * 8 - 32);
    const uint32_t value = static_cast<uint32_t>(random());
    bits_put_lsb(buffer.data(), position, count, value);
    for (int b = 0; b < count; ++b) ASSERT_EQ(bit_get(buffer.data(), position + static_cast<uint32_t>(b)), (value >> b) & 1u);
    if (count <= 31) {
      ASSERT_EQ(bits_get_lsb(buffer.data(), position, count), value & ((1u << count) - 1));
    }
  }
}

TEST(LsbBits, SingleBitsAndBitWords) {
  uint8_t bytes[256] = {};
  bit_put(bytes, 2047, true);
  bit_put(bytes, 9, true);
  EXPECT_EQ(bytes[255], 0x80);
  EXPECT_EQ(bytes[1], 0x02);
  EXPECT_EQ(bit_get(bytes, 9), 1u);
  bit_put(bytes, 9, false);
  EXPECT_EQ(bytes[1], 0x00);

  uint32_t words[2] = {0, 0x00000001};
  EXPECT_EQ(bit_test(words, 32), 1u);
  EXPECT_EQ(bit_assign(words, 32, false), 1u);
  EXPECT_EQ(words[1], 0u);
  EXPECT_EQ(bit_assign(words, 5, true), 0u);
  EXPECT_EQ(words[0], 0x20u);
  EXPECT_EQ(bit_assign(words, 5, true), 1u);
  // Word bits and byte bits name the same bit.
  EXPECT_EQ(bit_get(words, 5), 1u);
}

TEST(BigEndianMemory, GetAndPut) {
  uint8_t bytes[6] = {};
  put_u32_be(bytes, 0x12345678);
  EXPECT_EQ(Bytes(bytes, bytes + 4), (Bytes{0x12, 0x34, 0x56, 0x78}));
  EXPECT_EQ(get_u32_be(bytes), 0x12345678u);
  put_u16_be(bytes + 4, 0xBEEF);
  EXPECT_EQ(get_u16_be(bytes + 4), 0xBEEF);
  EXPECT_EQ(bytes[4], 0xBE);
  put_u16_be_at(bytes, 1, 0xCAFE);
  EXPECT_EQ(bytes[1], 0xCA);
  EXPECT_EQ(get_u16_be_at(bytes, 1), 0xCAFE);
}

TEST(IntegerPrimitives, AlignShiftRotate) {
  const std::tuple<uint32_t, uint32_t, uint32_t> aligns[] = {
      {0, 2048, 0}, {2049, 2048, 4096}, {2048, 2048, 2048}, {1, 1, 1}, {5, 4, 8}};
  for (const auto& [n, a, expected] : aligns) {
    EXPECT_EQ(align_up(n, a), expected);
    EXPECT_EQ(round_up32(n, a), expected);
  }
  EXPECT_EQ(align_up64((uint64_t{1} << 40) + 1, 2048), (uint64_t{1} << 40) + 2048);
  EXPECT_EQ(sar32(-8, 1), -4);
  EXPECT_EQ(sar32(-1, 31), -1);
  EXPECT_EQ(sar32(0x40000000, 30), 1);
  EXPECT_EQ(rol32(0x80000001u, 1), 3u);
  EXPECT_EQ(ror32(3u, 1), 0x80000001u);
  EXPECT_EQ(rol32(0x12345678u, 32), 0x12345678u);
  EXPECT_EQ(rol32(0x12345678u, 36), 0x23456781u);
  EXPECT_EQ(ror32(0x12345678u, 0), 0x12345678u);
}

}  // namespace
}  // namespace qel
