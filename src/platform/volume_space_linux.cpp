#include "platform/volume_space.h"

#include <sys/statvfs.h>

#include <cerrno>

#include "platform/win_errors.h"

namespace qel {

bool volume_free_bytes(const std::string& path, uint64_t& free_bytes) {
  struct statvfs info {};
  if (::statvfs(path.c_str(), &info) != 0) {
    set_last_error_from_errno(errno);
    return false;
  }
  // f_bavail counts the blocks open to unprivileged users, as the per-user
  // figure of the Windows query does.
  free_bytes = static_cast<uint64_t>(info.f_bavail) * static_cast<uint64_t>(info.f_frsize);
  return true;
}

}  // namespace qel
