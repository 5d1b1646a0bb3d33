// The process-wide registry of digest classes: a ready digest object from an
// algorithm name ("sha256") or from the object identifier found in a signature.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "crypto/crypto_interfaces.h"

namespace qel {

// What the registry needs of a digest class: its published algorithms and its
// two constructors. One static instance per class, so its address is the
// class's identity.
struct THashClassInfo {
  std::span<const THashDescription> (*hash_support)();
  IHashPtr (*create)(std::string_view name);
  IHashPtr (*create_oid)(std::span<const uint8_t> oid);
};
using THashClass = const THashClassInfo*;

// The class reference of a digest class T (TMD5, Tsha2, ...).
template <typename T>
THashClass hash_class() {
  static const THashClassInfo info{
      &T::hash_support, [](std::string_view name) -> IHashPtr { return T::Create(name); },
      [](std::span<const uint8_t> oid) -> IHashPtr { return T::Create_OID(oid); }};
  return &info;
}

// Registered classes in registration order; each at most once. Lookups may
// run on any number of threads; registering while others look up may not.
class THashList {
 public:
  // False when the class was already registered.
  bool registerHash(THashClass aClass);
  // False when the class was not registered.
  bool unregisterHash(THashClass aClass);
  // Matches the ASCII-lower-cased name exactly against each class's
  // descriptions in order; aHash is cleared when nothing matches. Errors of
  // the class's constructor pass through.
  bool find(std::string_view name, IHashPtr& aHash) const;
  // The same by object identifier bytes (an empty oid matches nothing).
  bool find(std::span<const uint8_t> oid, IHashPtr& aHash) const;

  std::span<const THashClass> classes() const { return FList; }

 private:
  std::vector<THashClass> FList;
};

// The registry, filled on first use with CRC-32, MD5, SHA-1, SHA-224/256,
// the SHA-512 family, RIPEMD and HAVAL, in this order.
THashList& hash_list();

bool find_hash(std::string_view name, IHashPtr& hash);
bool find_hash_by_oid(std::span<const uint8_t> oid, IHashPtr& hash);

}  // namespace qel
