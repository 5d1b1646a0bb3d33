#include "core/utils_hash.h"

namespace qel {

uint32_t string_hash32(std::string_view data, uint32_t seed) {
  constexpr uint32_t m = 0x5bd1e995u;
  const auto* p = reinterpret_cast<const unsigned char*>(data.data());
  size_t n = data.size();
  uint32_t h = seed ^ (static_cast<uint32_t>(n) * m);
  while (n >= 4) {
    const uint32_t w = static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
                       (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24);
    uint32_t k = (w * m) >> 24;
    k *= m;
    h = (h * m) ^ k;
    p += 4;
    n -= 4;
  }
  if (n > 0) {
    uint32_t t = p[0];
    if (n > 1) t |= static_cast<uint32_t>(p[1]) << 8;
    if (n > 2) t |= static_cast<uint32_t>(p[2]) << 16;
    h = (h * m) ^ t;
  }
  h ^= h >> 13;
  h *= m;
  h ^= h >> 15;
  return h;
}

uint64_t fnv1a64(const void* data, size_t count, uint64_t hash) {
  const auto* p = static_cast<const uint8_t*>(data);
  for (size_t i = 0; i < count; ++i) {
    hash ^= p[i];
    hash *= 0x100000001B3ull;
  }
  return hash;
}

}  // namespace qel
