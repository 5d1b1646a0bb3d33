#include "platform/process.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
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

int process_exit_signal(int code) { return code > 128 && code < 128 + NSIG ? code - 128 : 0; }

std::string process_signal_name(int signal_number) {
  const char* abbrev = signal_number > 0 && signal_number < NSIG ? ::sigabbrev_np(signal_number) : nullptr;
  if (!abbrev) return "signal " + std::to_string(signal_number);
  return std::string("SIG") + abbrev;
}

bool process_die_with_parent() { return ::prctl(PR_SET_PDEATHSIG, SIGKILL) == 0; }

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

// ---------------------------------------------------------------- piped children

namespace {

void close_fd(int& fd) {
  if (fd >= 0) ::close(fd);
  fd = -1;
}

}  // namespace

void piped_process_close(PipedProcess& process) {
  close_fd(process.end_fd);
  close_fd(process.stdin_fd);
  close_fd(process.stdout_fd);
  close_fd(process.stderr_fd);
}

bool process_spawn_piped(const std::string& program, const std::vector<std::string>& argv,
                         const PipedSpawnOptions& options, PipedProcess& out) {
  out = PipedProcess{};
  if (program.empty() || argv.empty()) {
    set_last_error(ERROR_FILE_NOT_FOUND);
    return false;
  }
  // [0] read end, [1] write end of each pipe; all close-on-exec so that
  // another child started at the same time never holds them open.
  int in[2] = {-1, -1}, outp[2] = {-1, -1}, err[2] = {-1, -1};
  auto close_all = [&] {
    for (int* p : {in, outp, err}) {
      close_fd(p[0]);
      close_fd(p[1]);
    }
  };
  if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(outp, O_CLOEXEC) != 0 || ::pipe2(err, O_CLOEXEC) != 0) {
    set_last_error_from_errno();
    close_all();
    return false;
  }

  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  std::vector<char*> env;
  char** envp = environ;
  if (!options.inherit_environment) {
    for (const auto& e : options.environment) env.push_back(const_cast<char*>(e.c_str()));
    env.push_back(nullptr);
    envp = env.data();
  }

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, in[0], 0);
  posix_spawn_file_actions_adddup2(&actions, outp[1], 1);
  posix_spawn_file_actions_adddup2(&actions, err[1], 2);
  if (!options.working_dir.empty()) posix_spawn_file_actions_addchdir_np(&actions, options.working_dir.c_str());

  // Own process group; default signal handling and an empty signal mask, so the
  // child reacts to interrupts whatever the starting thread blocks or ignores.
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  posix_spawnattr_setpgroup(&attr, 0);
  sigset_t none, defaults;
  sigemptyset(&none);
  posix_spawnattr_setsigmask(&attr, &none);
  sigemptyset(&defaults);
  for (int sig : {SIGPIPE, SIGINT, SIGTERM, SIGQUIT, SIGHUP}) sigaddset(&defaults, sig);
  posix_spawnattr_setsigdefault(&attr, &defaults);

  pid_t pid = -1;
  int rc = program.find('/') == std::string::npos
               ? posix_spawnp(&pid, program.c_str(), &actions, &attr, args.data(), envp)
               : posix_spawn(&pid, program.c_str(), &actions, &attr, args.data(), envp);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  close_fd(in[0]);
  close_fd(outp[1]);
  close_fd(err[1]);
  if (rc != 0) {
    set_last_error_from_errno(rc);
    close_all();
    return false;
  }
  out.pid = pid;
  out.stdin_fd = in[1];
  out.stdout_fd = outp[0];
  out.stderr_fd = err[0];
#ifdef SYS_pidfd_open
  out.end_fd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
  if (out.end_fd >= 0) ::fcntl(out.end_fd, F_SETFD, FD_CLOEXEC);
  else out.end_fd = -1;
#endif
  return true;
}

bool process_signal_group(int pid, EProcessSignal signal) {
  if (pid <= 0) {
    set_last_error(ERROR_INVALID_HANDLE);
    return false;
  }
  int sig = signal == EProcessSignal::interrupt ? SIGINT : signal == EProcessSignal::terminate ? SIGTERM : SIGKILL;
  bool group = ::kill(-pid, sig) == 0;
  bool single = ::kill(pid, sig) == 0;
  if (group || single) return true;
  set_last_error_from_errno();
  return false;
}

bool process_has_ended(int pid) {
  siginfo_t info{};
  info.si_pid = 0;
  for (;;) {
    if (::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOWAIT | WNOHANG) == 0) return info.si_pid == pid;
    if (errno != EINTR) return true;  // no such child: nothing left to wait for
  }
}

bool pipe_pending(int fd, size_t& count) {
  int n = 0;
  if (::ioctl(fd, FIONREAD, &n) != 0 || n < 0) {
    count = 0;
    return false;
  }
  count = static_cast<size_t>(n);
  return true;
}

long pipe_read(int fd, char* buffer, size_t size) {
  for (;;) {
    ssize_t n = ::read(fd, buffer, size);
    if (n >= 0) return static_cast<long>(n);
    if (errno != EINTR) {
      set_last_error_from_errno();
      return -1;
    }
  }
}

bool pipe_write_all(int fd, const char* data, size_t size) {
  // SIGPIPE is blocked on this thread for the write and a pending one taken
  // back afterwards, so a child that closed its input costs an error, not the
  // process.
  sigset_t pipe_set, old_set;
  sigemptyset(&pipe_set);
  sigaddset(&pipe_set, SIGPIPE);
  pthread_sigmask(SIG_BLOCK, &pipe_set, &old_set);
  bool ok = true;
  bool broken = false;
  while (size > 0) {
    ssize_t n = ::write(fd, data, size);
    if (n < 0) {
      if (errno == EINTR) continue;
      broken = errno == EPIPE;
      set_last_error_from_errno();
      ok = false;
      break;
    }
    data += n;
    size -= static_cast<size_t>(n);
  }
  if (broken && !sigismember(&old_set, SIGPIPE)) {
    struct timespec zero {};
    while (sigtimedwait(&pipe_set, nullptr, &zero) == SIGPIPE) {
    }
  }
  pthread_sigmask(SIG_SETMASK, &old_set, nullptr);
  return ok;
}

int pipe_duplicate(int fd) {
  int copy = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
  if (copy < 0) set_last_error_from_errno();
  return copy;
}

void pipe_close(int fd) {
  if (fd >= 0) ::close(fd);
}

bool fds_wait_readable(const std::vector<int>& fds, uint32_t timeout_ms, std::vector<bool>& ready) {
  ready.assign(fds.size(), false);
  std::vector<pollfd> polls;
  std::vector<size_t> index;
  for (size_t i = 0; i < fds.size(); ++i) {
    if (fds[i] < 0) continue;
    polls.push_back(pollfd{fds[i], POLLIN, 0});
    index.push_back(i);
  }
  if (polls.empty()) {
    set_last_error(ERROR_INVALID_HANDLE);
    return false;
  }
  int timeout = timeout_ms == 0xFFFFFFFFu ? -1 : static_cast<int>(std::min<uint32_t>(timeout_ms, 0x7FFFFFFF));
  for (;;) {
    int rc = ::poll(polls.data(), polls.size(), timeout);
    if (rc < 0 && errno == EINTR) continue;
    if (rc < 0) {
      set_last_error_from_errno();
      return false;
    }
    if (rc == 0) return false;
    break;
  }
  for (size_t k = 0; k < polls.size(); ++k)
    if (polls[k].revents != 0) ready[index[k]] = true;
  return true;
}

}  // namespace qel
