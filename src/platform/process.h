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
bool process_kill(int pid);
// Reads one line (without its line break) from a descriptor; false at the end
// with nothing read. buffer keeps bytes read past the line.
bool read_line(int fd, std::string& buffer, std::string& line);
// Running processes in ascending id order: id and executable file name.
std::vector<std::pair<int, std::string>> process_list();
int process_current_id();
// State letter of a process from /proc ("Z" for a zombie); empty when gone.
std::string process_state(int pid);

}  // namespace qel
