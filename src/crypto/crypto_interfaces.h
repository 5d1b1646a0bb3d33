// The interface every digest and checksum object offers: feed bytes, finish,
// and the convenience forms (whole-input digests, hex, Base64, DER DigestInfo).
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/rtl_exceptions.h"

namespace qel {

// The one exception class of the digest objects; it carries only a message.
QEL_DECLARE_EXCEPTION(EHashException, Exception);

enum EHashState : uint8_t {
  hashstate_burned = 0,       // no computation under way (also the state of a new object)
  hashstate_initialized = 1,  // Init done, data may be fed
};

// One algorithm a digest class can compute.
struct THashDescription {
  std::string name;          // lower-case algorithm name, e.g. "sha256"
  std::vector<uint8_t> OID;  // content octets of the DER object identifier (no tag, no length)
  int32_t BitLength = 0;     // digest size in bits
  int32_t Tag = 0;           // HAVAL: number of passes; 0 for every other algorithm
};

// Texts are UTF-8 and byte strings are plain bytes; both travel as std::string /
// std::string_view here, so the text and byte-string overloads are one.
class IHash {
 public:
  virtual ~IHash() = default;

  virtual EHashState hash_state() const = 0;
  virtual std::string hash_name() const = 0;
  virtual int32_t hash_bitsize() const = 0;
  virtual std::span<const THashDescription> GetHashList() const = 0;

  virtual void Init() = 0;
  virtual void Update(const void* Buffer, int64_t len) = 0;
  virtual void Update(std::string_view S) = 0;
  virtual void Update(std::span<const uint8_t> src) = 0;
  // Finishes into digest (sized to hash_bitsize/8); returns the digest size in bytes.
  virtual int32_t finalize(std::vector<uint8_t>& digest) = 0;
  // Finishes and copies at most maxlen bytes; returns the full digest size.
  virtual int32_t finalize(void* digest, int32_t maxlen) = 0;
  virtual void Burn() = 0;

  // Init + Update + finalize; with DER the digest comes wrapped as a DigestInfo.
  virtual std::vector<uint8_t> hash(std::string_view S, bool DER = false) = 0;
  virtual std::vector<uint8_t> hash(std::span<const uint8_t> src, bool DER = false) = 0;
  virtual std::vector<uint8_t> hash(const void* Buffer, int64_t len, bool DER = false) = 0;
  // A quick fingerprint of a file, NOT a digest of the whole file when it is
  // over 1 MiB (see THash::fingerprint_file). Never use it to check integrity.
  virtual bool hash_file(const std::string& src, std::vector<uint8_t>& Digest) = 0;
  virtual std::string hash_AsHex(std::string_view src, bool upcase = false) = 0;
  virtual std::string hash_AsHex(std::span<const uint8_t> src, bool upcase = false) = 0;
  virtual std::string hash_AsB64(std::string_view src, bool safe_charset = false) = 0;
  virtual std::string hash_AsB64(std::span<const uint8_t> src, bool safe_charset = false) = 0;
  virtual std::string hash_AsHex_rbs(std::span<const uint8_t> src, bool upcase = false) = 0;
  virtual std::string hash_AsHex_rbs(std::string_view src, bool upcase = false) = 0;
  virtual std::string hash_AsB64_rbs(std::span<const uint8_t> src, bool safe_charset = false) = 0;
};

using IHashPtr = std::shared_ptr<IHash>;

}  // namespace qel
