#include "os/file_copy.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <vector>

#include "os/path_types.h"
#include "os/path_utils.h"
#include "platform/file_system.h"
#include "platform/file_transfer.h"
#include "platform/win_errors.h"

namespace qel {

bool remote_param_bool(const std::string& text, bool default_value) {
  std::string t;
  for (char c : text)
    if (!std::isspace(static_cast<unsigned char>(c))) t += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (t == "true") return true;
  if (t == "false") return false;
  if (t.empty()) return default_value;
  long long v = 0;
  auto [end, ec] = std::from_chars(t.data(), t.data() + t.size(), v);
  if (ec == std::errc() && end == t.data() + t.size()) return v != 0;
  return default_value;
}

namespace {

constexpr int64_t kNoBufferingAbove = 0x20000000;
constexpr int64_t kOperationBlock = 61440;
constexpr int64_t kPlainBlock = 1 << 20;
constexpr uint32_t kPauseRoundMs = 10000;

struct TCopyOptions {
  bool fail_if_exist = false;
  bool preserve_time = true;
  bool preserve_attr = true;
  bool no_buffering = false;  // read for completeness; the page cache does no harm here
  bool copy_symlink = true;
  bool shell_copy = false;
};

bool option(IRemoteOperationPerformer* op, const char* name, bool default_value) {
  return op ? remote_param_bool(op->Getparams(name), default_value) : default_value;
}

void wait_while_paused(IRemoteOperationPerformer* op) {
  while (op->wait_paused(kPauseRoundMs)) {
  }
}

bool cancel_flag_set(IRemoteOperationPerformer* op) {
  auto* flag = op->cancel_ptr();
  return flag && flag->load() != 0;
}

// Closes a descriptor and keeps the thread's last error as it was.
void close_quietly(int fd) {
  if (fd < 0) return;
  const uint32_t kept = get_last_error();
  fs_close(fd);
  set_last_error(kept);
}

void remove_quietly(const std::string& path) {
  const uint32_t kept = get_last_error();
  fs_remove_file(path);
  set_last_error(kept);
}

// The hidden name of a copy in progress: "." + the target's name + "." + 8
// random letters or digits + ".part", beside the target.
std::string part_name(const std::string& target) {
  std::string dir = path_extract_dir(target);
  if (dir.empty()) dir = ".";
  std::string suffix;
  random_name(suffix, 8);
  return path_combine(dir, "." + path_extract_name(target) + "." + suffix + ".part");
}

bool is_part_of(const std::string& entry, const std::string& target_name) {
  const std::string head = "." + target_name + ".";
  const std::string tail = ".part";
  if (entry.size() != head.size() + 8 + tail.size() || !entry.starts_with(head) || !entry.ends_with(tail))
    return false;
  return std::all_of(entry.begin() + static_cast<std::ptrdiff_t>(head.size()),
                     entry.end() - static_cast<std::ptrdiff_t>(tail.size()),
                     [](char c) { return std::isalnum(static_cast<unsigned char>(c)) != 0; });
}

// Removes the part files of earlier copies to the same target that died on
// the way. A part still being written is held by its writer, which lets no one
// read it: the probe below is refused for it and it stays.
void remove_stale_parts(const std::string& target) {
  std::string dir = path_extract_dir(target);
  if (dir.empty()) dir = ".";
  const std::string name = path_extract_name(target);
  std::vector<std::string> entries;
  const uint32_t kept = get_last_error();
  if (fs_list_names(dir, entries)) {
    FsOpenRequest probe;
    probe.read_data = true;
    probe.share_read = false;
    probe.share_write = false;
    probe.share_delete = false;
    probe.no_follow = true;
    probe.disposition = FsDisposition::open_existing;
    for (const auto& entry : entries) {
      if (!is_part_of(entry, name)) continue;
      const std::string path = path_combine(dir, entry);
      const int fd = fs_open(path, probe);
      if (fd < 0) continue;
      fs_close(fd);
      fs_remove_file(path);
    }
  }
  set_last_error(kept);
}

// Creates an empty file beside the target under a name nobody else uses.
int create_temp_beside(const std::string& target, std::string& temp_path) {
  FsOpenRequest req;
  req.read_data = false;
  req.write_data = true;
  req.share_read = false;
  req.share_write = false;
  req.share_delete = true;
  req.disposition = FsDisposition::create_new;
  for (int attempt = 0; attempt < 16; ++attempt) {
    temp_path = part_name(target);
    const int fd = fs_open(temp_path, req);
    if (fd >= 0) return fd;
    if (get_last_error() != ERROR_FILE_EXISTS && get_last_error() != ERROR_ALREADY_EXISTS) return -1;
  }
  return -1;
}

// The file the copy writes: unnamed where the file system allows it (a copy
// that dies leaves nothing), temp_path empty then; else a part file beside
// the target, whose stale siblings go first.
int create_copy_file(const std::string& target, std::string& temp_path) {
  remove_stale_parts(target);
  std::string dir = path_extract_dir(target);
  if (dir.empty()) dir = ".";
  temp_path.clear();
  const int fd = fs_create_unnamed(dir, 0600);
  if (fd >= 0) return fd;
  return create_temp_beside(target, temp_path);
}

// Names a finished unnamed copy with a part name beside the target.
uint32_t name_unnamed_copy(int fd, const std::string& target, std::string& temp_path) {
  for (int attempt = 0; attempt < 16; ++attempt) {
    temp_path = part_name(target);
    if (fs_link_unnamed(fd, temp_path)) return ERROR_SUCCESS;
    if (get_last_error() != ERROR_FILE_EXISTS && get_last_error() != ERROR_ALREADY_EXISTS) break;
  }
  temp_path.clear();
  return get_last_error();
}

// Puts the finished temporary file in place of the target.
uint32_t commit_temp(const std::string& temp, const std::string& target, bool fail_if_exist) {
  if (fs_rename(temp, target, !fail_if_exist)) return ERROR_SUCCESS;
  uint32_t err = get_last_error();
  if (fail_if_exist && (err == ERROR_ALREADY_EXISTS || err == ERROR_FILE_EXISTS)) err = ERROR_FILE_EXISTS;
  remove_quietly(temp);
  return err;
}

// Moves the bytes; 0 or the error that ended the copy.
uint32_t copy_bytes(int in, int out, int64_t expected, bool system_copy, IRemoteOperationPerformer* op) {
  int64_t copied = 0;
  if (system_copy) {
    if (op && copy_progress_routine(expected, 0, true, in, out, op) != 0) return ERROR_REQUEST_ABORTED;
    for (;;) {
      const int64_t n = fs_kernel_copy(in, out, kPlainBlock);
      if (n < 0) return get_last_error();
      if (n == 0) break;
      copied += n;
      if (op && (copy_progress_routine(std::max(expected, copied), copied, false, in, out, op) != 0 ||
                 cancel_flag_set(op)))
        return ERROR_REQUEST_ABORTED;
    }
    return ERROR_SUCCESS;
  }
  const int64_t block = op ? std::clamp<int64_t>(expected, 1, kOperationBlock) : kPlainBlock;
  std::vector<uint8_t> buffer(static_cast<size_t>(block));
  for (;;) {
    const int64_t n = fs_read(in, buffer.data(), block);
    if (n < 0) return get_last_error();
    if (n == 0) break;
    if (fs_write(out, buffer.data(), n) != n) return get_last_error();
    copied += n;
    if (op) {
      op->set_cur_value(copied);
      wait_while_paused(op);
      if (op->user_cancelled()) return ERROR_REQUEST_ABORTED;
    }
  }
  if (!op && copied < expected) return E_UNEXPECTED_CODE;
  return ERROR_SUCCESS;
}

// Copies a link as a link.
uint32_t copy_link(const std::string& source, const std::string& target, bool fail_if_exist) {
  const std::string text = fs_read_link(source);
  if (text.empty()) return get_last_error() ? get_last_error() : ERROR_INVALID_DATA;
  for (int attempt = 0; attempt < 16; ++attempt) {
    const std::string temp = part_name(target);
    if (fs_make_symlink(text, temp)) return commit_temp(temp, target, fail_if_exist);
    if (get_last_error() != ERROR_ALREADY_EXISTS && get_last_error() != ERROR_FILE_EXISTS) break;
  }
  return get_last_error();
}

// The copy itself, without reporting the end to the operation.
uint32_t copy_file_core(const std::string& src, const std::string& dst, const TCopyOptions& opt,
                        IRemoteOperationPerformer* op) {
  FsFullStatus info;
  const bool info_ok = fs_full_stat(src, true, info);

  FsFullStatus dst_info;
  const bool target_exists = fs_full_stat(dst, false, dst_info);
  // The same file under two names: writing the target would destroy the source.
  if (target_exists && fs_same_file(src, dst)) return ERROR_SHARING_VIOLATION;
  if (opt.fail_if_exist && target_exists) return ERROR_FILE_EXISTS;

  if (opt.shell_copy && opt.copy_symlink) {
    FsFullStatus link_info;
    if (fs_full_stat(src, false, link_info) && link_info.is_symlink) return copy_link(src, dst, opt.fail_if_exist);
  }

  const bool size_known = info_ok && info.is_regular;
  if (op && size_known) op->start_op(0, static_cast<int64_t>(info.size_bytes));

  FsOpenRequest in_req;
  in_req.read_data = true;
  in_req.share_read = true;
  in_req.share_write = false;
  in_req.share_delete = true;
  in_req.disposition = FsDisposition::open_existing;
  in_req.sequential = true;
  const int in = fs_open(src, in_req);
  if (in < 0) return get_last_error();
  std::string temp;
  const int out = create_copy_file(dst, temp);
  if (out < 0) {
    const uint32_t err = get_last_error();
    close_quietly(in);
    return err;
  }
  const int64_t expected = std::max<int64_t>(fs_size(in), 0);
  if (op && !size_known) op->start_op(0, expected);

  uint32_t result = copy_bytes(in, out, expected, opt.shell_copy, op);
  close_quietly(in);
  if (result == ERROR_SUCCESS && info_ok && opt.preserve_time && !fs_set_times_fd(out, info.atime_ns, info.mtime_ns))
    result = get_last_error();
  if (result == ERROR_SUCCESS && info_ok && opt.preserve_attr && !fs_set_mode_fd(out, info.mode))
    result = get_last_error();
  if (result == ERROR_SUCCESS && !fs_sync(out)) result = get_last_error();
  if (result == ERROR_SUCCESS && temp.empty()) result = name_unnamed_copy(out, dst, temp);
  if (!fs_close(out) && result == ERROR_SUCCESS) result = get_last_error();
  if (result != ERROR_SUCCESS) {
    if (!temp.empty()) remove_quietly(temp);
    return result;
  }
  return commit_temp(temp, dst, opt.fail_if_exist);
}

// True when dst is another directory entry (a hard link) of the file src
// names; the same entry under another spelling ("a", "./a") is not.
bool other_name_of_same_file(const std::string& src, const std::string& dst) {
  const uint32_t kept = get_last_error();
  FsNodeInfo a, b;
  const bool same =
      fs_node_info(src, false, a) && fs_node_info(dst, false, b) && a.device == b.device && a.inode == b.inode;
  bool other_entry = false;
  if (same) {
    FsNodeInfo dir_a, dir_b;
    const std::string da = path_extract_dir(src), db = path_extract_dir(dst);
    other_entry = path_extract_name(src) != path_extract_name(dst) ||
                  !fs_node_info(da.empty() ? "." : da, true, dir_a) || !fs_node_info(db.empty() ? "." : db, true, dir_b) ||
                  dir_a.device != dir_b.device || dir_a.inode != dir_b.inode;
  }
  set_last_error(kept);
  return same && other_entry;
}

}  // namespace

uint32_t copy_progress_routine(int64_t total_size, int64_t total_transferred, bool stream_switch, int source_fd,
                               int target_fd, IRemoteOperationPerformer* operation) {
  if (!operation) return 0;
  if (stream_switch) {
    if (operation->source().empty() && source_fd >= 0) operation->set_source(fs_handle_path(source_fd));
    if (operation->target().empty() && target_fd >= 0) operation->set_target(fs_handle_path(target_fd));
  }
  operation->set_progress(total_transferred, 0, total_size);
  wait_while_paused(operation);
  return operation->user_cancelled() ? 1 : 0;
}

uint32_t copy_file(const std::string& source, const std::string& target, bool system_copy,
                   IRemoteOperationPerformer* operation) {
  TPlatformMarshall m_src, m_dst;
  const std::string& src = m_src.Build_Path(source);
  const std::string& dst = m_dst.Build_Path(target);

  TCopyOptions opt;
  FsFullStatus info;
  opt.no_buffering = fs_full_stat(src, true, info) && info.is_regular && info.size_bytes > kNoBufferingAbove;
  opt.shell_copy = system_copy;
  if (operation) {
    opt.fail_if_exist = option(operation, "fail_if_exist", opt.fail_if_exist);
    opt.preserve_time = option(operation, "preserve_time", opt.preserve_time);
    opt.preserve_attr = option(operation, "preserve_attr", opt.preserve_attr);
    opt.no_buffering = option(operation, "no_buffering", opt.no_buffering);
    opt.copy_symlink = option(operation, "copy_symlink", opt.copy_symlink);
    opt.shell_copy = option(operation, "shell_copy", opt.shell_copy);
    if (auto* flag = operation->cancel_ptr()) flag->store(0);
  }
  const uint32_t result = copy_file_core(src, dst, opt, operation);
  if (operation) operation->stop_op(result);
  return result;
}

uint32_t replace_file_exclusively(const std::string& target, std::span<const uint8_t> bytes) {
  remove_stale_parts(target);
  std::string temp;
  const int fd = create_temp_beside(target, temp);
  if (fd < 0) return get_last_error();
  uint32_t result = ERROR_SUCCESS;
  if (fs_write(fd, bytes.data(), static_cast<int64_t>(bytes.size())) != static_cast<int64_t>(bytes.size()))
    result = get_last_error() != ERROR_SUCCESS ? get_last_error() : ERROR_WRITE_FAULT;
  FsFullStatus old_status;
  if (result == ERROR_SUCCESS && fs_full_stat(target, true, old_status) && !fs_set_mode_fd(fd, old_status.mode))
    result = get_last_error();
  if (result == ERROR_SUCCESS && !fs_sync(fd)) result = get_last_error();
  if (!fs_close(fd) && result == ERROR_SUCCESS) result = get_last_error();
  if (result != ERROR_SUCCESS) {
    remove_quietly(temp);
    set_last_error(result);
    return result;
  }
  result = commit_temp(temp, target, false);
  set_last_error(result);
  return result;
}

uint32_t move_file(const std::string& source, const std::string& target, IRemoteOperationPerformer* operation) {
  TPlatformMarshall m_src, m_dst;
  const std::string& src = m_src.Build_Path(source);
  const std::string& dst = m_dst.Build_Path(target);

  const bool replace_existing = option(operation, "replace_existing", true);
  const bool copy_allowed = option(operation, "copy_allowed", true);
  const bool delay_until_reboot = option(operation, "delay_until_reboot", false);

  uint32_t result = ERROR_SUCCESS;
  if (delay_until_reboot) {
    // There is no boot-time rename queue here.
    result = ERROR_NOT_SUPPORTED;
  } else if (other_name_of_same_file(src, dst)) {
    // A rename between two links of one file does nothing and reports success,
    // leaving both names: refused as a copy onto itself is.
    result = ERROR_SHARING_VIOLATION;
  } else if (!fs_rename(src, dst, replace_existing)) {
    result = get_last_error();
    if (result == ERROR_FILE_EXISTS) result = ERROR_ALREADY_EXISTS;
    if (result == ERROR_NOT_SAME_DEVICE && copy_allowed) {
      TCopyOptions opt;
      opt.fail_if_exist = !replace_existing;
      result = copy_file_core(src, dst, opt, operation);
      if (result == ERROR_FILE_EXISTS) result = ERROR_ALREADY_EXISTS;
      if (result == ERROR_SUCCESS && !fs_remove_file(src)) result = get_last_error();
    }
  }
  if (operation) operation->stop_op(result);
  return result;
}

bool move_file_any_volume(const std::string& source, const std::string& target, bool system_copy,
                          IRemoteOperationPerformer* operation) {
  TPlatformMarshall m_src, m_dst;
  const std::string& src = m_src.Build_Path(source);
  const std::string& dst = m_dst.Build_Path(target);
  // The volume of a path is its file system: compare the source with the folder
  // that will hold the target.
  FsFullStatus s_info, d_info;
  std::string dst_dir = path_extract_dir(dst);
  if (dst_dir.empty()) dst_dir = ".";
  if (fs_full_stat(src, false, s_info) && fs_full_stat(dst_dir, true, d_info) && s_info.device == d_info.device)
    return move_file(src, dst, nullptr) == ERROR_SUCCESS;
  if (copy_file(src, dst, system_copy, operation) != ERROR_SUCCESS) return false;
  return delete_file(&src) == ERROR_SUCCESS;
}

}  // namespace qel
