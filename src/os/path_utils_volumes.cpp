// Drives, volumes and the paths of open descriptors.
#include <string>

#include "os/path_utils.h"
#include "platform/file_system.h"
#include "platform/volumes.h"
#include "platform/win_errors.h"

namespace qel {

bool path_to_universal_name(std::string&) { return false; }

std::string device_path_to_drive_path(std::string_view path) { return std::string(path); }

std::string handle_object_name(THandle handle) {
  if (handle < 0) return {};
  return fs_handle_path(handle);
}

std::string handle_path(THandle handle) {
  if (handle < 0) return {};
  FsNodeInfo info;
  if (!fs_node_info_fd(handle, info)) return {};
  const uint32_t kind = info.mode & 0170000;
  if (kind == 0010000 /* fifo */ || kind == 0140000 /* socket */) return {};
  return fs_handle_path(handle);
}

namespace {

// The nearest existing folder of a path (relative ones from the current
// folder); empty for Windows drive forms and when nothing exists on the way.
std::string existing_folder_of(std::string_view path) {
  std::string p(path);
  while (!p.empty() && (p.back() == ' ' || p.back() == '\t')) p.pop_back();
  size_t lead = 0;
  while (lead < p.size() && (p[lead] == ' ' || p[lead] == '\t')) ++lead;
  p.erase(0, lead);
  if (p.empty()) return fs_current_dir();
  if (path_kind_is_windows_form(path_get_kind(p))) {
    set_last_error(ERROR_PATH_NOT_FOUND);
    return {};
  }
  p = path_full(p);
  while (!p.empty() && !dir_exists(p, true)) {
    p = path_exclude_trailing_delimiters(p);
    if (p.size() < 2) return {};
    p = path_extract_dir(p, true);
  }
  return p;
}

}  // namespace

bool get_disk_space(std::string_view path, uint64_t& total_bytes, uint64_t& free_bytes) {
  total_bytes = 0;
  free_bytes = 0;
  const std::string folder = existing_folder_of(path);
  if (folder.empty()) {
    if (get_last_error() == ERROR_SUCCESS) set_last_error(ERROR_PATH_NOT_FOUND);
    return false;
  }
  return volume_space(folder, total_bytes, free_bytes);
}

std::string volume_label(std::string_view path) {
  const std::string folder = existing_folder_of(path);
  if (folder.empty()) return {};
  VolumeMount mount;
  if (!volume_mount_of(folder, mount)) return {};
  // Only the root of a volume has a label, as on the system this comes from.
  if (path_exclude_trailing_delimiters(fs_real_path(folder)) != path_exclude_trailing_delimiters(mount.mount_point) &&
      !(mount.mount_point == "/" && fs_real_path(folder) == "/"))
    return {};
  return volume_device_label(mount.source);
}

uint8_t volume_kind_flags(const std::string* root) {
  const std::string folder = existing_folder_of(root ? std::string_view(*root) : std::string_view());
  if (folder.empty()) return 0;
  VolumeMount mount;
  if (!volume_mount_of(folder, mount)) return 0;
  uint8_t flags = 0;
  if (!volume_type_is_case_insensitive(mount.fs_type)) flags |= vf_case_sensitive;
  if (mount.fs_type != "msdos") flags |= vf_case_preserved;
  if (volume_type_has_links(mount.fs_type)) flags |= vf_reparse_points;
  if (volume_type_is_remote(mount.fs_type))
    flags |= vf_remote;
  else if (volume_type_is_optical(mount.fs_type) ||
           (mount.major != 0 && volume_device_removable(mount.major, mount.minor)))
    flags |= vf_removable;
  else
    flags |= vf_fixed;
  return flags;
}

uint8_t volume_class_flags(int volume_class) {
  switch (volume_class) {
    case 0: return volume_kind_flags(nullptr);
    case 1: return vf_fixed;
    case 2:
    case 3: return vf_removable;
    case 4: return vf_removable | vf_case_preserved;
    default: return 0;
  }
}

}  // namespace qel
