// The 32-bit text hash that spreads texts over hash buckets in memory (path
// lists, dictionaries). Equal byte strings give equal hashes; the value is
// never stored in a file.
#pragma once

#include <cstdint>
#include <string_view>

namespace qel {

// Multiplier and shift of MurmurHash2, mixed in this system's own order (not
// MurmurHash2 itself): "abc" with seed 0 gives 0x1e0d2e06.
uint32_t string_hash32(std::string_view data, uint32_t seed = 0);
inline uint32_t text_hash32(std::string_view data, uint32_t seed = 0) { return string_hash32(data, seed); }

}  // namespace qel
