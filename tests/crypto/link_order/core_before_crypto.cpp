// Linked with the core library named before the crypto library: each symbol
// must have one home, or the linker reports a second definition when the crypto
// object holding hash64 is pulled in after the core's string_hash32.
#include <cstdio>

#include "core/utils_hash.h"
#include "crypto/crypto_fast_hash.h"

int main() {
  const bool ok = qel::string_hash32("abc", 0) == 0x1e0d2e06u &&
                  qel::hash64("abc", qel::hash64_seed()) == 0x715305160aa75aa8ull;
  if (!ok) std::puts("string_hash32 or hash64 gave a wrong value");
  return ok ? 0 : 1;
}
