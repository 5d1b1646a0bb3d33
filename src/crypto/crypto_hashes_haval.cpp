// HAVAL compression (3, 4 and 5 passes) and the digest object built on it.
#include <bit>
#include <cstring>

#include "core/utils_bytes.h"

#include "crypto/crypto_hashes.h"
#include "crypto/crypto_hashes_compress.h"

namespace qel {

namespace {

// The HAVAL Boolean functions, arguments in the order x6 .. x0.
inline uint32_t haval_f(int pass, uint32_t x6, uint32_t x5, uint32_t x4, uint32_t x3, uint32_t x2,
                        uint32_t x1, uint32_t x0) {
  switch (pass) {
    case 0: return (x1 & (x0 ^ x4)) ^ (x2 & x5) ^ (x3 & x6) ^ x0;
    case 1: return (x2 & ((x1 & ~x3) ^ (x4 & x5) ^ x6 ^ x0)) ^ (x4 & (x1 ^ x5)) ^ (x3 & x5) ^ x0;
    case 2: return (x3 & ((x1 & x2) ^ x6 ^ x0)) ^ (x1 & x4) ^ (x2 & x5) ^ x0;
    case 3:
      return (x4 & ((x5 & ~x2) ^ (x3 & ~x6) ^ x1 ^ x6 ^ x0)) ^ (x3 & ((x1 & x2) ^ x5 ^ x6)) ^ (x2 & x6) ^ x0;
    default: return (x0 & ((x1 & x2 & x3) ^ ~x5)) ^ (x1 & x4) ^ (x2 & x5) ^ (x3 & x6);
  }
}

// For each pass count and pass: which of x6..x0 feeds argument slot x6..x0.
constexpr uint8_t kPhi[3][5][7] = {
    {{1, 0, 3, 5, 6, 2, 4}, {4, 2, 1, 0, 5, 3, 6}, {6, 1, 2, 3, 4, 5, 0}},
    {{2, 6, 1, 4, 5, 3, 0}, {3, 5, 2, 0, 1, 6, 4}, {1, 4, 3, 6, 0, 2, 5}, {6, 4, 0, 5, 2, 1, 3}},
    {{3, 4, 1, 0, 5, 2, 6}, {6, 2, 1, 0, 3, 4, 5}, {2, 6, 0, 4, 3, 1, 5}, {1, 5, 3, 2, 0, 4, 6},
     {2, 5, 0, 6, 4, 3, 1}},
};

// Word order of passes 2 to 5 (pass 1 takes the words in order).
constexpr uint8_t kOrder[4][32] = {
    {5, 14, 26, 18, 11, 28, 7, 16, 0, 23, 20, 22, 1, 10, 4, 8,
     30, 3, 21, 9, 17, 24, 29, 6, 19, 12, 15, 13, 2, 25, 31, 27},
    {19, 9, 4, 20, 28, 17, 8, 22, 29, 14, 25, 12, 24, 30, 16, 26,
     31, 15, 7, 3, 1, 0, 18, 27, 13, 6, 21, 10, 23, 11, 5, 2},
    {24, 4, 0, 14, 2, 7, 28, 23, 26, 6, 30, 20, 18, 25, 19, 3,
     22, 11, 31, 21, 8, 27, 12, 9, 1, 29, 5, 15, 17, 10, 16, 13},
    {27, 3, 21, 26, 17, 11, 20, 29, 19, 0, 12, 7, 13, 8, 31, 10,
     5, 9, 14, 30, 18, 6, 28, 24, 2, 23, 16, 22, 4, 1, 25, 15},
};

// Constants of passes 2 to 5: the fraction of pi, continuing after the
// eight words of the initial value.
constexpr uint32_t kHavalK[128] = {
    0x452821E6, 0x38D01377, 0xBE5466CF, 0x34E90C6C, 0xC0AC29B7, 0xC97C50DD, 0x3F84D5B5, 0xB5470917,
    0x9216D5D9, 0x8979FB1B, 0xD1310BA6, 0x98DFB5AC, 0x2FFD72DB, 0xD01ADFB7, 0xB8E1AFED, 0x6A267E96,
    0xBA7C9045, 0xF12C7F99, 0x24A19947, 0xB3916CF7, 0x0801F2E2, 0x858EFC16, 0x636920D8, 0x71574E69,
    0xA458FEA3, 0xF4933D7E, 0x0D95748F, 0x728EB658, 0x718BCD58, 0x82154AEE, 0x7B54A41D, 0xC25A59B5,
    0x9C30D539, 0x2AF26013, 0xC5D1B023, 0x286085F0, 0xCA417918, 0xB8DB38EF, 0x8E79DCB0, 0x603A180E,
    0x6C9E0E8B, 0xB01E8A3E, 0xD71577C1, 0xBD314B27, 0x78AF2FDA, 0x55605C60, 0xE65525F3, 0xAA55AB94,
    0x57489862, 0x63E81440, 0x55CA396A, 0x2AAB10B6, 0xB4CC5C34, 0x1141E8CE, 0xA15486AF, 0x7C72E993,
    0xB3EE1411, 0x636FBC2A, 0x2BA9C55D, 0x741831F6, 0xCE5C3E16, 0x9B87931E, 0xAFD6BA33, 0x6C24CF5C,
    0x7A325381, 0x28958677, 0x3B8F4898, 0x6B4BB9AF, 0xC4BFE81B, 0x66282193, 0x61D809CC, 0xFB21A991,
    0x487CAC60, 0x5DEC8032, 0xEF845D5D, 0xE98575B1, 0xDC262302, 0xEB651B88, 0x23893E81, 0xD396ACC5,
    0x0F6D6FF3, 0x83F44239, 0x2E0B4482, 0xA4842004, 0x69C8F04A, 0x9E1F9B5E, 0x21C66842, 0xF6E96C9A,
    0x670C9C61, 0xABD388F0, 0x6A51A0D2, 0xD8542F68, 0x960FA728, 0xAB5133A3, 0x6EEF0B6C, 0x137A3BE4,
    0xBA3BF050, 0x7EFB2A98, 0xA1F1651D, 0x39AF0176, 0x66CA593E, 0x82430E88, 0x8CEE8619, 0x456F9FB4,
    0x7D84A5C3, 0x3B8B5EBE, 0xE06F75D8, 0x85C12073, 0x401A449F, 0x56C16AA6, 0x4ED3AA62, 0x363F7706,
    0x1BFEDF72, 0x429B023D, 0x37D0D724, 0xD00A1248, 0xDB0FEAD3, 0x49F1C09B, 0x075372C9, 0x80991B7B,
    0x25D479D8, 0xF6E8DEF7, 0xE3FE501A, 0xB6794C3B, 0x976CE0BD, 0x04C006BA, 0xC1A94FB6, 0x409F60C4,};

constexpr uint32_t kHavalIV[8] = {0x243F6A88, 0x85A308D3, 0x13198A2E, 0x03707344,
                                  0xA4093822, 0x299F31D0, 0x082EFA98, 0xEC4E6C89};

template <int Passes>
void haval_compress(uint32_t* state, const uint8_t* blocks, size_t nblocks) {
  constexpr int p_index = Passes - 3;
  for (; nblocks > 0; --nblocks, blocks += 128) {
    uint32_t w[32];
    std::memcpy(w, blocks, 128);
    if constexpr (std::endian::native == std::endian::big) {
      for (auto& v : w) v = swap32u(v);
    }
    uint32_t t[8];
    std::memcpy(t, state, sizeof(t));
    for (int pass = 0; pass < Passes; ++pass) {
      const uint8_t* phi = kPhi[p_index][pass];
#pragma GCC unroll 32
      for (int k = 0; k < 32; ++k) {
        // x_j is t[(j - k) mod 8]; x7 is the word replaced by this step.
        auto x = [&](int j) { return t[(j - k) & 7]; };
        const uint32_t f = haval_f(pass, x(phi[0]), x(phi[1]), x(phi[2]), x(phi[3]), x(phi[4]), x(phi[5]),
                                   x(phi[6]));
        const uint32_t word = pass == 0 ? w[k] : w[kOrder[pass - 1][k]] + kHavalK[(pass - 1) * 32 + k];
        t[(7 - k) & 7] = std::rotr(f, 7) + std::rotr(x(7), 11) + word;
      }
    }
    for (int i = 0; i < 8; ++i) state[i] += t[i];
  }
}

// Folds the eight chaining words to the output size.
void haval_tailor(uint32_t* s, int bits) {
  uint32_t temp;
  switch (bits) {
    case 128:
      temp = (s[7] & 0x000000FF) | (s[6] & 0xFF000000) | (s[5] & 0x00FF0000) | (s[4] & 0x0000FF00);
      s[0] += std::rotr(temp, 8);
      temp = (s[7] & 0x0000FF00) | (s[6] & 0x000000FF) | (s[5] & 0xFF000000) | (s[4] & 0x00FF0000);
      s[1] += std::rotr(temp, 16);
      temp = (s[7] & 0x00FF0000) | (s[6] & 0x0000FF00) | (s[5] & 0x000000FF) | (s[4] & 0xFF000000);
      s[2] += std::rotr(temp, 24);
      temp = (s[7] & 0xFF000000) | (s[6] & 0x00FF0000) | (s[5] & 0x0000FF00) | (s[4] & 0x000000FF);
      s[3] += temp;
      break;
    case 160:
      temp = (s[7] & 0x3Fu) | (s[6] & (0x7Fu << 25)) | (s[5] & (0x3Fu << 19));
      s[0] += std::rotr(temp, 19);
      temp = (s[7] & (0x3Fu << 6)) | (s[6] & 0x3Fu) | (s[5] & (0x7Fu << 25));
      s[1] += std::rotr(temp, 25);
      temp = (s[7] & (0x7Fu << 12)) | (s[6] & (0x3Fu << 6)) | (s[5] & 0x3Fu);
      s[2] += temp;
      temp = (s[7] & (0x3Fu << 19)) | (s[6] & (0x7Fu << 12)) | (s[5] & (0x3Fu << 6));
      s[3] += temp >> 6;
      temp = (s[7] & (0x7Fu << 25)) | (s[6] & (0x3Fu << 19)) | (s[5] & (0x7Fu << 12));
      s[4] += temp >> 12;
      break;
    case 192:
      temp = (s[7] & 0x1Fu) | (s[6] & (0x3Fu << 26));
      s[0] += std::rotr(temp, 26);
      temp = (s[7] & (0x1Fu << 5)) | (s[6] & 0x1Fu);
      s[1] += temp;
      temp = (s[7] & (0x3Fu << 10)) | (s[6] & (0x1Fu << 5));
      s[2] += temp >> 5;
      temp = (s[7] & (0x1Fu << 16)) | (s[6] & (0x3Fu << 10));
      s[3] += temp >> 10;
      temp = (s[7] & (0x1Fu << 21)) | (s[6] & (0x1Fu << 16));
      s[4] += temp >> 16;
      temp = (s[7] & (0x3Fu << 26)) | (s[6] & (0x1Fu << 21));
      s[5] += temp >> 21;
      break;
    case 224:
      s[0] += (s[7] >> 27) & 0x1F;
      s[1] += (s[7] >> 22) & 0x1F;
      s[2] += (s[7] >> 18) & 0x0F;
      s[3] += (s[7] >> 13) & 0x1F;
      s[4] += (s[7] >> 9) & 0x0F;
      s[5] += (s[7] >> 4) & 0x1F;
      s[6] += s[7] & 0x0F;
      break;
    default:
      break;
  }
}

std::vector<THashDescription> make_haval_descriptions() {
  std::vector<THashDescription> list;
  int k = 1;
  for (int passes = 3; passes <= 5; ++passes) {
    for (int size = 128; size <= 256; size += 32, ++k) {
      THashDescription d;
      d.name = "haval" + std::to_string(size) + "." + std::to_string(passes);
      d.OID = {0x2B, 0x06, 0x01, 0x04, 0x01, 0x81, 0x8D, 0x39, 0x02, 0x01, 0x01, static_cast<uint8_t>(k)};
      d.BitLength = size;
      d.Tag = passes;
      list.push_back(std::move(d));
    }
  }
  return list;
}

}  // namespace

void haval_compress3(uint32_t* state, const uint8_t* blocks, size_t nblocks) {
  haval_compress<3>(state, blocks, nblocks);
}
void haval_compress4(uint32_t* state, const uint8_t* blocks, size_t nblocks) {
  haval_compress<4>(state, blocks, nblocks);
}
void haval_compress5(uint32_t* state, const uint8_t* blocks, size_t nblocks) {
  haval_compress<5>(state, blocks, nblocks);
}

// ---- THaval ----------------------------------------------------------------

std::span<const THashDescription> THaval::hash_support() {
  static const std::vector<THashDescription> list = make_haval_descriptions();
  return list;
}

THaval::THaval(std::string_view name) : THash(hash_support(), name) {}
THaval::THaval(ByOid tag, std::span<const uint8_t> oid) : THash(tag, hash_support(), oid) {}

std::shared_ptr<THaval> THaval::create_buggy() {
  auto h = std::make_shared<THaval>("haval256.5");
  h->Fbuggy = true;
  return h;
}

std::vector<uint8_t> THaval::getoid() const {
  std::vector<uint8_t> oid = {0x2B, 0x06, 0x01, 0x04, 0x01, 0x81, 0x8D, 0x39, 0x02, 0x01, 0x01};
  oid.push_back(static_cast<uint8_t>(FHash_bitSize / 32 + 5 * FHash_Tag - 18));
  return oid;
}

void THaval::Init() {
  if (FState == hashstate_initialized) Burn();
  switch (FHash_Tag) {
    case 4: compress_proc = haval_compress4; break;
    case 5: compress_proc = haval_compress5; break;
    default: compress_proc = haval_compress3; break;
  }
  std::memcpy(CurrentHash, kHavalIV, sizeof(CurrentHash));
  Flen = 0;
  std::memset(HashBuffer, 0, sizeof(HashBuffer));
  FState = hashstate_initialized;
}

void THaval::Update(const void* Buffer, int64_t len) {
  check_valid();
  if (FState == hashstate_burned) Init();
  if (len <= 0) return;
  const auto* p = static_cast<const uint8_t*>(Buffer);
  auto n = static_cast<uint64_t>(len);
  const size_t pos = Flen % 128;
  Flen += n;
  feed_hash_blocks(CurrentHash, HashBuffer, pos, p, n, compress_proc);
}

void THaval::Finish(void* Digest) {
  check_can_finish();
  const auto size = static_cast<uint32_t>(FHash_bitSize);
  const auto passes = static_cast<uint32_t>(FHash_Tag);
  const size_t pos = Flen % 128;
  HashBuffer[pos] = Fbuggy ? 0x80 : 0x01;
  if (pos > 117) {
    compress_proc(CurrentHash, HashBuffer, 1);
    std::memset(HashBuffer, 0, sizeof(HashBuffer));
  }
  HashBuffer[118] = static_cast<uint8_t>(((size & 3) << 6) | (passes << 3) | 1);
  HashBuffer[119] = static_cast<uint8_t>((size >> 2) & 0xFF);
  uint64_t bit_count = Flen * 8;
  if (Fbuggy) {
    FLen_Offset += Flen * 8;
    bit_count = FLen_Offset;
  }
  for (int i = 0; i < 8; ++i) HashBuffer[120 + i] = static_cast<uint8_t>(bit_count >> (8 * i));
  compress_proc(CurrentHash, HashBuffer, 1);
  haval_tailor(CurrentHash, FHash_bitSize);
  auto* out = static_cast<uint8_t*>(Digest);
  for (int i = 0; i < FHash_bitSize / 32; ++i) {
    for (int b = 0; b < 4; ++b) out[4 * i + b] = static_cast<uint8_t>(CurrentHash[i] >> (8 * b));
  }
  Flen = 0;
  // The legacy variant stays initialised (its next Init starts afresh).
  if (!Fbuggy) Burn();
}

void THaval::Burn() {
  if (FState != hashstate_initialized) return;
  Flen = 0;
  std::memset(HashBuffer, 0, sizeof(HashBuffer));
  std::memset(CurrentHash, 0, sizeof(CurrentHash));
  FState = hashstate_burned;
}

}  // namespace qel
