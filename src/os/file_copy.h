// Copying and moving single files, optionally steered by a remote operation
// (options by name, progress, pause, cancel). A copy is written under a temporary
// name beside the target and renamed onto it only when it is complete, so a
// failed or cancelled copy leaves the target as it was.
#pragma once

#include <cstdint>
#include <span>
#include <string>

#include "os/remote_operation.h"

namespace qel {

// The answer of a copy that wrote fewer bytes than the source held.
constexpr uint32_t E_UNEXPECTED_CODE = 0x8000FFFF;

// Options read from the operation's parameters (Boolean texts):
//   "fail_if_exist" (false), "preserve_time" (true), "preserve_attr" (true),
//   "no_buffering" (true above 512 MiB), "copy_symlink" (true, system copy only),
//   "shell_copy" (the system_copy argument).
// The own copy moves the bytes through a buffer; the system copy lets the kernel
// copy them and copies a link as a link. Both keep times and permission bits.
// Copying a file onto itself is refused with ERROR_SHARING_VIOLATION and leaves it
// intact; a cancelled copy answers ERROR_REQUEST_ABORTED. Returns 0 or a system
// error code; the code is also reported to the operation (stop_op).
uint32_t copy_file(const std::string& source, const std::string& target, bool system_copy,
                   IRemoteOperationPerformer* operation);

// Options: "replace_existing" (true), "copy_allowed" (true), "delay_until_reboot"
// (false; not available here: answers ERROR_NOT_SUPPORTED), "write_through" (true).
// A rename; across file systems (when allowed) a copy that keeps times and modes,
// then the source is deleted. Returns 0 or a system error code.
uint32_t move_file(const std::string& source, const std::string& target, IRemoteOperationPerformer* operation);

// Renames when source and target's folder are on the same file system, else copies
// (system_copy chooses the kind) and deletes the source. True on success.
bool move_file_any_volume(const std::string& source, const std::string& target, bool system_copy,
                          IRemoteOperationPerformer* operation);

// Puts bytes in place of target's contents without ever leaving a half-written
// target, also with several writers at once (path_types' replace_file_contents
// uses one fixed temporary name): they go to a new file beside it under an
// exclusive temporary name,
// are synced to disk, get target's permission bits (when it exists) and the
// file is renamed over target. A failure anywhere leaves target as it was and
// removes the temporary file. Returns 0 or a system error code.
uint32_t replace_file_exclusively(const std::string& target, std::span<const uint8_t> bytes);

// One progress step of the system copy: at the first step (stream_switch) fills an
// empty source or target text of the operation from the open descriptors, stores the
// progress, waits while the operation is paused. 1 (cancel) when the user cancelled,
// else 0 (continue); 0 without an operation.
uint32_t copy_progress_routine(int64_t total_size, int64_t total_transferred, bool stream_switch, int source_fd,
                               int target_fd, IRemoteOperationPerformer* operation);

}  // namespace qel
