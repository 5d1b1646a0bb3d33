// Attributes, times and links of a path, the write checks and tree removal.

#include <algorithm>
#include <string>
#include <vector>

#include "os/iostream_classes.h"
#include "os/path_utils.h"
#include "platform/file_system.h"
#include "platform/win_errors.h"

namespace qel {

namespace {

std::string name_of(const std::string& path) { return path_extract_name(path_exclude_trailing_delimiters(path)); }

// Time conversions that never raise: a value the calendar cannot hold reads as 0.
TDateTime ns_to_datetime(int64_t ns, bool local) {
  try {
    return file_time_to_datetime(unix_ns_to_file_time(ns), local);
  } catch (const Exception&) {
    return 0;
  }
}

}  // namespace

bool path_get_attributes(std::string_view path, bool follow_links, bool with_rights, TFileAttributes& attributes) {
  attributes = {};
  if (path.empty()) return false;
  TPlatformMarshall marshall;
  const std::string& form = marshall.Build_Path(path);
  FsNodeInfo node;
  if (!fs_node_info(form, false, node)) return false;
  const std::string name = name_of(form);
  if (fs_node_kind(node.mode) == FsNodeKind::symlink && follow_links) {
    FsNodeInfo target;
    if (!fs_node_info(form, true, target)) {
      attributes.include(TFileAttribute::faInvalid);
      return true;
    }
    node = target;
  }
  attributes = attributes_from_mode(node.mode, name, node.size_bytes, node.allocated_bytes);
  if (with_rights) attributes_add_access(attributes, form);
  return true;
}

uint32_t find_data_attributes(std::string_view path) {
  if (path.empty()) return 0xFFFFFFFFu;
  FsNodeInfo node;
  if (!fs_node_info(std::string(path), false, node)) return 0xFFFFFFFFu;
  return attributes_to_platform(
      attributes_from_mode(node.mode, name_of(std::string(path)), node.size_bytes, node.allocated_bytes));
}

bool path_set_attributes(std::string_view path, TFileAttributes attributes, bool resolve_link) {
  if (is_invalid(attributes) || path.empty()) {
    set_last_error(ERROR_INVALID_PARAMETER);
    return false;
  }
  const std::string target = resolve_link ? path_resolve_link(path) : std::string(path);
  TPlatformMarshall marshall;
  const std::string& form = marshall.Build_Path(target);
  FsNodeInfo node;
  if (!fs_node_info(form, true, node)) return false;
  uint32_t mode = node.mode & 07777;
  if (is_readonly(attributes))
    mode &= ~0222u;
  else
    mode |= 0200u;  // the owner may write again
  if (mode == (node.mode & 07777)) return true;
  return fs_chmod(form, mode);
}

bool path_get_information(std::string_view path, TPathInformation& info, ENodeInfos wanted, bool follow_links) {
  return info.init(path, wanted, follow_links);
}

bool path_get_times(std::string_view path, TDateTime& creation, TDateTime& last_access, TDateTime& last_write,
                    TDateTime& change, bool local, bool follow_links) {
  creation = last_access = last_write = change = 0;
  if (path.empty()) return false;
  TPlatformMarshall marshall;
  FsNodeInfo node;
  if (!fs_node_info(marshall.Build_Path(path), follow_links, node)) return false;
  creation = ns_to_datetime(node.has_btime ? node.btime_ns : std::min(node.mtime_ns, node.ctime_ns), local);
  last_access = ns_to_datetime(node.atime_ns, local);
  last_write = ns_to_datetime(node.mtime_ns, local);
  change = ns_to_datetime(node.ctime_ns, local);
  return true;
}

bool file_set_times(THandle handle, const TDateTime* /*creation*/, const TDateTime* last_access,
                    const TDateTime* last_write, const TDateTime* /*change*/, bool local) {
  if (handle < 0) {
    set_last_error(ERROR_INVALID_HANDLE);
    return false;
  }
  if (!last_access && !last_write) {
    set_last_error(ERROR_NOT_SUPPORTED);
    return false;
  }
  int64_t access_ns = 0, write_ns = 0;
  if (last_access) access_ns = file_time_to_unix_ns(datetime_to_file_time(*last_access, local));
  if (last_write) write_ns = file_time_to_unix_ns(datetime_to_file_time(*last_write, local));
  return fs_set_times_fd(handle, last_access ? &access_ns : nullptr, last_write ? &write_ns : nullptr);
}

bool file_set_times_from_information(THandle handle, const TPathInformation& info) {
  using N = ENodeInfo;
  const auto& a = info.Available;
  return file_set_times(handle, a.has(N::ninf_creationtime) ? &info.CreationTime : nullptr,
                        a.has(N::ninf_lastaccesstime) ? &info.LastAccessTime : nullptr,
                        a.has(N::ninf_lastwritetime) ? &info.LastWriteTime : nullptr,
                        a.has(N::ninf_lastchangetime) ? &info.LastChangeTime : nullptr, true);
}

std::string get_reparse_target(std::string_view path) {
  if (path.empty()) return {};
  TPlatformMarshall marshall;
  return fs_read_link(marshall.Build(path));
}

std::string path_resolve_link(std::string_view path) {
  const std::string target = get_reparse_target(path);
  if (target.empty()) {
    if (path_get_kind(path) != EPathKind::pk_relative) return std::string(path);
    return path_find_on_search_path(path);
  }
  return path_link_target(path, target);
}

std::string path_link_target(std::string_view link, std::string_view stored) {
  if (path_get_kind(stored) != EPathKind::pk_relative) return std::string(stored);
  std::vector<std::string> parts, target_parts;
  const EPathKind kind = path_split_components(link, parts);
  if (!parts.empty()) parts.pop_back();
  path_split_components(stored, target_parts);
  for (auto& p : target_parts) parts.push_back(std::move(p));
  return path_normalize(path_join_components(parts, kind));
}

// ---------------------------------------------------------------- write checks

namespace {

ETouchResult open_existing_for_write(const std::string& path) {
  TQelFileStream stream(path, EFileAccess::all_access, EFileShareMode::share_allow_read,
                        EFileOpenMode::fom_open_existing, {EFileFlags::attr_normal}, 200);
  if (stream.opened()) return ETouchResult::TOUCH_OK;
  const auto err = static_cast<uint32_t>(stream.last_error());
  return (err == ERROR_SHARING_VIOLATION || err == ERROR_BUSY) ? ETouchResult::TOUCH_FILE_BUSY
                                                               : ETouchResult::TOUCH_ACCESS_DENIED;
}

// Access denied, or a read-only file system, reads as "access denied"; any
// other failure to reach the volume as "not mounted".
ETouchResult space_failure() {
  const uint32_t err = get_last_error();
  return (err == ERROR_ACCESS_DENIED || err == ERROR_WRITE_PROTECT) ? ETouchResult::TOUCH_ACCESS_DENIED
                                                                    : ETouchResult::TOUCH_DRIVE_NOT_MOUNTED;
}

ETouchResult create_failure() {
  const uint32_t err = get_last_error();
  if (err == ERROR_SHARING_VIOLATION || err == ERROR_BUSY) return ETouchResult::TOUCH_FILE_BUSY;
  return ETouchResult::TOUCH_ACCESS_DENIED;
}

// Creates a new file exclusively under a fresh random name (prefix + 10
// characters + suffix); -1 when the folder refuses it.
int create_probe(const std::string& folder, const std::string& prefix, const std::string& suffix,
                 std::string& probe) {
  for (int attempt = 0; attempt < 16; ++attempt) {
    std::string random;
    random_name(random, 10);
    probe = path_combine(folder, prefix + random + suffix);
    int fd = fs_create_exclusive(probe);
    if (fd >= 0 || get_last_error() != ERROR_FILE_EXISTS) return fd;
  }
  return -1;
}

bool write_probe_bytes(int fd, uint64_t required_bytes) {
  if (required_bytes == 0) return true;
  const std::vector<uint8_t> bytes(static_cast<size_t>(std::min<uint64_t>(required_bytes, 4096)), 0x69);
  return fs_write(fd, bytes.data(), static_cast<int64_t>(bytes.size())) == static_cast<int64_t>(bytes.size());
}

bool ask_again(ITouchResultNotify* notifier, std::string& path, ETouchResult result) {
  if (!notifier || result == ETouchResult::TOUCH_OK) return false;
  bool retry = true;
  notifier->ask_retry(path, result, retry);
  return retry;
}

}  // namespace

ETouchResult touch_folder(std::string& folder, const std::string* file_name, uint64_t required_bytes,
                          ITouchResultNotify* notifier) {
  for (;;) {
    ETouchResult result;
    std::string tested;
    bool existing = false;
    if (file_name && !file_name->empty()) {
      tested = path_combine(folder, *file_name);
      existing = file_exists(tested);
    } else if (file_exists(folder)) {
      tested = folder;
      existing = true;
    }
    uint64_t total = 0, free_bytes = 0;
    if (!tested.empty() && dir_exists(tested)) {
      result = ETouchResult::TOUCH_DIR_OBSTRUCTION;
    } else if (existing) {
      result = open_existing_for_write(tested);
    } else if (!get_disk_space(tested.empty() ? std::string_view(folder) : std::string_view(tested), total,
                               free_bytes)) {
      result = space_failure();
    } else if (free_bytes < required_bytes) {
      result = ETouchResult::TOUCH_INSUFFICIENT_SPACE;
    } else {
      // A new file: named one when asked for, else a probe with a fresh name.
      int fd = -1;
      if (tested.empty()) {
        fd = create_probe(folder, "touch_", "", tested);
      } else {
        tested = path_full(tested);
        fd = fs_create_exclusive(tested);
      }
      if (fd < 0) {
        result = create_failure();
      } else {
        const bool written = write_probe_bytes(fd, required_bytes);
        fs_close(fd);
        if (!written) {
          result = ETouchResult::TOUCH_WRITE_ERROR;
        } else {
          TQelFileStream again(tested, EFileAccess::rw_access, EFileShareMode::share_allow_readwrite,
                               EFileOpenMode::fom_open_existing, {}, 800);
          result = again.opened() ? ETouchResult::TOUCH_OK : ETouchResult::TOUCH_WRITE_ERROR;
        }
        delete_file_retry(tested, 200);
      }
    }
    std::string asked = tested.empty() ? folder : tested;
    if (!ask_again(notifier, asked, result)) return result;
    folder = path_extract_dir(asked, true);
  }
}

ETouchResult touch_file(std::string_view path_in, uint64_t required_bytes, ITouchResultNotify* notifier) {
  std::string path(path_in);
  for (;;) {
    ETouchResult result;
    uint64_t total = 0, free_bytes = 0;
    if (dir_exists(path)) {
      result = ETouchResult::TOUCH_DIR_OBSTRUCTION;
    } else {
      const bool existing = file_exists(path);
      if (!get_disk_space(path, total, free_bytes)) {
        result = space_failure();
      } else if (free_bytes < required_bytes) {
        result = ETouchResult::TOUCH_INSUFFICIENT_SPACE;
      } else if (existing) {
        result = open_existing_for_write(path);
      } else {
        // The probe is a new file of its own beside the target; it takes the
        // target's name only while that name is still free.
        const std::string full = path_full(path);
        std::string probe;
        int fd = create_probe(path_extract_dir(full), "." + path_extract_name(full) + ".", ".part", probe);
        if (fd < 0) {
          result = create_failure();
        } else {
          const bool written = write_probe_bytes(fd, required_bytes);
          fs_close(fd);
          if (!written) {
            result = ETouchResult::TOUCH_WRITE_ERROR;
            delete_file_retry(probe, 200);
          } else if (!fs_rename(probe, full, false)) {
            result = ETouchResult::TOUCH_WRITE_ERROR;
            delete_file_retry(probe, 200);
          } else {
            result = ETouchResult::TOUCH_OK;
            delete_file_retry(full, 200);
          }
        }
      }
    }
    if (!ask_again(notifier, path, result)) return result;
  }
}

ETouchResult check_free_space(std::string_view folder, uint64_t required_bytes) {
  if (dir_exists(folder)) {
    std::string f(folder);
    return touch_folder(f, nullptr, required_bytes, nullptr);
  }
  uint64_t total = 0, free_bytes = 0;
  if (!get_disk_space(folder, total, free_bytes)) return space_failure();
  if (free_bytes == 0 || free_bytes < required_bytes) return ETouchResult::TOUCH_INSUFFICIENT_SPACE;
  return ETouchResult::TOUCH_DIR_NOT_FOUND;
}

// ---------------------------------------------------------------- tree removal

namespace {

void note_failure(TDeleteCounters& c) {
  const uint32_t err = get_last_error();
  c.last_error = err != 0 ? err : ERROR_GEN_FAILURE;
}

void remove_link(TDeleteCounters& c, const std::string& path) {
  if (fs_remove_file(path)) {
    ++c.links;
  } else {
    ++c.links_failed;
    note_failure(c);
  }
}

void remove_folder(TDeleteCounters& c, const std::string& path) {
  if (fs_remove_dir(path)) {
    ++c.folders;
  } else {
    ++c.folders_failed;
    note_failure(c);
  }
}

// Empties a folder that is known to be no link. Entries are judged by what
// they are themselves, so a link is only ever unlinked, and every folder is
// opened refusing a link in its place.
void remove_content(TDeleteCounters& c, const std::string& folder, bool delete_files, bool recurse) {
  FsDirReader reader;
  if (!reader.open(folder, true)) {
    note_failure(c);
    return;
  }
  FsDirEntry entry;
  std::vector<FsDirEntry> entries;
  while (reader.next(entry)) entries.push_back(entry);
  reader.close();
  for (const auto& e : entries) {
    const std::string path = path_combine(folder, e.name);
    if (e.is_symlink) {
      remove_link(c, path);
    } else if (e.is_directory) {
      if (recurse) remove_content(c, path, delete_files, recurse);
      remove_folder(c, path);
    } else if (delete_files) {
      FsNodeInfo node;
      const uint64_t size = fs_node_info(path, false, node) ? node.size_bytes : 0;
      const uint32_t err = delete_file_once(path);
      if (err == ERROR_SUCCESS) {
        ++c.files;
        c.bytes += size;
      } else {
        ++c.files_failed;
        c.bytes_failed += size;
        c.last_error = err;
      }
    }
  }
}

}  // namespace

void delete_tree_ex(TDeleteCounters& counters, std::string_view folder_in, bool delete_files, bool recurse,
                    bool remove_emptied_parents) {
  counters = TDeleteCounters{};
  if (folder_in.empty()) {
    counters.last_error = ERROR_DIRECTORY;
    return;
  }
  TPlatformMarshall marshall;
  const std::string folder = path_exclude_trailing_delimiters(marshall.Build_Path(folder_in));
  FsStatus own, target;
  if (!fs_stat(folder, false, own) || !fs_stat(folder, true, target) || !target.is_directory) {
    counters.last_error = ERROR_DIRECTORY;
    return;
  }
  if (own.is_symlink) {
    remove_link(counters, folder);
    return;
  }
  remove_content(counters, folder, delete_files, recurse);
  remove_folder(counters, folder);
  if (!remove_emptied_parents || !counters.no_failures()) return;
  std::string parent = path_exclude_trailing_delimiters(path_extract_dir(path_full(folder)));
  while (parent.size() > 1 && dir_is_empty(parent)) {
    remove_folder(counters, parent);
    if (!counters.no_failures()) break;
    parent = path_exclude_trailing_delimiters(path_extract_dir(parent));
  }
}

bool delete_tree(std::string_view folder) {
  TDeleteCounters counters;
  delete_tree_ex(counters, folder, true, true, false);
  return counters.no_failures();
}

std::string error_text(uint32_t code) { return system_error_text(code); }

}  // namespace qel
