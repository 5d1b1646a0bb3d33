// Open settings of a file and the routines that open, delete, move, read and
// write files by name with the system's retry rules; the portable attribute
// set, the record of one path (TPathInformation) and the interfaces of the
// directory walkers; the known-folder kinds, their names and their table.
#pragma once

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/rtl_datetime.h"
#include "core/rtl_enum_set.h"
#include "core/utils_text.h"

namespace qel {

enum class EFileAccess : uint8_t {
  no_access = 0, read_attr_access = 1, read_access = 2, write_attr_access = 3,
  write_access = 4, rw_attr_access = 5, rw_access = 6, all_access = 7,
};

enum class EFileShareMode : uint8_t {
  share_deny = 0, share_allow_read = 1, share_allow_write = 2, share_allow_readwrite = 3, share_allow_all = 4,
};

enum class EFileOpenMode : uint8_t {
  fom_create_always = 0, fom_create_new = 1, fom_open_always = 2, fom_open_existing = 3, fom_truncate_existing = 4,
};

enum class EFileFlags : uint8_t {
  attr_archive = 0, attr_encrypted, attr_hidden, attr_normal, attr_offline, attr_readonly, attr_system,
  attr_temporary, flag_force_directories, flag_backup_semantics, flag_delete_on_close, flag_no_buffering,
  flag_open_reparse_point, flag_overlapped, flag_posix_semantics, flag_random_access, flag_sequential_scan,
  flag_write_through,
};

// Set of EFileFlags, bit n for ordinal n.
struct EFileFlagSet {
  uint32_t bits = 0;
  constexpr EFileFlagSet() = default;
  constexpr EFileFlagSet(std::initializer_list<EFileFlags> flags) {
    for (auto f : flags) bits |= 1u << static_cast<unsigned>(f);
  }
  constexpr bool has(EFileFlags f) const { return (bits >> static_cast<unsigned>(f)) & 1u; }
  constexpr EFileFlagSet& include(EFileFlags f) {
    bits |= 1u << static_cast<unsigned>(f);
    return *this;
  }
};

using THandle = int;
constexpr THandle INVALID_HANDLE_VALUE = -1;

// Opens a file by name (made full and handed back in full_name). With
// flag_force_directories, write access and a creating open mode, the folder is
// created first. A refusal because of access rights or another opener's
// sharing rule is retried until io_timeout_ms has passed. Returns the handle,
// or INVALID_HANDLE_VALUE with the thread's last error set. Ordinals out of
// range raise EArgumentException. On this system the sharing rules bind every
// opener that goes through this routine (advisory locks).
THandle open_file_handle(std::string_view file_name, std::string& full_name, EFileAccess access,
                         EFileShareMode share, EFileOpenMode mode, EFileFlagSet flags,
                         uint32_t io_timeout_ms = 2000);
// Closes a handle from open_file_handle.
bool close_file_handle(THandle handle);

// True when the file is gone afterwards; see the retry rules in the source.
bool delete_file_retry(const std::string* file_name, uint32_t timeout_ms);
inline bool delete_file_retry(const std::string& file_name, uint32_t timeout_ms) {
  return delete_file_retry(&file_name, timeout_ms);
}
// Makes the file writable and deletes it; 0 or the system error code
// (no name: 0xFFFFFFFF).
uint32_t delete_file(const std::string* path);
// Moves or renames a file, replacing the target, copying across file systems;
// 0 or the system error code.
uint32_t move_file(const std::string& from, const std::string& to);

// One attempt: makes the file writable and deletes it; 0 or the system error
// code (empty name: 0xFFFFFFFF). A failed deletion puts the permission bits
// back as they were.
uint32_t delete_file_once(std::string_view path);

// The opening routine of the file streams under its file-operations name.
inline THandle create_file_retry(std::string_view file_name, std::string& full_name, EFileAccess access,
                                 EFileShareMode share, EFileOpenMode mode, EFileFlagSet flags,
                                 uint32_t timeout_ms) {
  return open_file_handle(file_name, full_name, access, share, mode, flags, timeout_ms);
}

// Whole-file reads and writes. read_file_bytes fails (bytes untouched) when
// max_size is 0 or the file is larger than max_size.
bool read_file_bytes(std::string_view path, std::vector<uint8_t>& bytes, uint32_t max_size);
// Reads a text file as UTF-8. With encoding unset, a byte-order mark decides
// (UTF-8, UTF-16 LE/BE) and a file without one is read in the locale's code
// set (UTF-8 unless the locale says otherwise); the kind found is handed back.
// max_size above 0 reads only that many bytes. False (text empty) when the
// file cannot be read.
bool read_text_file(std::string_view path, std::string& text, ETextEncoding* encoding = nullptr,
                    int64_t max_size = 0);
std::string read_text_file(std::string_view path, ETextEncoding* encoding = nullptr, int64_t max_size = 0);
// Replaces the file's content with the stream's bytes from its position (from
// its start with from_start); the folders are created when missing.
bool write_stream_to_file(std::string_view path, TStream& source, bool from_start);
bool write_bytes_to_file(std::string_view path, const void* data, size_t count);
inline bool write_bytes_to_file(std::string_view path, const std::vector<uint8_t>& bytes) {
  return write_bytes_to_file(path, bytes.data(), bytes.size());
}
// Replaces the file in one step (platform fs_replace_file): the new contents
// go to path + temp_suffix beside it, which is flushed to disk and renamed
// over path; the folders are created when missing. On failure path is left as
// it was, no temporary stays behind and the answer is false (last error set).
bool replace_file_contents(std::string_view path, std::string_view temp_suffix, const void* data, size_t count);
// The same with write filling the new file through a stream; an exception
// from write passes on once the temporary is removed.
bool replace_file_by_stream(std::string_view path, std::string_view temp_suffix,
                            const std::function<void(TStream&)>& write);
// Size from the directory entry without opening the file; -1 (or 0 with
// zero_when_missing) when there is no such entry.
int64_t file_size_by_find(std::string_view path, bool zero_when_missing);

// A path ready for a system call: empty paths raise EPathException, over-long
// ones EPathTooLongException.
class TPlatformMarshall {
 public:
  const std::string& Build_Path(std::string_view path);
  const std::string& Build(std::string_view path);
  // The kept text, or nullptr when it is empty.
  const char* text() const { return path_.empty() ? nullptr : path_.c_str(); }
  const std::string& path() const { return path_; }
  void release() { path_.clear(); }

 private:
  std::string path_;
};

enum class Tknown_folder : uint8_t {
  KF_SEARCH_PATH, KF_CURRENT, KF_EXECUTABLE, KF_TEMP, KF_ROOT, KF_SYSTEM, KF_FONTS, KF_PROGRAMFILES32,
  KF_PROGRAMFILES64, KF_DCIM, KF_USER_ROOT, KF_USER_DOCUMENTS, KF_USER_PICTURES, KF_USER_MUSIC,
  KF_USER_VIDEOS, KF_USER_DOWNLOADS, KF_USER_RINGTONES, KF_USER_PODCASTS, KF_USER_NOTIFICATIONS,
  KF_USER_ALARMS, KF_USER_DESKTOP, KF_USER_APPDATA, KF_USER_LOCAL_APPDATA, KF_COMMON_ROOT,
  KF_COMMON_DOCUMENTS, KF_COMMON_PICTURES, KF_COMMON_MUSICS, KF_COMMON_VIDEOS, KF_COMMON_DOWNLOADS,
  KF_COMMON_RINGTONES, KF_COMMON_PODCASTS, KF_COMMON_NOTIFICATIONS, KF_COMMON_ALARMS, KF_COMMON_DESKTOP,
  KF_COMMON_APPDATA, KF_USER_START_MENU, KF_USER_APPS, KF_COMMON_START_MENU, KF_COMMON_APPS, KF_LAST_ENUM,
};

// Whether the name (any ASCII case) is a known-folder name, and its kind.
bool known_folder_by_name(std::string_view name, Tknown_folder& kind);
inline bool known_folder_lookup(std::string_view name, Tknown_folder* kind = nullptr) {
  Tknown_folder k{};
  bool found = known_folder_by_name(name, k);
  if (found && kind) *kind = k;
  return found;
}

// How a row of the folder table is resolved: the folder itself, the folder of
// the identifier (the sub-path stands in only where the identifier has no
// folder here), or always the identifier's folder plus the sub-path.
enum class native_code : uint8_t { native, folderid, emulated };

// One row of the known-folder table. GUID and CSIDL name the shell folder the
// kind stood for; here the GUID selects the XDG folder that takes its place.
struct TWinOSFolderRec {
  Tknown_folder ID;
  int32_t CSIDL;
  const char* GUID;
  const char* pfx;
  native_code code;
};
// The row of a kind; false for kinds without a row (search path, current,
// executable, temporary folder, end marker).
bool find_folder_rec(Tknown_folder kind, TWinOSFolderRec& rec);

// The folder that stands for a shell known-folder identifier
// ("{FDD39AD0-238F-46AF-ADB4-6C85480369C7}" ...) here; empty for identifiers
// without a folder and, with verify, for folders that do not exist.
std::string known_folder_path(std::string_view folder_id, bool verify);

// The folder of a known kind on this system: XDG base folders, the XDG user
// folders (platform/xdg_folders.h), $TMPDIR, the executable's
// folder and install prefix. KF_EXECUTABLE and KF_TEMP end with "/". Never a
// relative path: the empty text means the kind has no folder here (end
// marker) or none can be found (no home folder); it never raises.
std::string get_known_location(Tknown_folder kind);

// ------------------------------------------------------------ attribute sets

enum class TFileAttribute : uint8_t {
  faNormal = 0, faDirectory, faSymLink, faHidden, faReadOnly, faOwnerRead, faOwnerWrite, faOwnerExecute,
  faGroupRead, faGroupWrite, faGroupExecute, faOthersRead, faOthersWrite, faOthersExecute, faSystem,
  faArchive, faDevice, faTemporary, faSparseFile, faReparsePoint, faCompressed, faOffline,
  faNotContentIndexed, faEncrypted, faInvalid,
};
using TFileAttributes = TEnumSet<TFileAttribute>;

inline bool is_normal(TFileAttributes a) { return a.has(TFileAttribute::faNormal); }
inline bool is_dir(TFileAttributes a) { return a.has(TFileAttribute::faDirectory); }
inline bool is_symlink(TFileAttributes a) { return a.has(TFileAttribute::faSymLink); }
inline bool is_hidden(TFileAttributes a) { return a.has(TFileAttribute::faHidden); }
inline bool is_readonly(TFileAttributes a) { return a.has(TFileAttribute::faReadOnly); }
inline bool is_system(TFileAttributes a) { return a.has(TFileAttribute::faSystem); }
inline bool is_archive(TFileAttributes a) { return a.has(TFileAttribute::faArchive); }
inline bool is_device(TFileAttributes a) { return a.has(TFileAttribute::faDevice); }
inline bool is_temporary(TFileAttributes a) { return a.has(TFileAttribute::faTemporary); }
inline bool is_sparse(TFileAttributes a) { return a.has(TFileAttribute::faSparseFile); }
inline bool is_reparse_point(TFileAttributes a) { return a.has(TFileAttribute::faReparsePoint); }
inline bool is_compressed(TFileAttributes a) { return a.has(TFileAttribute::faCompressed); }
inline bool is_offline(TFileAttributes a) { return a.has(TFileAttribute::faOffline); }
inline bool is_not_indexed(TFileAttributes a) { return a.has(TFileAttribute::faNotContentIndexed); }
inline bool is_encrypted(TFileAttributes a) { return a.has(TFileAttribute::faEncrypted); }
inline bool is_invalid(TFileAttributes a) { return a.has(TFileAttribute::faInvalid); }
// Not empty and none of directory, device, invalid.
inline bool is_file(TFileAttributes a) {
  return !a.empty() && !a.intersects({TFileAttribute::faDirectory, TFileAttribute::faDevice,
                                      TFileAttribute::faInvalid});
}
// A folder that is not a link.
inline bool is_pure_dir(TFileAttributes a) { return is_dir(a) && !is_symlink(a); }
inline TFileAttributes attributes_clear() { return {}; }

// The names of the tests that hold, joined by "," (access rights left out).
std::string attributes_text(TFileAttributes a);

// Conversions with the Windows attribute word, which stored data still
// carries: {faInvalid} <-> 0xFFFFFFFF, the reparse bit <-> faSymLink.
uint32_t attributes_to_platform(TFileAttributes a);
// With a path, the calling user's access rights on it are added.
void attributes_from_platform(TFileAttributes& out, uint32_t word, const std::string* path = nullptr);
inline uint32_t attributes_to_windows(TFileAttributes a) { return attributes_to_platform(a); }
inline void attributes_from_windows(TFileAttributes& out, uint32_t word, const std::string* path = nullptr) {
  attributes_from_platform(out, word, path);
}
// The set of a Linux node: kind from the mode, hidden for a name starting with
// ".", read-only when nobody may write, sparse when fewer bytes are allocated
// than the size needs; normal when nothing else applies.
TFileAttributes attributes_from_mode(uint32_t st_mode, std::string_view name, uint64_t size_bytes,
                                     uint64_t allocated_bytes);
// Adds the access-right members for the calling process: owner = what it may
// do itself (faccessat with its effective ids), group = the group bits when
// the file's group is one of the process's groups, others = the others bits.
void attributes_add_access(TFileAttributes& a, const std::string& path);

// ----------------------------------------------------- path information record

enum class ENodeInfo : uint8_t {
  ninf_path = 0, ninf_name, ninf_size, ninf_attribs, ninf_access, ninf_fileid, ninf_volumeid, ninf_shortname,
  ninf_target, ninf_allocsize, ninf_nblink, ninf_userid, ninf_groupid, ninf_creationtime, ninf_lastaccesstime,
  ninf_lastwritetime, ninf_lastchangetime,
};
using ENodeInfos = TEnumSet<ENodeInfo>;
// The word used for a kind of information in messages ("size", "file id" ...).
const char* node_info_text(ENodeInfo info);

// The identity of a file: its inode in Q[0], the device of its file system in Q[1].
union TFileID {
  uint64_t Q[2];
  uint32_t D[4];
  uint16_t W[8];
  uint8_t B[16];
};

// One file-system entry; Available says which fields hold data.
struct TPathInformation {
  ENodeInfos Available;
  uint32_t Index = 0;
  uint64_t VolumeID = 0;  // st_dev of the file system
  std::string Path;
  std::string Name;
  std::string ShortName;  // no short names here: always empty
  std::string Target;     // what a link points to; else the entry's own path
  uint64_t Size = 0;
  uint64_t AllocationSize = 0;
  TFileAttributes Attributes;
  uint32_t UserID = 0;
  uint32_t GroupID = 0;
  uint32_t NbLinks = 0;
  TFileID FileID{};
  TDateTime CreationTime = 0;  // local times
  TDateTime LastAccessTime = 0;
  TDateTime LastWriteTime = 0;
  TDateTime LastChangeTime = 0;
  int32_t error_code = 0;

  void clear();
  // Fills the wanted kinds for a path; the other fields count as missing.
  bool init(std::string_view path, ENodeInfos wanted, bool follow_links);
  // Fetches the wanted kinds not yet available (from Path, else base + Name,
  // else base); true when none is missing at the end. Raises only for paths
  // that cannot be marshalled.
  bool complete(std::string_view base, ENodeInfos wanted, bool follow_links);
  // Stores the thread's last error when ok is false; returns ok.
  bool set_error(bool ok);
  TDateTime CreationTimeUTC() const;
  TDateTime LastAccessTimeUTC() const;
  TDateTime LastWriteTimeUTC() const;
  TDateTime LastChangeTimeUTC() const;
  // Path when set, else Name.
  const std::string& text_for_messages() const { return Path.empty() ? Name : Path; }
};

// Information about one path, completed on demand; getters raise EPathException
// "Can't get %s for \"%s\" (%s)" when the file system cannot answer.
class IFileInformations {
 public:
  virtual ~IFileInformations() = default;
  virtual uint64_t AllocationSize() = 0;
  virtual TFileAttributes Attributes() = 0;
  virtual TDateTime CreationTime() = 0;
  virtual int32_t error_code() const = 0;
  virtual TFileID FileID() = 0;
  virtual uint32_t GroupID() = 0;
  virtual ENodeInfos infos() const = 0;
  virtual TDateTime LastAccessTime() = 0;
  virtual TDateTime LastChangeTime() = 0;
  virtual TDateTime LastWriteTime() = 0;
  virtual std::string Name() = 0;
  virtual uint32_t NbLinks() = 0;
  virtual std::string Path() = 0;
  virtual std::string ShortName() = 0;
  virtual uint64_t Size() = 0;
  virtual std::string Target() = 0;
  virtual uint32_t UserID() = 0;
  virtual uint64_t VolumeID() = 0;
  virtual void set_infos(ENodeInfos wanted) = 0;
  virtual TDateTime CreationTimeUTC() = 0;
  virtual TDateTime LastAccessTimeUTC() = 0;
  virtual TDateTime LastChangeTimeUTC() = 0;
  virtual TDateTime LastWriteTimeUTC() = 0;
};
std::shared_ptr<IFileInformations> new_file_informations(std::string_view path, bool with_times);

// Converts between Windows file times (100 ns since 1601-01-01 UTC) and
// TDateTime. file_time_to_datetime raises EConvertError "Invalid file time"
// for values the calendar cannot hold; datetime_to_file_time gives 0.
TDateTime file_time_to_datetime(uint64_t file_time, bool local);
uint64_t datetime_to_file_time(TDateTime value, bool local);
// Nanoseconds since 1970 (as the file system keeps them) to and from file times.
uint64_t unix_ns_to_file_time(int64_t ns);
int64_t file_time_to_unix_ns(uint64_t file_time);

// ------------------------------------------------ walking and write checks

enum class EWalkThroughRecurseOption : uint8_t {
  recurse_dir = 0, recurse_hidden, recurse_symlinks_unsafe, recurse_symlinks_safe,
};
using EWalkThroughRecurseOptions = TEnumSet<EWalkThroughRecurseOption>;
enum class EWalkThroughParsingOption : uint8_t { include_normal = 0, include_symlink, include_hidden };
using EWalkThroughParsingOptions = TEnumSet<EWalkThroughParsingOption>;

enum class ETouchResult : uint8_t {
  TOUCH_OK = 0, TOUCH_DRIVE_NOT_MOUNTED, TOUCH_ACCESS_DENIED, TOUCH_WRITE_ERROR, TOUCH_INSUFFICIENT_SPACE,
  TOUCH_NEED_ELEVATION, TOUCH_FILE_BUSY, TOUCH_DIR_OBSTRUCTION, TOUCH_DIR_NOT_FOUND,
};

// Asked when a write check failed: may replace the path (another folder) and
// sets retry when the check is to run again (retry is true on entry).
class ITouchResultNotify {
 public:
  virtual ~ITouchResultNotify() = default;
  virtual void ask_retry(std::string& path, ETouchResult result, bool& retry) = 0;
};

// A file-name mask: wildcards or a regular expression, matched on whole names.
class IMaskMatcher {
 public:
  virtual ~IMaskMatcher() = default;
  virtual std::string mask() const = 0;
  virtual bool match(std::string_view name) = 0;
};

// A set of paths compared without regard to case.
class IPathList {
 public:
  virtual ~IPathList() = default;
  virtual uint32_t count() const = 0;
  virtual void Clear() = 0;
  // True when the path was already there; otherwise it is added.
  virtual bool find_or_add(std::string_view path) = 0;
  virtual std::vector<std::string> getlist() const = 0;
};

// Yields the entries of a folder (or a tree) one by one.
class IDirWalkthrough {
 public:
  virtual ~IDirWalkthrough() = default;
  virtual ENodeInfos infos_req() const = 0;
  virtual void set_infos_req(ENodeInfos wanted) = 0;
  virtual int32_t last_error() const = 0;
  virtual std::string base_path() const = 0;
  virtual std::string mask() const = 0;
  virtual std::string last_dir() const = 0;
  virtual bool next(TPathInformation& entry) = 0;
};

}  // namespace qel
