#include "os/path_types.h"

#include "os/file_copy.h"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <mutex>
#include <thread>
#include <unordered_map>

#include <cctype>
#include <climits>

#include "core/rtl_exceptions.h"
#include "core/utils_highres_time.h"
#include "core/utf_convert.h"
#include "os/iostream_classes.h"
#include "os/path_utils.h"
#include "platform/file_system.h"
#include "platform/file_transfer.h"
#include "platform/locale_source.h"
#include "platform/module_path.h"
#include "platform/win_errors.h"
#include "platform/xdg_folders.h"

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
    // ERROR_BUSY (EBUSY, ETXTBSY) is this system's form of a file held by someone else.
    if ((err != ERROR_ACCESS_DENIED && err != ERROR_SHARING_VIOLATION && err != ERROR_BUSY) ||
        countdown.Expired())
      return INVALID_HANDLE_VALUE;
    countdown.WaitNextTry();
    set_last_error(err);
  }
}

bool close_file_handle(THandle handle) { return fs_close(handle); }

bool delete_file_retry(const std::string* file_name, uint32_t timeout_ms) {
  if (!file_name || file_name->empty()) return true;
  const auto start = std::chrono::steady_clock::now();
  const uint32_t sleep_ms = timeout_ms < 40 ? 5 : timeout_ms / 8;
  for (;;) {
    uint32_t err = delete_file(file_name);
    if (err == ERROR_SUCCESS) return true;
    if (timeout_ms == 0) return false;
    if (err == ERROR_FILE_NOT_FOUND) return true;
    if (err != ERROR_ACCESS_DENIED && err != ERROR_SHARING_VIOLATION && err != ERROR_BUSY) return false;
    auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
    if (timeout_ms != 0xFFFFFFFFu && elapsed.count() >= static_cast<int64_t>(timeout_ms)) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(sleep_ms));
  }
}

uint32_t delete_file(const std::string* path) {
  if (!path) return 0xFFFFFFFFu;
  return delete_file_once(*path);
}

uint32_t delete_file_once(std::string_view path) {
  if (path.empty()) return 0xFFFFFFFFu;
  TPlatformMarshall marshall;
  const std::string& sys_path = marshall.Build_Path(path);
  FsStatus before;
  const bool had_status = fs_stat(sys_path, false, before);
  fs_clear_readonly(sys_path);
  if (fs_remove_file(sys_path)) return ERROR_SUCCESS;
  const uint32_t err = get_last_error();
  // The file stays: give it back the permissions it had.
  FsStatus after;
  if (had_status && !before.is_symlink && fs_stat(sys_path, false, after) && after.mode != before.mode)
    fs_chmod(sys_path, before.mode);
  set_last_error(err);
  return err;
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
  std::string exe = executable_path();
  return exe.empty() ? std::string() : path_extract_dir(exe);
}

std::string public_dir() { return xdg_user_folder(XdgUserFolder::publicshare); }

std::string in_folder(const std::string& folder, const char* name) {
  return folder.empty() ? std::string() : path_combine(folder, name);
}

std::string install_prefix() {
  std::string dir = executable_dir();
  return dir.empty() ? std::string() : path_extract_dir(path_exclude_trailing_delimiters(dir));
}

// The folder that stands for a shell folder identifier here; empty when the
// identifier has no folder of its own on this system.
std::string folder_of_guid(std::string_view guid) {
  struct Entry {
    const char* guid;
    std::string (*folder)();
  };
  static const Entry kFolders[] = {
      {"{F38BF404-1D43-42F2-9305-67DE0B28FC23}", [] { return std::string("/"); }},
      {"{1AC14E77-02E7-4E5D-B744-2EB1AE5198B7}", [] { return std::string("/usr/bin"); }},
      {"{FD228CB7-AE11-4AE3-864C-16F3910AB8FE}", [] { return std::string("/usr/share/fonts"); }},
      {"{7C5A40EF-A0FB-4BFC-874A-C0F2E0B9FA8E}", [] { return install_prefix(); }},
      {"{6D809377-6AF0-444B-8957-A3773F02200E}", [] { return install_prefix(); }},
      {"{5E6C858F-0E22-4760-9AFE-EA3317B67173}", [] { return home_folder(); }},
      {"{FDD39AD0-238F-46AF-ADB4-6C85480369C7}", [] { return xdg_user_folder(XdgUserFolder::documents); }},
      {"{33E28130-4E1E-4676-835A-98395C3BC3BB}", [] { return xdg_user_folder(XdgUserFolder::pictures); }},
      {"{4BD8D571-6D19-48D3-BE97-422220080E43}", [] { return xdg_user_folder(XdgUserFolder::music); }},
      {"{18989B1D-99B5-455B-841C-AB7C74E4DDFC}", [] { return xdg_user_folder(XdgUserFolder::videos); }},
      {"{374DE290-123F-4565-9164-39C4925E467B}", [] { return xdg_user_folder(XdgUserFolder::download); }},
      {"{B4BFCC3A-DB2C-424C-B029-7FE99A87C641}", [] { return xdg_user_folder(XdgUserFolder::desktop); }},
      {"{3EB685DB-65F9-4CF6-A03A-E3EF65729F3D}", [] { return xdg_base_folder(XdgBase::config); }},
      {"{F1B32785-6FBA-4FCF-9D55-7B8E7F157091}", [] { return xdg_base_folder(XdgBase::data); }},
      {"{DFDF76A2-C82A-4D63-906A-5644AC457385}", [] { return public_dir(); }},
      {"{ED4824AF-DCE4-45A8-81E2-FC7965083634}", [] { return in_folder(public_dir(), "Documents"); }},
      {"{B6EBFB86-6907-413C-9AF7-4FC2ABF07CC5}", [] { return in_folder(public_dir(), "Pictures"); }},
      {"{3214FAB5-9757-4298-BB61-92A9DEAA44FF}", [] { return in_folder(public_dir(), "Music"); }},
      {"{2400183A-6185-49FB-A2D8-4A392A602BA3}", [] { return in_folder(public_dir(), "Videos"); }},
      {"{C4AA340D-F20F-4863-AFEF-F87EF2E6BA25}", [] { return in_folder(public_dir(), "Desktop"); }},
      // The machine-wide data folder (templates, profiles, settings) must be
      // writable by the user: it lives in the user's data folder, apart from
      // the per-user data so the two never share a file.
      {"{62AB5D82-FDC1-4DC3-A9DD-070D1D495D97}",
       [] { return in_folder(xdg_base_folder(XdgBase::data), "common"); }},
      {"{625B53C3-AB48-4EC1-BA1F-A1EF4146FC19}",
       [] { return in_folder(xdg_base_folder(XdgBase::data), "applications"); }},
      {"{A77F5D77-2E2B-44C3-A6A2-ABA601054A51}",
       [] { return in_folder(xdg_base_folder(XdgBase::data), "applications"); }},
      {"{A4115719-D62E-491D-AA7C-E74B8BE3B067}", [] { return std::string("/usr/share/applications"); }},
      {"{0139D44E-6AFE-49F2-8690-3DAFCAE6FFB8}", [] { return std::string("/usr/share/applications"); }},
  };
  for (const auto& e : kFolders)
    if (guid == e.guid) return e.folder();
  return {};
}

// The older folder numbers that rows fall back on when their identifier has no
// folder here (the ringtone folders): music and public music.
std::string folder_of_csidl(int32_t csidl) {
  switch (csidl) {
    case 5: return xdg_user_folder(XdgUserFolder::documents);
    case 13: return xdg_user_folder(XdgUserFolder::music);
    case 39: return xdg_user_folder(XdgUserFolder::pictures);
    case 46: return in_folder(public_dir(), "Documents");
    case 53: return in_folder(public_dir(), "Music");
    default: return {};
  }
}

constexpr const char* kPictures = "{33E28130-4E1E-4676-835A-98395C3BC3BB}";
constexpr const char* kMusic = "{4BD8D571-6D19-48D3-BE97-422220080E43}";
constexpr const char* kPublicMusic = "{3214FAB5-9757-4298-BB61-92A9DEAA44FF}";
constexpr const char* kPublicDocuments = "{ED4824AF-DCE4-45A8-81E2-FC7965083634}";

using NC = native_code;
using KF = Tknown_folder;
const TWinOSFolderRec kFolderTable[] = {
    {KF::KF_USER_ROOT, 40, "{5E6C858F-0E22-4760-9AFE-EA3317B67173}", "", NC::native},
    {KF::KF_USER_DOCUMENTS, 5, "{FDD39AD0-238F-46AF-ADB4-6C85480369C7}", "", NC::native},
    {KF::KF_USER_PICTURES, 39, kPictures, "", NC::native},
    {KF::KF_USER_MUSIC, 13, kMusic, "", NC::native},
    {KF::KF_USER_VIDEOS, 14, "{18989B1D-99B5-455B-841C-AB7C74E4DDFC}", "", NC::native},
    {KF::KF_USER_DOWNLOADS, 5, "{374DE290-123F-4565-9164-39C4925E467B}", "Downloads", NC::folderid},
    {KF::KF_USER_RINGTONES, 13, "{C870044B-F49E-4126-A9C3-B52A1FF411E8}", "Ringtones", NC::folderid},
    {KF::KF_USER_PODCASTS, 13, kMusic, "Podcasts", NC::emulated},
    {KF::KF_USER_NOTIFICATIONS, 13, kMusic, "Notifications", NC::emulated},
    {KF::KF_USER_ALARMS, 13, kMusic, "Alarms", NC::emulated},
    {KF::KF_USER_DESKTOP, 0, "{B4BFCC3A-DB2C-424C-B029-7FE99A87C641}", "", NC::native},
    {KF::KF_USER_APPDATA, 26, "{3EB685DB-65F9-4CF6-A03A-E3EF65729F3D}", "", NC::native},
    {KF::KF_USER_LOCAL_APPDATA, 28, "{F1B32785-6FBA-4FCF-9D55-7B8E7F157091}", "", NC::native},
    {KF::KF_COMMON_ROOT, 46, "{DFDF76A2-C82A-4D63-906A-5644AC457385}", "..", NC::folderid},
    {KF::KF_COMMON_DOCUMENTS, 46, kPublicDocuments, "", NC::native},
    {KF::KF_COMMON_PICTURES, 54, "{B6EBFB86-6907-413C-9AF7-4FC2ABF07CC5}", "", NC::native},
    {KF::KF_COMMON_MUSICS, 53, kPublicMusic, "", NC::native},
    {KF::KF_COMMON_VIDEOS, 55, "{2400183A-6185-49FB-A2D8-4A392A602BA3}", "", NC::native},
    {KF::KF_COMMON_DOWNLOADS, 46, kPublicDocuments, "", NC::native},
    {KF::KF_COMMON_RINGTONES, 53, "{E555AB60-153B-4D17-9F04-A5FE99FC15EC}", "Ringtones", NC::folderid},
    {KF::KF_COMMON_PODCASTS, 53, kPublicMusic, "Podcasts", NC::emulated},
    {KF::KF_COMMON_NOTIFICATIONS, 53, kPublicMusic, "Notifications", NC::emulated},
    {KF::KF_COMMON_ALARMS, 53, kPublicMusic, "Alarms", NC::emulated},
    {KF::KF_COMMON_DESKTOP, 25, "{C4AA340D-F20F-4863-AFEF-F87EF2E6BA25}", "", NC::native},
    {KF::KF_COMMON_APPDATA, 35, "{62AB5D82-FDC1-4DC3-A9DD-070D1D495D97}", "", NC::native},
    {KF::KF_PROGRAMFILES32, 42, "{7C5A40EF-A0FB-4BFC-874A-C0F2E0B9FA8E}", "", NC::native},
    {KF::KF_PROGRAMFILES64, 38, "{6D809377-6AF0-444B-8957-A3773F02200E}", "", NC::native},
    {KF::KF_DCIM, 39, kPictures, "DCIM", NC::emulated},
    {KF::KF_ROOT, 36, "{F38BF404-1D43-42F2-9305-67DE0B28FC23}", "", NC::native},
    {KF::KF_SYSTEM, 37, "{1AC14E77-02E7-4E5D-B744-2EB1AE5198B7}", "", NC::native},
    {KF::KF_FONTS, 20, "{FD228CB7-AE11-4AE3-864C-16F3910AB8FE}", "", NC::native},
    {KF::KF_USER_START_MENU, 11, "{625B53C3-AB48-4EC1-BA1F-A1EF4146FC19}", "", NC::native},
    {KF::KF_USER_APPS, 2, "{A77F5D77-2E2B-44C3-A6A2-ABA601054A51}", "", NC::native},
    {KF::KF_COMMON_START_MENU, 22, "{A4115719-D62E-491D-AA7C-E74B8BE3B067}", "", NC::native},
    {KF::KF_COMMON_APPS, 23, "{0139D44E-6AFE-49F2-8690-3DAFCAE6FFB8}", "", NC::native},
};
static_assert(std::size(kFolderTable) == 35);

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

std::string known_folder_path(std::string_view folder_id, bool verify) {
  try {
    std::string folder = folder_of_guid(folder_id);
    if (verify && !folder.empty() && !dir_exists(folder)) folder.clear();
    return folder;
  } catch (...) {
    return {};
  }
}

bool find_folder_rec(Tknown_folder kind, TWinOSFolderRec& rec) {
  for (const auto& row : kFolderTable)
    if (row.ID == kind) {
      rec = row;
      return true;
    }
  return false;
}

std::string get_known_location(Tknown_folder kind) {
  try {
    switch (kind) {
      case KF::KF_SEARCH_PATH: return env_or("PATH", "");
      case KF::KF_CURRENT: return fs_current_dir();
      case KF::KF_EXECUTABLE: {
        std::string dir = executable_dir();
        return dir.empty() ? dir : path_include_trailing_delimiter(dir);
      }
      case KF::KF_TEMP: {
        // $TMPDIR counts only when it holds an absolute path.
        const char* tmp = std::getenv("TMPDIR");
        return path_include_trailing_delimiter(tmp && tmp[0] == '/' ? tmp : "/tmp");
      }
      case KF::KF_LAST_ENUM: return {};
      default: break;
    }
    TWinOSFolderRec row;
    if (!find_folder_rec(kind, row)) return {};
    // The identifier's folder plays the part of the known-folder manager; the
    // older folder number stands in where the identifier has none here.
    std::string folder = folder_of_guid(row.GUID);
    if (!folder.empty()) {
      if (row.code == native_code::emulated && *row.pfx) folder = path_combine(folder, row.pfx);
      return folder;
    }
    folder = folder_of_csidl(row.CSIDL);
    if (folder.empty()) return {};
    if (row.code != native_code::native && *row.pfx) folder = path_combine(folder, row.pfx);
    return folder;
  } catch (...) {
    return {};
  }
}

// ------------------------------------------------------------ attribute sets

namespace {

struct PlatformBit {
  TFileAttribute member;
  uint32_t bit;
};
constexpr PlatformBit kPlatformBits[] = {
    {TFileAttribute::faNormal, 0x80},       {TFileAttribute::faDirectory, 0x10},
    {TFileAttribute::faSymLink, 0x400},     {TFileAttribute::faHidden, 0x2},
    {TFileAttribute::faReadOnly, 0x1},      {TFileAttribute::faSystem, 0x4},
    {TFileAttribute::faArchive, 0x20},      {TFileAttribute::faDevice, 0x40},
    {TFileAttribute::faTemporary, 0x100},   {TFileAttribute::faSparseFile, 0x200},
    {TFileAttribute::faCompressed, 0x800},  {TFileAttribute::faOffline, 0x1000},
    {TFileAttribute::faNotContentIndexed, 0x2000}, {TFileAttribute::faEncrypted, 0x4000},
};
constexpr uint32_t kInvalidWord = 0xFFFFFFFFu;

}  // namespace

std::string attributes_text(TFileAttributes a) {
  using A = TFileAttribute;
  const std::pair<bool, const char*> tests[] = {
      {is_invalid(a), "invalid"},        {is_file(a), "file"},
      {is_dir(a), "directory"},          {is_pure_dir(a), "pure"},
      {is_normal(a), "normal"},          {is_hidden(a), "hidden"},
      {is_readonly(a), "readonly"},      {is_symlink(a), "symlink"},
      {is_system(a), "system"},          {is_archive(a), "archive"},
      {is_device(a), "device"},          {is_temporary(a), "temporary"},
      {is_sparse(a), "sparse"},          {is_reparse_point(a), "reparse_point"},
      {is_compressed(a), "compressed"},  {is_offline(a), "offline"},
      {a.has(A::faNotContentIndexed), "no_index"}, {is_encrypted(a), "encrypted"},
  };
  std::string out;
  for (const auto& [holds, name] : tests) {
    if (!holds) continue;
    if (!out.empty()) out += ',';
    out += name;
  }
  return out;
}

uint32_t attributes_to_platform(TFileAttributes a) {
  if (is_invalid(a)) return kInvalidWord;
  uint32_t word = 0;
  for (const auto& pb : kPlatformBits)
    if (a.has(pb.member)) word |= pb.bit;
  return word;
}

void attributes_from_platform(TFileAttributes& out, uint32_t word, const std::string* path) {
  out = {};
  if (word == kInvalidWord) {
    out.include(TFileAttribute::faInvalid);
    return;
  }
  for (const auto& pb : kPlatformBits)
    if (word & pb.bit) out.include(pb.member);
  if (path) attributes_add_access(out, *path);
}

TFileAttributes attributes_from_mode(uint32_t st_mode, std::string_view name, uint64_t size_bytes,
                                     uint64_t allocated_bytes) {
  using A = TFileAttribute;
  TFileAttributes a;
  const FsNodeKind kind = fs_node_kind(st_mode);
  if (kind == FsNodeKind::directory) a.include(A::faDirectory);
  if (kind == FsNodeKind::symlink) a.include(A::faSymLink);
  if (kind == FsNodeKind::device) a.include(A::faDevice);
  if (!name.empty() && name[0] == '.' && name != "." && name != "..") a.include(A::faHidden);
  if (kind == FsNodeKind::regular) {
    const FsModeRights rights = fs_mode_rights(st_mode);
    if (((rights.owner | rights.group | rights.others) & 2) == 0) a.include(A::faReadOnly);
    // Whole blocks missing from the allocation: holes. Small files may live
    // inside their inode and count no blocks at all, so only full 4 KiB
    // blocks are compared.
    if (allocated_bytes < (size_bytes & ~uint64_t{4095})) a.include(A::faSparseFile);
  }
  if (a.empty()) a.include(A::faNormal);
  return a;
}

void attributes_add_access(TFileAttributes& a, const std::string& path) {
  using A = TFileAttribute;
  if (fs_access(path, 4)) a.include(A::faOwnerRead);
  if (fs_access(path, 2)) a.include(A::faOwnerWrite);
  if (fs_access(path, 1)) a.include(A::faOwnerExecute);
  FsNodeInfo info;
  if (!fs_node_info(path, true, info)) return;
  const FsModeRights rights = fs_mode_rights(info.mode);
  if (fs_in_group(info.gid)) {
    if (rights.group & 4) a.include(A::faGroupRead);
    if (rights.group & 2) a.include(A::faGroupWrite);
    if (rights.group & 1) a.include(A::faGroupExecute);
  }
  if (rights.others & 4) a.include(A::faOthersRead);
  if (rights.others & 2) a.include(A::faOthersWrite);
  if (rights.others & 1) a.include(A::faOthersExecute);
}

// ------------------------------------------------------------------ file times

namespace {
constexpr uint64_t kTicksPerSecond = 10000000ull;
constexpr int64_t kSecondsFrom1601To1970 = 11644473600LL;
}  // namespace

uint64_t unix_ns_to_file_time(int64_t ns) {
  const int64_t ticks = ns / 100 + kSecondsFrom1601To1970 * static_cast<int64_t>(kTicksPerSecond);
  return ticks < 0 ? 0 : static_cast<uint64_t>(ticks);
}

int64_t file_time_to_unix_ns(uint64_t file_time) {
  const int64_t ticks = static_cast<int64_t>(std::min<uint64_t>(file_time, INT64_MAX)) -
                        kSecondsFrom1601To1970 * static_cast<int64_t>(kTicksPerSecond);
  // Nanoseconds since 1970 reach only to 2262: later times are held there.
  if (ticks > INT64_MAX / 100) return INT64_MAX;
  return ticks * 100;
}

TDateTime file_time_to_datetime(uint64_t file_time, bool local) {
  if (file_time > static_cast<uint64_t>(INT64_MAX)) throw EConvertError("Invalid file time");
  const int64_t unix_sec = static_cast<int64_t>(file_time / kTicksPerSecond) - kSecondsFrom1601To1970;
  const int msec = static_cast<int>((file_time % kTicksPerSecond) / 10000);
  // Local fields where the zone can give them, else the UTC ones.
  TDateTime value = 0;
  if (!(local && unix_time_to_datetime(unix_sec, msec, true, value)) &&
      !unix_time_to_datetime(unix_sec, msec, false, value))
    throw EConvertError("Invalid file time");
  return value;
}

uint64_t datetime_to_file_time(TDateTime value, bool local) {
  int64_t unix_sec = 0;
  int ms = 0;
  if (!datetime_to_unix_time(value, local, unix_sec, ms)) return 0;
  const int64_t ticks = (unix_sec + kSecondsFrom1601To1970) * static_cast<int64_t>(kTicksPerSecond) +
                        static_cast<int64_t>(ms) * 10000;
  return ticks < 0 ? 0 : static_cast<uint64_t>(ticks);
}

// ----------------------------------------------------------- path information

const char* node_info_text(ENodeInfo info) {
  static constexpr const char* kTexts[] = {
      "path", "name", "size", "attributes", "access rights", "file id", "volume id", "short name", "target name",
      "allocation size", "link count", "user id", "group id", "creation time", "last access time",
      "last write time", "change time"};
  const auto i = static_cast<size_t>(info);
  return i < std::size(kTexts) ? kTexts[i] : "";
}

void TPathInformation::clear() {
  Available = {};
  Index = 0;
  VolumeID = 0;
  Path.clear();
  Name.clear();
  ShortName.clear();
  Target.clear();
  Size = AllocationSize = 0;
  Attributes = {};
  UserID = GroupID = NbLinks = 0;
  FileID = TFileID{};
  CreationTime = LastAccessTime = LastWriteTime = LastChangeTime = 0;
  error_code = 0;
}

bool TPathInformation::init(std::string_view path, ENodeInfos wanted, bool follow_links) {
  Available = {};
  Name.clear();
  return complete(path, wanted, follow_links);
}

bool TPathInformation::set_error(bool ok) {
  if (!ok) error_code = static_cast<int32_t>(get_last_error());
  return ok;
}

namespace {

TDateTime ns_to_local(int64_t ns) { return file_time_to_datetime(unix_ns_to_file_time(ns), true); }

TDateTime local_to_utc(TDateTime local) {
  const uint64_t ft = datetime_to_file_time(local, true);
  return ft == 0 ? local : file_time_to_datetime(ft, false);
}

}  // namespace

TDateTime TPathInformation::CreationTimeUTC() const { return local_to_utc(CreationTime); }
TDateTime TPathInformation::LastAccessTimeUTC() const { return local_to_utc(LastAccessTime); }
TDateTime TPathInformation::LastWriteTimeUTC() const { return local_to_utc(LastWriteTime); }
TDateTime TPathInformation::LastChangeTimeUTC() const { return local_to_utc(LastChangeTime); }

bool TPathInformation::complete(std::string_view base, ENodeInfos wanted, bool follow_links) {
  using N = ENodeInfo;
  if (Available.contains_all(wanted)) return true;
  if (wanted.has(N::ninf_target)) wanted.include(N::ninf_attribs);
  ENodeInfos missing = wanted - Available;

  std::string source;
  if (Available.has(N::ninf_path))
    source = Path;
  else if (Available.has(N::ninf_name))
    source = path_combine(base, Name);
  else
    source = std::string(base);
  TPlatformMarshall marshall;
  const std::string form = marshall.Build_Path(source);

  if (missing.has(N::ninf_path) || Path.empty()) {
    Path = path_is_absolute(form) ? form : path_full(form);
    Available.include(N::ninf_path);
    missing.exclude(N::ninf_path);
  }

  const ENodeInfos from_node{N::ninf_name,          N::ninf_size,          N::ninf_attribs,
                             N::ninf_fileid,        N::ninf_volumeid,      N::ninf_allocsize,
                             N::ninf_nblink,        N::ninf_creationtime,  N::ninf_lastaccesstime,
                             N::ninf_lastwritetime, N::ninf_lastchangetime};
  if (missing.intersects(from_node)) {
    FsNodeInfo node;
    if (set_error(fs_node_info(form, follow_links, node))) {
      const std::string own_name = path_extract_name(path_exclude_trailing_delimiters(form));
      auto fill = [&](N kind, auto&& action) {
        if (!missing.has(kind)) return;
        action();
        Available.include(kind);
        missing.exclude(kind);
      };
      fill(N::ninf_name, [&] { Name = own_name; });
      fill(N::ninf_size, [&] { Size = node.size_bytes; });
      fill(N::ninf_allocsize, [&] { AllocationSize = node.allocated_bytes; });
      fill(N::ninf_nblink, [&] { NbLinks = node.nlink; });
      fill(N::ninf_attribs,
           [&] { Attributes = attributes_from_mode(node.mode, own_name, node.size_bytes, node.allocated_bytes); });
      fill(N::ninf_fileid, [&] {
        FileID = TFileID{};
        FileID.Q[0] = node.inode;
        FileID.Q[1] = node.device;
      });
      fill(N::ninf_volumeid, [&] { VolumeID = node.device; });
      // Without a birth time the oldest time the file system keeps stands in.
      fill(N::ninf_creationtime,
           [&] { CreationTime = ns_to_local(node.has_btime ? node.btime_ns : std::min(node.mtime_ns, node.ctime_ns)); });
      fill(N::ninf_lastaccesstime, [&] { LastAccessTime = ns_to_local(node.atime_ns); });
      fill(N::ninf_lastwritetime, [&] { LastWriteTime = ns_to_local(node.mtime_ns); });
      fill(N::ninf_lastchangetime, [&] { LastChangeTime = ns_to_local(node.ctime_ns); });
    }
  }

  // Owner and group ids and access rights are not fetched here.
  missing.exclude(N::ninf_access).exclude(N::ninf_userid).exclude(N::ninf_groupid);

  if (missing.has(N::ninf_target) && Available.has(N::ninf_attribs)) {
    if (!is_symlink(Attributes)) {
      Target = form;
      Available.include(N::ninf_target);
      missing.exclude(N::ninf_target);
    } else {
      std::string stored = fs_read_link(form);
      if (set_error(!stored.empty())) {
        Target = path_link_target(form, stored);
        Available.include(N::ninf_target);
        missing.exclude(N::ninf_target);
      }
    }
  }

  if (missing.has(N::ninf_shortname)) {
    ShortName.clear();  // no short names on this system
    Available.include(N::ninf_shortname);
    missing.exclude(N::ninf_shortname);
  }
  return missing.empty();
}

namespace {

class TFileInformations final : public IFileInformations {
 public:
  TFileInformations(std::string_view path, bool with_times) {
    using N = ENodeInfo;
    ENodeInfos wanted{N::ninf_path, N::ninf_name, N::ninf_size, N::ninf_attribs};
    if (with_times)
      wanted = wanted | ENodeInfos{N::ninf_creationtime, N::ninf_lastaccesstime, N::ninf_lastwritetime,
                                   N::ninf_lastchangetime};
    FRec.init(path_full(path), wanted, true);
  }
  uint64_t AllocationSize() override { return need(ENodeInfo::ninf_allocsize).AllocationSize; }
  TFileAttributes Attributes() override { return need(ENodeInfo::ninf_attribs).Attributes; }
  TDateTime CreationTime() override { return need(ENodeInfo::ninf_creationtime).CreationTime; }
  int32_t error_code() const override { return FRec.error_code; }
  TFileID FileID() override { return need(ENodeInfo::ninf_fileid).FileID; }
  uint32_t GroupID() override { return need(ENodeInfo::ninf_groupid).GroupID; }
  ENodeInfos infos() const override { return FRec.Available; }
  TDateTime LastAccessTime() override { return need(ENodeInfo::ninf_lastaccesstime).LastAccessTime; }
  TDateTime LastChangeTime() override { return need(ENodeInfo::ninf_lastchangetime).LastChangeTime; }
  TDateTime LastWriteTime() override { return need(ENodeInfo::ninf_lastwritetime).LastWriteTime; }
  std::string Name() override { return need(ENodeInfo::ninf_name).Name; }
  uint32_t NbLinks() override { return need(ENodeInfo::ninf_nblink).NbLinks; }
  std::string Path() override { return need(ENodeInfo::ninf_path).Path; }
  std::string ShortName() override { return need(ENodeInfo::ninf_shortname).ShortName; }
  uint64_t Size() override { return need(ENodeInfo::ninf_size).Size; }
  std::string Target() override { return need(ENodeInfo::ninf_target).Target; }
  uint32_t UserID() override { return need(ENodeInfo::ninf_userid).UserID; }
  uint64_t VolumeID() override { return need(ENodeInfo::ninf_volumeid).VolumeID; }
  void set_infos(ENodeInfos wanted) override { FRec.complete({}, wanted, true); }
  TDateTime CreationTimeUTC() override { return need(ENodeInfo::ninf_creationtime).CreationTimeUTC(); }
  TDateTime LastAccessTimeUTC() override { return need(ENodeInfo::ninf_lastaccesstime).LastAccessTimeUTC(); }
  TDateTime LastChangeTimeUTC() override { return need(ENodeInfo::ninf_lastchangetime).LastChangeTimeUTC(); }
  TDateTime LastWriteTimeUTC() override { return need(ENodeInfo::ninf_lastwritetime).LastWriteTimeUTC(); }

 private:
  const TPathInformation& need(ENodeInfo info) {
    if (!FRec.complete({}, ENodeInfos{info}, true)) {
      const int32_t code = FRec.error_code;
      throw EPathException("Can't get " + std::string(node_info_text(info)) + " for \"" + FRec.text_for_messages() +
                               "\" (" + system_error_text(static_cast<uint32_t>(code)) + ")",
                           code);
    }
    return FRec;
  }
  TPathInformation FRec;
};

}  // namespace

std::shared_ptr<IFileInformations> new_file_informations(std::string_view path, bool with_times) {
  return std::make_shared<TFileInformations>(path, with_times);
}

// ------------------------------------------------------------ whole-file I/O

bool read_file_bytes(std::string_view path, std::vector<uint8_t>& bytes, uint32_t max_size) {
  std::unique_ptr<TQelFileStream> stream;
  if (!open_file_stream(path, stream, 2, false)) return false;
  const int64_t size = stream->GetSize();
  if (max_size == 0 || size < 0 || size > static_cast<int64_t>(max_size)) return false;
  std::vector<uint8_t> data(static_cast<size_t>(size));
  int64_t done = 0;
  while (done < size) {
    const int64_t n = stream->Read(data.data() + done, size - done);
    if (n <= 0) return false;
    done += n;
  }
  bytes = std::move(data);
  return true;
}

bool read_text_file(std::string_view path, std::string& text, ETextEncoding* encoding, int64_t max_size) {
  text.clear();
  std::unique_ptr<TQelFileStream> stream;
  if (!open_file_stream(path, stream, 2, false)) return false;
  int64_t size = stream->GetSize();
  if (size < 0) return false;
  if (max_size > 0 && size > max_size) size = max_size;
  std::vector<uint8_t> data(static_cast<size_t>(size));
  int64_t done = 0;
  while (done < size) {
    const int64_t n = stream->Read(data.data() + done, size - done);
    if (n <= 0) break;
    done += n;
  }
  data.resize(static_cast<size_t>(done));
  stream.reset();

  auto bom_of = [&](ETextEncoding& kind) -> size_t {
    if (data.size() >= 3 && data[0] == 0xEF && data[1] == 0xBB && data[2] == 0xBF) {
      kind = ETextEncoding::te_utf8;
      return 3;
    }
    if (data.size() >= 2 && data[0] == 0xFF && data[1] == 0xFE) {
      kind = ETextEncoding::te_utf16le;
      return 2;
    }
    if (data.size() >= 2 && data[0] == 0xFE && data[1] == 0xFF) {
      kind = ETextEncoding::te_utf16be;
      return 2;
    }
    return 0;
  };
  ETextEncoding kind = ETextEncoding::te_utf8;
  int code_page = 0;
  size_t skip = 0;
  const bool given = encoding && *encoding != ETextEncoding::te_binary;
  if (given) {
    kind = *encoding;
    ETextEncoding found;
    const size_t bom = bom_of(found);
    if (bom && found == kind) skip = bom;
    if (kind == ETextEncoding::te_ansi) code_page = locale_code_page();
  } else {
    skip = bom_of(kind);
    if (!skip) {
      code_page = locale_code_page();
      kind = code_page == 0 ? ETextEncoding::te_utf8 : ETextEncoding::te_ansi;
    }
    if (encoding) *encoding = kind;
  }
  if (kind == ETextEncoding::te_ansi && code_page == 0) code_page = 1252;
  text = text_to_utf8(data.data() + skip, data.size() - skip, kind, code_page);
  return true;
}

std::string read_text_file(std::string_view path, ETextEncoding* encoding, int64_t max_size) {
  std::string text;
  read_text_file(path, text, encoding, max_size);
  return text;
}

bool write_stream_to_file(std::string_view path, TStream& source, bool from_start) {
  std::unique_ptr<TQelFileStream> stream;
  if (!open_rw_file_stream(path, stream, 1, false)) return false;
  if (from_start) source.Seek(0, TSeekOrigin::soBeginning);
  std::vector<uint8_t> buffer(1u << 20);
  int64_t copied = 0;
  bool ok = true;
  for (;;) {
    const int64_t n = source.Read(buffer.data(), static_cast<int64_t>(buffer.size()));
    if (n <= 0) {
      ok = n == 0;
      break;
    }
    if (stream->Write(buffer.data(), n) != n) {
      ok = false;
      break;
    }
    copied += n;
  }
  return stream->SetSize(copied) && ok;
}

bool write_bytes_to_file(std::string_view path, const void* data, size_t count) {
  std::unique_ptr<TQelFileStream> stream;
  if (!open_rw_file_stream(path, stream, 1, false)) return false;
  const int64_t n = count ? stream->Write(data, static_cast<int64_t>(count)) : 0;
  return stream->SetSize(static_cast<int64_t>(count)) && n == static_cast<int64_t>(count);
}

namespace {

// The new file of replace_file_by_stream, written through its descriptor.
class TReplacementStream : public TStream {
 public:
  explicit TReplacementStream(int fd) : fd_(fd) {}
  int64_t Read(void* buffer, int64_t count) override { return std::max<int64_t>(fs_read(fd_, buffer, count), 0); }
  int64_t Write(const void* buffer, int64_t count) override { return fs_write(fd_, buffer, count); }
  int64_t Seek(int64_t offset, TSeekOrigin origin) override {
    return fs_seek(fd_, offset, static_cast<int>(origin));
  }

 private:
  int fd_;
};

// The system path of a file about to be replaced, its folders made; empty
// when they cannot be.
std::string replacement_target(std::string_view path) {
  const std::string full = path_full(path);
  if (!force_file_directory(full)) {
    if (get_last_error() == ERROR_SUCCESS) set_last_error(ERROR_PATH_NOT_FOUND);
    return {};
  }
  TPlatformMarshall marshall;
  return marshall.Build_Path(full);
}

}  // namespace

bool replace_file_contents(std::string_view path, std::string_view temp_suffix, const void* data, size_t count) {
  const std::string target = replacement_target(path);
  return !target.empty() && fs_replace_file_contents(target, temp_suffix, 0666, data, count);
}

bool replace_file_by_stream(std::string_view path, std::string_view temp_suffix,
                            const std::function<void(TStream&)>& write) {
  const std::string target = replacement_target(path);
  return !target.empty() && fs_replace_file(target, temp_suffix, 0666, [&](int fd) {
    TReplacementStream stream(fd);
    write(stream);
    return true;
  });
}

int64_t file_size_by_find(std::string_view path, bool zero_when_missing) {
  FsStatus status;
  if (path.empty() || !fs_stat(std::string(path), false, status)) return zero_when_missing ? 0 : -1;
  return status.is_directory ? 0 : static_cast<int64_t>(status.size_bytes);
}

}  // namespace qel
