#include "crypto/crypto_hashes_dictionnary.h"

#include <algorithm>
#include <string>

#include "crypto/crypto_hashes.h"

namespace qel {

bool THashList::registerHash(THashClass aClass) {
  if (aClass == nullptr || std::find(FList.begin(), FList.end(), aClass) != FList.end()) return false;
  FList.push_back(aClass);
  return true;
}

bool THashList::unregisterHash(THashClass aClass) {
  const auto it = std::find(FList.begin(), FList.end(), aClass);
  if (it == FList.end()) return false;
  FList.erase(it);
  return true;
}

bool THashList::find(std::string_view name, IHashPtr& aHash) const {
  aHash.reset();
  // Algorithm names are ASCII, so ASCII lower-casing is all a match needs,
  // whatever the locale.
  std::string lower(name);
  for (char& c : lower) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  for (const THashClass cls : FList) {
    for (const THashDescription& d : cls->hash_support()) {
      if (d.name == lower) {
        aHash = cls->create(lower);
        return true;
      }
    }
  }
  return false;
}

bool THashList::find(std::span<const uint8_t> oid, IHashPtr& aHash) const {
  aHash.reset();
  if (oid.empty()) return false;
  for (const THashClass cls : FList) {
    for (const THashDescription& d : cls->hash_support()) {
      if (std::ranges::equal(d.OID, oid)) {
        aHash = cls->create_oid(oid);
        return true;
      }
    }
  }
  return false;
}

THashList& hash_list() {
  static THashList list = [] {
    THashList l;
    l.registerHash(hash_class<TCRC32>());
    l.registerHash(hash_class<TMD5>());
    l.registerHash(hash_class<TSha1>());
    l.registerHash(hash_class<Tsha2>());
    l.registerHash(hash_class<TSha512>());
    l.registerHash(hash_class<TRipeMD>());
    l.registerHash(hash_class<THaval>());
    return l;
  }();
  return list;
}

bool find_hash(std::string_view name, IHashPtr& hash) {
  hash.reset();
  return hash_list().find(name, hash);
}

bool find_hash_by_oid(std::span<const uint8_t> oid, IHashPtr& hash) {
  hash.reset();
  return hash_list().find(oid, hash);
}

}  // namespace qel
