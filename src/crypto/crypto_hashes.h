// The digest objects: THash (what all share: creation by name or OID, states,
// result forms, folds, file fingerprint) and the algorithm classes CRC-32,
// MD5, SHA-1, SHA-2, RIPEMD and HAVAL. Create them by name or OID through the
// static Create / Create_OID of each class (raise EHashException when the
// class has no such algorithm).
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "crypto/crypto_crc.h"
#include "crypto/crypto_interfaces.h"

namespace qel {

class TStream;

class THash : public IHash {
 public:
  EHashState hash_state() const override { return FState; }
  std::string hash_name() const override { return FHash_name; }
  int32_t hash_bitsize() const override { return FHash_bitSize; }

  // The OID bytes of the algorithm in force.
  virtual std::vector<uint8_t> getoid() const = 0;
  // Writes hash_bitsize/8 bytes and burns the object.
  virtual void Finish(void* Digest) = 0;

  using IHash::Update;
  void Update(std::string_view S) override;
  void Update(std::span<const uint8_t> src) override;
  // Feeds the stream from its position to its end (or at most len bytes).
  void Update(TStream& S);
  void Update(TStream& S, int64_t len);

  int32_t finalize(std::vector<uint8_t>& digest) override;
  int32_t finalize(void* digest, int32_t maxlen) override;

  // Finish and fold the digest to 64, 32, 16 or 8 bits.
  uint64_t Finish64();
  uint32_t Finish32();
  uint16_t Finish16();
  uint8_t Finish08();

  std::vector<uint8_t> hash(std::string_view S, bool DER = false) override;
  std::vector<uint8_t> hash(std::span<const uint8_t> src, bool DER = false) override;
  std::vector<uint8_t> hash(const void* Buffer, int64_t len, bool DER = false) override;
  // Init, Update, Finish into Digest (nothing written below 8 bits); returns hash_bitsize/8.
  int32_t hash(const void* Buffer, int64_t len, void* Digest);
  std::vector<uint8_t> hash(TStream& S);

  // Sampled fingerprint of a file: a file of at most 1 MiB is digested whole;
  // a larger one contributes only three 32 KiB pieces (start, middle, end).
  // That makes fingerprints of disc images cheap, but a change elsewhere in a
  // big file goes unnoticed: it identifies files, it does not check them.
  // False on any problem (missing file, short read); raises nothing.
  bool fingerprint_file(const std::string& src, void* Digest);
  // The interface name of fingerprint_file; same sampling, same caveat.
  bool hash_file(const std::string& src, std::vector<uint8_t>& Digest) override;
  bool hash_file(const std::string& src, void* Digest) { return fingerprint_file(src, Digest); }

  std::string hash_AsHex(std::string_view src, bool upcase = false) override;
  std::string hash_AsHex(std::span<const uint8_t> src, bool upcase = false) override;
  std::string hash_AsB64(std::string_view src, bool safe_charset = false) override;
  std::string hash_AsB64(std::span<const uint8_t> src, bool safe_charset = false) override;
  std::string hash_AsHex_rbs(std::span<const uint8_t> src, bool upcase = false) override;
  std::string hash_AsHex_rbs(std::string_view src, bool upcase = false) override;
  std::string hash_AsB64_rbs(std::span<const uint8_t> src, bool safe_charset = false) override;

  // Finish and return the digest as standard Base64 / lower-case hexadecimal.
  std::string digest_string();
  std::string hex_string();

  // The DigestInfo of PKCS #1 with NULL parameters around digest.
  std::vector<uint8_t> der_digest_info(std::span<const uint8_t> digest) const;

 protected:
  struct ByOid {};
  struct Fast {};
  // Applies the description named by name (empty: the first; a decimal number:
  // the first of that bit length); raises EHashException when none matches.
  THash(std::span<const THashDescription> list, std::string_view name);
  THash(ByOid, std::span<const THashDescription> list, std::span<const uint8_t> oid);
  // No description: hash_bitsize as given, hash_name empty.
  THash(Fast, int32_t bitsize) : FHash_bitSize(bitsize) {}

  void assign_description(const THashDescription& d);
  // Raises "invalid/unknown state" when no description applies.
  void check_valid() const;
  // check_valid, then raises when nothing was initialised.
  void check_can_finish() const;

  EHashState FState = hashstate_burned;
  std::string FHash_name;
  int32_t FHash_bitSize = 0;
  int32_t FHash_Tag = 0;

 private:
  template <typename T>
  T fold_finish();
  std::vector<uint8_t> finish_bytes();
};

// ---------------------------------------------------------------------------
// CRC-32 as a hash object. NOTE: this is not zlib's CRC-32. By default it is
// the MSB-first CRC over 0x04C11DB7 with initial value 0 (or FastCreate's)
// and no final XOR, the digest bytes being that CRC big-endian; with le set
// it is the bare LSB-first register over 0xEDB88320, again without the
// initial and final inversion zlib applies.
class TCRC32 : public THash {
 public:
  explicit TCRC32(std::string_view name = {});
  TCRC32(ByOid tag, std::span<const uint8_t> oid);
  ~TCRC32() override { Burn(); }
  static std::shared_ptr<TCRC32> Create(std::string_view name = {}) { return std::make_shared<TCRC32>(name); }
  static std::shared_ptr<TCRC32> Create_OID(std::span<const uint8_t> oid) {
    return std::make_shared<TCRC32>(ByOid{}, oid);
  }
  // hash_bitsize 32, no description, register starting at StartValue.
  static std::shared_ptr<TCRC32> FastCreate(uint32_t StartValue);

  static std::span<const THashDescription> hash_support();
  std::span<const THashDescription> GetHashList() const override { return hash_support(); }
  std::vector<uint8_t> getoid() const override;

  using THash::Update;
  void Init() override;
  void Update(const void* Buffer, int64_t len) override;
  void Finish(void* Digest) override;  // no state check: a burned object writes 0
  void Burn() override;

  bool le() const { return Fle; }
  void set_le(bool value) { Fle = value; }
  uint32_t value() const { return FValue; }

  TCRC32(Fast tag, uint32_t start);

 private:
  TFastCrc FastCRC;
  uint32_t FStartValue = 0;
  uint32_t FValue = 0;
  bool Fle = false;
};

// ---------------------------------------------------------------------------
// Compression routine of a block digest: runs the compression function over
// nBuffers consecutive blocks starting at HashBuffer.
using TCompressProc32 = void (*)(uint32_t* CurrentHash, const uint8_t* HashBuffer, size_t nBuffers);
using TCompressProc64 = void (*)(uint64_t* CurrentHash, const uint8_t* HashBuffer, size_t nBuffers);

// 64-byte blocks, 64-bit length (MD5, SHA-1, SHA-224/256, RIPEMD).
class TMd4Family_Hash : public THash {
 public:
  ~TMd4Family_Hash() override { TMd4Family_Hash::Burn(); }
  using THash::Update;
  void Update(const void* Buffer, int64_t len) override;
  // SHA order: length and chaining words big-endian.
  void Finish(void* Digest) override;
  void Burn() override;

 protected:
  using THash::THash;
  void pad_and_compress(bool little_endian_length);

  uint64_t FLen = 0;
  uint32_t CurrentHash[8] = {};
  alignas(16) uint8_t HashBuffer[64] = {};
  TCompressProc32 compress_proc = nullptr;
};

class TMD5 : public TMd4Family_Hash {
 public:
  explicit TMD5(std::string_view name = {});
  TMD5(ByOid tag, std::span<const uint8_t> oid);
  static std::shared_ptr<TMD5> Create(std::string_view name = {}) { return std::make_shared<TMD5>(name); }
  static std::shared_ptr<TMD5> Create_OID(std::span<const uint8_t> oid) {
    return std::make_shared<TMD5>(ByOid{}, oid);
  }
  // hash_bitsize 128, no description.
  static std::shared_ptr<TMD5> FastCreate();
  TMD5(Fast tag);

  static std::span<const THashDescription> hash_support();
  std::span<const THashDescription> GetHashList() const override { return hash_support(); }
  std::vector<uint8_t> getoid() const override;
  void Init() override;
  // MD5 order: length and chaining words little-endian.
  void Finish(void* Digest) override;

 protected:
  using TMd4Family_Hash::TMd4Family_Hash;
};

class TSha1 : public TMd4Family_Hash {
 public:
  explicit TSha1(std::string_view name = {});
  TSha1(ByOid tag, std::span<const uint8_t> oid);
  static std::shared_ptr<TSha1> Create(std::string_view name = {}) { return std::make_shared<TSha1>(name); }
  static std::shared_ptr<TSha1> Create_OID(std::span<const uint8_t> oid) {
    return std::make_shared<TSha1>(ByOid{}, oid);
  }
  static std::span<const THashDescription> hash_support();
  std::span<const THashDescription> GetHashList() const override { return hash_support(); }
  std::vector<uint8_t> getoid() const override;
  void Init() override;
};

// SHA-256 and SHA-224.
class Tsha2 : public TMd4Family_Hash {
 public:
  explicit Tsha2(std::string_view name = {});
  Tsha2(ByOid tag, std::span<const uint8_t> oid);
  static std::shared_ptr<Tsha2> Create(std::string_view name = {}) { return std::make_shared<Tsha2>(name); }
  static std::shared_ptr<Tsha2> Create_OID(std::span<const uint8_t> oid) {
    return std::make_shared<Tsha2>(ByOid{}, oid);
  }
  static std::span<const THashDescription> hash_support();
  std::span<const THashDescription> GetHashList() const override { return hash_support(); }
  std::vector<uint8_t> getoid() const override;
  void Init() override;
};

// RIPEMD-160 ("rmd160") and RIPEMD-128 ("rmd128"); little-endian like MD5.
class TRipeMD : public TMD5 {
 public:
  explicit TRipeMD(std::string_view name = {});
  TRipeMD(ByOid tag, std::span<const uint8_t> oid);
  static std::shared_ptr<TRipeMD> Create(std::string_view name = {}) { return std::make_shared<TRipeMD>(name); }
  static std::shared_ptr<TRipeMD> Create_OID(std::span<const uint8_t> oid) {
    return std::make_shared<TRipeMD>(ByOid{}, oid);
  }
  static std::span<const THashDescription> hash_support();
  std::span<const THashDescription> GetHashList() const override { return hash_support(); }
  std::vector<uint8_t> getoid() const override;
  void Init() override;
};

// 128-byte blocks, 128-bit length (the SHA-512 family).
class T64BitsFamily_Hash : public THash {
 public:
  ~T64BitsFamily_Hash() override { T64BitsFamily_Hash::Burn(); }
  using THash::Update;
  void Update(const void* Buffer, int64_t len) override;
  void Finish(void* Digest) override;
  void Burn() override;

 protected:
  using THash::THash;

  uint64_t FTotalHi = 0;
  uint64_t FTotalLo = 0;
  uint64_t CurrentHash[8] = {};
  alignas(16) uint8_t HashBuffer[128] = {};
  TCompressProc64 compress_proc = nullptr;
};

// SHA-512, SHA-384, SHA-512/224 ("sha512-224") and SHA-512/256 ("sha512-256").
class TSha512 : public T64BitsFamily_Hash {
 public:
  explicit TSha512(std::string_view name = {});
  TSha512(ByOid tag, std::span<const uint8_t> oid);
  static std::shared_ptr<TSha512> Create(std::string_view name = {}) { return std::make_shared<TSha512>(name); }
  static std::shared_ptr<TSha512> Create_OID(std::span<const uint8_t> oid) {
    return std::make_shared<TSha512>(ByOid{}, oid);
  }
  static std::span<const THashDescription> hash_support();
  std::span<const THashDescription> GetHashList() const override { return hash_support(); }
  std::vector<uint8_t> getoid() const override;
  void Init() override;
};

// ---------------------------------------------------------------------------
// HAVAL with 3, 4 or 5 passes and 128..256-bit output ("haval<size>.<passes>").
// create_buggy makes the legacy HAVAL-256/5 variant that stored packet and
// source fingerprints depend on: first padding byte 0x80, the length field
// carrying the total bit count of every message finished on the object, and
// the object left initialised after Finish. Keep it bit-exact.
class THaval : public THash {
 public:
  explicit THaval(std::string_view name = {});
  THaval(ByOid tag, std::span<const uint8_t> oid);
  ~THaval() override { THaval::Burn(); }
  static std::shared_ptr<THaval> Create(std::string_view name = {}) { return std::make_shared<THaval>(name); }
  static std::shared_ptr<THaval> Create_OID(std::span<const uint8_t> oid) {
    return std::make_shared<THaval>(ByOid{}, oid);
  }
  static std::shared_ptr<THaval> create_buggy();

  static std::span<const THashDescription> hash_support();
  std::span<const THashDescription> GetHashList() const override { return hash_support(); }
  std::vector<uint8_t> getoid() const override;

  using THash::Update;
  void Init() override;
  void Update(const void* Buffer, int64_t len) override;
  void Finish(void* Digest) override;
  void Burn() override;

  bool buggy() const { return Fbuggy; }
  int32_t passes() const { return FHash_Tag; }

 private:
  uint64_t Flen = 0;
  uint32_t CurrentHash[8] = {};
  alignas(16) uint8_t HashBuffer[128] = {};
  bool Fbuggy = false;
  uint64_t FLen_Offset = 0;  // legacy running bit count; kept across Init and Burn
  TCompressProc32 compress_proc = nullptr;
};

}  // namespace qel
