#include "os/os_utils.h"

#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <condition_variable>
#include <cstdio>
#include <ctime>
#include <fstream>
#include <future>
#include <iterator>
#include <map>
#include <mutex>
#include <thread>

#include "os/main_dispatcher.h"
#include "os/os_log_hook.h"
#include "os/path_utils.h"
#include "platform/file_system.h"
#include "platform/module_path.h"
#include "platform/process.h"
#include "platform/system_info.h"
#include "platform/win_errors.h"

extern char** environ;

namespace qel {

// ---------------------------------------------------------------- environment

namespace {

// Names keep their letter case: on this system PATH and Path are two variables.
class TEnvironment final : public IEnvironment {
 public:
  void Refresh() override {
    std::lock_guard<std::mutex> guard(crit_);
    for (char** e = environ; e && *e; ++e) {
      std::string_view entry = *e;
      size_t eq = entry.find('=');
      std::string name(entry.substr(0, eq));
      std::string value = eq == std::string_view::npos ? std::string() : std::string(entry.substr(eq + 1));
      env_list_[name] = value;
    }
  }
  bool add_var(const std::string& name, const std::string& value) override {
    std::lock_guard<std::mutex> guard(crit_);
    return env_list_.emplace(name, value).second;
  }
  bool find_var(const std::string& name, std::string& value) override {
    const char* v = name.empty() ? nullptr : std::getenv(name.c_str());
    value = v ? v : "";
    return v != nullptr;
  }
  std::vector<std::pair<std::string, std::string>> GetEnumerator() override {
    Refresh();
    std::lock_guard<std::mutex> guard(crit_);
    return {env_list_.begin(), env_list_.end()};
  }

 private:
  std::mutex crit_;
  std::map<std::string, std::string> env_list_;
};

std::mutex g_unit_lock;

}  // namespace

std::shared_ptr<IEnvironment> get_environment(bool shared) {
  if (!shared) {
    auto env = std::make_shared<TEnvironment>();
    env->Refresh();
    return env;
  }
  static std::shared_ptr<IEnvironment> instance;
  std::lock_guard<std::mutex> guard(g_unit_lock);
  if (!instance) {
    auto env = std::make_shared<TEnvironment>();
    env->Refresh();
    instance = env;
  }
  return instance;
}

// ---------------------------------------------------------------- child processes

namespace {

std::mutex g_runner_lock;
TMainThreadRunner& main_thread_runner() {
  static TMainThreadRunner runner;
  return runner;
}

void run_on_main_thread(const std::function<void()>& call) {
  TMainThreadRunner runner;
  {
    std::lock_guard<std::mutex> guard(g_runner_lock);
    runner = main_thread_runner();
  }
  if (runner) runner(call);
  else call();
}

class TRunWait final : public IRunWait, public std::enable_shared_from_this<TRunWait> {
 public:
  TRunWait(std::string command, std::string parameters, std::shared_ptr<IRunTerminationEvent> term,
           const SpawnedProcess& process, bool elevated, TOutputLineEvent on_line)
      : command_(std::move(command)), parameters_(std::move(parameters)), term_(std::move(term)),
        pid_(process.pid), output_fd_(process.output_fd), elevated_(elevated), on_line_(std::move(on_line)) {}

  // Starts the watcher; it keeps the object alive until it has reported the end.
  void start() {
    std::thread([self = shared_from_this()] { self->watch(); }).detach();
  }

  uint32_t exit_code() const override {
    std::lock_guard<std::mutex> guard(sync_);
    return exit_code_;
  }
  std::string command() const override { return command_; }
  std::string parameters() const override { return parameters_; }
  bool running() const override {
    std::lock_guard<std::mutex> guard(sync_);
    return !ended_;
  }
  bool killed() const override {
    std::lock_guard<std::mutex> guard(sync_);
    return killed_;
  }
  bool elevated() const override { return elevated_; }
  int process_id() const override { return pid_; }

  TWaitResult wait(uint32_t timeout_ms) override {
    std::unique_lock<std::mutex> lock(sync_);
    if (timeout_ms == kWaitForever) {
      ended_cv_.wait(lock, [&] { return ended_; });
      return TWaitResult::wrSignaled;
    }
    return ended_cv_.wait_for(lock, std::chrono::milliseconds(timeout_ms), [&] { return ended_; })
               ? TWaitResult::wrSignaled
               : TWaitResult::wrTimeout;
  }

  bool kill_process(uint32_t code) override {
    std::unique_lock<std::mutex> lock(sync_);
    if (pid_ <= 0 || ended_) return false;
    // The watcher reaps only under this lock, so the id still names our child.
    if (!process_kill(pid_)) return false;
    killed_ = true;
    kill_code_ = code;
    ended_cv_.wait(lock, [&] { return ended_; });
    return true;
  }

  void SetCompletionEvent(std::shared_ptr<IRunTerminationEvent> rte) override {
    std::lock_guard<std::mutex> guard(sync_);
    term_ = std::move(rte);
  }

 private:
  void watch() {
    if (output_fd_ >= 0) {
      std::string buffer, line;
      while (read_line(output_fd_, buffer, line))
        if (on_line_) on_line_(line);
      ::close(output_fd_);
    }
    uint32_t code = 0;
    if (pid_ > 0) {
      process_wait_ended(pid_);
      std::lock_guard<std::mutex> guard(sync_);
      int reaped = process_reap(pid_);
      code = killed_ ? kill_code_ : static_cast<uint32_t>(reaped);
    }
    std::shared_ptr<IRunTerminationEvent> term;
    {
      std::lock_guard<std::mutex> guard(sync_);
      exit_code_ = code;
      ended_ = true;
      term = term_;
    }
    ended_cv_.notify_all();
    if (term) {
      auto self = shared_from_this();
      run_on_main_thread([&] { term->OnRunTerminated(self); });
    }
  }

  mutable std::mutex sync_;
  std::condition_variable ended_cv_;
  const std::string command_;
  const std::string parameters_;
  std::shared_ptr<IRunTerminationEvent> term_;
  const int pid_;
  const int output_fd_;
  const bool elevated_;
  const TOutputLineEvent on_line_;
  uint32_t exit_code_ = STILL_ACTIVE;
  uint32_t kill_code_ = 0;
  bool killed_ = false;
  bool ended_ = false;
};

// A file that exists and carries no execute permission is a document; any
// other name is started as a program (a bare name is looked up along PATH).
bool is_program(const std::string& command) {
  FsStatus st;
  if (!fs_stat(command, true, st)) return true;
  return !st.is_regular || (st.mode & 0111) != 0;
}

bool start(std::shared_ptr<IRunWait>& run, const std::string& program, const std::vector<std::string>& args,
           const std::string& parameters, bool elevated, std::shared_ptr<IRunTerminationEvent> term,
           TOutputLineEvent on_line) {
  run.reset();
  SpawnOptions options;
  options.capture_output = static_cast<bool>(on_line);
  SpawnedProcess process;
  if (!process_spawn(program, args, options, process)) return false;
  auto watcher = std::make_shared<TRunWait>(path_extract_name(program), parameters, std::move(term), process,
                                            elevated, std::move(on_line));
  watcher->start();
  run = watcher;
  return true;
}

// The program and arguments that start command the way the desktop would:
// programs run, other files open in their viewer, elevation goes through pkexec.
void shell_form(const std::string& command, const std::string& parameters, bool elevated, std::string& program,
                std::vector<std::string>& args) {
  args = split_command_line(parameters);
  program = command;
  if (!is_program(command)) {
    program = "xdg-open";
    args = {command};
  }
  if (elevated) {
    args.insert(args.begin(), program);
    program = "pkexec";
  }
}

}  // namespace

void set_main_thread_runner(TMainThreadRunner runner) {
  std::lock_guard<std::mutex> guard(g_runner_lock);
  main_thread_runner() = std::move(runner);
}

void route_run_events_to_main_dispatcher() {
  set_main_thread_runner([](const std::function<void()>& call) {
    if (is_main_thread()) {
      call();
      return;
    }
    auto done = std::make_shared<std::promise<void>>();
    auto finished = done->get_future();
    main_dispatcher().post([&call, done] {
      try {
        call();
      } catch (...) {
        done->set_value();
        throw;
      }
      done->set_value();
    });
    finished.wait();
  });
}

std::vector<std::string> split_command_line(std::string_view s) {
  std::vector<std::string> args;
  size_t i = 0;
  while (i < s.size()) {
    while (i < s.size() && (s[i] == ' ' || s[i] == '\t')) ++i;
    if (i >= s.size()) break;
    std::string arg;
    bool quoted = false;
    for (; i < s.size(); ++i) {
      char c = s[i];
      if (!quoted && (c == ' ' || c == '\t')) break;
      if (c == '\\') {
        size_t n = 0;
        while (i < s.size() && s[i] == '\\') {
          ++n;
          ++i;
        }
        if (i < s.size() && s[i] == '"') {
          arg.append(n / 2, '\\');
          if (n % 2 == 1) {
            arg += '"';
            continue;
          }
          --i;  // the quote is handled below
          continue;
        }
        arg.append(n, '\\');
        --i;
        continue;
      }
      if (c == '"') {
        if (quoted && i + 1 < s.size() && s[i + 1] == '"') {
          arg += '"';
          ++i;
        } else {
          quoted = !quoted;
        }
        continue;
      }
      arg += c;
    }
    args.push_back(std::move(arg));
  }
  return args;
}

std::string quote_command_line_argument(std::string_view argument) {
  std::string out = "\"";
  size_t backslashes = 0;
  for (char c : argument) {
    if (c == '\\') {
      ++backslashes;
      continue;
    }
    // Backslashes before a quote are doubled and the quote escaped; elsewhere
    // they stand for themselves.
    if (c == '"') out.append(backslashes * 2 + 1, '\\');
    else out.append(backslashes, '\\');
    backslashes = 0;
    out += c;
  }
  out.append(backslashes * 2, '\\');
  out += '"';
  return out;
}

bool shell_run(std::shared_ptr<IRunWait>& run, const std::string& command, const std::string& parameters,
               bool elevated, std::shared_ptr<IRunTerminationEvent> term) {
  std::string program;
  std::vector<std::string> args;
  shell_form(command, parameters, elevated, program, args);
  return start(run, program, args, parameters, elevated, std::move(term), {});
}

bool shell_execute(const std::string& command, const std::string& parameters, bool elevated,
                   std::shared_ptr<IRunTerminationEvent> term) {
  std::shared_ptr<IRunWait> run;
  return shell_run(run, command, parameters, elevated, std::move(term));
}

bool run_process(std::shared_ptr<IRunWait>& run, const std::string& program, const std::vector<std::string>& args,
                 std::shared_ptr<IRunTerminationEvent> term, TOutputLineEvent on_line) {
  std::string joined;
  for (const auto& a : args) joined += (joined.empty() ? "" : " ") + a;
  return start(run, program, args, joined, false, std::move(term), std::move(on_line));
}

int64_t run_and_wait(const std::string& command, const std::string& parameters, int mode, bool /*show*/) {
  std::string program;
  std::vector<std::string> args;
  if (mode == 2) {
    args = split_command_line(command + " " + parameters);
    if (args.empty()) return ERROR_FILE_NOT_FOUND;
    program = args.front();
    args.erase(args.begin());
  } else {
    shell_form(command, parameters, mode == 1, program, args);
  }
  SpawnedProcess process;
  if (!process_spawn(program, args, SpawnOptions{}, process)) return mode == 2 ? int64_t(get_last_error()) : -1;
  process_wait_ended(process.pid);
  return process_reap(process.pid);
}

bool relaunch_elevated(const std::string& installer, const std::string&, const std::string&) {
  // The hand-over relies on a Windows script host that ends this program and
  // starts the installer elevated; add-ons are installed by the package
  // manager here, so there is nothing to hand over to.
  os_log("relaunch_elevated: not available on this system, installer not started: " + installer);
  set_last_error(ERROR_NOT_SUPPORTED);
  return false;
}

bool shell_open(const std::string& file) {
  if (file.empty()) return false;
  std::shared_ptr<IRunWait> run;
  return start(run, "xdg-open", {file}, file, false, nullptr, {});
}

bool explorer_open(const std::string& path) {
  std::shared_ptr<IRunWait> run;
  return start(run, "xdg-open", {path}, path, false, nullptr, {});
}

int find_process_id(const std::string& executable_name, bool exact) {
  std::string wanted = executable_name;
  for (auto& c : wanted) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  for (auto& [pid, name] : process_list()) {
    std::string upper = name;
    for (auto& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    if (upper == wanted || (!exact && upper.find(wanted) != std::string::npos)) return pid;
  }
  return -1;
}

bool bring_process_to_front(int) {
  // Windows belong to the desktop session, which the core layer does not reach.
  return false;
}

bool activate_process(const std::string& executable_name) {
  return bring_process_to_front(find_process_id(executable_name, false));
}

int current_process_id() { return process_current_id(); }

// ---------------------------------------------------------------- system queries

std::string shared_object_file_version(std::string_view path) {
  const size_t slash = path.rfind('/');
  const std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  const size_t so = name.find(".so.");
  if (so == std::string_view::npos || so == 0) return {};
  const std::string_view version = name.substr(so + 4);
  if (version.empty() || version.front() == '.' || version.back() == '.') return {};
  bool dot_before = false;
  for (char c : version) {
    if (c == '.') {
      if (dot_before) return {};
      dot_before = true;
    } else if (c >= '0' && c <= '9') {
      dot_before = false;
    } else {
      return {};
    }
  }
  return std::string(version);
}

bool get_file_version(const std::string& file_name, std::string& version, bool date_fallback) {
  const std::string own = get_module_file_name(nullptr);
  const std::string file = file_name.empty() ? own : file_name;
  // Programs here carry no version resource; ours knows its version from the build.
  if (fs_same_file(file, own)) {
    version = std::to_string(QEL_VERSION_MAJOR) + "." + std::to_string(QEL_VERSION_MINOR) + "." +
              std::to_string(QEL_VERSION_PATCH) + ".0";
    return true;
  }
  // A shared library carries its full version in the name of its real file
  // (libavcodec.so.59.37.100), behind the links named by its soname.
  if (const std::string so_version = shared_object_file_version(fs_real_path(file)); !so_version.empty()) {
    version = so_version;
    return true;
  }
  if (!date_fallback) return false;
  FsStatus st;
  if (!fs_stat(file, true, st)) return false;
  time_t seconds = static_cast<time_t>(st.mtime_ns / 1000000000LL);
  struct tm utc {};
  if (!gmtime_r(&seconds, &utc)) return false;
  char text[64];
  std::snprintf(text, sizeof text, "%.4d.%.2d.%.2d.%d", utc.tm_year + 1900, utc.tm_mon + 1, utc.tm_mday,
                utc.tm_hour * 60 + utc.tm_min);
  version = text;
  return true;
}

std::string get_version_text(const std::string& file_name, const std::string& default_text) {
  std::string v;
  if (!get_file_version(file_name, v, false)) return default_text;
  std::string out;
  for (char c : v) {
    if (c == ' ') continue;
    out += c == ',' ? '.' : c;
  }
  return out;
}

std::string get_own_version(const std::string& default_text) { return get_version_text({}, default_text); }

std::string get_module_file_name(const void* module_address) {
  const std::string exe = executable_path();
  if (!module_address) return exe;
  const std::string name = shared_object_path(module_address);
  if (name.empty()) return {};
  if (fs_same_file(name, exe) || name.find('/') == std::string::npos) return exe;
  return path_full(name);
}

std::string get_own_module_file_name(bool& is_library) {
  static const int marker = 0;
  std::string name = get_module_file_name(&marker);
  is_library = !name.empty() && !fs_same_file(name, executable_path());
  return name;
}

namespace {

// A value of an os-release line: a shell-style word in double or single
// quotes or bare, with backslash escapes outside single quotes.
std::string os_release_value(std::string_view v) {
  std::string out;
  char quote = 0;
  for (size_t i = 0; i < v.size(); ++i) {
    char c = v[i];
    if (quote == '\'') {
      if (c == '\'') quote = 0;
      else out += c;
    } else if (c == '\\' && i + 1 < v.size()) {
      out += v[++i];
    } else if (c == '"' || (c == '\'' && quote == 0)) {
      quote = quote == c ? 0 : c;
    } else {
      out += c;
    }
  }
  return out;
}

}  // namespace

std::string os_release_name(std::string_view text) {
  std::string pretty, name, version;
  while (!text.empty()) {
    size_t nl = text.find('\n');
    std::string_view line = text.substr(0, nl);
    text = nl == std::string_view::npos ? std::string_view() : text.substr(nl + 1);
    while (!line.empty() && (line.back() == '\r' || line.back() == ' ')) line.remove_suffix(1);
    size_t eq = line.find('=');
    if (eq == std::string_view::npos || line.starts_with("#")) continue;
    std::string_view key = line.substr(0, eq);
    std::string value = os_release_value(line.substr(eq + 1));
    if (key == "PRETTY_NAME") pretty = value;
    else if (key == "NAME") name = value;
    else if (key == "VERSION") version = value;
  }
  if (!pretty.empty()) return pretty;
  if (!name.empty() && !version.empty()) return name + " " + version;
  return name;
}

std::string get_kernel_description() {
  TKernelIdentity kernel;
  if (!kernel_identity(kernel)) return {};
  return kernel.name + " " + kernel.release + " " + kernel.version;
}

bool get_os_description(std::string& text) {
  static std::once_flag once;
  static std::string cached = "?";
  std::call_once(once, [] {
    TKernelIdentity kernel;
    if (!kernel_identity(kernel)) return;
    std::string release_text;
    for (const char* file : {"/etc/os-release", "/usr/lib/os-release"}) {
      std::ifstream in(file);
      if (!in) continue;
      release_text.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
      break;
    }
    std::string pretty = os_release_name(release_text);
    std::string d = pretty.empty() ? std::string() : pretty + ", ";
    d += kernel.name + " " + kernel.release + " (" + kernel.machine + ")";
    cached = d;
  });
  text = cached;
  return cached != "?";
}

std::string rect_to_text(int32_t a, int32_t b, int32_t c, int32_t d, char separator) {
  std::string sep(1, separator);
  return std::to_string(a) + sep + std::to_string(b) + sep + std::to_string(c) + sep + std::to_string(d);
}

void text_to_rect(int32_t& a, int32_t& b, int32_t& c, int32_t& d, std::string_view text, char separator) {
  size_t p1 = text.find(separator);
  if (p1 == std::string_view::npos || p1 == 0) return;
  size_t p2 = text.find(separator, p1 + 1);
  if (p2 == std::string_view::npos) return;
  size_t p3 = text.find(separator, p2 + 1);
  if (p3 == std::string_view::npos) return;
  std::string_view parts[4] = {text.substr(0, p1), text.substr(p1 + 1, p2 - p1 - 1),
                               text.substr(p2 + 1, p3 - p2 - 1), text.substr(p3 + 1)};
  int32_t* fields[4] = {&a, &b, &c, &d};
  for (int i = 0; i < 4; ++i) {
    std::string_view s = parts[i];
    while (!s.empty() && static_cast<unsigned char>(s.front()) <= ' ') s.remove_prefix(1);
    while (!s.empty() && static_cast<unsigned char>(s.back()) <= ' ') s.remove_suffix(1);
    if (!s.empty() && s.front() == '+') s.remove_prefix(1);
    int32_t value = 0;
    auto [ptr, ec] = std::from_chars(s.data(), s.data() + s.size(), value);
    if (s.empty() || ec != std::errc() || ptr != s.data() + s.size()) return;
    *fields[i] = value;
  }
}

}  // namespace qel
