// Named extended attributes of a file (xattrs): small values that travel with
// the file without changing its contents, in place of the alternate data
// streams that NTFS offers. Only the "user." name space is meant here; file
// systems that refuse user attributes (tmpfs on older kernels, vfat, some
// network mounts) answer ERROR_NOT_SUPPORTED. Failures set the thread's last
// error (platform/win_errors.h).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace qel {

// Reads the attribute of the file at path (links followed) into value; at most
// max_bytes are accepted (a larger value is refused with ERROR_INSUFFICIENT_BUFFER).
// False when the file or the attribute is missing (ERROR_NOT_FOUND) or the file
// system keeps none.
bool xattr_read(const std::string& path, const std::string& name, std::vector<uint8_t>& value,
                size_t max_bytes = 65536);
// Creates or replaces the attribute; false when the file is missing or the file
// system refuses it.
bool xattr_write(const std::string& path, const std::string& name, const void* value, size_t size);
// Removes the attribute; false when it was not there.
bool xattr_remove(const std::string& path, const std::string& name);

}  // namespace qel
