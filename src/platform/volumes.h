// Volumes in place of the Windows drive and volume queries: the space of the
// volume holding a path (statvfs), the mount that holds it and its file-system
// type (/proc/self/mountinfo), its label (/dev/disk/by-label) and whether its
// device is removable (/sys/dev/block).
#pragma once

#include <cstdint>
#include <string>

namespace qel {

// Bytes that the calling user may still write on the volume holding path.
// False (with the thread's last error set) when the path cannot be queried,
// for example because it does not exist.
bool volume_free_bytes(const std::string& path, uint64_t& free_bytes);
// Size of the volume and the bytes free for the calling user; false (last
// error set, both 0) when the path cannot be queried.
bool volume_space(const std::string& path, uint64_t& total_bytes, uint64_t& free_bytes);

// The mount that holds an existing path.
struct VolumeMount {
  std::string mount_point;  // absolute folder the file system is mounted on
  std::string fs_type;      // "ext4", "vfat", "nfs4", "fuse.sshfs" ...
  std::string source;       // "/dev/sda1", "server:/export", "tmpfs" ...
  uint32_t major = 0;       // device numbers as st_dev shows them
  uint32_t minor = 0;
};
bool volume_mount_of(const std::string& path, VolumeMount& mount);

// The label of the block device, read from /dev/disk/by-label; empty when the
// device has none or the source is not a block device.
std::string volume_device_label(const std::string& source);
// True when the block device (or the disk of a partition) reports itself removable.
bool volume_device_removable(uint32_t major, uint32_t minor);
// True for file systems reached over a network (nfs, cifs, sshfs ...).
bool volume_type_is_remote(const std::string& fs_type);
// True for the file systems of optical discs and their images (iso9660, udf).
bool volume_type_is_optical(const std::string& fs_type);
// True for file systems that look names up without regard to case (vfat, exfat ...).
bool volume_type_is_case_insensitive(const std::string& fs_type);
// True when the file system keeps symbolic links.
bool volume_type_has_links(const std::string& fs_type);

}  // namespace qel
