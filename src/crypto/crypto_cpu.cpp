#include "crypto/crypto_cpu.h"

namespace qel::crypto_cpu {

uint64_t features() {
  static const uint64_t word = [] {
    uint64_t w = 0;
    __builtin_cpu_init();
    if (__builtin_cpu_supports("ssse3")) w |= kSSSE3;
    if (__builtin_cpu_supports("sse4.1")) w |= kSSE41;
    if (__builtin_cpu_supports("sse4.2")) w |= kSSE42;
    if (__builtin_cpu_supports("avx")) w |= kAVX;  // gcc checks the OS-enabled state too
    if (__builtin_cpu_supports("xop")) w |= kXOP;
    return w;
  }();
  return word;
}

}  // namespace qel::crypto_cpu
