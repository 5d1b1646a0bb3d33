#include "platform/file_system.h"

#include <dirent.h>
#include <glob.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <map>
#include <mutex>
#include <string_view>
#include <vector>

#include "platform/win_errors.h"

namespace qel {

namespace {

// Sharing rules are kept as shared locks on marker bytes far beyond any real
// file contents: an opener holds the "uses" byte of each right it takes (read,
// write) and the "denies" byte of each right it refuses to others (read,
// write, delete). After setting its own markers it tests for the opposite
// markers of other openers; finding one, it gives up. Because every opener sets
// before it tests, of two conflicting openers at least one sees the other.
// Shared locks never block each other, so two openers that deny the same right
// (two readers that both refuse writers) do not collide.
constexpr off_t kShareLockBase = LLONG_MAX - 16;
constexpr off_t kUsesRead = kShareLockBase;
constexpr off_t kUsesWrite = kShareLockBase + 1;
constexpr off_t kDeniesRead = kShareLockBase + 2;
constexpr off_t kDeniesWrite = kShareLockBase + 3;
constexpr off_t kDeniesDelete = kShareLockBase + 4;

bool set_marker(int fd, off_t at) {
  struct flock fl {};
  fl.l_type = F_RDLCK;
  fl.l_whence = SEEK_SET;
  fl.l_start = at;
  fl.l_len = 1;
  return fcntl(fd, F_OFD_SETLK, &fl) == 0;
}

// True when another open file description holds the marker.
bool marker_held_elsewhere(int fd, off_t at) {
  struct flock fl {};
  fl.l_type = F_WRLCK;
  fl.l_whence = SEEK_SET;
  fl.l_start = at;
  fl.l_len = 1;
  return fcntl(fd, F_OFD_GETLK, &fl) == 0 && fl.l_type != F_UNLCK;
}

// True when some opener holds the file without allowing deletion.
bool delete_denied(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
  if (fd < 0) return false;
  bool denied = marker_held_elsewhere(fd, kDeniesDelete);
  ::close(fd);
  return denied;
}

std::mutex g_delete_on_close_mutex;
std::map<int, std::string>& delete_on_close_table() {
  static std::map<int, std::string> table;
  return table;
}

// Seconds and nanoseconds as one count of nanoseconds, held at the ends of the
// 64-bit range (years before 1678 or after 2262 on file systems that keep them).
int64_t to_ns(int64_t sec, int64_t nsec) {
  constexpr int64_t kLimit = INT64_MAX / 1000000000LL - 1;
  if (sec > kLimit) return INT64_MAX;
  if (sec < -kLimit) return INT64_MIN;
  return sec * 1000000000LL + nsec;
}

std::string parent_of(const std::string& path) {
  auto pos = path.find_last_of('/');
  if (pos == std::string::npos) return ".";
  if (pos == 0) return "/";
  return path.substr(0, pos);
}

// Sets the last error for a failed open: a missing folder on the way reads as
// "path not found", as callers distinguish it from a missing file.
void set_open_error(const std::string& path, int err) {
  if (err == ENOENT) {
    struct stat st {};
    if (::stat(parent_of(path).c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
      set_last_error(ERROR_PATH_NOT_FOUND);
      return;
    }
  }
  if (err == EISDIR) {
    set_last_error(ERROR_ACCESS_DENIED);
    return;
  }
  set_last_error_from_errno(err);
}

}  // namespace

FsNodeKind fs_node_kind(uint32_t mode) {
  switch (mode & S_IFMT) {
    case S_IFREG: return FsNodeKind::regular;
    case S_IFDIR: return FsNodeKind::directory;
    case S_IFLNK: return FsNodeKind::symlink;
    case S_IFCHR:
    case S_IFBLK:
    case S_IFIFO:
    case S_IFSOCK: return FsNodeKind::device;
    default: return FsNodeKind::other;
  }
}

FsModeRights fs_mode_rights(uint32_t mode) {
  auto bits = [mode](mode_t r, mode_t w, mode_t x) {
    return ((mode & r) ? 4u : 0u) | ((mode & w) ? 2u : 0u) | ((mode & x) ? 1u : 0u);
  };
  return {bits(S_IRUSR, S_IWUSR, S_IXUSR), bits(S_IRGRP, S_IWGRP, S_IXGRP), bits(S_IROTH, S_IWOTH, S_IXOTH)};
}

bool fs_stat(const std::string& path, bool follow_links, FsStatus& status) {
  struct stat st {};
  int rc = follow_links ? ::stat(path.c_str(), &st) : ::lstat(path.c_str(), &st);
  if (rc != 0) {
    set_last_error_from_errno();
    return false;
  }
  status = FsStatus{};
  const FsNodeKind kind = fs_node_kind(st.st_mode);
  status.is_directory = kind == FsNodeKind::directory;
  status.is_regular = kind == FsNodeKind::regular;
  status.is_symlink = kind == FsNodeKind::symlink;
  status.is_device = kind == FsNodeKind::device;
  auto slash = path.find_last_of('/');
  std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  status.is_hidden = !name.empty() && name[0] == '.' && name != "." && name != "..";
  status.size_bytes = static_cast<uint64_t>(st.st_size);
  status.mtime_ns = to_ns(st.st_mtim.tv_sec, st.st_mtim.tv_nsec);
  status.mode = st.st_mode;
  return true;
}

bool fs_same_file(const std::string& a, const std::string& b) {
  struct stat sa {}, sb {};
  return ::stat(a.c_str(), &sa) == 0 && ::stat(b.c_str(), &sb) == 0 && sa.st_dev == sb.st_dev &&
         sa.st_ino == sb.st_ino;
}

bool fs_make_dir(const std::string& path) {
  if (::mkdir(path.c_str(), 0777) == 0) return true;
  int err = errno;
  if (err == EEXIST) {
    struct stat st {};
    if (::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return true;
    set_last_error(ERROR_ALREADY_EXISTS);
    return false;
  }
  set_last_error_from_errno(err);
  return false;
}

bool fs_remove_file(const std::string& path) {
  if (delete_denied(path)) {
    set_last_error(ERROR_SHARING_VIOLATION);
    return false;
  }
  if (::unlink(path.c_str()) == 0) return true;
  int err = errno;
  if (err == EISDIR) {
    set_last_error(ERROR_ACCESS_DENIED);
    return false;
  }
  set_open_error(path, err);
  return false;
}

bool fs_rename(const std::string& from, const std::string& to, bool replace_existing) {
  int rc = replace_existing ? ::rename(from.c_str(), to.c_str())
                            : ::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE);
  if (rc == 0) return true;
  set_last_error_from_errno();
  return false;
}

bool fs_clear_readonly(const std::string& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) {
    set_last_error_from_errno();
    return false;
  }
  if (S_ISLNK(st.st_mode) || (st.st_mode & S_IWUSR)) return true;
  if (::chmod(path.c_str(), (st.st_mode & 07777) | S_IWUSR) == 0) return true;
  set_last_error_from_errno();
  return false;
}

std::string fs_current_dir() {
  std::vector<char> buffer(PATH_MAX);
  for (;;) {
    if (::getcwd(buffer.data(), buffer.size())) return buffer.data();
    if (errno != ERANGE || buffer.size() > (1u << 20)) {
      set_last_error_from_errno();
      return {};
    }
    buffer.resize(buffer.size() * 2);
  }
}

bool fs_list_names(const std::string& folder, std::vector<std::string>& names) {
  DIR* dir = ::opendir(folder.c_str());
  if (!dir) {
    set_last_error_from_errno();
    return false;
  }
  names.clear();
  while (struct dirent* e = ::readdir(dir)) {
    std::string_view n = e->d_name;
    if (n != "." && n != "..") names.emplace_back(n);
  }
  ::closedir(dir);
  return true;
}

bool fs_find_first(const std::string& pattern, std::string& found) {
  found.clear();
  if (pattern.empty()) return false;
  glob_t matches{};
  int rc = ::glob(pattern.c_str(), GLOB_NOESCAPE, nullptr, &matches);
  if (rc == 0 && matches.gl_pathc > 0) found = matches.gl_pathv[0];
  ::globfree(&matches);
  return !found.empty();
}

std::string fs_read_link(const std::string& path) {
  std::vector<char> buffer(PATH_MAX);
  for (;;) {
    ssize_t n = ::readlink(path.c_str(), buffer.data(), buffer.size());
    if (n < 0) {
      set_last_error_from_errno();
      return {};
    }
    if (static_cast<size_t>(n) < buffer.size()) return std::string(buffer.data(), static_cast<size_t>(n));
    buffer.resize(buffer.size() * 2);
  }
}

int fs_open(const std::string& path, const FsOpenRequest& request) {
  const bool data_access = request.read_data || request.write_data;
  int base = O_CLOEXEC;
  if (request.no_follow) base |= O_NOFOLLOW;
  if (request.write_through) base |= O_DSYNC;
  if (request.no_buffering) base |= O_DIRECT;
  const bool creates = request.disposition == FsDisposition::create_always ||
                       request.disposition == FsDisposition::create_new ||
                       request.disposition == FsDisposition::open_always;

  // Access modes to try, best first: locks need a readable descriptor for a
  // shared lock and a writable one for an exclusive lock.
  std::vector<int> modes;
  if (!data_access) {
    modes = creates ? std::vector<int>{O_RDONLY} : std::vector<int>{O_PATH};
  } else if (request.write_data) {
    modes = {O_RDWR, O_WRONLY};
  } else {
    modes = {O_RDONLY};
  }
  const mode_t create_mode = request.create_readonly ? 0444 : 0666;

  int fd = -1;
  bool existed = true;
  int err = 0;
  for (size_t m = 0; m < modes.size(); ++m) {
    int flags = base | modes[m];
    if (modes[m] == O_PATH) flags &= ~(O_DSYNC | O_DIRECT);
    for (int attempt = 0; attempt < 4 && fd < 0; ++attempt) {
      if (request.disposition == FsDisposition::create_new) {
        fd = ::open(path.c_str(), flags | O_CREAT | O_EXCL, create_mode);
        existed = false;
      } else if (creates) {
        fd = ::open(path.c_str(), flags | O_CREAT | O_EXCL, create_mode);
        existed = false;
        if (fd < 0 && errno == EEXIST) {
          fd = ::open(path.c_str(), flags);
          existed = true;
          if (fd < 0 && errno == ENOENT) continue;  // removed meanwhile: try again
        }
      } else {
        fd = ::open(path.c_str(), flags);
      }
      if (fd < 0 && errno == EINVAL && (flags & O_DIRECT)) {
        flags &= ~O_DIRECT;  // file systems without direct I/O
        continue;
      }
      break;
    }
    if (fd >= 0) break;
    err = errno;
    const bool may_fall_back = err == EACCES || err == EROFS || err == ETXTBSY || err == EPERM;
    if (!may_fall_back) break;
  }
  if (fd < 0) {
    set_open_error(path, err ? err : errno);
    return -1;
  }

  struct stat st {};
  if (::fstat(fd, &st) == 0 && S_ISDIR(st.st_mode) && !request.allow_directory) {
    ::close(fd);
    set_last_error(ERROR_ACCESS_DENIED);
    return -1;
  }

  // Markers need a readable descriptor; a write-only one (no read permission)
  // takes part in no sharing rule.
  const int acc = fcntl(fd, F_GETFL) & O_ACCMODE;
  if (data_access && !S_ISDIR(st.st_mode) && (acc == O_RDONLY || acc == O_RDWR)) {
    bool ok = true;
    auto mark = [&](bool wanted, off_t at) {
      if (ok && wanted && !set_marker(fd, at)) ok = false;
    };
    mark(request.read_data, kUsesRead);
    mark(request.write_data, kUsesWrite);
    mark(!request.share_read, kDeniesRead);
    mark(!request.share_write, kDeniesWrite);
    mark(!request.share_delete, kDeniesDelete);
    int lock_err = ok ? 0 : errno;
    if (ok) {
      const bool conflict = (request.read_data && marker_held_elsewhere(fd, kDeniesRead)) ||
                            (request.write_data && marker_held_elsewhere(fd, kDeniesWrite)) ||
                            (!request.share_read && marker_held_elsewhere(fd, kUsesRead)) ||
                            (!request.share_write && marker_held_elsewhere(fd, kUsesWrite));
      if (conflict) {
        ok = false;
        lock_err = EAGAIN;
      }
    }
    if (!ok) {
      ::close(fd);
      if (!existed) ::unlink(path.c_str());
      set_last_error(lock_err == EAGAIN || lock_err == EACCES ? ERROR_SHARING_VIOLATION
                                                              : win_error_from_errno(lock_err));
      return -1;
    }
  }

  const bool truncate = (request.disposition == FsDisposition::create_always && existed) ||
                        request.disposition == FsDisposition::truncate_existing;
  if (truncate && ::ftruncate(fd, 0) != 0) {
    int t_err = errno;
    ::close(fd);
    set_last_error_from_errno(t_err);
    return -1;
  }
  if (request.sequential) ::posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
  if (request.random_access) ::posix_fadvise(fd, 0, 0, POSIX_FADV_RANDOM);
  if (request.delete_on_close) {
    std::lock_guard<std::mutex> guard(g_delete_on_close_mutex);
    delete_on_close_table()[fd] = path;
  }
  const bool reports_existing = existed && (request.disposition == FsDisposition::create_always ||
                                            request.disposition == FsDisposition::open_always);
  set_last_error(reports_existing ? ERROR_ALREADY_EXISTS : ERROR_SUCCESS);
  return fd;
}

bool fs_close(int fd) {
  if (fd < 0) {
    set_last_error(ERROR_INVALID_HANDLE);
    return false;
  }
  std::string to_delete;
  {
    std::lock_guard<std::mutex> guard(g_delete_on_close_mutex);
    auto& table = delete_on_close_table();
    auto it = table.find(fd);
    if (it != table.end()) {
      to_delete = std::move(it->second);
      table.erase(it);
    }
  }
  if (!to_delete.empty()) ::unlink(to_delete.c_str());
  if (::close(fd) != 0) {
    set_last_error_from_errno();
    return false;
  }
  return true;
}

int64_t fs_read(int fd, void* buffer, int64_t count) {
  int64_t done = 0;
  auto* p = static_cast<char*>(buffer);
  while (done < count) {
    ssize_t n = ::read(fd, p + done, static_cast<size_t>(count - done));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      set_last_error_from_errno();
      return -1;
    }
    if (n == 0) break;
    done += n;
  }
  return done;
}

int64_t fs_write(int fd, const void* buffer, int64_t count) {
  int64_t done = 0;
  const auto* p = static_cast<const char*>(buffer);
  while (done < count) {
    ssize_t n = ::write(fd, p + done, static_cast<size_t>(count - done));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      set_last_error_from_errno();
      return -1;
    }
    done += n;
  }
  return done;
}

int64_t fs_seek(int fd, int64_t offset, int whence) {
  off_t r = ::lseek(fd, static_cast<off_t>(offset), whence == 0 ? SEEK_SET : whence == 1 ? SEEK_CUR : SEEK_END);
  if (r < 0) {
    set_last_error_from_errno();
    return -1;
  }
  return r;
}

int64_t fs_size(int fd) {
  struct stat st {};
  if (::fstat(fd, &st) != 0) {
    set_last_error_from_errno();
    return -1;
  }
  return st.st_size;
}

bool fs_truncate(int fd, int64_t size) {
  if (size >= 0 && ::ftruncate(fd, static_cast<off_t>(size)) == 0) return true;
  set_last_error_from_errno(size < 0 ? EINVAL : errno);
  return false;
}

bool fs_allocate(int fd, int64_t size) {
  int rc = ::posix_fallocate(fd, 0, static_cast<off_t>(size));
  if (rc == 0) return true;
  set_last_error_from_errno(rc);
  return false;
}

std::string fs_handle_path(int fd) { return fs_read_link("/proc/self/fd/" + std::to_string(fd)); }

}  // namespace qel

namespace qel {

namespace {

int64_t ts_ns(const struct statx_timestamp& t) {
  return to_ns(t.tv_sec, t.tv_nsec);
}

void fill_node_info(const struct statx& sx, FsNodeInfo& info) {
  info = FsNodeInfo{};
  info.device = makedev(sx.stx_dev_major, sx.stx_dev_minor);
  info.inode = sx.stx_ino;
  info.mode = sx.stx_mode;
  info.nlink = sx.stx_nlink;
  info.uid = sx.stx_uid;
  info.gid = sx.stx_gid;
  info.size_bytes = sx.stx_size;
  info.allocated_bytes = static_cast<uint64_t>(sx.stx_blocks) * 512u;
  info.atime_ns = ts_ns(sx.stx_atime);
  info.mtime_ns = ts_ns(sx.stx_mtime);
  info.ctime_ns = ts_ns(sx.stx_ctime);
  info.has_btime = (sx.stx_mask & STATX_BTIME) != 0;
  info.btime_ns = info.has_btime ? ts_ns(sx.stx_btime) : 0;
}

bool node_info_at(int dirfd, const char* path, int flags, FsNodeInfo& info) {
  struct statx sx {};
  if (::statx(dirfd, path, flags | AT_STATX_SYNC_AS_STAT, STATX_BASIC_STATS | STATX_BTIME, &sx) != 0) {
    set_last_error_from_errno();
    return false;
  }
  fill_node_info(sx, info);
  return true;
}

bool set_times_at(int dirfd, const char* path, const int64_t* atime_ns, const int64_t* mtime_ns, int flags) {
  struct timespec ts[2];
  auto put = [](struct timespec& t, const int64_t* ns) {
    if (!ns) {
      t.tv_sec = 0;
      t.tv_nsec = UTIME_OMIT;
      return;
    }
    int64_t sec = *ns / 1000000000LL, rem = *ns % 1000000000LL;
    if (rem < 0) {
      rem += 1000000000LL;
      --sec;
    }
    t.tv_sec = static_cast<time_t>(sec);
    t.tv_nsec = static_cast<long>(rem);
  };
  put(ts[0], atime_ns);
  put(ts[1], mtime_ns);
  const int rc = path ? ::utimensat(dirfd, path, ts, flags) : ::futimens(dirfd, ts);
  if (rc == 0) return true;
  set_last_error_from_errno();
  return false;
}

}  // namespace

bool fs_node_info(const std::string& path, bool follow_links, FsNodeInfo& info) {
  return node_info_at(AT_FDCWD, path.c_str(), follow_links ? 0 : AT_SYMLINK_NOFOLLOW, info);
}

bool fs_node_info_fd(int fd, FsNodeInfo& info) { return node_info_at(fd, "", AT_EMPTY_PATH, info); }

bool fs_set_times(const std::string& path, const int64_t* atime_ns, const int64_t* mtime_ns, bool follow_links) {
  return set_times_at(AT_FDCWD, path.c_str(), atime_ns, mtime_ns, follow_links ? 0 : AT_SYMLINK_NOFOLLOW);
}

bool fs_set_times_fd(int fd, const int64_t* atime_ns, const int64_t* mtime_ns) {
  return set_times_at(fd, nullptr, atime_ns, mtime_ns, 0);
}

bool fs_chmod(const std::string& path, uint32_t mode) {
  if (::chmod(path.c_str(), static_cast<mode_t>(mode & 07777)) == 0) return true;
  set_last_error_from_errno();
  return false;
}

bool fs_access(const std::string& path, int rwx_bits) {
  int mode = 0;
  if (rwx_bits & 4) mode |= R_OK;
  if (rwx_bits & 2) mode |= W_OK;
  if (rwx_bits & 1) mode |= X_OK;
  if (::faccessat(AT_FDCWD, path.c_str(), mode == 0 ? F_OK : mode, AT_EACCESS) == 0) return true;
  set_last_error_from_errno();
  return false;
}

bool fs_remove_dir(const std::string& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) {
    set_last_error(ERROR_DIRECTORY);
    return false;
  }
  if (::rmdir(path.c_str()) == 0) return true;
  int err = errno;
  set_last_error(err == ENOTEMPTY || err == EEXIST ? ERROR_DIR_NOT_EMPTY : win_error_from_errno(err));
  return false;
}

std::string fs_real_path(const std::string& path) {
  char* r = ::realpath(path.c_str(), nullptr);
  if (!r) {
    set_last_error_from_errno();
    return {};
  }
  std::string out(r);
  ::free(r);
  return out;
}

std::string fs_make_private_dir(const std::string& parent, const std::string& prefix) {
  std::string pattern = parent;
  if (pattern.empty() || pattern.back() != '/') pattern += '/';
  pattern += prefix + "XXXXXX";
  std::vector<char> buffer(pattern.begin(), pattern.end());
  buffer.push_back('\0');
  if (::mkdtemp(buffer.data()) == nullptr) {
    set_open_error(pattern, errno);
    return {};
  }
  return std::string(buffer.data());
}

int fs_create_exclusive(const std::string& path) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
  if (fd < 0) set_open_error(path, errno);
  return fd;
}

bool fs_read_small_file(const std::string& path, std::vector<uint8_t>& bytes, size_t max_bytes) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    set_open_error(path, errno);
    return false;
  }
  bytes.clear();
  uint8_t chunk[8192];
  for (;;) {
    ssize_t n = ::read(fd, chunk, sizeof chunk);
    if (n == 0) break;
    if (n < 0) {
      if (errno == EINTR) continue;
      set_last_error_from_errno();
      ::close(fd);
      return false;
    }
    if (bytes.size() + static_cast<size_t>(n) > max_bytes) {
      set_last_error(ERROR_NOT_ENOUGH_MEMORY);
      ::close(fd);
      return false;
    }
    bytes.insert(bytes.end(), chunk, chunk + n);
  }
  ::close(fd);
  return true;
}

bool fs_in_group(uint32_t gid) {
  if (::getegid() == gid) return true;
  int n = ::getgroups(0, nullptr);
  if (n <= 0) return false;
  std::vector<gid_t> groups(static_cast<size_t>(n));
  n = ::getgroups(n, groups.data());
  for (int i = 0; i < n; ++i)
    if (groups[static_cast<size_t>(i)] == gid) return true;
  return false;
}

FsDirReader::~FsDirReader() { close(); }

bool FsDirReader::open(const std::string& folder, bool no_follow) {
  close();
  int flags = O_RDONLY | O_DIRECTORY | O_CLOEXEC;
  if (no_follow) flags |= O_NOFOLLOW;
  int fd = ::open(folder.c_str(), flags);
  if (fd < 0) {
    int err = errno;
    if (err == ENOTDIR) {
      // A file where a folder was expected reads as a bad folder name.
      set_last_error(ERROR_DIRECTORY);
      return false;
    }
    set_open_error(folder, err);
    return false;
  }
  DIR* d = ::fdopendir(fd);
  if (!d) {
    set_last_error_from_errno();
    ::close(fd);
    return false;
  }
  dir_ = d;
  return true;
}

bool FsDirReader::next(FsDirEntry& entry) {
  if (!dir_) {
    set_last_error(ERROR_NO_MORE_FILES);
    return false;
  }
  DIR* d = static_cast<DIR*>(dir_);
  for (;;) {
    errno = 0;
    struct dirent* e = ::readdir(d);
    if (!e) {
      if (errno != 0)
        set_last_error_from_errno();
      else
        set_last_error(ERROR_NO_MORE_FILES);
      return false;
    }
    std::string_view n = e->d_name;
    if (n == "." || n == "..") continue;
    entry.name.assign(n);
    unsigned char type = e->d_type;
    if (type == DT_UNKNOWN) {
      // Some file systems do not fill the type: ask for it.
      struct stat st {};
      if (::fstatat(::dirfd(d), e->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0) {
        type = S_ISDIR(st.st_mode) ? DT_DIR : S_ISLNK(st.st_mode) ? DT_LNK : S_ISREG(st.st_mode) ? DT_REG : DT_CHR;
      }
    }
    entry.is_directory = type == DT_DIR;
    entry.is_symlink = type == DT_LNK;
    entry.is_device = type == DT_CHR || type == DT_BLK || type == DT_FIFO || type == DT_SOCK;
    return true;
  }
}

void FsDirReader::close() {
  if (dir_) ::closedir(static_cast<DIR*>(dir_));
  dir_ = nullptr;
}

}  // namespace qel
