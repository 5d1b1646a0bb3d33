// File-system calls of the OS layer: status queries, folder creation, deletion and
// opening a file with Windows-style sharing rules. Sharing is emulated with
// advisory open-file-description locks, so it binds only programs that use this
// layer (every file opened through it, in this process or another one).
// Failures set the thread's last error (platform/win_errors.h).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace qel {

struct FsStatus {
  bool is_directory = false;
  bool is_regular = false;
  bool is_symlink = false;   // the entry itself is a link (only when links are not followed)
  bool is_device = false;    // character or block device, fifo or socket
  bool is_hidden = false;    // name starts with "."
  uint64_t size_bytes = 0;
  int64_t mtime_ns = 0;      // last write, nanoseconds since 1970-01-01 UTC
  uint32_t mode = 0;         // st_mode
};

// True when the path exists; fills the status.
bool fs_stat(const std::string& path, bool follow_links, FsStatus& status);

// True when both paths name the same file (after following links).
bool fs_same_file(const std::string& a, const std::string& b);

// Creates one folder; true when it was created or already is a folder (also when
// another process created it at the same moment).
bool fs_make_dir(const std::string& path);
// Deletes a file; a file held open by another opener that does not allow
// deletion (any sharing rule but "allow all") gives ERROR_SHARING_VIOLATION.
bool fs_remove_file(const std::string& path);
bool fs_rename(const std::string& from, const std::string& to, bool replace_existing);
// Makes the file writable by its owner again (the "normal" attributes).
bool fs_clear_readonly(const std::string& path);
std::string fs_current_dir();
// The path of a link's target as stored; empty when the path is no link.
std::string fs_read_link(const std::string& path);
// The entry names of a folder (without "." and "..").
bool fs_list_names(const std::string& folder, std::vector<std::string>& names);
// The first entry (in name order) matching a pattern with "*", "?" or "[...]" in
// it (a backslash is an ordinary character); false when none matches.
bool fs_find_first(const std::string& pattern, std::string& found);

enum class FsDisposition { create_always, create_new, open_always, open_existing, truncate_existing };

struct FsOpenRequest {
  bool read_data = false;     // wants to read the contents
  bool write_data = false;    // wants to write the contents
  bool share_read = true;     // others may read meanwhile
  bool share_write = true;    // others may write meanwhile
  bool share_delete = true;   // others may delete or rename meanwhile
  FsDisposition disposition = FsDisposition::open_existing;
  bool allow_directory = false;  // folders open too (for attribute and listing handles)
  bool no_follow = false;        // the link itself, not its target
  bool write_through = false;
  bool no_buffering = false;
  bool sequential = false;
  bool random_access = false;
  bool delete_on_close = false;
  bool create_readonly = false;  // a created file gets no write permission
};

// Opens the file; returns a descriptor or -1 (last error set: a file held by
// another opener under a conflicting sharing rule gives ERROR_SHARING_VIOLATION).
// Opening for writing never truncates before the sharing check has passed.
// With create_always an existing file is truncated and the last error is
// ERROR_ALREADY_EXISTS on success, as the original callers expect.
int fs_open(const std::string& path, const FsOpenRequest& request);
// Closes a descriptor from fs_open (deleting the file when it was opened with
// delete_on_close); true on success.
bool fs_close(int fd);

// Transfers on a descriptor from fs_open; -1 with the last error set on failure.
// Reads stop early only at the end of the file; writes take every byte.
int64_t fs_read(int fd, void* buffer, int64_t count);
int64_t fs_write(int fd, const void* buffer, int64_t count);
// whence: 0 beginning, 1 current, 2 end. Returns the new position or -1.
int64_t fs_seek(int fd, int64_t offset, int whence);
int64_t fs_size(int fd);
bool fs_truncate(int fd, int64_t size);
// Reserves space so the file is at least size bytes long; false (last error
// set) when the file system cannot reserve space.
bool fs_allocate(int fd, int64_t size);
// The path the descriptor was opened on, as the system knows it now.
std::string fs_handle_path(int fd);

}  // namespace qel
