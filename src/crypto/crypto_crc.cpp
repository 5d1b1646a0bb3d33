#include "crypto/crypto_crc.h"

#include <nmmintrin.h>

#include <bit>
#include <cstring>
#include <deque>
#include <memory>
#include <mutex>

#include "core/rtl_exceptions.h"
#include "core/cpu_info.h"
#include "core/utils_bytes.h"

namespace qel {

namespace {

constexpr TCrcStyleInfo kStyles[] = {
    {1, 0x1},         {4, 0x3},         {5, 0x09},       {5, 0x15},       {5, 0x05},
    {6, 0x03},        {7, 0x09},        {8, 0x07},       {8, 0x31},       {8, 0xD5},
    {8, 0x1D},        {8, 0x9B},        {10, 0x233},     {11, 0x385},     {12, 0x80F},
    {15, 0x4599},     {16, 0x8005},     {16, 0x1021},    {16, 0x8BB7},    {16, 0x3D65},
    {16, 0x0589},     {24, 0x5D6DCB},   {24, 0x864CFB},  {30, 0x2030B9C7},
    {32, 0x04C11DB7}, {32, 0x1EDC6F41}, {32, 0x741B8CD7}, {32, 0x814141AB},
    {64, 0x1B},       {64, 0x42F0E1EBA9EA3693},
};
static_assert(sizeof(kStyles) / sizeof(kStyles[0]) == CRC64_ECMA_182 + 1);

constexpr uint32_t kCrc32cReflected = 0x82F63B78;

// The process-wide table cache: separately allocated entries, so a table keeps
// its address while the list grows.
struct TableCache {
  std::mutex lock;
  std::deque<std::unique_ptr<Tcrctable32>> entries;
};

TableCache& table_cache() {
  static TableCache cache;
  return cache;
}

const Tcrctable32& cached_table(int32_t bits, uint32_t poly, bool le) {
  TableCache& cache = table_cache();
  std::lock_guard guard(cache.lock);
  for (const auto& entry : cache.entries) {
    if (entry->initialized && entry->little_endian == le && entry->polynom == poly &&
        entry->nb_bits == bits)
      return *entry;
  }
  auto entry = std::make_unique<Tcrctable32>();
  entry->init(bits, poly, le);
  cache.entries.push_back(std::move(entry));
  return *cache.entries.back();
}

}  // namespace

TCrcStyleInfo crc_style_info(TCrcStyle style) { return kStyles[style]; }

uint32_t crc_reflect(uint32_t value, int32_t bits) {
  uint32_t out = 0;
  for (int32_t i = 0; i < bits; ++i) {
    if (value & (1u << i)) out |= 1u << (bits - 1 - i);
  }
  return out;
}

void Tcrctable32::init(int32_t bits, uint32_t poly, bool le) {
  nb_bits = static_cast<uint8_t>(bits);
  polynom = poly;
  little_endian = le;
  reserved = 0;
  const uint32_t b = le ? poly : static_cast<uint32_t>(static_cast<uint64_t>(poly) << (32 - bits));
  for (uint32_t i = 0; i < 256; ++i) {
    if (le) {
      uint32_t h = i;
      for (int k = 0; k < 8; ++k) h = (h >> 1) ^ ((h & 1) ? b : 0);
      table[0][i] = h;
    } else {
      uint32_t c = i << 24;
      for (int k = 0; k < 8; ++k) c = (c << 1) ^ ((c & 0x80000000u) ? b : 0);
      table[0][i] = swap32u(c);
    }
  }
  for (int j = 0; j < 3; ++j) {
    for (int k = 0; k < 256; ++k) {
      const uint32_t prev = table[j][k];
      table[j + 1][k] = (prev >> 8) ^ table[0][prev & 0xFF];
    }
  }
  initialized = true;
}

bool TFastCrc::init(TCrcStyle style, bool le) {
  const TCrcStyleInfo info = crc_style_info(style);
  if (info.bits < 1 || info.bits > 32) return false;
  const auto poly = static_cast<uint32_t>(info.normal_poly);
  return init(info.bits, le ? crc_reflect(poly, info.bits) : poly, le);
}

bool TFastCrc::init(int32_t bits, uint32_t poly, bool le) {
  if (bits < 1 || bits > 32) return false;
  if (bits < 32 && poly >= (1u << bits)) return false;
  if (bits == 32 && poly == kCrc32cReflected && le && crc_sse42_available()) {
    Fcrcfunc = crc_update_sse42;
    pCrcTable = nullptr;
    return true;
  }
  const Tcrctable32& t = cached_table(bits, poly, le);
  Fcrcfunc = crc_update_table;
  pCrcTable = &t.table[0][0];
  return true;
}

void TFastCrc::Clear() {
  Fcrcfunc = nullptr;
  pCrcTable = nullptr;
}

uint32_t TFastCrc::update(const void* buffer, intptr_t len, uint32_t start_crc) const {
  if (Fcrcfunc == nullptr) throw EInvalidOpException("CRC routine used before a successful init");
  return Fcrcfunc(*this, buffer, len, start_crc);
}

uint32_t crc_update_table(const TFastCrc& ctx, const void* buffer, intptr_t len, uint32_t start_crc) {
  const uint32_t* t0 = ctx.pCrcTable;
  const uint32_t* t1 = t0 + 256;
  const uint32_t* t2 = t0 + 512;
  const uint32_t* t3 = t0 + 768;
  const auto* p = static_cast<const uint8_t*>(buffer);
  uint32_t r = start_crc;
  while (len >= 4) {
    uint32_t w;
    std::memcpy(&w, p, 4);
    if constexpr (std::endian::native == std::endian::big) w = swap32u(w);
    const uint32_t x = r ^ w;
    r = t3[x & 0xFF] ^ t2[(x >> 8) & 0xFF] ^ t1[(x >> 16) & 0xFF] ^ t0[x >> 24];
    p += 4;
    len -= 4;
  }
  while (len > 0) {
    r = (r >> 8) ^ t0[(r ^ *p) & 0xFF];
    ++p;
    --len;
  }
  return r;
}

__attribute__((target("sse4.2"))) uint32_t crc_update_sse42(const TFastCrc&, const void* buffer,
                                                            intptr_t len, uint32_t start_crc) {
  const auto* p = static_cast<const uint8_t*>(buffer);
  uint64_t r = start_crc;
  while (len >= 8) {
    uint64_t w;
    std::memcpy(&w, p, 8);
    r = _mm_crc32_u64(r, w);
    p += 8;
    len -= 8;
  }
  auto r32 = static_cast<uint32_t>(r);
  if (len >= 4) {
    uint32_t w;
    std::memcpy(&w, p, 4);
    r32 = _mm_crc32_u32(r32, w);
    p += 4;
    len -= 4;
  }
  while (len > 0) {
    r32 = _mm_crc32_u8(r32, *p);
    ++p;
    --len;
  }
  return r32;
}

bool crc_sse42_available() { return (cpu_features() & cf_sse42) != 0; }

uint32_t crc_msb_to_register(uint32_t crc, int32_t bits) {
  return swap32u(static_cast<uint32_t>(static_cast<uint64_t>(crc) << (32 - bits)));
}

uint32_t crc_register_to_msb(uint32_t reg, int32_t bits) {
  return static_cast<uint32_t>(static_cast<uint64_t>(swap32u(reg)) >> (32 - bits));
}

int crc_table_cache_size() {
  TableCache& cache = table_cache();
  std::lock_guard guard(cache.lock);
  return static_cast<int>(cache.entries.size());
}

}  // namespace qel
