// Cyclic redundancy checks of any width from 1 to 32 bits, any polynomial and
// either bit order. A TFastCrc binds an update routine to a shared lookup
// table (or to the processor's CRC32 instruction for CRC-32C). The engine only
// advances the register: initial value, final XOR and result order are the
// caller's business.
#pragma once

#include <cstdint>

namespace qel {

// Named CRC definitions: width and normal (MSB-first) polynomial. The
// LSB-first form of each is the polynomial bit-reversed over its width.
enum TCrcStyle : uint8_t {
  CRC1, CRC4_ITU, CRC5_EPC, CRC5_ITU, CRC5_USB, CRC6_ITU, CRC7,
  CRC8_CCIT, CRC8_Dallas, CRC8, CRC8_SAE, CRC8_WCDMA,
  CRC10, CRC11, CRC12, CRC15_CAN,
  CRC16_IBM, CRC16_CCITT, CRC16_T10_DIF, CRC16_DNP, CRC16_DECT,
  CRC24, CRC24_Radix_64, CRC30,
  CRC32_IEEE, CRC32C, CRC32K, CRC32Q,
  CRC64_ISO, CRC64_ECMA_182,  // listed for completeness; the engine stops at 32 bits
};

struct TCrcStyleInfo {
  int32_t bits;
  uint64_t normal_poly;
};
TCrcStyleInfo crc_style_info(TCrcStyle style);
// The polynomial bit-reversed over bits (the LSB-first form).
uint32_t crc_reflect(uint32_t value, int32_t bits);

// One cached table set (slicing by four). Entries never move or change once
// built, so a pointer into table stays valid for the life of the process.
struct Tcrctable32 {
  bool initialized = false;
  bool little_endian = false;  // LSB-first order
  uint8_t nb_bits = 0;
  uint8_t reserved = 0;
  uint32_t polynom = 0;        // in the form passed to init
  uint32_t table[4][256] = {};

  void init(int32_t bits, uint32_t poly, bool le);
};

struct TFastCrc;
using TCrcFunc = uint32_t (*)(const TFastCrc& ctx, const void* buffer, intptr_t len, uint32_t start_crc);

// Register convention:
//  - LSB-first: the register holds the CRC in its low `bits` bits; pass the
//    polynomial reflected.
//  - MSB-first: pass the polynomial in normal form; the register holds the CRC
//    left-aligned and byte-swapped, byteswap32(crc << (32 - bits)). Convert the
//    initial value into that form and the result back with
//    crc = byteswap32(register) >> (32 - bits) (see crc_msb_to_register).
struct TFastCrc {
  TCrcFunc Fcrcfunc = nullptr;
  const uint32_t* pCrcTable = nullptr;  // T0..T3, 4 x 256 entries; unused by the hardware routine

  // Style form: the style's width and its polynomial in the form for le.
  // False (record unchanged) for the 64-bit styles.
  bool init(TCrcStyle style, bool le);
  // False (record unchanged) unless 1 <= bits <= 32 and poly < 2^bits.
  bool init(int32_t bits, uint32_t poly, bool le);
  void Clear();
  bool valid() const { return Fcrcfunc != nullptr; }

  // Feeds len bytes; chaining the result into the next call gives the same
  // register as one call over the concatenated data. Raises EInvalidOpException
  // on a cleared record.
  uint32_t update(const void* buffer, intptr_t len, uint32_t start_crc) const;
};

uint32_t crc_update_table(const TFastCrc& ctx, const void* buffer, intptr_t len, uint32_t start_crc);
// CRC-32C (reflected 0x82F63B78) on the SSE4.2 CRC32 instruction. Call it only
// when the processor has SSE4.2.
uint32_t crc_update_sse42(const TFastCrc& ctx, const void* buffer, intptr_t len, uint32_t start_crc);
bool crc_sse42_available();

// MSB-first register conversions.
uint32_t crc_msb_to_register(uint32_t crc, int32_t bits);
uint32_t crc_register_to_msb(uint32_t reg, int32_t bits);

// Number of distinct tables built so far (for checks of the sharing).
int crc_table_cache_size();

}  // namespace qel
