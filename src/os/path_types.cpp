#include "os/path_types.h"

#include "os/file_copy.h"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <mutex>
#include <thread>
#include <unordered_map>

#include "core/rtl_exceptions.h"
#include "core/utils_highres_time.h"
#include "core/utf_convert.h"
#include "os/path_utils.h"
#include "platform/file_system.h"
#include "platform/win_errors.h"

namespace qel {

THandle open_file_handle(std::string_view file_name, std::string& full_name, EFileAccess access,
                         EFileShareMode share, EFileOpenMode mode, EFileFlagSet flags, uint32_t io_timeout_ms) {
  if (static_cast<unsigned>(access) > 7 || static_cast<unsigned>(share) > 4 || static_cast<unsigned>(mode) > 4)
    throw EArgumentException("Access privileges, Sharing mode or open mode arguments are out of range.");
  full_name = path_full(file_name);
  const bool creating = mode == EFileOpenMode::fom_create_always || mode == EFileOpenMode::fom_create_new ||
                        mode == EFileOpenMode::fom_open_always;
  if (flags.has(EFileFlags::flag_force_directories) && access >= EFileAccess::write_access && creating) {
    if (!force_file_directory(full_name)) {
      if (get_last_error() == ERROR_SUCCESS) set_last_error(ERROR_PATH_NOT_FOUND);
      return INVALID_HANDLE_VALUE;
    }
  }
  TPlatformMarshall marshall;
  const std::string& sys_path = marshall.Build_Path(full_name);

  FsOpenRequest req;
  req.read_data = access == EFileAccess::read_access || access == EFileAccess::rw_access ||
                  access == EFileAccess::all_access;
  req.write_data = access == EFileAccess::write_access || access == EFileAccess::rw_access ||
                   access == EFileAccess::all_access;
  req.share_read = share == EFileShareMode::share_allow_read || share == EFileShareMode::share_allow_readwrite ||
                   share == EFileShareMode::share_allow_all;
  req.share_write = share == EFileShareMode::share_allow_write || share == EFileShareMode::share_allow_readwrite ||
                    share == EFileShareMode::share_allow_all;
  req.share_delete = share == EFileShareMode::share_allow_all;
  switch (mode) {
    case EFileOpenMode::fom_create_always: req.disposition = FsDisposition::create_always; break;
    case EFileOpenMode::fom_create_new: req.disposition = FsDisposition::create_new; break;
    case EFileOpenMode::fom_open_always: req.disposition = FsDisposition::open_always; break;
    case EFileOpenMode::fom_open_existing: req.disposition = FsDisposition::open_existing; break;
    case EFileOpenMode::fom_truncate_existing: req.disposition = FsDisposition::truncate_existing; break;
  }
  req.allow_directory = flags.has(EFileFlags::flag_backup_semantics);
  req.no_follow = flags.has(EFileFlags::flag_open_reparse_point);
  req.write_through = flags.has(EFileFlags::flag_write_through);
  req.no_buffering = flags.has(EFileFlags::flag_no_buffering);
  req.sequential = flags.has(EFileFlags::flag_sequential_scan);
  req.random_access = flags.has(EFileFlags::flag_random_access);
  req.delete_on_close = flags.has(EFileFlags::flag_delete_on_close);
  req.create_readonly = flags.has(EFileFlags::attr_readonly);

  THRTimeout countdown;
  countdown.Start(io_timeout_ms);
  for (;;) {
    int fd = fs_open(sys_path, req);
    if (fd >= 0) return fd;
    const uint32_t err = get_last_error();
    if ((err != ERROR_ACCESS_DENIED && err != ERROR_SHARING_VIOLATION) || countdown.Expired())
      return INVALID_HANDLE_VALUE;
    countdown.WaitNextTry();
    set_last_error(err);
  }
}

bool close_file_handle(THandle handle) { return fs_close(handle); }

bool delete_file_retry(const std::string* file_name, uint32_t timeout_ms) {
  if (!file_name) return true;
  const auto start = std::chrono::steady_clock::now();
  const uint32_t sleep_ms = timeout_ms < 40 ? 5 : timeout_ms / 8;
  for (;;) {
    uint32_t err = delete_file(file_name);
    if (err == ERROR_SUCCESS) return true;
    if (timeout_ms == 0) return false;
    if (err == ERROR_FILE_NOT_FOUND) return true;
    if (err != ERROR_ACCESS_DENIED && err != ERROR_SHARING_VIOLATION) return false;
    auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
    if (timeout_ms != 0xFFFFFFFFu && elapsed.count() >= static_cast<int64_t>(timeout_ms)) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(sleep_ms));
  }
}

uint32_t delete_file(const std::string* path) {
  if (!path) return 0xFFFFFFFFu;
  TPlatformMarshall marshall;
  const std::string& sys_path = marshall.Build_Path(*path);
  fs_clear_readonly(sys_path);
  if (fs_remove_file(sys_path)) return ERROR_SUCCESS;
  return get_last_error();
}

uint32_t move_file(const std::string& from, const std::string& to) {
  // One move for the whole system: across file systems it copies through a
  // temporary name and keeps times and modes.
  return move_file(from, to, nullptr);
}

const std::string& TPlatformMarshall::Build_Path(std::string_view path) {
  path_ = path_to_long_form(path, true);
  if (path_.empty())
    throw EPathException("Path \"" + std::string(path) + "\" is invalid or incorrectly formed", ERROR_INVALID_NAME);
  if (utf16_length(path_) > 32766) throw EPathTooLongException("Passed path is too long (must be < 32767).");
  return path_;
}

const std::string& TPlatformMarshall::Build(std::string_view path) {
  path_ = std::string(path);
  return path_;
}

// ---------------------------------------------------------------- known folders

namespace {

const std::unordered_map<std::string, Tknown_folder>& known_folder_dict() {
  static const std::unordered_map<std::string, Tknown_folder> dict = [] {
    using K = Tknown_folder;
    static constexpr const char* kCanonical[] = {
        "KF_SEARCH_PATH", "KF_CURRENT", "KF_EXECUTABLE", "KF_TEMP", "KF_ROOT", "KF_SYSTEM", "KF_FONTS",
        "KF_PROGRAMFILES32", "KF_PROGRAMFILES64", "KF_DCIM", "KF_USER_ROOT", "KF_USER_DOCUMENTS",
        "KF_USER_PICTURES", "KF_USER_MUSIC", "KF_USER_VIDEOS", "KF_USER_DOWNLOADS", "KF_USER_RINGTONES",
        "KF_USER_PODCASTS", "KF_USER_NOTIFICATIONS", "KF_USER_ALARMS", "KF_USER_DESKTOP", "KF_USER_APPDATA",
        "KF_USER_LOCAL_APPDATA", "KF_COMMON_ROOT", "KF_COMMON_DOCUMENTS", "KF_COMMON_PICTURES",
        "KF_COMMON_MUSICS", "KF_COMMON_VIDEOS", "KF_COMMON_DOWNLOADS", "KF_COMMON_RINGTONES",
        "KF_COMMON_PODCASTS", "KF_COMMON_NOTIFICATIONS", "KF_COMMON_ALARMS", "KF_COMMON_DESKTOP",
        "KF_COMMON_APPDATA", "KF_USER_START_MENU", "KF_USER_APPS", "KF_COMMON_START_MENU", "KF_COMMON_APPS"};
    std::unordered_map<std::string, Tknown_folder> d;
    for (size_t i = 0; i < std::size(kCanonical); ++i) d.emplace(kCanonical[i], static_cast<K>(i));
    const std::pair<const char*, K> aliases[] = {
        {"KF_WINDOWS", K::KF_ROOT}, {"KF_PROGRAMFILES", K::KF_PROGRAMFILES64},
        {"KF_DOCUMENTS", K::KF_USER_DOCUMENTS}, {"KF_PICTURES", K::KF_USER_PICTURES},
        {"KF_MUSIC", K::KF_USER_MUSIC}, {"KF_VIDEOS", K::KF_USER_VIDEOS}, {"KF_RINGTONES", K::KF_USER_RINGTONES},
        {"KF_DOWNLOADS", K::KF_USER_DOWNLOADS}, {"KF_PODCASTS", K::KF_USER_PODCASTS},
        {"KF_NOTIFICATIONS", K::KF_USER_NOTIFICATIONS}, {"KF_ALARMS", K::KF_USER_ALARMS},
        {"KF_DESKTOP", K::KF_USER_DESKTOP}, {"KF_APPDATA", K::KF_USER_APPDATA}, {"KF_PUBLIC", K::KF_COMMON_ROOT},
        {"KF_PUBLIC_DOCUMENTS", K::KF_COMMON_DOCUMENTS}, {"KF_PUBLIC_PICTURES", K::KF_COMMON_PICTURES},
        {"KF_PUBLIC_MUSICS", K::KF_COMMON_MUSICS}, {"KF_PUBLIC_VIDEOS", K::KF_COMMON_VIDEOS},
        {"KF_PUBLIC_DOWNLOADS", K::KF_COMMON_DOWNLOADS}, {"KF_PUBLIC_RINGTONES", K::KF_COMMON_RINGTONES},
        {"KF_PUBLIC_PODCASTS", K::KF_COMMON_PODCASTS}, {"KF_PUBLIC_NOTIFICATIONS", K::KF_COMMON_NOTIFICATIONS},
        {"KF_PUBLIC_ALARMS", K::KF_COMMON_ALARMS}, {"KF_PUBLIC_DESKTOP", K::KF_COMMON_DESKTOP},
        {"KF_PUBLIC_APPDATA", K::KF_COMMON_APPDATA}, {"KF_PROGRAMDATA", K::KF_COMMON_APPDATA},
        {"KF_START_MENU", K::KF_USER_START_MENU}, {"KF_PROGRAMS", K::KF_USER_APPS},
        {"KF_COMMON_PROGRAMS", K::KF_COMMON_APPS}};
    for (const auto& [name, kind] : aliases) d.emplace(name, kind);
    return d;
  }();
  return dict;
}

std::string env_or(const char* name, const std::string& fallback) {
  const char* v = std::getenv(name);
  return (v && *v) ? std::string(v) : fallback;
}

std::string executable_dir() {
  std::string exe = fs_read_link("/proc/self/exe");
  return exe.empty() ? std::string() : path_extract_dir(exe);
}

}  // namespace

bool known_folder_by_name(std::string_view name, Tknown_folder& kind) {
  std::string key(name);
  for (auto& c : key)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
  const auto& dict = known_folder_dict();
  auto it = dict.find(key);
  if (it == dict.end()) return false;
  kind = it->second;
  return true;
}

std::string get_known_location(Tknown_folder kind) {
  using K = Tknown_folder;
  const std::string home = env_or("HOME", "/");
  auto in_home = [&](const char* sub) { return path_combine(home, sub); };
  switch (kind) {
    case K::KF_CURRENT: return fs_current_dir();
    case K::KF_EXECUTABLE: return executable_dir();
    case K::KF_TEMP: return path_exclude_trailing_delimiters(env_or("TMPDIR", "/tmp"));
    case K::KF_ROOT: return "/";
    case K::KF_SYSTEM: return "/usr/bin";
    case K::KF_FONTS: return "/usr/share/fonts";
    case K::KF_PROGRAMFILES32:
    case K::KF_PROGRAMFILES64: {
      std::string dir = executable_dir();
      return dir.empty() ? std::string() : path_extract_dir(dir);  // the install prefix
    }
    case K::KF_USER_ROOT: return home;
    case K::KF_USER_DOCUMENTS: return in_home("Documents");
    case K::KF_USER_PICTURES: return in_home("Pictures");
    case K::KF_DCIM: return path_combine(in_home("Pictures"), "DCIM");
    case K::KF_USER_MUSIC: return in_home("Music");
    case K::KF_USER_VIDEOS: return in_home("Videos");
    case K::KF_USER_DOWNLOADS: return in_home("Downloads");
    case K::KF_USER_RINGTONES: return path_combine(in_home("Music"), "Ringtones");
    case K::KF_USER_PODCASTS: return path_combine(in_home("Music"), "Podcasts");
    case K::KF_USER_NOTIFICATIONS: return path_combine(in_home("Music"), "Notifications");
    case K::KF_USER_ALARMS: return path_combine(in_home("Music"), "Alarms");
    case K::KF_USER_DESKTOP: return in_home("Desktop");
    case K::KF_USER_APPDATA: return env_or("XDG_CONFIG_HOME", in_home(".config"));
    case K::KF_USER_LOCAL_APPDATA: return env_or("XDG_DATA_HOME", in_home(".local/share"));
    case K::KF_USER_START_MENU:
    case K::KF_USER_APPS:
      return path_combine(env_or("XDG_DATA_HOME", in_home(".local/share")), "applications");
    case K::KF_COMMON_APPDATA: return "/etc/xdg";
    case K::KF_COMMON_START_MENU:
    case K::KF_COMMON_APPS: return "/usr/share/applications";
    default: return {};  // search path and shared user folders have no single place here
  }
}

}  // namespace qel
