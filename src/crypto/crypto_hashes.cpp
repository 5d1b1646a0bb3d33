#include "crypto/crypto_hashes.h"

#include <algorithm>
#include <charconv>
#include <cstring>

#include "core/rtl_stream.h"
#include "core/cpu_info.h"
#include "core/utils_codecs.h"
#include "crypto/crypto_hashes_compress.h"
#include "os/iostream_classes.h"

namespace qel {

namespace {

constexpr char kInvalidState[] = "Can't perform any operation on a hash in invalid/unknown state.";
constexpr char kUninitialized[] = "Can't finish an uninitialized hash";

[[noreturn]] void raise_unsupported(const std::string& name) {
  throw EHashException("The hash method \"" + name + "\" is unsupported by this object.");
}

// A whole-text decimal 32-bit integer (an optional sign, then digits).
bool parse_int32(std::string_view text, int32_t& value) {
  if (text.empty()) return false;
  const char* first = text.data();
  const char* last = first + text.size();
  if (*first == '+') ++first;
  auto [ptr, ec] = std::from_chars(first, last, value);
  return ec == std::errc() && ptr == last;
}

inline void store_be32(uint8_t* p, uint32_t v) {
  p[0] = static_cast<uint8_t>(v >> 24);
  p[1] = static_cast<uint8_t>(v >> 16);
  p[2] = static_cast<uint8_t>(v >> 8);
  p[3] = static_cast<uint8_t>(v);
}
inline void store_le32(uint8_t* p, uint32_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
  p[2] = static_cast<uint8_t>(v >> 16);
  p[3] = static_cast<uint8_t>(v >> 24);
}
inline void store_be64(uint8_t* p, uint64_t v) {
  store_be32(p, static_cast<uint32_t>(v >> 32));
  store_be32(p + 4, static_cast<uint32_t>(v));
}
inline void store_le64(uint8_t* p, uint64_t v) {
  store_le32(p, static_cast<uint32_t>(v));
  store_le32(p + 4, static_cast<uint32_t>(v >> 32));
}

THashDescription describe(const char* name, std::initializer_list<uint8_t> oid, int32_t bits) {
  return THashDescription{name, std::vector<uint8_t>(oid), bits, 0};
}

std::vector<uint8_t> oid_of(std::span<const THashDescription> list, int32_t bits) {
  for (const auto& d : list)
    if (d.BitLength == bits) return d.OID;
  return {};
}

}  // namespace

// ---- THash -----------------------------------------------------------------

THash::THash(std::span<const THashDescription> list, std::string_view name) {
  if (list.empty()) raise_unsupported(std::string(name));
  if (name.empty()) {
    assign_description(list.front());
    return;
  }
  int32_t bits = 0;
  if (parse_int32(name, bits)) {
    for (const auto& d : list) {
      if (d.BitLength == bits) {
        assign_description(d);
        return;
      }
    }
  } else {
    for (const auto& d : list) {
      if (d.name == name) {
        assign_description(d);
        return;
      }
    }
  }
  FHash_name = std::string(name);
  raise_unsupported(FHash_name);
}

THash::THash(ByOid, std::span<const THashDescription> list, std::span<const uint8_t> oid) {
  if (list.empty()) raise_unsupported(oid_to_text(oid));
  if (oid.empty()) {
    assign_description(list.front());
    return;
  }
  for (const auto& d : list) {
    if (d.OID.size() == oid.size() && std::equal(oid.begin(), oid.end(), d.OID.begin())) {
      assign_description(d);
      return;
    }
  }
  FHash_name = oid_to_text(oid);
  raise_unsupported(FHash_name);
}

void THash::assign_description(const THashDescription& d) {
  FHash_name = d.name;
  FHash_bitSize = d.BitLength;
  FHash_Tag = d.Tag;
}

void THash::check_valid() const {
  if (FHash_bitSize == 0) throw EHashException(kInvalidState);
}

void THash::check_can_finish() const {
  check_valid();
  if (FState != hashstate_initialized) throw EHashException(kUninitialized);
}

void THash::Update(std::string_view S) { Update(S.data(), static_cast<int64_t>(S.size())); }

void THash::Update(std::span<const uint8_t> src) { Update(src.data(), static_cast<int64_t>(src.size())); }

void THash::Update(TStream& S) { Update(S, S.GetSize() - S.GetPosition()); }

void THash::Update(TStream& S, int64_t len) {
  if (len <= 0) return;
  std::vector<uint8_t> buffer(static_cast<size_t>(std::min<int64_t>(len, 65536)));
  while (len > 0) {
    const int64_t want = std::min<int64_t>(len, static_cast<int64_t>(buffer.size()));
    const int64_t got = S.Read(buffer.data(), want);
    if (got <= 0) break;
    Update(buffer.data(), got);
    len -= got;
  }
}

std::vector<uint8_t> THash::finish_bytes() {
  std::vector<uint8_t> digest;
  finalize(digest);
  return digest;
}

int32_t THash::finalize(std::vector<uint8_t>& digest) {
  digest.clear();
  if (FHash_bitSize >= 8) {
    digest.resize(static_cast<size_t>(FHash_bitSize / 8));
    Finish(digest.data());
  }
  return FHash_bitSize / 8;
}

int32_t THash::finalize(void* digest, int32_t maxlen) {
  std::vector<uint8_t> full;
  const int32_t size = finalize(full);
  const auto n = static_cast<size_t>(std::clamp<int32_t>(maxlen, 0, size));
  if (n > 0) std::memcpy(digest, full.data(), n);
  return size;
}

template <typename T>
T THash::fold_finish() {
  constexpr int width = sizeof(T) * 8;
  struct Params {
    T k;
    int s;
  };
  constexpr Params p = [] {
    if constexpr (width == 64) return Params{static_cast<T>(0x9ddfea08eb382d69ULL), 47};
    else if constexpr (width == 32) return Params{static_cast<T>(0xcc9e2d51u), 15};
    else if constexpr (width == 16) return Params{static_cast<T>(0xe2d5u), 12};
    else return Params{static_cast<T>(0x6cu), 5};
  }();
  const std::vector<uint8_t> digest = finish_bytes();
  auto word_at = [&](size_t index) {
    T w = 0;
    for (size_t b = 0; b < sizeof(T); ++b) w |= static_cast<T>(static_cast<T>(digest[index * sizeof(T) + b]) << (8 * b));
    return w;
  };
  const size_t words = digest.size() / sizeof(T);
  if (words == 0) {
    // A digest narrower than the fold: its bytes, zero-extended.
    T v = 0;
    for (size_t b = 0; b < digest.size(); ++b) v |= static_cast<T>(static_cast<T>(digest[b]) << (8 * b));
    return v;
  }
  T v = word_at(0);
  for (size_t i = 1; i < words; ++i) {
    const T w = word_at(i);
    T t = static_cast<T>((v ^ w) * p.k);
    t = static_cast<T>(t ^ (t >> p.s));
    v = static_cast<T>((w ^ t) * p.k);
    v = static_cast<T>(v ^ (v >> p.s));
    v = static_cast<T>(v * p.k);
  }
  return v;
}

uint64_t THash::Finish64() { return fold_finish<uint64_t>(); }
uint32_t THash::Finish32() { return fold_finish<uint32_t>(); }
uint16_t THash::Finish16() { return fold_finish<uint16_t>(); }
uint8_t THash::Finish08() { return fold_finish<uint8_t>(); }

std::vector<uint8_t> THash::der_digest_info(std::span<const uint8_t> digest) const {
  const std::vector<uint8_t> oid = getoid();
  const size_t o = oid.size();
  const size_t d = digest.size();
  std::vector<uint8_t> out;
  out.reserve(o + d + 10);
  out.push_back(0x30);
  out.push_back(static_cast<uint8_t>(o + d + 8));
  out.push_back(0x30);
  out.push_back(static_cast<uint8_t>(o + 4));
  out.push_back(0x06);
  out.push_back(static_cast<uint8_t>(o));
  out.insert(out.end(), oid.begin(), oid.end());
  out.push_back(0x05);
  out.push_back(0x00);
  out.push_back(0x04);
  out.push_back(static_cast<uint8_t>(d));
  out.insert(out.end(), digest.begin(), digest.end());
  return out;
}

std::vector<uint8_t> THash::hash(const void* Buffer, int64_t len, bool DER) {
  Init();
  Update(Buffer, len);
  std::vector<uint8_t> digest = finish_bytes();
  return DER ? der_digest_info(digest) : digest;
}

std::vector<uint8_t> THash::hash(std::string_view S, bool DER) {
  return hash(S.data(), static_cast<int64_t>(S.size()), DER);
}

std::vector<uint8_t> THash::hash(std::span<const uint8_t> src, bool DER) {
  return hash(src.data(), static_cast<int64_t>(src.size()), DER);
}

int32_t THash::hash(const void* Buffer, int64_t len, void* Digest) {
  if (FHash_bitSize >= 8) {
    Init();
    Update(Buffer, len);
    Finish(Digest);
  }
  return FHash_bitSize / 8;
}

std::vector<uint8_t> THash::hash(TStream& S) {
  Init();
  Update(S);
  return finish_bytes();
}

bool THash::fingerprint_file(const std::string& src, void* Digest) {
  constexpr int64_t kPiece = 32768;
  constexpr int64_t kWholeLimit = 1048576;
  try {
    Burn();
    Init();
    // Others may read but not write while the pieces are read; a file someone
    // is writing is refused at once rather than waited for.
    TQelFileStream file(src, EFileAccess::read_access, EFileShareMode::share_allow_read,
                        EFileOpenMode::fom_open_existing, {}, 0);
    if (!file.opened()) return false;
    const int64_t size = file.GetSize();
    if (size < 0) return false;
    std::vector<uint8_t> buffer(kPiece);
    auto feed = [&](int64_t want) {
      if (file.Read(buffer.data(), want) != want) return false;
      Update(buffer.data(), want);
      return true;
    };
    if (size <= kWholeLimit) {
      for (int64_t left = size; left > 0; left -= kPiece) {
        if (!feed(std::min(left, kPiece))) return false;
      }
    } else {
      for (const int64_t offset : {int64_t{0}, size / 2, size - kPiece}) {
        if (file.Seek(offset, TSeekOrigin::soBeginning) != offset || !feed(kPiece)) return false;
      }
    }
    Finish(Digest);
    return true;
  } catch (...) {
    return false;
  }
}

bool THash::hash_file(const std::string& src, std::vector<uint8_t>& Digest) {
  Digest.clear();
  if (FHash_bitSize <= 0) return false;
  Digest.resize(static_cast<size_t>((FHash_bitSize + 7) / 8));
  if (!fingerprint_file(src, Digest.data())) {
    Digest.clear();
    return false;
  }
  return true;
}

std::string THash::hash_AsHex(std::string_view src, bool upcase) { return hex_encode(hash(src), upcase); }
std::string THash::hash_AsHex(std::span<const uint8_t> src, bool upcase) {
  return hex_encode(hash(src), upcase);
}
std::string THash::hash_AsB64(std::string_view src, bool safe_charset) {
  return base64_encode(hash(src), safe_charset);
}
std::string THash::hash_AsB64(std::span<const uint8_t> src, bool safe_charset) {
  return base64_encode(hash(src), safe_charset);
}
std::string THash::hash_AsHex_rbs(std::span<const uint8_t> src, bool upcase) { return hash_AsHex(src, upcase); }
std::string THash::hash_AsHex_rbs(std::string_view src, bool upcase) { return hash_AsHex(src, upcase); }
std::string THash::hash_AsB64_rbs(std::span<const uint8_t> src, bool safe_charset) {
  return hash_AsB64(src, safe_charset);
}

std::string THash::digest_string() { return base64_encode(finish_bytes(), false); }
std::string THash::hex_string() { return hex_encode(finish_bytes(), false); }

// ---- TCRC32 ----------------------------------------------------------------

std::span<const THashDescription> TCRC32::hash_support() {
  static const std::vector<THashDescription> list = {
      describe("crc-32", {0x2B, 0x06, 0x01, 0x04, 0x01, 0xDA, 0x47, 0x0E, 0x01}, 32)};
  return list;
}

TCRC32::TCRC32(std::string_view name) : THash(hash_support(), name) {}
TCRC32::TCRC32(ByOid tag, std::span<const uint8_t> oid) : THash(tag, hash_support(), oid) {}
TCRC32::TCRC32(Fast tag, uint32_t start) : THash(tag, 32), FStartValue(start) {}

std::shared_ptr<TCRC32> TCRC32::FastCreate(uint32_t StartValue) {
  return std::make_shared<TCRC32>(Fast{}, StartValue);
}

std::vector<uint8_t> TCRC32::getoid() const { return hash_support().front().OID; }

void TCRC32::Init() {
  if (FState == hashstate_initialized) Burn();
  FastCRC.init(CRC32_IEEE, Fle);
  FValue = FStartValue;
  FState = hashstate_initialized;
}

void TCRC32::Update(const void* Buffer, int64_t len) {
  check_valid();
  if (FState == hashstate_burned) Init();
  if (len <= 0) return;
  FValue = FastCRC.update(Buffer, static_cast<intptr_t>(len), FValue);
}

void TCRC32::Finish(void* Digest) {
  check_valid();
  store_le32(static_cast<uint8_t*>(Digest), FValue);
  Burn();
}

void TCRC32::Burn() {
  FastCRC.Clear();
  FValue = 0;
  FState = hashstate_burned;
}

// ---- TMd4Family_Hash -------------------------------------------------------

void TMd4Family_Hash::Update(const void* Buffer, int64_t len) {
  check_valid();
  if (FState == hashstate_burned) Init();
  if (len <= 0) return;
  const auto* p = static_cast<const uint8_t*>(Buffer);
  auto n = static_cast<uint64_t>(len);
  const size_t pos = FLen % 64;
  FLen += n;
  feed_hash_blocks(CurrentHash, HashBuffer, pos, p, n, compress_proc);
}

void TMd4Family_Hash::pad_and_compress(bool little_endian_length) {
  const size_t pos = FLen % 64;
  HashBuffer[pos] = 0x80;
  if (pos > 55) {
    compress_proc(CurrentHash, HashBuffer, 1);
    std::memset(HashBuffer, 0, sizeof(HashBuffer));
  }
  if (little_endian_length) store_le64(HashBuffer + 56, FLen * 8);
  else store_be64(HashBuffer + 56, FLen * 8);
  compress_proc(CurrentHash, HashBuffer, 1);
}

void TMd4Family_Hash::Finish(void* Digest) {
  check_can_finish();
  pad_and_compress(false);
  auto* out = static_cast<uint8_t*>(Digest);
  for (int i = 0; i < FHash_bitSize / 32; ++i) store_be32(out + 4 * i, CurrentHash[i]);
  Burn();
}

void TMd4Family_Hash::Burn() {
  if (FState != hashstate_initialized) return;
  std::memset(CurrentHash, 0, sizeof(CurrentHash));
  std::memset(HashBuffer, 0, sizeof(HashBuffer));
  FLen = 0;
  FState = hashstate_burned;
}

// ---- TMD5 ------------------------------------------------------------------

std::span<const THashDescription> TMD5::hash_support() {
  static const std::vector<THashDescription> list = {
      describe("md5", {0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x02, 0x05}, 128)};
  return list;
}

TMD5::TMD5(std::string_view name) : TMd4Family_Hash(hash_support(), name) {}
TMD5::TMD5(ByOid tag, std::span<const uint8_t> oid) : TMd4Family_Hash(tag, hash_support(), oid) {}
TMD5::TMD5(Fast tag) : TMd4Family_Hash(tag, 128) {}

std::shared_ptr<TMD5> TMD5::FastCreate() { return std::make_shared<TMD5>(Fast{}); }

std::vector<uint8_t> TMD5::getoid() const { return hash_support().front().OID; }

void TMD5::Init() {
  if (FState == hashstate_initialized) Burn();
  compress_proc = md5_compress;
  static constexpr uint32_t kIV[4] = {0x67452301, 0xEFCDAB89, 0x98BADCFE, 0x10325476};
  std::memcpy(CurrentHash, kIV, sizeof(kIV));
  FLen = 0;
  FState = hashstate_initialized;
}

void TMD5::Finish(void* Digest) {
  check_can_finish();
  pad_and_compress(true);
  auto* out = static_cast<uint8_t*>(Digest);
  for (int i = 0; i < FHash_bitSize / 32; ++i) store_le32(out + 4 * i, CurrentHash[i]);
  Burn();
}

// ---- TSha1 -----------------------------------------------------------------

std::span<const THashDescription> TSha1::hash_support() {
  static const std::vector<THashDescription> list = {describe("sha1", {0x2B, 0x0E, 0x03, 0x02, 0x1A}, 160)};
  return list;
}

TSha1::TSha1(std::string_view name) : TMd4Family_Hash(hash_support(), name) {}
TSha1::TSha1(ByOid tag, std::span<const uint8_t> oid) : TMd4Family_Hash(tag, hash_support(), oid) {}

std::vector<uint8_t> TSha1::getoid() const { return hash_support().front().OID; }

void TSha1::Init() {
  if (FState == hashstate_initialized) Burn();
  compress_proc = select_sha1_compress(cpu_features());
  static constexpr uint32_t kIV[5] = {0x67452301, 0xEFCDAB89, 0x98BADCFE, 0x10325476, 0xC3D2E1F0};
  std::memcpy(CurrentHash, kIV, sizeof(kIV));
  FLen = 0;
  FState = hashstate_initialized;
}

// ---- Tsha2 -----------------------------------------------------------------

std::span<const THashDescription> Tsha2::hash_support() {
  static const std::vector<THashDescription> list = {
      describe("sha256", {0x60, 0x86, 0x48, 0x01, 0x65, 0x03, 0x04, 0x02, 0x01}, 256),
      describe("sha224", {0x60, 0x86, 0x48, 0x01, 0x65, 0x03, 0x04, 0x02, 0x04}, 224)};
  return list;
}

Tsha2::Tsha2(std::string_view name) : TMd4Family_Hash(hash_support(), name) {}
Tsha2::Tsha2(ByOid tag, std::span<const uint8_t> oid) : TMd4Family_Hash(tag, hash_support(), oid) {}

std::vector<uint8_t> Tsha2::getoid() const { return oid_of(hash_support(), FHash_bitSize); }

void Tsha2::Init() {
  if (FState == hashstate_initialized) Burn();
  compress_proc = select_sha256_compress(cpu_features());
  static constexpr uint32_t kIV256[8] = {0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a,
                                         0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19};
  static constexpr uint32_t kIV224[8] = {0xc1059ed8, 0x367cd507, 0x3070dd17, 0xf70e5939,
                                         0xffc00b31, 0x68581511, 0x64f98fa7, 0xbefa4fa4};
  std::memcpy(CurrentHash, FHash_bitSize == 224 ? kIV224 : kIV256, sizeof(CurrentHash));
  FLen = 0;
  FState = hashstate_initialized;
}

// ---- TRipeMD ---------------------------------------------------------------

std::span<const THashDescription> TRipeMD::hash_support() {
  static const std::vector<THashDescription> list = {
      describe("rmd160", {0x2B, 0x24, 0x03, 0x02, 0x01}, 160),
      describe("rmd128", {0x2B, 0x24, 0x03, 0x02, 0x02}, 128)};
  return list;
}

TRipeMD::TRipeMD(std::string_view name) : TMD5(hash_support(), name) {}
TRipeMD::TRipeMD(ByOid tag, std::span<const uint8_t> oid) : TMD5(tag, hash_support(), oid) {}

std::vector<uint8_t> TRipeMD::getoid() const { return oid_of(hash_support(), FHash_bitSize); }

void TRipeMD::Init() {
  if (FState == hashstate_initialized) Burn();
  static constexpr uint32_t kIV[5] = {0x67452301, 0xEFCDAB89, 0x98BADCFE, 0x10325476, 0xC3D2E1F0};
  compress_proc = FHash_bitSize == 128 ? rmd128_compress : rmd160_compress;
  std::memcpy(CurrentHash, kIV, sizeof(kIV));
  FLen = 0;
  FState = hashstate_initialized;
}

// ---- T64BitsFamily_Hash ----------------------------------------------------

void T64BitsFamily_Hash::Update(const void* Buffer, int64_t len) {
  check_valid();
  if (FState == hashstate_burned) Init();
  if (len <= 0) return;
  const auto* p = static_cast<const uint8_t*>(Buffer);
  auto n = static_cast<uint64_t>(len);
  const size_t pos = FTotalLo % 128;
  const uint64_t before = FTotalLo;
  FTotalLo += n;
  if (FTotalLo < before) ++FTotalHi;
  feed_hash_blocks(CurrentHash, HashBuffer, pos, p, n, compress_proc);
}

void T64BitsFamily_Hash::Finish(void* Digest) {
  check_can_finish();
  const size_t pos = FTotalLo % 128;
  HashBuffer[pos] = 0x80;
  if (pos > 111) {
    compress_proc(CurrentHash, HashBuffer, 1);
    std::memset(HashBuffer, 0, sizeof(HashBuffer));
  }
  store_be64(HashBuffer + 112, (FTotalHi << 3) | (FTotalLo >> 61));
  store_be64(HashBuffer + 120, FTotalLo << 3);
  compress_proc(CurrentHash, HashBuffer, 1);
  auto* out = static_cast<uint8_t*>(Digest);
  const int words = FHash_bitSize / 64;
  for (int i = 0; i < words; ++i) store_be64(out + 8 * i, CurrentHash[i]);
  if (FHash_bitSize % 64 != 0) store_be32(out + 8 * words, static_cast<uint32_t>(CurrentHash[words] >> 32));
  Burn();
}

void T64BitsFamily_Hash::Burn() {
  if (FState != hashstate_initialized) return;
  std::memset(CurrentHash, 0, sizeof(CurrentHash));
  std::memset(HashBuffer, 0, sizeof(HashBuffer));
  FTotalHi = 0;
  FTotalLo = 0;
  FState = hashstate_burned;
}

// ---- TSha512 ---------------------------------------------------------------

std::span<const THashDescription> TSha512::hash_support() {
  static const std::vector<THashDescription> list = {
      describe("sha512", {0x60, 0x86, 0x48, 0x01, 0x65, 0x03, 0x04, 0x02, 0x03}, 512),
      describe("sha384", {0x60, 0x86, 0x48, 0x01, 0x65, 0x03, 0x04, 0x02, 0x02}, 384),
      describe("sha512-224", {0x60, 0x86, 0x48, 0x01, 0x65, 0x03, 0x04, 0x02, 0x05}, 224),
      describe("sha512-256", {0x60, 0x86, 0x48, 0x01, 0x65, 0x03, 0x04, 0x02, 0x06}, 256)};
  return list;
}

TSha512::TSha512(std::string_view name) : T64BitsFamily_Hash(hash_support(), name) {}
TSha512::TSha512(ByOid tag, std::span<const uint8_t> oid) : T64BitsFamily_Hash(tag, hash_support(), oid) {}

std::vector<uint8_t> TSha512::getoid() const { return oid_of(hash_support(), FHash_bitSize); }

void TSha512::Init() {
  if (FState == hashstate_initialized) Burn();
  compress_proc = select_sha512_compress(cpu_features());
  static constexpr uint64_t kIV512[8] = {0x6a09e667f3bcc908, 0xbb67ae8584caa73b, 0x3c6ef372fe94f82b,
                                         0xa54ff53a5f1d36f1, 0x510e527fade682d1, 0x9b05688c2b3e6c1f,
                                         0x1f83d9abfb41bd6b, 0x5be0cd19137e2179};
  static constexpr uint64_t kIV384[8] = {0xcbbb9d5dc1059ed8, 0x629a292a367cd507, 0x9159015a3070dd17,
                                         0x152fecd8f70e5939, 0x67332667ffc00b31, 0x8eb44a8768581511,
                                         0xdb0c2e0d64f98fa7, 0x47b5481dbefa4fa4};
  static constexpr uint64_t kIV224[8] = {0x8C3D37C819544DA2, 0x73E1996689DCD4D6, 0x1DFAB7AE32FF9C82,
                                         0x679DD514582F9FCF, 0x0F6D2B697BD44DA8, 0x77E36F7304C48942,
                                         0x3F9D85A86A1D36C8, 0x1112E6AD91D692A1};
  static constexpr uint64_t kIV256[8] = {0x22312194FC2BF72C, 0x9F555FA3C84C64C2, 0x2393B86B6F53B151,
                                         0x963877195940EABD, 0x96283EE2A88EFFE3, 0xBE5E1E2553863992,
                                         0x2B0199FC2C85B8AA, 0x0EB72DDC81C52CA2};
  const uint64_t* iv = kIV512;
  switch (FHash_bitSize) {
    case 384: iv = kIV384; break;
    case 224: iv = kIV224; break;
    case 256: iv = kIV256; break;
    default: break;
  }
  std::memcpy(CurrentHash, iv, sizeof(CurrentHash));
  FTotalHi = 0;
  FTotalLo = 0;
  FState = hashstate_initialized;
}

// ---- routine choice --------------------------------------------------------

// SSSE3 is slow on processors that have it (or SSE4A) without SSE4.2, so the
// SSSE3 routine needs both flags.
TCompress32 select_sha1_compress(uint64_t features) {
  if (features & cf_avx) return sha1_compress_avx;
  if ((features & cf_ssse3) && (features & cf_sse42)) return sha1_compress_ssse3;
  return sha1_compress_int;
}

TCompress32 select_sha256_compress(uint64_t features) {
  if (features & cf_avx) return sha256_compress_avx;
  if ((features & cf_ssse3) && (features & cf_sse42)) return sha256_compress_ssse3;
  return sha256_compress_int;
}

TCompress64 select_sha512_compress(uint64_t features) {
  if (features & cf_xop) return sha512_compress_xop;
  if (features & cf_avx) return sha512_compress_avx;
  return sha512_compress_int;
}

}  // namespace qel
