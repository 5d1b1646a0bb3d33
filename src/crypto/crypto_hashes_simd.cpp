// Vector variants of the SHA-1, SHA-256 and SHA-512 compression routines:
// one body (crypto_hashes_simd.inc) built for SSSE3, for AVX (the same work in
// VEX encoding) and, for SHA-512, for XOP (vector rotates).
#include <immintrin.h>
#include <x86intrin.h>

#include <bit>

#include "crypto/crypto_hashes_compress.h"

namespace qel {

extern const uint32_t kSha256K[64];
extern const uint64_t kSha512K[80];

#define QEL_SHIFT_ROTR64(x, n) _mm_or_si128(_mm_srli_epi64((x), (n)), _mm_slli_epi64((x), 64 - (n)))

#define QEL_SIMD_TARGET __attribute__((target("ssse3")))
#define QEL_SIMD_NS simd_ssse3
#define QEL_ROTR64 QEL_SHIFT_ROTR64
#include "crypto/crypto_hashes_simd.inc"
#undef QEL_SIMD_TARGET
#undef QEL_SIMD_NS

#define QEL_SIMD_TARGET __attribute__((target("avx")))
#define QEL_SIMD_NS simd_avx
#include "crypto/crypto_hashes_simd.inc"
#undef QEL_SIMD_TARGET
#undef QEL_SIMD_NS
#undef QEL_ROTR64

#define QEL_SIMD_TARGET __attribute__((target("avx,xop")))
#define QEL_SIMD_NS simd_xop
#define QEL_ROTR64(x, n) _mm_roti_epi64((x), -(n))
#include "crypto/crypto_hashes_simd.inc"
#undef QEL_SIMD_TARGET
#undef QEL_SIMD_NS
#undef QEL_ROTR64

void sha1_compress_ssse3(uint32_t* state, const uint8_t* blocks, size_t nblocks) {
  simd_ssse3::sha1(state, blocks, nblocks);
}
void sha1_compress_avx(uint32_t* state, const uint8_t* blocks, size_t nblocks) {
  simd_avx::sha1(state, blocks, nblocks);
}
void sha256_compress_ssse3(uint32_t* state, const uint8_t* blocks, size_t nblocks) {
  simd_ssse3::sha256(state, blocks, nblocks);
}
void sha256_compress_avx(uint32_t* state, const uint8_t* blocks, size_t nblocks) {
  simd_avx::sha256(state, blocks, nblocks);
}
void sha512_compress_avx(uint64_t* state, const uint8_t* blocks, size_t nblocks) {
  simd_avx::sha512(state, blocks, nblocks);
}
void sha512_compress_xop(uint64_t* state, const uint8_t* blocks, size_t nblocks) {
  simd_xop::sha512(state, blocks, nblocks);
}

}  // namespace qel
