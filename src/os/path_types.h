// Open settings of a file and the routines that open, delete and move files by
// name with the system's retry rules; the known-folder kinds and their names.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>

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

// The folder of a known kind on this system (XDG base and user folders, $TMPDIR,
// the executable's folder); empty when the kind has no place here.
std::string get_known_location(Tknown_folder kind);

}  // namespace qel
