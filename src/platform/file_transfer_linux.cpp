#include "platform/file_transfer.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

#include "platform/file_system.h"
#include "platform/win_errors.h"

namespace qel {

namespace {

int64_t to_ns(const struct statx_timestamp& t) { return int64_t(t.tv_sec) * 1000000000 + t.tv_nsec; }

void fill(const struct statx& sx, FsFullStatus& status) {
  status = FsFullStatus{};
  status.is_directory = S_ISDIR(sx.stx_mode);
  status.is_regular = S_ISREG(sx.stx_mode);
  status.is_symlink = S_ISLNK(sx.stx_mode);
  status.size_bytes = sx.stx_size;
  status.mode = sx.stx_mode & 07777;
  status.device = (uint64_t(sx.stx_dev_major) << 32) | sx.stx_dev_minor;
  status.atime_ns = to_ns(sx.stx_atime);
  status.mtime_ns = to_ns(sx.stx_mtime);
  status.ctime_ns = to_ns(sx.stx_ctime);
  if (sx.stx_mask & STATX_BTIME) status.btime_ns = to_ns(sx.stx_btime);
}

bool do_statx(int dirfd, const char* path, int flags, FsFullStatus& status) {
  struct statx sx {};
  if (::statx(dirfd, path, flags, STATX_BASIC_STATS | STATX_BTIME, &sx) != 0) {
    set_last_error_from_errno();
    return false;
  }
  fill(sx, status);
  return true;
}

timespec from_ns(int64_t ns) {
  timespec t{};
  t.tv_sec = ns / 1000000000;
  t.tv_nsec = ns % 1000000000;
  if (t.tv_nsec < 0) {
    t.tv_nsec += 1000000000;
    --t.tv_sec;
  }
  return t;
}

}  // namespace

bool fs_full_stat(const std::string& path, bool follow_links, FsFullStatus& status) {
  if (path.empty()) {
    set_last_error(ERROR_PATH_NOT_FOUND);
    return false;
  }
  return do_statx(AT_FDCWD, path.c_str(), follow_links ? 0 : AT_SYMLINK_NOFOLLOW, status);
}

bool fs_full_stat_fd(int fd, FsFullStatus& status) { return do_statx(fd, "", AT_EMPTY_PATH, status); }

bool fs_set_times_fd(int fd, int64_t atime_ns, int64_t mtime_ns) {
  const timespec times[2] = {from_ns(atime_ns), from_ns(mtime_ns)};
  if (::futimens(fd, times) == 0) return true;
  set_last_error_from_errno();
  return false;
}

bool fs_set_mode_fd(int fd, uint32_t mode) {
  if (::fchmod(fd, mode & 07777) == 0) return true;
  set_last_error_from_errno();
  return false;
}

int64_t fs_kernel_copy(int in_fd, int out_fd, int64_t count) {
  if (count <= 0) return 0;
  for (;;) {
    ssize_t n = ::copy_file_range(in_fd, nullptr, out_fd, nullptr, static_cast<size_t>(count), 0);
    if (n >= 0) return n;
    if (errno == EINTR) continue;
    if (errno != EXDEV && errno != ENOSYS && errno != EINVAL && errno != EOPNOTSUPP) {
      set_last_error_from_errno();
      return -1;
    }
    break;
  }
  // The kernel cannot copy between these two: through a buffer.
  std::vector<char> buffer(static_cast<size_t>(count < (1 << 20) ? count : (1 << 20)));
  ssize_t n;
  do {
    n = ::read(in_fd, buffer.data(), buffer.size());
  } while (n < 0 && errno == EINTR);
  if (n < 0) {
    set_last_error_from_errno();
    return -1;
  }
  for (ssize_t done = 0; done < n;) {
    ssize_t w = ::write(out_fd, buffer.data() + done, static_cast<size_t>(n - done));
    if (w < 0) {
      if (errno == EINTR) continue;
      set_last_error_from_errno();
      return -1;
    }
    done += w;
  }
  return n;
}

bool fs_sync(int fd) {
  if (::fsync(fd) == 0) return true;
  set_last_error_from_errno();
  return false;
}

bool fs_make_symlink(const std::string& link_text, const std::string& path) {
  if (::symlink(link_text.c_str(), path.c_str()) == 0) return true;
  set_last_error_from_errno();
  return false;
}

int fs_create_unnamed(const std::string& folder, uint32_t mode) {
  const int fd = ::open(folder.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, static_cast<mode_t>(mode & 07777));
  if (fd >= 0) return fd;
  // Kernels and file systems without unnamed files answer one of these.
  if (errno == EOPNOTSUPP || errno == EISDIR || errno == EINVAL) {
    set_last_error(ERROR_NOT_SUPPORTED);
  } else {
    set_last_error_from_errno();
  }
  return -1;
}

bool fs_link_unnamed(int fd, const std::string& path) {
  // Naming through /proc needs no privilege (AT_EMPTY_PATH would).
  const std::string self = "/proc/self/fd/" + std::to_string(fd);
  if (::linkat(AT_FDCWD, self.c_str(), AT_FDCWD, path.c_str(), AT_SYMLINK_FOLLOW) == 0) return true;
  set_last_error_from_errno();
  return false;
}

namespace {

// The temporary of fs_replace_file: closed, and removed unless it took the
// target's place or was never made, however the replacement ends (fill may
// raise).
struct TReplacementFile {
  std::string path;
  int fd = -1;
  bool keep = false;
  ~TReplacementFile() {
    const int kept = errno;
    if (fd >= 0) ::close(fd);
    if (!keep) ::unlink(path.c_str());
    errno = kept;
  }
};

bool replace_failed(FsReplaceStep step, int error, FsReplaceFailure* failure) {
  if (error != 0) set_last_error_from_errno(error);
  if (failure) *failure = FsReplaceFailure{step, error};
  return false;
}

}  // namespace

bool fs_replace_file(const std::string& path, std::string_view temp_suffix, uint32_t mode,
                     const std::function<bool(int fd)>& fill, FsReplaceFailure* failure) {
  if (failure) *failure = FsReplaceFailure{};
  TReplacementFile temp;
  temp.path = path + std::string(temp_suffix);
  temp.fd = ::open(temp.path.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, static_cast<mode_t>(mode & 07777));
  if (temp.fd < 0) {
    const int error = errno;
    temp.keep = true;  // not ours
    return replace_failed(FsReplaceStep::create, error, failure);
  }
  errno = 0;
  if (!fill(temp.fd)) return replace_failed(FsReplaceStep::write, errno, failure);
  if (::fsync(temp.fd) != 0) return replace_failed(FsReplaceStep::write, errno, failure);
  const int fd = temp.fd;
  temp.fd = -1;
  if (::close(fd) != 0) return replace_failed(FsReplaceStep::write, errno, failure);
  if (::rename(temp.path.c_str(), path.c_str()) != 0) return replace_failed(FsReplaceStep::rename, errno, failure);
  temp.keep = true;
  // The rename is done: a folder that cannot be flushed does not undo it.
  const size_t slash = path.find_last_of('/');
  const std::string folder = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
  const int dir_fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir_fd >= 0) {
    ::fsync(dir_fd);
    ::close(dir_fd);
  }
  return true;
}

bool fs_replace_file_contents(const std::string& path, std::string_view temp_suffix, uint32_t mode, const void* data,
                              size_t size, FsReplaceFailure* failure) {
  return fs_replace_file(
      path, temp_suffix, mode,
      [&](int fd) { return fs_write(fd, data, static_cast<int64_t>(size)) == static_cast<int64_t>(size); }, failure);
}

}  // namespace qel
