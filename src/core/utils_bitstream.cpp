#include "core/utils_bitstream.h"

#include <algorithm>
#include <bit>
#include <limits>

namespace qel {

namespace {

constexpr uint32_t kUeOutOfRange = 0xFFFFFFFF;

constexpr uint32_t low_mask(int bits) { return bits >= 32 ? 0xFFFFFFFFu : (1u << bits) - 1; }

// Bits the next step may touch: what is left of the count, of the current byte
// and of the stream.
int step_bits(const TBitStream& stream, int left) {
  const int in_byte = 8 - static_cast<int>(stream.position & 7);
  const uint64_t to_end = stream.size - stream.position;
  return static_cast<int>(std::min<uint64_t>(std::min(left, in_byte), to_end));
}

}  // namespace

void bitstream_init(TBitStream& stream, void* data, uint64_t size_bits) {
  stream.data = static_cast<uint8_t*>(data);
  stream.valid = data != nullptr;
  stream.writable = stream.valid;
  stream.size = size_bits;
  stream.position = 0;
}

void bitstream_init(TBitStream& stream, const void* data, uint64_t size_bits) {
  // The cast is safe: a cursor that is not writable never stores through it.
  bitstream_init(stream, const_cast<void*>(data), size_bits);
  stream.writable = false;
}

uint32_t bitstream_read_bit(TBitStream& stream) {
  if (!stream.valid || stream.position >= stream.size) return 0;
  const uint8_t byte = stream.data[stream.position >> 3];
  const uint32_t bit = (byte >> (7 - (stream.position & 7))) & 1u;
  ++stream.position;
  return bit;
}

bool bitstream_read_flag(TBitStream& stream) { return bitstream_read_bit(stream) != 0; }

uint32_t bitstream_read_bits(TBitStream& stream, int n) {
  if (!stream.valid || n <= 0) return 0;
  int left = std::min(n, 32);
  uint64_t value = 0;
  while (left > 0 && stream.position < stream.size) {
    const int take = step_bits(stream, left);
    const int below = 8 - static_cast<int>(stream.position & 7) - take;
    const uint8_t byte = stream.data[stream.position >> 3];
    value = (value << take) | ((byte >> below) & low_mask(take));
    left -= take;
    stream.position += static_cast<uint64_t>(take);
  }
  return static_cast<uint32_t>(value);
}

uint32_t bitstream_read_ue(TBitStream& stream) {
  // Count the leading zero bits a byte at a time.
  uint64_t zeros = 0;
  for (;;) {
    // Past the end every bit reads as 0: stop counting there.
    if (!stream.valid || stream.position >= stream.size) return kUeOutOfRange;
    const int used = static_cast<int>(stream.position & 7);
    const int avail = step_bits(stream, 8);
    const unsigned window = static_cast<uint8_t>(stream.data[stream.position >> 3] << used) >> (8 - avail);
    if (window == 0) {
      zeros += static_cast<uint64_t>(avail);
      stream.position += static_cast<uint64_t>(avail);
      continue;
    }
    const int lead = avail - std::bit_width(window);
    zeros += static_cast<uint64_t>(lead);
    stream.position += static_cast<uint64_t>(lead) + 1;
    break;
  }
  if (zeros >= 32) {
    // Consume the suffix so the cursor stays in step with the code's length.
    stream.position += std::min(zeros, stream.size - stream.position);
    return kUeOutOfRange;
  }
  const int z = static_cast<int>(zeros);
  const uint32_t suffix = z > 0 ? bitstream_read_bits(stream, z) : 0;
  return low_mask(z) + suffix;
}

int32_t bitstream_read_se(TBitStream& stream) {
  const int64_t k = bitstream_read_ue(stream);
  if (k == 0) return 0;
  const int64_t value = (k & 1) ? (k + 1) / 2 : -(k / 2);
  return static_cast<int32_t>(std::min<int64_t>(value, std::numeric_limits<int32_t>::max()));
}

void bitstream_write_bit(TBitStream& stream, uint32_t value) { bitstream_write_bits(stream, 1, value); }

void bitstream_write_flag(TBitStream& stream, bool value) { bitstream_write_bits(stream, 1, value ? 1 : 0); }

void bitstream_write_bits(TBitStream& stream, int n, uint32_t value) {
  if (!stream.valid || !stream.writable || n <= 0) return;
  int left = std::min(n, 32);
  while (left > 0 && stream.position < stream.size) {
    const int take = step_bits(stream, left);
    const int below = 8 - static_cast<int>(stream.position & 7) - take;
    const uint32_t bits = (value >> (left - take)) & low_mask(take);
    const auto mask = static_cast<uint8_t>(low_mask(take) << below);
    uint8_t& byte = stream.data[stream.position >> 3];
    byte = static_cast<uint8_t>((byte & ~mask) | (bits << below));
    left -= take;
    stream.position += static_cast<uint64_t>(take);
  }
}

uint32_t bits_get_lsb(const void* buffer, uint64_t bit_position, int count) {
  if (count <= 0) return 0;
  count = std::min(count, 32);
  const auto* bytes = static_cast<const uint8_t*>(buffer) + (bit_position >> 3);
  const int shift = static_cast<int>(bit_position & 7);
  uint64_t value = bytes[0] >> shift;
  int have = 8 - shift;
  for (size_t i = 1; have < count; ++i, have += 8) value |= uint64_t{bytes[i]} << have;
  return static_cast<uint32_t>(value) & low_mask(count);
}

void bits_put_lsb(void* buffer, uint32_t bit_position, int count, uint32_t value) {
  if (count <= 0) return;
  int left = std::min(count, 32);
  auto* bytes = static_cast<uint8_t*>(buffer) + (bit_position >> 3);
  int shift = static_cast<int>(bit_position & 7);
  uint64_t rest = value & low_mask(left);
  for (size_t i = 0; left > 0; ++i) {
    const int take = std::min(left, 8 - shift);
    const auto mask = static_cast<uint8_t>(low_mask(take) << shift);
    bytes[i] = static_cast<uint8_t>((bytes[i] & ~mask) | ((rest & low_mask(take)) << shift));
    rest >>= take;
    left -= take;
    shift = 0;
  }
}

uint32_t bit_get(const void* buffer, uint64_t bit_position) {
  return (static_cast<const uint8_t*>(buffer)[bit_position >> 3] >> (bit_position & 7)) & 1u;
}

void bit_put(void* buffer, uint32_t bit_position, bool value) {
  uint8_t& byte = static_cast<uint8_t*>(buffer)[bit_position >> 3];
  const auto mask = static_cast<uint8_t>(1u << (bit_position & 7));
  byte = value ? static_cast<uint8_t>(byte | mask) : static_cast<uint8_t>(byte & ~mask);
}

uint32_t bit_test(const uint32_t* words, uint32_t bit) { return (words[bit >> 5] >> (bit & 31)) & 1u; }

uint32_t bit_assign(uint32_t* words, uint32_t bit, bool value) {
  const uint32_t previous = bit_test(words, bit);
  const uint32_t mask = 1u << (bit & 31);
  words[bit >> 5] = value ? (words[bit >> 5] | mask) : (words[bit >> 5] & ~mask);
  return previous;
}

uint16_t get_u16_be(const void* address) {
  const auto* b = static_cast<const uint8_t*>(address);
  return static_cast<uint16_t>(b[0] << 8 | b[1]);
}

uint32_t get_u32_be(const void* address) {
  const auto* b = static_cast<const uint8_t*>(address);
  return uint32_t{b[0]} << 24 | uint32_t{b[1]} << 16 | uint32_t{b[2]} << 8 | b[3];
}

void put_u16_be(void* address, uint16_t value) {
  auto* b = static_cast<uint8_t*>(address);
  b[0] = static_cast<uint8_t>(value >> 8);
  b[1] = static_cast<uint8_t>(value);
}

void put_u32_be(void* address, uint32_t value) {
  auto* b = static_cast<uint8_t*>(address);
  b[0] = static_cast<uint8_t>(value >> 24);
  b[1] = static_cast<uint8_t>(value >> 16);
  b[2] = static_cast<uint8_t>(value >> 8);
  b[3] = static_cast<uint8_t>(value);
}

uint16_t get_u16_be_at(const void* buffer, size_t offset) { return get_u16_be(static_cast<const uint8_t*>(buffer) + offset); }

void put_u16_be_at(void* buffer, size_t offset, uint16_t value) { put_u16_be(static_cast<uint8_t*>(buffer) + offset, value); }

void append_u16_le(std::vector<uint8_t>& bytes, uint16_t value) {
  bytes.push_back(static_cast<uint8_t>(value));
  bytes.push_back(static_cast<uint8_t>(value >> 8));
}

void append_u32_le(std::vector<uint8_t>& bytes, uint32_t value) {
  append_u16_le(bytes, static_cast<uint16_t>(value));
  append_u16_le(bytes, static_cast<uint16_t>(value >> 16));
}

}  // namespace qel
