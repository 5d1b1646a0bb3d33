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

// What a node is, from the kind bits of its mode (st_mode).
enum class FsNodeKind {
  regular,
  directory,
  symlink,
  device,  // character or block device, fifo or socket
  other,
};
FsNodeKind fs_node_kind(uint32_t mode);

// The permission bits of a mode, each read 4, write 2, execute 1.
struct FsModeRights {
  uint32_t owner = 0;
  uint32_t group = 0;
  uint32_t others = 0;
};
FsModeRights fs_mode_rights(uint32_t mode);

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

// Everything the system tells about one node (statx): identity, kind, sizes
// and the four times in nanoseconds since 1970-01-01 UTC.
struct FsNodeInfo {
  uint64_t device = 0;       // st_dev of the file system holding the node
  uint64_t inode = 0;
  uint32_t mode = 0;         // st_mode (kind and permission bits)
  uint32_t nlink = 0;
  uint32_t uid = 0;
  uint32_t gid = 0;
  uint64_t size_bytes = 0;
  uint64_t allocated_bytes = 0;  // blocks in use x 512
  int64_t atime_ns = 0;
  int64_t mtime_ns = 0;
  int64_t ctime_ns = 0;      // last status change
  int64_t btime_ns = 0;      // creation; 0 when the file system does not keep it
  bool has_btime = false;
};
bool fs_node_info(const std::string& path, bool follow_links, FsNodeInfo& info);
bool fs_node_info_fd(int fd, FsNodeInfo& info);

// Sets last access and last write (nullptr leaves a time as it is).
bool fs_set_times(const std::string& path, const int64_t* atime_ns, const int64_t* mtime_ns, bool follow_links);
bool fs_set_times_fd(int fd, const int64_t* atime_ns, const int64_t* mtime_ns);
bool fs_chmod(const std::string& path, uint32_t mode);
// Whether the calling process may read (4), write (2) or execute (1) the path,
// judged with its effective ids.
bool fs_access(const std::string& path, int rwx_bits);
// Removes an empty folder; a link to a folder is refused (use fs_remove_file).
bool fs_remove_dir(const std::string& path);
// The canonical absolute form with every link resolved; empty when a part is missing.
std::string fs_real_path(const std::string& path);
// Creates a new file exclusively (never opens an existing one or follows a
// link at the path); returns a descriptor for writing or -1 with the last error set.
int fs_create_exclusive(const std::string& path);
// Makes a new folder that only the calling user can enter (mode 0700), named
// prefix followed by six random characters inside parent; returns its path,
// or "" with the last error set.
std::string fs_make_private_dir(const std::string& parent, const std::string& prefix);

// Reads a whole small file (at most max_bytes); false when it cannot be read or is larger.
bool fs_read_small_file(const std::string& path, std::vector<uint8_t>& bytes, size_t max_bytes);
// True when the process belongs to the group (effective or supplementary).
bool fs_in_group(uint32_t gid);

// One entry of a folder listing.
struct FsDirEntry {
  std::string name;
  bool is_directory = false;   // the entry itself (a link to a folder is not)
  bool is_symlink = false;
  bool is_device = false;
};

// Reads the entries of one folder, without "." and "..". With no_follow a
// link at the folder's own place is refused (ERROR_CANT_RESOLVE_FILENAME); a
// file there gives ERROR_DIRECTORY.
class FsDirReader {
 public:
  FsDirReader() = default;
  ~FsDirReader();
  FsDirReader(const FsDirReader&) = delete;
  FsDirReader& operator=(const FsDirReader&) = delete;
  bool open(const std::string& folder, bool no_follow = false);
  // False at the end (last error ERROR_NO_MORE_FILES) or on a read failure.
  bool next(FsDirEntry& entry);
  void close();
  bool is_open() const { return dir_ != nullptr; }

 private:
  void* dir_ = nullptr;  // DIR*
};

}  // namespace qel
