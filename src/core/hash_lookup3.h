// Bob Jenkins' lookup3 hash of a byte block (the little-endian variant), used
// for the signatures of record types.
#pragma once

#include <cstddef>
#include <cstdint>

namespace qel {

uint32_t hashlittle(const void* key, size_t length, uint32_t initval);

}  // namespace qel
