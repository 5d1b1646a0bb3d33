// The processor features the digests choose their routines from, as a word
// with the bit layout of the core's process-wide feature word.
#pragma once

#include <cstdint>

namespace qel::crypto_cpu {

inline constexpr uint64_t kSSSE3 = 0x40;
inline constexpr uint64_t kSSE41 = 0x80;
inline constexpr uint64_t kSSE42 = 0x100;
inline constexpr uint64_t kAVX = 0x400;  // AVX usable (the OS saves the YMM state)
inline constexpr uint64_t kXOP = 0x800;

// The features of this processor, read once.
uint64_t features();

}  // namespace qel::crypto_cpu
