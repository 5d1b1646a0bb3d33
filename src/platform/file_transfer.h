// File-system calls of the copy and move routines that the general file layer
// (platform/file_system.h) does not offer: full status with times and device,
// setting times and permission bits on an open file, a kernel-side copy between
// descriptors, flushing to disk, creating links and unnamed files, replacing a
// file in one step through a temporary beside it. Failures set the thread's
// last error (platform/win_errors.h).
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace qel {

struct FsFullStatus {
  bool is_directory = false;
  bool is_regular = false;
  bool is_symlink = false;  // the entry itself is a link (only when links are not followed)
  uint64_t size_bytes = 0;
  uint32_t mode = 0;        // permission bits (st_mode & 07777)
  uint64_t device = 0;      // the file system the entry lives on
  int64_t atime_ns = 0;     // last access, nanoseconds since 1970-01-01 UTC
  int64_t mtime_ns = 0;     // last write
  int64_t ctime_ns = 0;     // last status change (cannot be set)
  int64_t btime_ns = 0;     // creation, 0 when the file system does not keep it (cannot be set)
};

bool fs_full_stat(const std::string& path, bool follow_links, FsFullStatus& status);
bool fs_full_stat_fd(int fd, FsFullStatus& status);
// Sets last access and last write of an open file.
bool fs_set_times_fd(int fd, int64_t atime_ns, int64_t mtime_ns);
// Sets the permission bits of an open file.
bool fs_set_mode_fd(int fd, uint32_t mode);
// Copies up to count bytes from in_fd's position to out_fd's position inside the
// kernel (falling back to read and write where the kernel cannot); returns the
// bytes copied (0 at the end of the source) or -1.
int64_t fs_kernel_copy(int in_fd, int out_fd, int64_t count);
// Waits until the file's data and status are on disk.
bool fs_sync(int fd);
// Creates a symbolic link at path holding link_text.
bool fs_make_symlink(const std::string& link_text, const std::string& path);
// Creates a file without a name in folder, open for writing (O_TMPFILE): it
// vanishes with its last descriptor unless fs_link_unnamed names it, so a
// process that dies meanwhile leaves nothing behind. -1 with the last error set
// when the file system cannot (ERROR_NOT_SUPPORTED) or the folder is unusable.
int fs_create_unnamed(const std::string& folder, uint32_t mode);
// Gives a file from fs_create_unnamed the name path; an existing path is never
// replaced (ERROR_ALREADY_EXISTS).
bool fs_link_unnamed(int fd, const std::string& path);

// The step at which fs_replace_file gave up, with the system's error number
// (errno; 0 when fill gave up without one).
enum class FsReplaceStep : uint8_t { none, create, write, rename };
struct FsReplaceFailure {
  FsReplaceStep step = FsReplaceStep::none;
  int error = 0;
};

// Replaces the file at path in one step, so that neither a failure nor a kill
// nor a power cut leaves it half written: fill writes the new contents to fd
// (open for reading and writing), a file named path + temp_suffix beside it
// (made with the permission bits mode, less the umask; one left there before
// is emptied and keeps its own). That file is flushed to disk, renamed over path, and the folder
// flushed so the rename lasts. fill answers false (or raises) to give up. On
// any failure the temporary file is removed and path is left as it was; the
// answer is then false, with the last error set and, when failure is given,
// the step that failed. The folder must exist.
bool fs_replace_file(const std::string& path, std::string_view temp_suffix, uint32_t mode,
                     const std::function<bool(int fd)>& fill, FsReplaceFailure* failure = nullptr);
// The same with the whole new contents at hand.
bool fs_replace_file_contents(const std::string& path, std::string_view temp_suffix, uint32_t mode, const void* data,
                              size_t size, FsReplaceFailure* failure = nullptr);

}  // namespace qel
