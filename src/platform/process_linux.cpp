#include "platform/process.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <fstream>

#include "platform/file_system.h"
#include "platform/win_errors.h"

extern char** environ;

namespace qel {

bool process_spawn(const std::string& program, const std::vector<std::string>& args, const SpawnOptions& options,
                   SpawnedProcess& out) {
  out = SpawnedProcess{};
  if (program.empty()) {
    set_last_error(ERROR_FILE_NOT_FOUND);
    return false;
  }
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(program.c_str()));
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);

  int pipe_fds[2] = {-1, -1};
  if (options.capture_output && ::pipe2(pipe_fds, O_CLOEXEC) != 0) {
    set_last_error_from_errno();
    return false;
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  if (options.capture_output) {
    posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], 1);
    posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], 2);
  }
  if (!options.working_dir.empty()) posix_spawn_file_actions_addchdir_np(&actions, options.working_dir.c_str());
  pid_t pid = -1;
  int rc = program.find('/') == std::string::npos
               ? posix_spawnp(&pid, program.c_str(), &actions, nullptr, argv.data(), environ)
               : posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (options.capture_output) ::close(pipe_fds[1]);
  if (rc != 0) {
    if (options.capture_output) ::close(pipe_fds[0]);
    set_last_error_from_errno(rc);
    return false;
  }
  out.pid = pid;
  out.output_fd = options.capture_output ? pipe_fds[0] : -1;
  return true;
}

bool process_wait_ended(int pid) {
  siginfo_t info{};
  for (;;) {
    if (::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOWAIT) == 0) return true;
    if (errno != EINTR) {
      set_last_error_from_errno();
      return false;
    }
  }
}

int process_reap(int pid) {
  int status = 0;
  for (;;) {
    if (::waitpid(pid, &status, 0) == pid) break;
    if (errno != EINTR) {
      set_last_error_from_errno();
      return -1;
    }
  }
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return -1;
}

bool process_kill(int pid) {
  if (pid <= 0) {
    set_last_error(ERROR_INVALID_HANDLE);
    return false;
  }
  if (::kill(pid, SIGKILL) == 0) return true;
  set_last_error_from_errno();
  return false;
}

bool read_line(int fd, std::string& buffer, std::string& line) {
  for (;;) {
    auto nl = buffer.find('\n');
    if (nl != std::string::npos) {
      line = buffer.substr(0, nl);
      if (!line.empty() && line.back() == '\r') line.pop_back();
      buffer.erase(0, nl + 1);
      return true;
    }
    char chunk[4096];
    ssize_t n = ::read(fd, chunk, sizeof chunk);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      if (buffer.empty()) return false;
      line = std::move(buffer);
      buffer.clear();
      return true;
    }
    buffer.append(chunk, static_cast<size_t>(n));
  }
}

std::vector<std::pair<int, std::string>> process_list() {
  std::vector<std::pair<int, std::string>> result;
  std::vector<std::string> names;
  if (!fs_list_names("/proc", names)) return result;
  for (const auto& n : names) {
    if (n.empty() || !std::all_of(n.begin(), n.end(), [](char c) { return c >= '0' && c <= '9'; })) continue;
    int pid = std::stoi(n);
    std::string exe = fs_read_link("/proc/" + n + "/exe");
    std::string name;
    if (!exe.empty()) {
      const std::string deleted = " (deleted)";
      if (exe.size() > deleted.size() && exe.ends_with(deleted)) exe.resize(exe.size() - deleted.size());
      name = exe.substr(exe.find_last_of('/') + 1);
    } else {
      std::ifstream comm("/proc/" + n + "/comm");
      std::getline(comm, name);
    }
    if (!name.empty()) result.emplace_back(pid, name);
  }
  std::sort(result.begin(), result.end());
  return result;
}

int process_current_id() { return static_cast<int>(::getpid()); }

std::string process_state(int pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string text;
  if (!std::getline(stat, text)) return {};
  auto close = text.rfind(')');
  if (close == std::string::npos || close + 2 >= text.size()) return {};
  return text.substr(close + 2, 1);
}

}  // namespace qel
