// Bit-level access to byte buffers. MSB-first: a cursor (TBitStream) reading and
// writing fields most significant bit first, with H.264 Exp-Golomb codes.
// LSB-first: fields and single bits at a bit offset, bit 0 being the 0x01 bit of
// byte 0. Also big-endian integers in memory and a few integer primitives.
// Nothing here allocates or fails: reads past the end give zero bits, writes
// past the end are dropped.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace qel {

// A cursor over a caller-owned buffer; sizes and positions are in bits.
// One record serves for reading and for writing.
struct TBitStream {
  bool valid = false;     // the data pointer is not null
  uint8_t* data = nullptr;
  uint64_t size = 0;      // bits
  uint64_t position = 0;  // bits from the first (0x80) bit of data[0]
  bool writable = false;  // false for a cursor made over read-only data
};

void bitstream_init(TBitStream& stream, void* data, uint64_t size_bits);
// A read-only cursor: writes through it are dropped.
void bitstream_init(TBitStream& stream, const void* data, uint64_t size_bits);
// A cursor over no data: valid false, never read or written.
inline void bitstream_init(TBitStream& stream, std::nullptr_t, uint64_t size_bits) {
  bitstream_init(stream, static_cast<void*>(nullptr), size_bits);
}

uint32_t bitstream_read_bit(TBitStream& stream);
bool bitstream_read_flag(TBitStream& stream);
// The next n (1..32) bits, first bit most significant; when fewer are left,
// the value of those that are left (the position stops at the size).
uint32_t bitstream_read_bits(TBitStream& stream, int n);
// Unsigned Exp-Golomb. A code whose value does not fit in 32 bits, or data that
// ends before the first 1 bit, gives 0xFFFFFFFF.
uint32_t bitstream_read_ue(TBitStream& stream);
// Signed Exp-Golomb (k = 1, 2, 3, 4 ... gives 1, -1, 2, -2 ...), held to 32 bits.
int32_t bitstream_read_se(TBitStream& stream);
void bitstream_write_bit(TBitStream& stream, uint32_t value);
void bitstream_write_flag(TBitStream& stream, bool value);
// Writes the low n (1..32) bits of value, most significant first; the other bits
// of the touched bytes are kept.
void bitstream_write_bits(TBitStream& stream, int n, uint32_t value);

// LSB-first fields. The caller's buffer must hold every byte the field touches;
// no byte beyond the last one holding a bit of the field is read.
uint32_t bits_get_lsb(const void* buffer, uint64_t bit_position, int count);               // count 1..31
void bits_put_lsb(void* buffer, uint32_t bit_position, int count, uint32_t value);        // count 1..32
uint32_t bit_get(const void* buffer, uint64_t bit_position);
void bit_put(void* buffer, uint32_t bit_position, bool value);
// Bit n mod 32 of word n div 32 (the same bit as LSB-first numbering over bytes
// on this little-endian machine).
uint32_t bit_test(const uint32_t* words, uint32_t bit);
// Sets or clears the bit; returns its previous value.
uint32_t bit_assign(uint32_t* words, uint32_t bit, bool value);

uint16_t get_u16_be(const void* address);
uint32_t get_u32_be(const void* address);
void put_u16_be(void* address, uint16_t value);
void put_u32_be(void* address, uint32_t value);
uint16_t get_u16_be_at(const void* buffer, size_t offset);
void put_u16_be_at(void* buffer, size_t offset, uint16_t value);
// Appends the value's bytes, least significant first.
void append_u16_le(std::vector<uint8_t>& bytes, uint16_t value);
void append_u32_le(std::vector<uint8_t>& bytes, uint32_t value);

// n rounded up to a multiple of alignment, a power of two.
constexpr uint32_t align_up(uint32_t n, uint32_t alignment) { return (n + alignment - 1) & ~(alignment - 1); }
constexpr uint32_t round_up32(uint32_t n, uint32_t alignment) { return align_up(n, alignment); }
constexpr uint64_t align_up64(uint64_t n, uint64_t alignment) { return (n + alignment - 1) & ~(alignment - 1); }
// Arithmetic shift right; the count is taken mod 32 as the machine does.
constexpr int32_t sar32(int32_t value, int count) { return value >> (count & 31); }
constexpr uint32_t rol32(uint32_t value, int count) {
  return (value << (count & 31)) | (value >> ((32 - (count & 31)) & 31));
}
constexpr uint32_t ror32(uint32_t value, int count) {
  return (value >> (count & 31)) | (value << ((32 - (count & 31)) & 31));
}

}  // namespace qel
