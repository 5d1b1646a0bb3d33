// Byte-order reversal for scalars and arrays, and the variable-length integer
// (vint) that the system's own binary forms use for counts, sizes and lengths.
//
// A vint is 1 to 9 bytes: the leading zero bits of the first byte give the
// length, a marker bit follows, then 7 value bits per byte, big-endian. A zero
// first byte means 9 bytes, with the marker at the top of the second byte.
#pragma once

#include <cstddef>
#include <cstdint>

namespace qel {

constexpr int kVintMaxBytes = 9;

constexpr uint16_t swap16(uint16_t value) { return static_cast<uint16_t>((value >> 8) | (value << 8)); }
constexpr uint32_t swap32u(uint32_t value) { return __builtin_bswap32(value); }
constexpr int32_t swap32(int32_t value) { return static_cast<int32_t>(swap32u(static_cast<uint32_t>(value))); }
constexpr uint64_t bswap64(uint64_t value) { return __builtin_bswap64(value); }

// Copy count words from source to destination, each with its bytes reversed.
// Source and destination may be the same buffer; neither needs alignment.
void swap16_array(const void* source, void* destination, size_t count);
void swap32_array(const void* source, void* destination, size_t count);
void swap64_array(const void* source, void* destination, size_t count);
// Stores the 32-bit value read at source, reversed, at destination.
void swap32_copy(const void* source, void* destination);

// Unsigned rule: the smallest length n with value + 1 < 2^(7n); 0 when the value,
// read as unsigned, is 2^63 - 1 or more (it cannot be written).
int vint_size(int64_t value);
// Writes the unsigned form into buffer (room for kVintMaxBytes) and returns its
// length; returns 0 and writes nothing when vint_size is 0.
int vint_encode(int64_t value, uint8_t* buffer);

// Signed rule: two's complement in 7n bits; 0 outside -2^62 .. 2^62 - 1.
int svint_size(int64_t value);
int svint_encode(int64_t value, uint8_t* buffer);

// Length announced by the first byte (1..9); 0 when buffer is null.
int vint_length(const uint8_t* buffer);
// Decode the vint at buffer, which must hold vint_length(buffer) bytes; stores
// the length. Without a buffer they return -1 and leave length untouched.
uint64_t vint_decode(const uint8_t* buffer, int& length);
int64_t svint_decode(const uint8_t* buffer, int& length);

}  // namespace qel
