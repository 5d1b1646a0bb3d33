#include "core/utils_bytes.h"

#include <bit>
#include <cstring>

namespace qel {

namespace {

template <typename Word, Word (*Swap)(Word)>
void swap_words(const void* source, void* destination, size_t count) {
  const auto* from = static_cast<const uint8_t*>(source);
  auto* to = static_cast<uint8_t*>(destination);
  for (size_t i = 0; i < count; ++i) {
    Word word;
    std::memcpy(&word, from + i * sizeof(Word), sizeof(Word));
    word = Swap(word);
    std::memcpy(to + i * sizeof(Word), &word, sizeof(Word));
  }
}

uint16_t swap16_fn(uint16_t v) { return swap16(v); }
uint32_t swap32_fn(uint32_t v) { return swap32u(v); }
uint64_t swap64_fn(uint64_t v) { return bswap64(v); }

// Store the low 7n bits of value with the marker above them, big-endian.
int encode_with_length(uint64_t value, int length, uint8_t* buffer) {
  if (length == kVintMaxBytes) {
    buffer[0] = 0;
    const uint64_t body = value | (uint64_t{1} << 63);
    for (int i = 0; i < 8; ++i) buffer[1 + i] = static_cast<uint8_t>(body >> (56 - 8 * i));
    return length;
  }
  const int value_bits = 7 * length;
  const uint64_t body = (value & ((uint64_t{1} << value_bits) - 1)) | (uint64_t{1} << value_bits);
  for (int i = 0; i < length; ++i) buffer[i] = static_cast<uint8_t>(body >> (8 * (length - 1 - i)));
  return length;
}

// Value bits of a vint of the given length, marker removed.
uint64_t value_bits_of(const uint8_t* buffer, int length) {
  if (length == kVintMaxBytes) {
    if ((buffer[1] & 0x80) == 0) return 0;  // damaged: no marker where it must be
    uint64_t value = buffer[1] & 0x7F;
    for (int i = 2; i < kVintMaxBytes; ++i) value = (value << 8) | buffer[i];
    return value;
  }
  uint64_t value = buffer[0] & (0xFFu >> length);
  for (int i = 1; i < length; ++i) value = (value << 8) | buffer[i];
  return value;
}

}  // namespace

void swap16_array(const void* source, void* destination, size_t count) {
  swap_words<uint16_t, swap16_fn>(source, destination, count);
}

void swap32_array(const void* source, void* destination, size_t count) {
  swap_words<uint32_t, swap32_fn>(source, destination, count);
}

void swap64_array(const void* source, void* destination, size_t count) {
  swap_words<uint64_t, swap64_fn>(source, destination, count);
}

void swap32_copy(const void* source, void* destination) { swap32_array(source, destination, 1); }

int vint_size(int64_t value) {
  const uint64_t v = static_cast<uint64_t>(value);
  if (v >= (uint64_t{1} << 63) - 1) return 0;  // also keeps v + 1 from wrapping
  for (int n = 1; n <= kVintMaxBytes; ++n) {
    if (v + 1 < (uint64_t{1} << (7 * n))) return n;
  }
  return 0;
}

int vint_encode(int64_t value, uint8_t* buffer) {
  const int length = vint_size(value);
  if (length == 0) return 0;
  return encode_with_length(static_cast<uint64_t>(value), length, buffer);
}

int svint_size(int64_t value) {
  const uint64_t magnitude = static_cast<uint64_t>(value < 0 ? ~value : value);
  const int significant_bits = std::bit_width(magnitude);
  const int length = significant_bits / 7 + 1;
  return length <= kVintMaxBytes ? length : 0;
}

int svint_encode(int64_t value, uint8_t* buffer) {
  const int length = svint_size(value);
  if (length == 0) return 0;
  return encode_with_length(static_cast<uint64_t>(value), length, buffer);
}

int vint_length(const uint8_t* buffer) {
  if (buffer == nullptr) return 0;
  if (buffer[0] == 0) return kVintMaxBytes;
  return 9 - std::bit_width(static_cast<unsigned>(buffer[0]));
}

uint64_t vint_decode(const uint8_t* buffer, int& length) {
  if (buffer == nullptr) return ~uint64_t{0};
  length = vint_length(buffer);
  return value_bits_of(buffer, length);
}

int64_t svint_decode(const uint8_t* buffer, int& length) {
  if (buffer == nullptr) return -1;
  length = vint_length(buffer);
  const uint64_t value = value_bits_of(buffer, length);
  const int value_bits = 7 * length;
  const uint64_t sign_bit = uint64_t{1} << (value_bits - 1);
  if (value & sign_bit) return static_cast<int64_t>(value | ~((sign_bit << 1) - 1));
  return static_cast<int64_t>(value);
}

}  // namespace qel
