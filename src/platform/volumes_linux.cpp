#include "platform/volumes.h"

#include <dirent.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string_view>
#include <vector>

#include "platform/win_errors.h"

namespace qel {

bool volume_free_bytes(const std::string& path, uint64_t& free_bytes) {
  uint64_t total = 0;
  return volume_space(path, total, free_bytes);
}

bool volume_space(const std::string& path, uint64_t& total_bytes, uint64_t& free_bytes) {
  total_bytes = 0;
  free_bytes = 0;
  struct statvfs info {};
  if (::statvfs(path.c_str(), &info) != 0) {
    set_last_error_from_errno(errno);
    return false;
  }
  // f_bavail counts the blocks open to unprivileged users, as the per-user
  // figure of the Windows query does.
  free_bytes = static_cast<uint64_t>(info.f_bavail) * static_cast<uint64_t>(info.f_frsize);
  total_bytes = static_cast<uint64_t>(info.f_blocks) * static_cast<uint64_t>(info.f_frsize);
  return true;
}

namespace {

// mountinfo escapes blanks, tabs, line breaks and backslashes as \ooo.
std::string unescape_octal(std::string_view s) {
  auto oct = [](char c) { return c >= '0' && c <= '7'; };
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '\\' && s.size() - i >= 4 && oct(s[i + 1]) && oct(s[i + 2]) && oct(s[i + 3])) {
      out += static_cast<char>((s[i + 1] - '0') * 64 + (s[i + 2] - '0') * 8 + (s[i + 3] - '0'));
      i += 3;
      continue;
    }
    out += s[i];
  }
  return out;
}

// /dev/disk/by-label escapes unsafe characters as \xHH.
std::string unescape_hex(std::string_view s) {
  auto hex = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '\\' && s.size() - i >= 4 && s[i + 1] == 'x' && hex(s[i + 2]) >= 0 && hex(s[i + 3]) >= 0) {
      out += static_cast<char>(hex(s[i + 2]) * 16 + hex(s[i + 3]));
      i += 3;
      continue;
    }
    out += s[i];
  }
  return out;
}

std::string real_path(const std::string& path) {
  char* r = ::realpath(path.c_str(), nullptr);
  if (!r) return {};
  std::string out(r);
  ::free(r);
  return out;
}

bool is_prefix_folder(const std::string& folder, const std::string& path) {
  if (folder == "/") return true;
  return path.compare(0, folder.size(), folder) == 0 && (path.size() == folder.size() || path[folder.size()] == '/');
}

std::string read_first_line(const std::string& file) {
  std::ifstream in(file);
  std::string line;
  std::getline(in, line);
  return line;
}

}  // namespace

bool volume_mount_of(const std::string& path, VolumeMount& mount) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) {
    set_last_error_from_errno();
    return false;
  }
  const std::string real = real_path(path);
  std::ifstream in("/proc/self/mountinfo");
  if (!in) {
    set_last_error(ERROR_NOT_SUPPORTED);
    return false;
  }
  const uint32_t want_major = major(st.st_dev), want_minor = minor(st.st_dev);
  bool found = false;
  std::string line;
  while (std::getline(in, line)) {
    // id parent major:minor root mount-point options [optional...] - type source super-options
    std::istringstream fields(line);
    std::string id, parent, devno, root, point;
    if (!(fields >> id >> parent >> devno >> root >> point)) continue;
    std::string word;
    while (fields >> word && word != "-") {
    }
    std::string type, source;
    if (!(fields >> type >> source)) continue;
    unsigned ma = 0, mi = 0;
    if (std::sscanf(devno.c_str(), "%u:%u", &ma, &mi) != 2) continue;
    if (ma != want_major || mi != want_minor) continue;
    std::string mp = unescape_octal(point);
    if (!real.empty() && !is_prefix_folder(mp, real)) continue;
    // Later lines mount over earlier ones; the deepest matching point wins.
    if (!found || mp.size() >= mount.mount_point.size()) {
      mount.mount_point = mp;
      mount.fs_type = type;
      mount.source = unescape_octal(source);
      mount.major = ma;
      mount.minor = mi;
      found = true;
    }
  }
  if (!found) set_last_error(ERROR_NOT_READY);
  return found;
}

std::string volume_device_label(const std::string& source) {
  if (source.empty() || source[0] != '/') return {};
  const std::string device = real_path(source);
  if (device.empty()) return {};
  DIR* dir = ::opendir("/dev/disk/by-label");
  if (!dir) return {};
  std::string label;
  while (struct dirent* e = ::readdir(dir)) {
    std::string_view n = e->d_name;
    if (n == "." || n == "..") continue;
    if (real_path("/dev/disk/by-label/" + std::string(n)) == device) {
      label = unescape_hex(n);
      break;
    }
  }
  ::closedir(dir);
  return label;
}

bool volume_device_removable(uint32_t major_no, uint32_t minor_no) {
  std::string dev = real_path("/sys/dev/block/" + std::to_string(major_no) + ":" + std::to_string(minor_no));
  if (dev.empty()) return false;
  // A partition keeps the flag in its disk's folder.
  if (::access((dev + "/partition").c_str(), F_OK) == 0) dev = dev.substr(0, dev.find_last_of('/'));
  return read_first_line(dev + "/removable") == "1";
}

bool volume_type_is_remote(const std::string& fs_type) {
  static const char* const kRemote[] = {"nfs", "nfs4", "cifs", "smb3", "smbfs", "ncpfs", "afs", "9p",
                                        "ceph", "glusterfs", "fuse.sshfs", "fuse.rclone", "davfs",
                                        "fuse.davfs2"};
  return std::any_of(std::begin(kRemote), std::end(kRemote), [&](const char* t) { return fs_type == t; });
}

bool volume_type_is_optical(const std::string& fs_type) { return fs_type == "iso9660" || fs_type == "udf"; }

bool volume_type_is_case_insensitive(const std::string& fs_type) {
  static const char* const kInsensitive[] = {"vfat", "msdos", "exfat", "hfs", "hfsplus", "cifs", "smb3", "smbfs"};
  return std::any_of(std::begin(kInsensitive), std::end(kInsensitive), [&](const char* t) { return fs_type == t; });
}

bool volume_type_has_links(const std::string& fs_type) {
  static const char* const kNoLinks[] = {"vfat", "msdos", "exfat", "udf"};
  return !std::any_of(std::begin(kNoLinks), std::end(kNoLinks), [&](const char* t) { return fs_type == t; });
}

}  // namespace qel
