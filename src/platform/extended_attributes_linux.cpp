#include "platform/extended_attributes.h"

#include <sys/xattr.h>

#include <cerrno>

#include "platform/win_errors.h"

namespace qel {

namespace {

uint32_t fail_from_errno(int err) {
  // A missing attribute is not a failure of the file: its own code.
  if (err == ENODATA) {
    set_last_error(ERROR_NOT_FOUND);
    return ERROR_NOT_FOUND;
  }
  // "Operation not supported" comes as EOPNOTSUPP (same value as ENOTSUP here).
  return set_last_error_from_errno(err);
}

}  // namespace

bool xattr_read(const std::string& path, const std::string& name, std::vector<uint8_t>& value, size_t max_bytes) {
  value.clear();
  // Asked with the largest accepted size at once: a value that changes
  // between a size query and the read cannot slip past the limit.
  std::vector<uint8_t> buffer(max_bytes + 1);
  const ssize_t got = ::getxattr(path.c_str(), name.c_str(), buffer.data(), buffer.size());
  if (got < 0) {
    fail_from_errno(errno);
    return false;
  }
  if (static_cast<size_t>(got) > max_bytes) {
    set_last_error(ERROR_INSUFFICIENT_BUFFER);
    return false;
  }
  buffer.resize(static_cast<size_t>(got));
  value = std::move(buffer);
  set_last_error(ERROR_SUCCESS);
  return true;
}

bool xattr_write(const std::string& path, const std::string& name, const void* value, size_t size) {
  if (::setxattr(path.c_str(), name.c_str(), value, size, 0) != 0) {
    fail_from_errno(errno);
    return false;
  }
  set_last_error(ERROR_SUCCESS);
  return true;
}

bool xattr_remove(const std::string& path, const std::string& name) {
  if (::removexattr(path.c_str(), name.c_str()) != 0) {
    fail_from_errno(errno);
    return false;
  }
  set_last_error(ERROR_SUCCESS);
  return true;
}

}  // namespace qel
