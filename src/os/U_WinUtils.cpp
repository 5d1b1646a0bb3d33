#include "os/U_WinUtils.h"

#include <algorithm>

#include "os/os_utils.h"
#include "os/path_types.h"
#include "os/path_utils.h"
#include "platform/file_system.h"
#include "platform/memory_status.h"

namespace qel {

uint64_t get_file_size(const std::string& file_name) {
  if (file_name.empty()) return 0;
  FsOpenRequest request;
  request.read_data = true;
  int fd = fs_open(file_name, request);
  if (fd < 0) return 0;
  int64_t size = fs_size(fd);
  fs_close(fd);
  return size < 0 ? 0 : static_cast<uint64_t>(size);
}

uint64_t find_file_size(const std::string& file_name_or_pattern) {
  std::string found = file_name_or_pattern;
  if (path_has_wildcards(found) && !fs_find_first(file_name_or_pattern, found)) return 0;
  FsStatus st;
  if (found.empty() || !fs_stat(found, true, st) || st.is_directory) return 0;
  return st.size_bytes;
}

uint64_t folder_files_size(const std::string& folder) {
  std::vector<std::string> files;
  int counter = 0;
  // "*": names here need not hold a dot.
  find_files_recursive(files, folder, "*", counter, {}, 2, true, 0);
  uint64_t total = 0;
  for (const auto& f : files) total += find_file_size(f);
  return total;
}

uint64_t make_int64(uint32_t low, uint32_t high) { return (static_cast<uint64_t>(high) << 32) | low; }

std::vector<std::string> optical_drives(const std::string& sysfs_root) {
  std::vector<std::string> names;
  std::vector<std::pair<unsigned long, std::string>> drives;
  if (!fs_list_names(path_combine(sysfs_root, "block"), names)) return {};
  for (const auto& n : names) {
    if (n.size() < 3 || !n.starts_with("sr")) continue;
    if (!std::all_of(n.begin() + 2, n.end(), [](char c) { return c >= '0' && c <= '9'; })) continue;
    if (n.size() > 12) continue;
    drives.emplace_back(std::stoul(n.substr(2)), "/dev/" + n);
  }
  std::sort(drives.begin(), drives.end());
  std::vector<std::string> result;
  for (auto& d : drives) result.push_back(std::move(d.second));
  return result;
}

std::string strip_name_chars(const std::string& text) {
  std::string out;
  for (char c : text)
    if (std::string_view(".,?/*\\:\"<>").find(c) == std::string_view::npos) out += c;
  size_t b = out.find_first_not_of(' ');
  if (b == std::string::npos) return {};
  size_t e = out.find_last_not_of(' ');
  return out.substr(b, e - b + 1);
}

std::string special_folder_path(int number) {
  switch (number) {
    case 38: return get_known_location(Tknown_folder::KF_PROGRAMFILES64);
    case 5: return get_known_location(Tknown_folder::KF_USER_DOCUMENTS);
    case 26: return get_known_location(Tknown_folder::KF_USER_APPDATA);
    case 20: return get_known_location(Tknown_folder::KF_FONTS);
    case 35: return get_known_location(Tknown_folder::KF_COMMON_APPDATA);
    default: return {};
  }
}

std::string get_program_files_folder() { return special_folder_path(38); }
std::string get_documents_folder() { return special_folder_path(5); }
std::string get_appdata_folder() { return special_folder_path(26); }
std::string get_fonts_folder() { return special_folder_path(20); }
std::string get_common_appdata_folder() { return special_folder_path(35); }

std::string get_maker_appdata_folder() {
  std::string appdata = get_appdata_folder();
  return appdata.empty() ? std::string() : path_include_trailing_delimiter(appdata) + "Qel";
}

uint64_t available_memory_mb() {
  TMemoryStatus status;
  if (!get_memory_status(status)) return 0;
  return status.available_bytes >> 20;
}

int get_dep_policy() { return -1; }

bool get_fixed_file_version(const std::string& file_name, TVSFixedFileInfo& info) {
  const std::string own = get_module_file_name(nullptr);
  if (!file_name.empty() && !fs_same_file(file_name, own)) return false;
  info = TVSFixedFileInfo{};
  info.dwSignature = VS_FFI_SIGNATURE;
  info.dwStrucVersion = 0x00010000u;
  info.dwFileVersionMS = (uint32_t(QEL_VERSION_MAJOR) << 16) | uint32_t(QEL_VERSION_MINOR);
  info.dwFileVersionLS = uint32_t(QEL_VERSION_PATCH) << 16;
  info.dwProductVersionMS = info.dwFileVersionMS;
  info.dwProductVersionLS = info.dwFileVersionLS;
  info.dwFileType = 1;  // an application
  return true;
}

bool get_version_string(const std::string& file_name, std::string& version) {
  version.clear();
  if (get_file_version(file_name, version, false)) return true;
  version.clear();
  return false;
}

std::string os_version_text() {
  std::string text;
  get_os_description(text);
  return text == "?" ? std::string() : text;
}

std::string os_kernel_version_text() { return get_kernel_description(); }

}  // namespace qel
