// The 32-bit text hash that spreads texts over hash buckets in memory (path
// lists, dictionaries). Equal byte strings give equal hashes; the value is
// never stored in a file. And 64-bit FNV-1a, which names things by content
// (adapter identities, keys of scaled pictures).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace qel {

// Multiplier and shift of MurmurHash2, mixed in this system's own order (not
// MurmurHash2 itself): "abc" with seed 0 gives 0x1e0d2e06.
uint32_t string_hash32(std::string_view data, uint32_t seed = 0);
inline uint32_t text_hash32(std::string_view data, uint32_t seed = 0) { return string_hash32(data, seed); }

// 64-bit FNV-1a with its published offset basis and prime: per byte, XOR then
// multiply modulo 2^64. Pass the result of one call as hash to continue it
// over more bytes. "a" gives 0xaf63dc4c8601ec8c.
inline constexpr uint64_t kFnv1a64OffsetBasis = 0xCBF29CE484222325ull;
uint64_t fnv1a64(const void* data, size_t count, uint64_t hash = kFnv1a64OffsetBasis);

}  // namespace qel
