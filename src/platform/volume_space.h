// Free space of the volume that holds a path, in place of the Windows
// free-space queries.
#pragma once

#include <cstdint>
#include <string>

namespace qel {

// Bytes that the calling user may still write on the volume holding path.
// False (with the thread's last error set) when the path cannot be queried,
// for example because it does not exist.
bool volume_free_bytes(const std::string& path, uint64_t& free_bytes);

}  // namespace qel
