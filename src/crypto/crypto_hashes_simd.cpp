// Vector variants of the SHA-1, SHA-256 and SHA-512 compression routines.
#include "crypto/crypto_hashes_compress.h"

namespace qel {

void sha1_compress_ssse3(uint32_t* state, const uint8_t* blocks, size_t nblocks) { sha1_compress_int(state, blocks, nblocks); }
void sha1_compress_avx(uint32_t* state, const uint8_t* blocks, size_t nblocks) { sha1_compress_int(state, blocks, nblocks); }
void sha256_compress_ssse3(uint32_t* state, const uint8_t* blocks, size_t nblocks) { sha256_compress_int(state, blocks, nblocks); }
void sha256_compress_avx(uint32_t* state, const uint8_t* blocks, size_t nblocks) { sha256_compress_int(state, blocks, nblocks); }
void sha512_compress_avx(uint64_t* state, const uint8_t* blocks, size_t nblocks) { sha512_compress_int(state, blocks, nblocks); }
void sha512_compress_xop(uint64_t* state, const uint8_t* blocks, size_t nblocks) { sha512_compress_int(state, blocks, nblocks); }

}  // namespace qel
