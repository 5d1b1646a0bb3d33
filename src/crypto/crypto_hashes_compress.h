// The block compression routines behind the digest objects, and the choice
// among the processor-specific variants. All variants of one algorithm give
// identical results; blocks need no alignment.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace qel {

void md5_compress(uint32_t* state, const uint8_t* blocks, size_t nblocks);
void rmd128_compress(uint32_t* state, const uint8_t* blocks, size_t nblocks);
void rmd160_compress(uint32_t* state, const uint8_t* blocks, size_t nblocks);

void sha1_compress_int(uint32_t* state, const uint8_t* blocks, size_t nblocks);
void sha1_compress_ssse3(uint32_t* state, const uint8_t* blocks, size_t nblocks);
void sha1_compress_avx(uint32_t* state, const uint8_t* blocks, size_t nblocks);

void sha256_compress_int(uint32_t* state, const uint8_t* blocks, size_t nblocks);
void sha256_compress_ssse3(uint32_t* state, const uint8_t* blocks, size_t nblocks);
void sha256_compress_avx(uint32_t* state, const uint8_t* blocks, size_t nblocks);

void sha512_compress_int(uint64_t* state, const uint8_t* blocks, size_t nblocks);
void sha512_compress_avx(uint64_t* state, const uint8_t* blocks, size_t nblocks);
void sha512_compress_xop(uint64_t* state, const uint8_t* blocks, size_t nblocks);

// HAVAL over 128-byte blocks, one routine per pass count.
void haval_compress3(uint32_t* state, const uint8_t* blocks, size_t nblocks);
void haval_compress4(uint32_t* state, const uint8_t* blocks, size_t nblocks);
void haval_compress5(uint32_t* state, const uint8_t* blocks, size_t nblocks);

using TCompress32 = void (*)(uint32_t*, const uint8_t*, size_t);
using TCompress64 = void (*)(uint64_t*, const uint8_t*, size_t);

// Choice from a processor feature word (the cpu_features() bits of core/cpu_info.h):
// SHA-1 and SHA-256: AVX, else SSSE3 together with SSE4.2 (SSSE3 alone marks a
// processor where it is slow), else the integer routine.
// SHA-512: XOP, else AVX, else the integer routine.
TCompress32 select_sha1_compress(uint64_t features);
TCompress32 select_sha256_compress(uint64_t features);
TCompress64 select_sha512_compress(uint64_t features);

// Feeds n bytes into a block hash whose partial block sits in buffer (Block
// bytes, filled up to position pos): tops up and compresses the partial block,
// compresses whole blocks straight from the input, and keeps the rest (the
// unused tail of the buffer zeroed).
template <size_t Block, class Word>
void feed_hash_blocks(Word* state, uint8_t (&buffer)[Block], size_t pos, const uint8_t* p, uint64_t n,
                      void (*compress)(Word*, const uint8_t*, size_t)) {
  if (pos > 0) {
    const size_t take = n < Block - pos ? static_cast<size_t>(n) : Block - pos;
    std::memcpy(buffer + pos, p, take);
    p += take;
    n -= take;
    if (pos + take < Block) return;
    compress(state, buffer, 1);
    std::memset(buffer, 0, Block);
  }
  if (n >= Block) {
    compress(state, p, static_cast<size_t>(n / Block));
    p += n - n % Block;
    n %= Block;
  }
  if (n > 0) {
    std::memcpy(buffer, p, static_cast<size_t>(n));
    std::memset(buffer + n, 0, Block - static_cast<size_t>(n));
  }
}

}  // namespace qel
