// One-call digests: the SHA-1 of a file or a text, the SHA-256 of a file, and
// a standalone MD5 on a plain context record (no object, may live on the
// stack).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace qel {

// The SHA-1 digest of the whole file (20 bytes). Raises EStreamError when the
// file cannot be opened and EReadError when reading fails.
std::vector<uint8_t> sha1_file_digest(const std::string& file_name);
// The same as 40 lower-case hexadecimal digits.
std::string sha1_file_hex(const std::string& file_name);
// The SHA-256 digest of the whole file as 64 lower-case hexadecimal digits;
// raises as sha1_file_digest.
std::string sha256_file_hex(const std::string& file_name);
// SHA-1 of the text's UTF-8 bytes, as 40 lower-case hexadecimal digits.
std::string sha1_text_hex(std::string_view text);

struct TMD5Context {
  uint32_t count[2];    // bits fed so far, low word first (wraps at 2^64)
  uint32_t state[4];    // A, B, C, D
  uint8_t buffer[64];   // the incomplete block
};

void md5_init(TMD5Context& ctx);
// len must not be negative (raises EArgumentOutOfRangeException).
void md5_update(TMD5Context& ctx, const void* data, int32_t len);
// Writes the 16-byte digest; the context is spent until md5_init.
void md5_final(TMD5Context& ctx, uint8_t digest[16]);
void md5_buffer(const void* data, int32_t len, uint8_t digest[16]);
// The MD5 compression function: adds the digest of one block into state.
void md5_transform(uint32_t state[4], const uint32_t block[16]);

}  // namespace qel
