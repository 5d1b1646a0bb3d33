#include "crypto/crypto_hashes_shortcuts.h"

#include <cerrno>
#include <cstring>
#include <fstream>

#include "core/rtl_exceptions.h"
#include "core/utils_codecs.h"
#include "crypto/crypto_hashes.h"
#include "crypto/crypto_hashes_compress.h"
#include "platform/win_errors.h"

namespace qel {

namespace {

// The digest of the whole file with a freshly initialised digest object.
template <class Hash>
std::vector<uint8_t> file_digest(const std::string& file_name) {
  std::ifstream file(file_name, std::ios::binary);
  if (!file) {
    const int err = errno;
    throw EStreamError("Cannot open file \"" + file_name + "\". " + system_error_text(win_error_from_errno(err)));
  }
  auto digest = Hash::Create();
  digest->Init();
  std::vector<char> chunk(65536);
  for (;;) {
    file.read(chunk.data(), static_cast<std::streamsize>(chunk.size()));
    const std::streamsize got = file.gcount();
    if (got > 0) digest->Update(chunk.data(), got);
    if (file.eof()) break;
    if (!file) throw EReadError("Read error in file \"" + file_name + "\"");
  }
  std::vector<uint8_t> out;
  digest->finalize(out);
  return out;
}

}  // namespace

std::vector<uint8_t> sha1_file_digest(const std::string& file_name) { return file_digest<TSha1>(file_name); }

std::string sha256_file_hex(const std::string& file_name) { return hex_encode(file_digest<Tsha2>(file_name)); }

std::string sha1_file_hex(const std::string& file_name) { return hex_encode(sha1_file_digest(file_name)); }

std::string sha1_text_hex(std::string_view text) {
  auto digest = TSha1::Create();
  digest->Init();
  digest->Update(text);
  std::vector<uint8_t> out;
  digest->finalize(out);
  return hex_encode(out);
}

namespace {

void md5_block(uint32_t state[4], const uint8_t block[64]) { md5_compress(state, block, 1); }

void put_le32(uint8_t* p, uint32_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
  p[2] = static_cast<uint8_t>(v >> 16);
  p[3] = static_cast<uint8_t>(v >> 24);
}

}  // namespace

void md5_init(TMD5Context& ctx) {
  ctx.count[0] = ctx.count[1] = 0;
  ctx.state[0] = 0x67452301;
  ctx.state[1] = 0xEFCDAB89;
  ctx.state[2] = 0x98BADCFE;
  ctx.state[3] = 0x10325476;
  std::memset(ctx.buffer, 0, sizeof ctx.buffer);
}

void md5_update(TMD5Context& ctx, const void* data, int32_t len) {
  if (len < 0) throw EArgumentOutOfRangeException("md5_update: negative length");
  if (len == 0) return;
  const auto* p = static_cast<const uint8_t*>(data);
  uint32_t pos = (ctx.count[0] >> 3) & 63;
  const uint32_t bits = static_cast<uint32_t>(len) << 3;
  ctx.count[0] += bits;
  if (ctx.count[0] < bits) ++ctx.count[1];
  ctx.count[1] += static_cast<uint32_t>(len) >> 29;
  // Complete the pending block, then digest whole blocks straight from the input.
  auto n = static_cast<uint32_t>(len);
  if (pos != 0) {
    const uint32_t take = std::min(64 - pos, n);
    std::memcpy(ctx.buffer + pos, p, take);
    pos += take;
    p += take;
    n -= take;
    if (pos < 64) return;
    md5_block(ctx.state, ctx.buffer);
  }
  if (n >= 64) {
    md5_compress(ctx.state, p, n / 64);
    p += n & ~63u;
    n &= 63;
  }
  std::memcpy(ctx.buffer, p, n);
}

void md5_final(TMD5Context& ctx, uint8_t digest[16]) {
  const uint32_t lo = ctx.count[0], hi = ctx.count[1];
  const uint32_t pos = (lo >> 3) & 63;
  static const uint8_t kPadding[64] = {0x80};
  md5_update(ctx, kPadding, static_cast<int32_t>(pos < 56 ? 56 - pos : 120 - pos));
  put_le32(ctx.buffer + 56, lo);
  put_le32(ctx.buffer + 60, hi);
  md5_block(ctx.state, ctx.buffer);
  for (int i = 0; i < 4; ++i) put_le32(digest + 4 * i, ctx.state[i]);
}

void md5_buffer(const void* data, int32_t len, uint8_t digest[16]) {
  TMD5Context ctx;
  md5_init(ctx);
  md5_update(ctx, data, len);
  md5_final(ctx, digest);
}

void md5_transform(uint32_t state[4], const uint32_t block[16]) {
  uint8_t bytes[64];
  for (int i = 0; i < 16; ++i) put_le32(bytes + 4 * i, block[i]);
  md5_block(state, bytes);
}

}  // namespace qel
