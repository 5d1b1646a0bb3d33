#include "os/os_runapp.h"

#include <algorithm>
#include <atomic>
#include <charconv>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "os/os_utils.h"
#include "os/remote_operation.h"
#include "platform/process.h"
#include "platform/wake_event.h"
#include "platform/win_errors.h"

namespace qel {

// ---------------------------------------------------------------- text helpers

bool runapp_scan_progress(std::string_view chunk, float& value) {
  size_t pct = chunk.find('%');
  if (pct == std::string_view::npos) return false;
  size_t begin = pct;
  while (begin > 0) {
    char c = chunk[begin - 1];
    if (c != ' ' && c != '.' && (c < '0' || c > '9')) break;
    --begin;
  }
  std::string_view text = chunk.substr(begin, pct - begin);
  while (!text.empty() && text.front() == ' ') text.remove_prefix(1);
  while (!text.empty() && text.back() == ' ') text.remove_suffix(1);
  // One number: digits with at most one point, at least one digit.
  size_t digits = 0, points = 0;
  for (char c : text) {
    if (c == '.') ++points;
    else if (c >= '0' && c <= '9') ++digits;
    else return false;  // an inner blank splits it into several numbers
  }
  if (digits == 0 || points > 1) return false;
  std::string normal(text);
  if (normal.front() == '.') normal.insert(normal.begin(), '0');
  if (normal.back() == '.') normal.pop_back();
  double number = 0;
  auto [ptr, ec] = std::from_chars(normal.data(), normal.data() + normal.size(), number);
  if (ec != std::errc() || ptr != normal.data() + normal.size()) return false;
  value = static_cast<float>(number);
  return true;
}

void runapp_split_lines(std::string_view chunk, std::string& pending, char& held_terminator,
                        std::vector<std::string>& lines) {
  if (chunk.empty()) return;
  size_t i = 0;
  // The partner of a terminator that ended the previous chunk belongs to the
  // line already delivered.
  if (held_terminator != 0 && (chunk[0] == '\r' || chunk[0] == '\n') && chunk[0] != held_terminator) i = 1;
  held_terminator = 0;
  size_t start = i;
  while (i < chunk.size()) {
    char c = chunk[i];
    if (c != '\n' && c != '\r') {
      ++i;
      continue;
    }
    size_t end = i + 1;
    char partner = c == '\n' ? '\r' : '\n';
    if (end < chunk.size() && chunk[end] == partner) ++end;
    else if (end == chunk.size()) held_terminator = c;
    pending.append(chunk.substr(start, end - start));
    lines.push_back(std::move(pending));
    pending.clear();
    i = start = end;
  }
  pending.append(chunk.substr(start));
}

// ---------------------------------------------------------------- the runner

namespace {

// A manual-reset event that threads wait on with a time-out.
class TManualEvent {
 public:
  void set() {
    {
      std::lock_guard<std::mutex> guard(m_);
      set_ = true;
    }
    cv_.notify_all();
  }
  void reset() {
    std::lock_guard<std::mutex> guard(m_);
    set_ = false;
  }
  bool wait(uint32_t timeout_ms) {
    std::unique_lock<std::mutex> lock(m_);
    if (timeout_ms == kWaitForever) {
      cv_.wait(lock, [&] { return set_; });
      return true;
    }
    return cv_.wait_for(lock, std::chrono::milliseconds(timeout_ms), [&] { return set_; });
  }

 private:
  std::mutex m_;
  std::condition_variable cv_;
  bool set_ = false;
};

// One output stream during a run: the pending part of an unfinished line.
struct TFragEntry {
  std::string value;
  bool split = false;
  bool last = false;
  char held_terminator = 0;
};

class TRunApp final : public IRunApp, public std::enable_shared_from_this<TRunApp> {
 public:
  TRunApp(std::string cmd_line, std::string app_name, std::string current_dir)
      : application_name_(std::move(app_name)), command_line_(std::move(cmd_line)),
        current_dir_(std::move(current_dir)) {}

  int64_t Gettag() const override { return tag_.load(); }
  void Settag(int64_t value) override { tag_.store(value); }

  std::string Getcommand_line() const override { return get(command_line_); }
  void Setcommand_line(const std::string& value) override { set_when_ready(command_line_, value); }
  bool getis_running() const override { return getstate() == ERunAppState::runapp_running; }
  std::string Getdefault_dir() const override { return get(current_dir_); }
  void Setdefault_dir(const std::string& value) override { set_when_ready(current_dir_, value); }
  bool getis_finished() const override { return getstate() == ERunAppState::runapp_terminated; }
  bool Getstderr_to_stdout() const override { return get(stderr_to_stdout_); }
  void Setstderr_to_stdout(bool value) override { set_when_ready(stderr_to_stdout_, value); }
  bool Gethidden() const override { return get(hidden_); }
  void Sethidden(bool value) override { set_when_ready(hidden_, value); }
  ERunAppState getstate() const override { return get(state_); }
  std::string Getapplication_name() const override { return get(application_name_); }
  void Setapplication_name(const std::string& value) override { set_when_ready(application_name_, value); }
  uint32_t getexit_code() const override { return get(exit_code_); }
  bool getkilled() const override { return get(killed_); }
  TRunAppEnvironment getenvironment() const override { return get(environment_); }

  void setenvironment(const TRunAppEnvironment& value) override {
    for (const auto& [key, v] : value) {
      if (key.empty()) throw ERunAppException("Invalid Environment variable definition: Empty key");
      if (key.find_first_of("= \t") != std::string::npos)
        throw ERunAppException(
            "Invalid Environment variable definition: key contains fordidden characters (\" \", \"=\", tab)");
    }
    std::lock_guard<std::recursive_mutex> guard(sync_);
    environment_ = value;
  }

  bool Getrecord_stdout() const override { return get(record_stdout_); }
  void Setrecord_stdout(bool value) override { set_any(record_stdout_, value); }
  bool Getrecord_stderr() const override { return get(record_stderr_); }
  void Setrecord_stderr(bool value) override { set_any(record_stderr_, value); }
  std::vector<std::string> getstdout_rec() const override { return get(stdout_rec_); }
  std::vector<std::string> getstderr_rec() const override { return get(stderr_rec_); }
  std::vector<std::string> getstdout_rec_utf8() const override { return get(stdout_rec_); }
  std::vector<std::string> getstderr_rec_utf8() const override { return get(stderr_rec_); }
  bool Getline_split() const override { return get(line_split_); }
  void Setline_split(bool value) override { set_when_ready(line_split_, value); }

  bool write_stdin(std::string_view data) override {
    int fd = -1;
    {
      std::lock_guard<std::recursive_mutex> guard(sync_);
      if (stdin_fd_ < 0) return false;
      // A copy of our end, so a write that waits on the child holds no lock and
      // survives the run thread closing the original at the end.
      fd = pipe_duplicate(stdin_fd_);
    }
    if (fd < 0) return false;
    bool ok = pipe_write_all(fd, data.data(), data.size());
    pipe_close(fd);
    return ok;
  }

  bool run(bool Async, uint32_t deadline_ms) override {
    {
      std::lock_guard<std::recursive_mutex> guard(sync_);
      switch (state_) {
        case ERunAppState::runapp_initrun:
        case ERunAppState::runapp_running: return true;
        case ERunAppState::runapp_error:
        case ERunAppState::runapp_terminated: return false;
        case ERunAppState::runapp_ready: break;
      }
      state_ = ERunAppState::runapp_initrun;
      // The thread owns a reference until the very end of the run.
      std::thread([self = shared_from_this()]() mutable { self->run_thread(std::move(self)); }).detach();
    }
    if (Async) return true;
    if (!finished_.wait(deadline_ms)) {
      // The start may still be under way; keep asking until the kill is taken
      // or the run ends by itself.
      while (!finished_.wait(0)) {
        if (kill(ERROR_TIMEOUT)) break;
        finished_.wait(5);
      }
      finished_.wait(kWaitForever);
    }
    return getexit_code() == 0;
  }

  bool reset() override {
    std::lock_guard<std::recursive_mutex> guard(sync_);
    if (state_ != ERunAppState::runapp_error && state_ != ERunAppState::runapp_terminated) return false;
    state_ = ERunAppState::runapp_ready;
    stdin_fd_ = -1;
    pid_ = 0;
    kill_.consume();
    finished_.reset();
    killed_ = false;
    exit_code_ = 0;
    have_progress_ = false;
    progress_ = 0;
    stdout_rec_.clear();
    stderr_rec_.clear();
    return true;
  }

  bool GenerateCtrlBreak() override { return signal_child(EProcessSignal::terminate); }
  bool GenerateCtrlC() override { return signal_child(EProcessSignal::interrupt); }

  bool kill(uint32_t aExit_code) override {
    std::lock_guard<std::recursive_mutex> guard(sync_);
    if (state_ != ERunAppState::runapp_running) return false;
    exit_code_ = aExit_code;
    kill_.signal();
    return true;
  }

  void register_sink(const IInterfacePtr& asink) override {
    std::lock_guard<std::recursive_mutex> guard(sync_);
    if (state_ != ERunAppState::runapp_ready) return;
    std_sink_ = std::dynamic_pointer_cast<IAppStdHandleSink>(asink);
    app_sink_ = std::dynamic_pointer_cast<IAppSink>(asink);
    remote_op_ = std::dynamic_pointer_cast<IRemoteOperationPerformer>(asink);
    if (remote_op_) {
      remote_op_->set_pausable(false);
      remote_op_->set_cancelable(true);
      if (command_line_.empty()) {
        command_line_ = remote_op_->source();
        application_name_ = remote_op_->target();
        current_dir_ = remote_op_->Getparams("current_directory");
      }
    }
  }

  void clear_sinks() override {
    std::lock_guard<std::recursive_mutex> guard(sync_);
    std_sink_.reset();
    app_sink_.reset();
    remote_op_.reset();
  }
  void clear_stdout_rec() override {
    std::lock_guard<std::recursive_mutex> guard(sync_);
    stdout_rec_.clear();
  }
  void clear_stderr_rec() override {
    std::lock_guard<std::recursive_mutex> guard(sync_);
    stderr_rec_.clear();
  }

 private:
  template <class T>
  T get(const T& field) const {
    std::lock_guard<std::recursive_mutex> guard(sync_);
    return field;
  }
  template <class T>
  void set_when_ready(T& field, const T& value) {
    std::lock_guard<std::recursive_mutex> guard(sync_);
    if (state_ == ERunAppState::runapp_ready) field = value;
  }
  template <class T>
  void set_any(T& field, const T& value) {
    std::lock_guard<std::recursive_mutex> guard(sync_);
    field = value;
  }

  bool signal_child(EProcessSignal signal) {
    std::lock_guard<std::recursive_mutex> guard(sync_);
    if (state_ != ERunAppState::runapp_running || pid_ <= 0) return false;
    return process_signal_group(pid_, signal);
  }

  void run_thread(std::shared_ptr<TRunApp> self) {
    PipedProcess process;
    bool reached_running = false;
    {
      std::lock_guard<std::recursive_mutex> guard(sync_);
      if (app_sink_) app_sink_->on_app_started(self);
      if (remote_op_) remote_op_->start_op(0, 0);

      std::vector<std::string> argv = split_command_line(command_line_);
      std::string program = application_name_.empty() ? (argv.empty() ? std::string() : argv.front())
                                                      : application_name_;
      if (argv.empty()) argv.push_back(program);
      PipedSpawnOptions options;
      options.working_dir = current_dir_;
      options.inherit_environment = environment_.empty();
      for (const auto& [key, value] : environment_) options.environment.push_back(key + "=" + value);

      if (process_spawn_piped(program, argv, options, process)) {
        state_ = ERunAppState::runapp_running;
        pid_ = process.pid;
        stdin_fd_ = process.stdin_fd;
        reached_running = true;
      } else {
        exit_code_ = get_last_error();
        state_ = ERunAppState::runapp_error;
      }
    }

    if (reached_running) {
      TWakeEvent ended;
      std::thread reader([&] { read_output(self, process, ended); });
      wait_for_child(process);
      ended.signal();
      reader.join();
    }

    std::lock_guard<std::recursive_mutex> guard(sync_);
    stdin_fd_ = -1;
    pid_ = 0;
    if (reached_running) state_ = ERunAppState::runapp_terminated;
    piped_process_close(process);
    finished_.set();
    if (app_sink_) app_sink_->on_app_finished(self);
    if (remote_op_) remote_op_->stop_op(exit_code_);
  }

  // Waits for the child's end or a kill request; reaps the child in both cases.
  void wait_for_child(const PipedProcess& process) {
    std::vector<int> fds = {process.end_fd, kill_.fd()};
    std::vector<bool> ready;
    for (;;) {
      IRemoteOperationPerformerPtr op;
      {
        std::lock_guard<std::recursive_mutex> guard(sync_);
        op = remote_op_;
      }
      // Without a descriptor for the child's end, or with a cancel flag to
      // watch, look again at short intervals.
      uint32_t timeout = (process.end_fd < 0 || op || kill_.fd() < 0) ? 50 : kWaitForever;
      fds_wait_readable(fds, timeout, ready);
      if (process_has_ended(process.pid)) {
        int code = process_reap(process.pid);
        std::lock_guard<std::recursive_mutex> guard(sync_);
        killed_ = false;
        exit_code_ = static_cast<uint32_t>(code);
        return;
      }
      bool cancel = op && op->user_cancelled();
      if (cancel || kill_.consume()) {
        process_signal_group(process.pid, EProcessSignal::kill);
        process_wait_ended(process.pid);
        process_reap(process.pid);
        std::lock_guard<std::recursive_mutex> guard(sync_);
        killed_ = true;
        return;
      }
    }
  }

  void read_output(const std::shared_ptr<TRunApp>& self, const PipedProcess& process, TWakeEvent& ended) {
    TFragEntry out, err;
    {
      std::lock_guard<std::recursive_mutex> guard(sync_);
      out.split = err.split = line_split_;
    }
    bool out_open = true, err_open = true;
    std::vector<bool> ready;
    for (;;) {
      std::vector<int> fds = {out_open ? process.stdout_fd : -1, err_open ? process.stderr_fd : -1, ended.fd()};
      if (!fds_wait_readable(fds, ended.fd() < 0 ? 50 : kWaitForever, ready)) {
        if (ended.fd() >= 0 || !ended.wait(0)) continue;
        ready.assign(3, false);
        ready[2] = true;
      }
      if (ready[2]) {
        out.last = err.last = true;
        if (out_open) read_pipe(self, process.stdout_fd, out, false);
        else deliver_rest(self, out, false);
        if (err_open) read_pipe(self, process.stderr_fd, err, true);
        else deliver_rest(self, err, true);
        return;
      }
      if (ready[0] && !read_pipe(self, process.stdout_fd, out, false)) out_open = false;
      if (ready[1] && !read_pipe(self, process.stderr_fd, err, true)) err_open = false;
    }
  }

  // Reads what is pending (on the final read, only that); false at the end of
  // the stream.
  bool read_pipe(const std::shared_ptr<TRunApp>& self, int fd, TFragEntry& frag, bool is_stderr) {
    size_t pending = 0;
    // A failed query reads a small block, except on the final read, where a
    // grandchild may still hold the pipe open and a read could wait forever.
    if (!pipe_pending(fd, pending)) pending = frag.last ? 0 : 256;
    bool open = true;
    std::string chunk;
    if (pending > 0) {
      chunk.resize(pending);
      long n = pipe_read(fd, chunk.data(), chunk.size());
      if (n <= 0) {
        open = false;
        n = 0;
      }
      chunk.resize(static_cast<size_t>(n));
    } else if (!frag.last) {
      // Readable with nothing pending: the end of the stream, or bytes that
      // arrived just now.
      char buffer[256];
      long n = pipe_read(fd, buffer, sizeof buffer);
      if (n <= 0) open = false;
      else chunk.assign(buffer, static_cast<size_t>(n));
    }
    handle_chunk(self, chunk, frag, is_stderr);
    return open;
  }

  void deliver_rest(const std::shared_ptr<TRunApp>& self, TFragEntry& frag, bool is_stderr) {
    handle_chunk(self, {}, frag, is_stderr);
  }

  void handle_chunk(const std::shared_ptr<TRunApp>& self, const std::string& chunk, TFragEntry& frag,
                    bool is_stderr) {
    std::vector<std::string> entries;
    if (!chunk.empty()) {
      float value = 0;
      if (runapp_scan_progress(chunk, value)) report_progress(value);
      if (frag.split) runapp_split_lines(chunk, frag.value, frag.held_terminator, entries);
      else entries.push_back(chunk);
    }
    if (frag.last && frag.split && !frag.value.empty()) {
      entries.push_back(std::move(frag.value));
      frag.value.clear();
    }
    if (entries.empty()) return;
    std::lock_guard<std::recursive_mutex> guard(sync_);
    if (!is_stderr || stderr_to_stdout_) {
      if (is_stderr && record_stderr_) stderr_rec_.insert(stderr_rec_.end(), entries.begin(), entries.end());
      if (record_stdout_) stdout_rec_.insert(stdout_rec_.end(), entries.begin(), entries.end());
      if (std_sink_) std_sink_->on_stdout_lines(self, entries);
    } else {
      if (record_stderr_) stderr_rec_.insert(stderr_rec_.end(), entries.begin(), entries.end());
      if (std_sink_) std_sink_->on_stderr_lines(self, entries);
    }
  }

  void report_progress(float value) {
    std::lock_guard<std::recursive_mutex> guard(sync_);
    have_progress_ = true;
    progress_ = value;
    if (remote_op_) {
      // Hundredths of a percent, halves to the even neighbour.
      auto p = static_cast<int64_t>(std::nearbyint(static_cast<double>(value) * 100.0));
      remote_op_->set_progress(p, 0, std::max<int64_t>(p, 10000));
    }
  }

  mutable std::recursive_mutex sync_;
  ERunAppState state_ = ERunAppState::runapp_ready;
  std::atomic<int64_t> tag_{0};
  std::string application_name_;
  std::string command_line_;
  std::string current_dir_;
  TRunAppEnvironment environment_;
  bool stderr_to_stdout_ = true;
  bool hidden_ = true;
  bool record_stderr_ = true;
  bool record_stdout_ = true;
  bool line_split_ = false;
  int stdin_fd_ = -1;
  int pid_ = 0;
  TWakeEvent kill_;
  bool killed_ = false;
  TManualEvent finished_;
  uint32_t exit_code_ = 0;
  bool have_progress_ = false;
  float progress_ = 0;
  std::vector<std::string> stdout_rec_;
  std::vector<std::string> stderr_rec_;
  std::shared_ptr<IAppStdHandleSink> std_sink_;
  std::shared_ptr<IAppSink> app_sink_;
  IRemoteOperationPerformerPtr remote_op_;
};

}  // namespace

IRunAppPtr new_run_app(const std::string& cmd_line, const std::string& app_name, const std::string& current_dir) {
  return std::make_shared<TRunApp>(cmd_line, app_name, current_dir);
}

}  // namespace qel
