// Child processes: starting a program with an argument vector (never through a
// shell), waiting for and reaping it, and listing running processes.
#pragma once

#include <string>
#include <utility>
#include <vector>

namespace qel {

struct SpawnOptions {
  bool capture_output = false;  // standard output and error go to one pipe
  std::string working_dir;      // empty: the caller's current folder
};

struct SpawnedProcess {
  int pid = -1;
  int output_fd = -1;  // read end of the output pipe when captured (caller closes it)
};

// Starts program (looked up along PATH when it holds no "/") with args after
// argv[0]; standard input is /dev/null. False with the last error set when the
// program cannot be started.
bool process_spawn(const std::string& program, const std::vector<std::string>& args, const SpawnOptions& options,
                   SpawnedProcess& out);
// Blocks until the process has ended, leaving it unreaped so its id stays taken.
bool process_wait_ended(int pid);
// Reaps an ended process and gives its exit code (128 + signal number when a
// signal ended it); -1 on error.
int process_reap(int pid);
// The signal behind a code process_reap gave (128 + signal), or 0 for a code
// that stands for no signal.
int process_exit_signal(int code);
// The signal's name without its number ("SIGSEGV"); "signal N" for one the
// system does not name.
std::string process_signal_name(int signal_number);
bool process_kill(int pid);
// Has the calling process killed when the thread that started it ends: a
// child that must not outlive the process watching it. False when the
// system refuses.
bool process_die_with_parent();
// Reads one line (without its line break) from a descriptor; false at the end
// with nothing read. buffer keeps bytes read past the line.
bool read_line(int fd, std::string& buffer, std::string& line);
// Running processes in ascending id order: id and executable file name.
std::vector<std::pair<int, std::string>> process_list();
int process_current_id();
// State letter of a process from /proc ("Z" for a zombie); empty when gone.
std::string process_state(int pid);

// --- children with three pipes (the child process runner) ---

struct PipedSpawnOptions {
  std::string working_dir;  // empty: the caller's current folder
  // "NAME=value" entries making up the child's whole environment; when
  // inherit_environment is set the caller's environment is passed instead.
  std::vector<std::string> environment;
  bool inherit_environment = true;
};

// The runner's ends of the child's standard input, output and error (close-on-exec
// here, so other children never inherit them) and a descriptor that becomes
// readable when the child has ended (-1 where the system offers none).
struct PipedProcess {
  int pid = -1;
  int end_fd = -1;
  int stdin_fd = -1;
  int stdout_fd = -1;
  int stderr_fd = -1;
};

// Starts argv[0] (looked up along the caller's PATH when it holds no "/") with
// argv as its argument vector, in a process group of its own so that signals to
// the group reach its children too. False with the last error set when the
// pipes or the process cannot be made; nothing is left open then.
bool process_spawn_piped(const std::string& program, const std::vector<std::string>& argv,
                         const PipedSpawnOptions& options, PipedProcess& out);
// Closes every descriptor still open in the record and sets it to -1.
void piped_process_close(PipedProcess& process);

enum class EProcessSignal { interrupt, terminate, kill };
// Sends the signal to the process group the child leads (and to the child).
bool process_signal_group(int pid, EProcessSignal signal);
// Non-blocking check: true when the child has ended (it stays unreaped).
bool process_has_ended(int pid);

// Bytes waiting in a pipe without removing them; false when the query failed.
bool pipe_pending(int fd, size_t& count);
// Reads up to size bytes; 0 at the end of the stream, -1 on error (EINTR retried).
long pipe_read(int fd, char* buffer, size_t size);
// Writes every byte, waiting while the pipe is full; false when the reader has
// gone or the write failed. A vanished reader never raises SIGPIPE.
bool pipe_write_all(int fd, const char* data, size_t size);
// A second descriptor for the same pipe end (-1 on failure), and closing one.
int pipe_duplicate(int fd);
void pipe_close(int fd);
// Waits until one of the descriptors is readable or hung up (ready[i] tells
// which); false on time-out (0xFFFFFFFF: none) or error. Negative ones are skipped.
bool fds_wait_readable(const std::vector<int>& fds, uint32_t timeout_ms, std::vector<bool>& ready);

}  // namespace qel
