// Portable compression routines: MD5, RIPEMD-128/160, SHA-1, SHA-256, SHA-512.
#include "crypto/crypto_hashes_compress.h"

#include <bit>
#include <cstring>

#include "core/utils_bytes.h"

namespace qel {

namespace {

inline uint32_t load_le32(const uint8_t* p) {
  uint32_t v;
  std::memcpy(&v, p, 4);
  if constexpr (std::endian::native == std::endian::big) v = swap32u(v);
  return v;
}
inline uint32_t load_be32(const uint8_t* p) {
  uint32_t v;
  std::memcpy(&v, p, 4);
  if constexpr (std::endian::native == std::endian::little) v = swap32u(v);
  return v;
}
inline uint64_t load_be64(const uint8_t* p) {
  uint64_t v;
  std::memcpy(&v, p, 8);
  if constexpr (std::endian::native == std::endian::little) v = bswap64(v);
  return v;
}

// ---- MD5 -------------------------------------------------------------------

#define QEL_MD5_STEP(f, a, b, c, d, x, k, s) \
  a += f(b, c, d) + (x) + (k);               \
  a = std::rotl(a, s) + b

inline uint32_t md5_f(uint32_t x, uint32_t y, uint32_t z) { return z ^ (x & (y ^ z)); }
inline uint32_t md5_g(uint32_t x, uint32_t y, uint32_t z) { return y ^ (z & (x ^ y)); }
inline uint32_t md5_h(uint32_t x, uint32_t y, uint32_t z) { return x ^ y ^ z; }
inline uint32_t md5_i(uint32_t x, uint32_t y, uint32_t z) { return y ^ (x | ~z); }

}  // namespace

void md5_compress(uint32_t* state, const uint8_t* blocks, size_t nblocks) {
  uint32_t a0 = state[0], b0 = state[1], c0 = state[2], d0 = state[3];
  for (; nblocks > 0; --nblocks, blocks += 64) {
    uint32_t x[16];
    for (int i = 0; i < 16; ++i) x[i] = load_le32(blocks + 4 * i);
    uint32_t a = a0, b = b0, c = c0, d = d0;
    QEL_MD5_STEP(md5_f, a, b, c, d, x[0], 0xd76aa478, 7);
    QEL_MD5_STEP(md5_f, d, a, b, c, x[1], 0xe8c7b756, 12);
    QEL_MD5_STEP(md5_f, c, d, a, b, x[2], 0x242070db, 17);
    QEL_MD5_STEP(md5_f, b, c, d, a, x[3], 0xc1bdceee, 22);
    QEL_MD5_STEP(md5_f, a, b, c, d, x[4], 0xf57c0faf, 7);
    QEL_MD5_STEP(md5_f, d, a, b, c, x[5], 0x4787c62a, 12);
    QEL_MD5_STEP(md5_f, c, d, a, b, x[6], 0xa8304613, 17);
    QEL_MD5_STEP(md5_f, b, c, d, a, x[7], 0xfd469501, 22);
    QEL_MD5_STEP(md5_f, a, b, c, d, x[8], 0x698098d8, 7);
    QEL_MD5_STEP(md5_f, d, a, b, c, x[9], 0x8b44f7af, 12);
    QEL_MD5_STEP(md5_f, c, d, a, b, x[10], 0xffff5bb1, 17);
    QEL_MD5_STEP(md5_f, b, c, d, a, x[11], 0x895cd7be, 22);
    QEL_MD5_STEP(md5_f, a, b, c, d, x[12], 0x6b901122, 7);
    QEL_MD5_STEP(md5_f, d, a, b, c, x[13], 0xfd987193, 12);
    QEL_MD5_STEP(md5_f, c, d, a, b, x[14], 0xa679438e, 17);
    QEL_MD5_STEP(md5_f, b, c, d, a, x[15], 0x49b40821, 22);

    QEL_MD5_STEP(md5_g, a, b, c, d, x[1], 0xf61e2562, 5);
    QEL_MD5_STEP(md5_g, d, a, b, c, x[6], 0xc040b340, 9);
    QEL_MD5_STEP(md5_g, c, d, a, b, x[11], 0x265e5a51, 14);
    QEL_MD5_STEP(md5_g, b, c, d, a, x[0], 0xe9b6c7aa, 20);
    QEL_MD5_STEP(md5_g, a, b, c, d, x[5], 0xd62f105d, 5);
    QEL_MD5_STEP(md5_g, d, a, b, c, x[10], 0x02441453, 9);
    QEL_MD5_STEP(md5_g, c, d, a, b, x[15], 0xd8a1e681, 14);
    QEL_MD5_STEP(md5_g, b, c, d, a, x[4], 0xe7d3fbc8, 20);
    QEL_MD5_STEP(md5_g, a, b, c, d, x[9], 0x21e1cde6, 5);
    QEL_MD5_STEP(md5_g, d, a, b, c, x[14], 0xc33707d6, 9);
    QEL_MD5_STEP(md5_g, c, d, a, b, x[3], 0xf4d50d87, 14);
    QEL_MD5_STEP(md5_g, b, c, d, a, x[8], 0x455a14ed, 20);
    QEL_MD5_STEP(md5_g, a, b, c, d, x[13], 0xa9e3e905, 5);
    QEL_MD5_STEP(md5_g, d, a, b, c, x[2], 0xfcefa3f8, 9);
    QEL_MD5_STEP(md5_g, c, d, a, b, x[7], 0x676f02d9, 14);
    QEL_MD5_STEP(md5_g, b, c, d, a, x[12], 0x8d2a4c8a, 20);

    QEL_MD5_STEP(md5_h, a, b, c, d, x[5], 0xfffa3942, 4);
    QEL_MD5_STEP(md5_h, d, a, b, c, x[8], 0x8771f681, 11);
    QEL_MD5_STEP(md5_h, c, d, a, b, x[11], 0x6d9d6122, 16);
    QEL_MD5_STEP(md5_h, b, c, d, a, x[14], 0xfde5380c, 23);
    QEL_MD5_STEP(md5_h, a, b, c, d, x[1], 0xa4beea44, 4);
    QEL_MD5_STEP(md5_h, d, a, b, c, x[4], 0x4bdecfa9, 11);
    QEL_MD5_STEP(md5_h, c, d, a, b, x[7], 0xf6bb4b60, 16);
    QEL_MD5_STEP(md5_h, b, c, d, a, x[10], 0xbebfbc70, 23);
    QEL_MD5_STEP(md5_h, a, b, c, d, x[13], 0x289b7ec6, 4);
    QEL_MD5_STEP(md5_h, d, a, b, c, x[0], 0xeaa127fa, 11);
    QEL_MD5_STEP(md5_h, c, d, a, b, x[3], 0xd4ef3085, 16);
    QEL_MD5_STEP(md5_h, b, c, d, a, x[6], 0x04881d05, 23);
    QEL_MD5_STEP(md5_h, a, b, c, d, x[9], 0xd9d4d039, 4);
    QEL_MD5_STEP(md5_h, d, a, b, c, x[12], 0xe6db99e5, 11);
    QEL_MD5_STEP(md5_h, c, d, a, b, x[15], 0x1fa27cf8, 16);
    QEL_MD5_STEP(md5_h, b, c, d, a, x[2], 0xc4ac5665, 23);

    QEL_MD5_STEP(md5_i, a, b, c, d, x[0], 0xf4292244, 6);
    QEL_MD5_STEP(md5_i, d, a, b, c, x[7], 0x432aff97, 10);
    QEL_MD5_STEP(md5_i, c, d, a, b, x[14], 0xab9423a7, 15);
    QEL_MD5_STEP(md5_i, b, c, d, a, x[5], 0xfc93a039, 21);
    QEL_MD5_STEP(md5_i, a, b, c, d, x[12], 0x655b59c3, 6);
    QEL_MD5_STEP(md5_i, d, a, b, c, x[3], 0x8f0ccc92, 10);
    QEL_MD5_STEP(md5_i, c, d, a, b, x[10], 0xffeff47d, 15);
    QEL_MD5_STEP(md5_i, b, c, d, a, x[1], 0x85845dd1, 21);
    QEL_MD5_STEP(md5_i, a, b, c, d, x[8], 0x6fa87e4f, 6);
    QEL_MD5_STEP(md5_i, d, a, b, c, x[15], 0xfe2ce6e0, 10);
    QEL_MD5_STEP(md5_i, c, d, a, b, x[6], 0xa3014314, 15);
    QEL_MD5_STEP(md5_i, b, c, d, a, x[13], 0x4e0811a1, 21);
    QEL_MD5_STEP(md5_i, a, b, c, d, x[4], 0xf7537e82, 6);
    QEL_MD5_STEP(md5_i, d, a, b, c, x[11], 0xbd3af235, 10);
    QEL_MD5_STEP(md5_i, c, d, a, b, x[2], 0x2ad7d2bb, 15);
    QEL_MD5_STEP(md5_i, b, c, d, a, x[9], 0xeb86d391, 21);
    a0 += a;
    b0 += b;
    c0 += c;
    d0 += d;
  }
  state[0] = a0;
  state[1] = b0;
  state[2] = c0;
  state[3] = d0;
}

#undef QEL_MD5_STEP

// ---- RIPEMD ----------------------------------------------------------------

namespace {

constexpr uint8_t kRmdR[80] = {
    0, 1, 2,  3,  4,  5,  6,  7,  8,  9, 10, 11, 12, 13, 14, 15,
    7, 4, 13, 1,  10, 6,  15, 3,  12, 0, 9,  5,  2,  14, 11, 8,
    3, 10, 14, 4, 9,  15, 8,  1,  2,  7, 0,  6,  13, 11, 5,  12,
    1, 9, 11, 10, 0,  8,  12, 4,  13, 3, 7,  15, 14, 5,  6,  2,
    4, 0, 5,  9,  7,  12, 2,  10, 14, 1, 3,  8,  11, 6,  15, 13};
constexpr uint8_t kRmdRp[80] = {
    5,  14, 7,  0, 9, 2,  11, 4,  13, 6,  15, 8,  1,  10, 3,  12,
    6,  11, 3,  7, 0, 13, 5,  10, 14, 15, 8,  12, 4,  9,  1,  2,
    15, 5,  1,  3, 7, 14, 6,  9,  11, 8,  12, 2,  10, 0,  4,  13,
    8,  6,  4,  1, 3, 11, 15, 0,  5,  12, 2,  13, 9,  7,  10, 14,
    12, 15, 10, 4, 1, 5,  8,  7,  6,  2,  13, 14, 0,  3,  9,  11};
constexpr uint8_t kRmdS[80] = {
    11, 14, 15, 12, 5,  8,  7,  9,  11, 13, 14, 15, 6,  7,  9,  8,
    7,  6,  8,  13, 11, 9,  7,  15, 7,  12, 15, 9,  11, 7,  13, 12,
    11, 13, 6,  7,  14, 9,  13, 15, 14, 8,  13, 6,  5,  12, 7,  5,
    11, 12, 14, 15, 14, 15, 9,  8,  9,  14, 5,  6,  8,  6,  5,  12,
    9,  15, 5,  11, 6,  8,  13, 12, 5,  12, 13, 14, 11, 8,  5,  6};
constexpr uint8_t kRmdSp[80] = {
    8,  9,  9,  11, 13, 15, 15, 5,  7,  7,  8,  11, 14, 14, 12, 6,
    9,  13, 15, 7,  12, 8,  9,  11, 7,  7,  12, 7,  6,  15, 13, 11,
    9,  7,  15, 11, 8,  6,  6,  14, 12, 13, 5,  14, 13, 13, 7,  5,
    15, 5,  8,  11, 14, 14, 6,  14, 6,  9,  12, 9,  12, 5,  15, 8,
    8,  5,  12, 9,  12, 5,  14, 6,  8,  13, 6,  5,  15, 13, 11, 11};

inline uint32_t rmd_f(int j, uint32_t x, uint32_t y, uint32_t z) {
  switch (j) {
    case 0: return x ^ y ^ z;
    case 1: return (x & y) | (~x & z);
    case 2: return (x | ~y) ^ z;
    case 3: return (x & z) | (y & ~z);
    default: return x ^ (y | ~z);
  }
}

}  // namespace

void rmd160_compress(uint32_t* state, const uint8_t* blocks, size_t nblocks) {
  static constexpr uint32_t kK[5] = {0x00000000, 0x5A827999, 0x6ED9EBA1, 0x8F1BBCDC, 0xA953FD4E};
  static constexpr uint32_t kKp[5] = {0x50A28BE6, 0x5C4DD124, 0x6D703EF3, 0x7A6D76E9, 0x00000000};
  for (; nblocks > 0; --nblocks, blocks += 64) {
    uint32_t x[16];
    for (int i = 0; i < 16; ++i) x[i] = load_le32(blocks + 4 * i);
    uint32_t al = state[0], bl = state[1], cl = state[2], dl = state[3], el = state[4];
    uint32_t ar = al, br = bl, cr = cl, dr = dl, er = el;
    for (int j = 0; j < 80; ++j) {
      const int round = j >> 4;
      uint32_t t = std::rotl(al + rmd_f(round, bl, cl, dl) + x[kRmdR[j]] + kK[round], kRmdS[j]) + el;
      al = el;
      el = dl;
      dl = std::rotl(cl, 10);
      cl = bl;
      bl = t;
      t = std::rotl(ar + rmd_f(4 - round, br, cr, dr) + x[kRmdRp[j]] + kKp[round], kRmdSp[j]) + er;
      ar = er;
      er = dr;
      dr = std::rotl(cr, 10);
      cr = br;
      br = t;
    }
    const uint32_t t = state[1] + cl + dr;
    state[1] = state[2] + dl + er;
    state[2] = state[3] + el + ar;
    state[3] = state[4] + al + br;
    state[4] = state[0] + bl + cr;
    state[0] = t;
  }
}

void rmd128_compress(uint32_t* state, const uint8_t* blocks, size_t nblocks) {
  static constexpr uint32_t kK[4] = {0x00000000, 0x5A827999, 0x6ED9EBA1, 0x8F1BBCDC};
  static constexpr uint32_t kKp[4] = {0x50A28BE6, 0x5C4DD124, 0x6D703EF3, 0x00000000};
  for (; nblocks > 0; --nblocks, blocks += 64) {
    uint32_t x[16];
    for (int i = 0; i < 16; ++i) x[i] = load_le32(blocks + 4 * i);
    uint32_t al = state[0], bl = state[1], cl = state[2], dl = state[3];
    uint32_t ar = al, br = bl, cr = cl, dr = dl;
    for (int j = 0; j < 64; ++j) {
      const int round = j >> 4;
      uint32_t t = std::rotl(al + rmd_f(round, bl, cl, dl) + x[kRmdR[j]] + kK[round], kRmdS[j]);
      al = dl;
      dl = cl;
      cl = bl;
      bl = t;
      t = std::rotl(ar + rmd_f(3 - round, br, cr, dr) + x[kRmdRp[j]] + kKp[round], kRmdSp[j]);
      ar = dr;
      dr = cr;
      cr = br;
      br = t;
    }
    const uint32_t t = state[1] + cl + dr;
    state[1] = state[2] + dl + ar;
    state[2] = state[3] + al + br;
    state[3] = state[0] + bl + cr;
    state[0] = t;
  }
}

// ---- SHA-1 -----------------------------------------------------------------

void sha1_compress_int(uint32_t* state, const uint8_t* blocks, size_t nblocks) {
  for (; nblocks > 0; --nblocks, blocks += 64) {
    uint32_t w[16];
    for (int i = 0; i < 16; ++i) w[i] = load_be32(blocks + 4 * i);
    uint32_t a = state[0], b = state[1], c = state[2], d = state[3], e = state[4];
    auto round = [&](int i, uint32_t f, uint32_t k) {
      uint32_t wi;
      if (i < 16) {
        wi = w[i];
      } else {
        wi = std::rotl(w[(i + 13) & 15] ^ w[(i + 8) & 15] ^ w[(i + 2) & 15] ^ w[i & 15], 1);
        w[i & 15] = wi;
      }
      const uint32_t t = std::rotl(a, 5) + f + e + k + wi;
      e = d;
      d = c;
      c = std::rotl(b, 30);
      b = a;
      a = t;
    };
    for (int i = 0; i < 20; ++i) round(i, d ^ (b & (c ^ d)), 0x5A827999);
    for (int i = 20; i < 40; ++i) round(i, b ^ c ^ d, 0x6ED9EBA1);
    for (int i = 40; i < 60; ++i) round(i, (b & c) | (d & (b | c)), 0x8F1BBCDC);
    for (int i = 60; i < 80; ++i) round(i, b ^ c ^ d, 0xCA62C1D6);
    state[0] += a;
    state[1] += b;
    state[2] += c;
    state[3] += d;
    state[4] += e;
  }
}

// ---- SHA-256 ---------------------------------------------------------------

extern const uint32_t kSha256K[64];
alignas(64) const uint32_t kSha256K[64] = {
    0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b, 0x59f111f1, 0x923f82a4, 0xab1c5ed5,
    0xd807aa98, 0x12835b01, 0x243185be, 0x550c7dc3, 0x72be5d74, 0x80deb1fe, 0x9bdc06a7, 0xc19bf174,
    0xe49b69c1, 0xefbe4786, 0x0fc19dc6, 0x240ca1cc, 0x2de92c6f, 0x4a7484aa, 0x5cb0a9dc, 0x76f988da,
    0x983e5152, 0xa831c66d, 0xb00327c8, 0xbf597fc7, 0xc6e00bf3, 0xd5a79147, 0x06ca6351, 0x14292967,
    0x27b70a85, 0x2e1b2138, 0x4d2c6dfc, 0x53380d13, 0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85,
    0xa2bfe8a1, 0xa81a664b, 0xc24b8b70, 0xc76c51a3, 0xd192e819, 0xd6990624, 0xf40e3585, 0x106aa070,
    0x19a4c116, 0x1e376c08, 0x2748774c, 0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a, 0x5b9cca4f, 0x682e6ff3,
    0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208, 0x90befffa, 0xa4506ceb, 0xbef9a3f7, 0xc67178f2};

void sha256_compress_int(uint32_t* state, const uint8_t* blocks, size_t nblocks) {
  for (; nblocks > 0; --nblocks, blocks += 64) {
    uint32_t w[16];
    for (int i = 0; i < 16; ++i) w[i] = load_be32(blocks + 4 * i);
    uint32_t a = state[0], b = state[1], c = state[2], d = state[3];
    uint32_t e = state[4], f = state[5], g = state[6], h = state[7];
    for (int i = 0; i < 64; ++i) {
      uint32_t wi;
      if (i < 16) {
        wi = w[i];
      } else {
        const uint32_t w15 = w[(i + 1) & 15], w2 = w[(i + 14) & 15];
        const uint32_t s0 = std::rotr(w15, 7) ^ std::rotr(w15, 18) ^ (w15 >> 3);
        const uint32_t s1 = std::rotr(w2, 17) ^ std::rotr(w2, 19) ^ (w2 >> 10);
        wi = w[i & 15] + s0 + w[(i + 9) & 15] + s1;
        w[i & 15] = wi;
      }
      const uint32_t t1 = h + (std::rotr(e, 6) ^ std::rotr(e, 11) ^ std::rotr(e, 25)) +
                          (g ^ (e & (f ^ g))) + kSha256K[i] + wi;
      const uint32_t t2 = (std::rotr(a, 2) ^ std::rotr(a, 13) ^ std::rotr(a, 22)) + ((a & b) | (c & (a | b)));
      h = g;
      g = f;
      f = e;
      e = d + t1;
      d = c;
      c = b;
      b = a;
      a = t1 + t2;
    }
    state[0] += a;
    state[1] += b;
    state[2] += c;
    state[3] += d;
    state[4] += e;
    state[5] += f;
    state[6] += g;
    state[7] += h;
  }
}

// ---- SHA-512 ---------------------------------------------------------------

extern const uint64_t kSha512K[80];
alignas(64) const uint64_t kSha512K[80] = {
    0x428a2f98d728ae22, 0x7137449123ef65cd, 0xb5c0fbcfec4d3b2f, 0xe9b5dba58189dbbc, 0x3956c25bf348b538,
    0x59f111f1b605d019, 0x923f82a4af194f9b, 0xab1c5ed5da6d8118, 0xd807aa98a3030242, 0x12835b0145706fbe,
    0x243185be4ee4b28c, 0x550c7dc3d5ffb4e2, 0x72be5d74f27b896f, 0x80deb1fe3b1696b1, 0x9bdc06a725c71235,
    0xc19bf174cf692694, 0xe49b69c19ef14ad2, 0xefbe4786384f25e3, 0x0fc19dc68b8cd5b5, 0x240ca1cc77ac9c65,
    0x2de92c6f592b0275, 0x4a7484aa6ea6e483, 0x5cb0a9dcbd41fbd4, 0x76f988da831153b5, 0x983e5152ee66dfab,
    0xa831c66d2db43210, 0xb00327c898fb213f, 0xbf597fc7beef0ee4, 0xc6e00bf33da88fc2, 0xd5a79147930aa725,
    0x06ca6351e003826f, 0x142929670a0e6e70, 0x27b70a8546d22ffc, 0x2e1b21385c26c926, 0x4d2c6dfc5ac42aed,
    0x53380d139d95b3df, 0x650a73548baf63de, 0x766a0abb3c77b2a8, 0x81c2c92e47edaee6, 0x92722c851482353b,
    0xa2bfe8a14cf10364, 0xa81a664bbc423001, 0xc24b8b70d0f89791, 0xc76c51a30654be30, 0xd192e819d6ef5218,
    0xd69906245565a910, 0xf40e35855771202a, 0x106aa07032bbd1b8, 0x19a4c116b8d2d0c8, 0x1e376c085141ab53,
    0x2748774cdf8eeb99, 0x34b0bcb5e19b48a8, 0x391c0cb3c5c95a63, 0x4ed8aa4ae3418acb, 0x5b9cca4f7763e373,
    0x682e6ff3d6b2b8a3, 0x748f82ee5defb2fc, 0x78a5636f43172f60, 0x84c87814a1f0ab72, 0x8cc702081a6439ec,
    0x90befffa23631e28, 0xa4506cebde82bde9, 0xbef9a3f7b2c67915, 0xc67178f2e372532b, 0xca273eceea26619c,
    0xd186b8c721c0c207, 0xeada7dd6cde0eb1e, 0xf57d4f7fee6ed178, 0x06f067aa72176fba, 0x0a637dc5a2c898a6,
    0x113f9804bef90dae, 0x1b710b35131c471b, 0x28db77f523047d84, 0x32caab7b40c72493, 0x3c9ebe0a15c9bebc,
    0x431d67c49c100d4c, 0x4cc5d4becb3e42b6, 0x597f299cfc657e2a, 0x5fcb6fab3ad6faec, 0x6c44198c4a475817};

void sha512_compress_int(uint64_t* state, const uint8_t* blocks, size_t nblocks) {
  for (; nblocks > 0; --nblocks, blocks += 128) {
    uint64_t w[16];
    for (int i = 0; i < 16; ++i) w[i] = load_be64(blocks + 8 * i);
    uint64_t a = state[0], b = state[1], c = state[2], d = state[3];
    uint64_t e = state[4], f = state[5], g = state[6], h = state[7];
    for (int i = 0; i < 80; ++i) {
      uint64_t wi;
      if (i < 16) {
        wi = w[i];
      } else {
        const uint64_t w15 = w[(i + 1) & 15], w2 = w[(i + 14) & 15];
        const uint64_t s0 = std::rotr(w15, 1) ^ std::rotr(w15, 8) ^ (w15 >> 7);
        const uint64_t s1 = std::rotr(w2, 19) ^ std::rotr(w2, 61) ^ (w2 >> 6);
        wi = w[i & 15] + s0 + w[(i + 9) & 15] + s1;
        w[i & 15] = wi;
      }
      const uint64_t t1 = h + (std::rotr(e, 14) ^ std::rotr(e, 18) ^ std::rotr(e, 41)) +
                          (g ^ (e & (f ^ g))) + kSha512K[i] + wi;
      const uint64_t t2 = (std::rotr(a, 28) ^ std::rotr(a, 34) ^ std::rotr(a, 39)) + ((a & b) | (c & (a | b)));
      h = g;
      g = f;
      f = e;
      e = d + t1;
      d = c;
      c = b;
      b = a;
      a = t1 + t2;
    }
    state[0] += a;
    state[1] += b;
    state[2] += c;
    state[3] += d;
    state[4] += e;
    state[5] += f;
    state[6] += g;
    state[7] += h;
  }
}

}  // namespace qel
