// Two small hashes that need no object: string_hash32 (from the core, which
// owns it) spreads byte strings over hash buckets in memory, hash64 is the
// damage-detecting checksum of binary log records. hash64's values are part of
// a stored file format and never change.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "core/utils_hash.h"

namespace qel {

// 64-bit four-lane multiply-xor hash of len bytes, continuing from seed.
// Chain calls by passing one result as the next seed; a chain differs from
// one call over the joined data, because every call mixes in its own length.
uint64_t hash64(const void* data, uint64_t len, uint64_t seed);
inline uint64_t hash64(std::string_view data, uint64_t seed) { return hash64(data.data(), data.size(), seed); }

// The seed that starts every chain.
constexpr uint64_t hash64_seed() { return 0xFFFFFFFFFFFFFFC5ull; }
// The low 32 bits: the stored form of a hash64 value.
constexpr uint32_t hash64_fold(uint64_t value) { return static_cast<uint32_t>(value); }

}  // namespace qel
