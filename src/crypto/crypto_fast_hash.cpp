#include "crypto/crypto_fast_hash.h"

#include <bit>
#include <cstring>

namespace qel {

namespace {

// Little-endian words; one plain load on this platform.
uint64_t load64(const unsigned char* p) {
  uint64_t v;
  std::memcpy(&v, p, 8);
  if constexpr (std::endian::native == std::endian::big) v = __builtin_bswap64(v);
  return v;
}

constexpr uint64_t kMix = 0x6eed0e9da4d94a4full;

// Multiply, fold the high half down by a shift that the top bits choose, multiply.
inline uint64_t mix(uint64_t x) {
  uint64_t y = x * kMix;
  y ^= (y >> 32) >> (y >> 60);
  return y * kMix;
}

}  // namespace

uint64_t hash64(const void* data, uint64_t len, uint64_t seed) {
  const auto* p = static_cast<const unsigned char*>(data);
  uint64_t lanes[4] = {seed ^ 0x16f11fe89b0d677cull, 0xb480a793d8e6c86cull, 0x6fe2e5aaf078ebc9ull,
                       0x14f994a4c5259381ull};
  uint64_t remaining = len;
  while (remaining >= 32) {
    lanes[0] = mix(lanes[0] ^ load64(p));
    lanes[1] = mix(lanes[1] ^ load64(p + 8));
    lanes[2] = mix(lanes[2] ^ load64(p + 16));
    lanes[3] = mix(lanes[3] ^ load64(p + 24));
    p += 32;
    remaining -= 32;
  }
  // The tail: whole words, the last one zero-padded at its high end; only the
  // lanes that receive a word are mixed.
  for (int lane = 0; remaining > 0; ++lane) {
    unsigned char word[8] = {};
    const size_t take = remaining < 8 ? static_cast<size_t>(remaining) : 8;
    std::memcpy(word, p, take);
    lanes[lane] = mix(lanes[lane] ^ load64(word));
    p += take;
    remaining -= take;
  }
  const uint64_t h = mix(lanes[0] ^ lanes[1] ^ lanes[2] ^ lanes[3] ^ len);
  return __builtin_bswap64(h);
}

}  // namespace qel
