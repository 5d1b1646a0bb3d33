// Process-level services: the environment snapshot, starting and watching child
// programs, finding running processes, and small queries of the running system
// (versions, module names, the OS description, rectangle texts).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "os/wait_result.h"

namespace qel {

// --- environment ---
class IEnvironment {
 public:
  virtual ~IEnvironment() = default;
  // Reads the process environment into the dictionary (overwrites, removes nothing).
  virtual void Refresh() = 0;
  // Stores the pair in the dictionary only; true when the name was new.
  virtual bool add_var(const std::string& name, const std::string& value) = 0;
  // Reads the live process environment (not the dictionary).
  virtual bool find_var(const std::string& name, std::string& value) = 0;
  // Refresh, then the dictionary's pairs (sorted by name).
  virtual std::vector<std::pair<std::string, std::string>> GetEnumerator() = 0;
};

// shared: the process-wide instance (made and refreshed once); else a new one.
std::shared_ptr<IEnvironment> get_environment(bool shared = true);

// --- child processes ---

constexpr uint32_t STILL_ACTIVE = 259;

class IRunWait;

class IRunTerminationEvent {
 public:
  virtual ~IRunTerminationEvent() = default;
  virtual void OnRunTerminated(const std::shared_ptr<IRunWait>& run) = 0;
};

// Follows one started process on its own watcher thread.
class IRunWait {
 public:
  virtual ~IRunWait() = default;
  virtual uint32_t exit_code() const = 0;
  virtual std::string command() const = 0;
  virtual std::string parameters() const = 0;
  virtual TWaitResult wait(uint32_t timeout_ms) = 0;
  virtual bool kill_process(uint32_t exit_code) = 0;
  virtual void SetCompletionEvent(std::shared_ptr<IRunTerminationEvent> rte) = 0;
  virtual bool running() const = 0;
  virtual bool killed() const = 0;
  virtual bool elevated() const = 0;
  virtual int process_id() const = 0;
};

// How a watcher hands the end of its process to the main thread: the runner
// must run the call there and return once it has run. Until the application
// installs the main-thread dispatcher's runner, the call runs on the watcher
// thread itself.
using TMainThreadRunner = std::function<void(const std::function<void()>&)>;
void set_main_thread_runner(TMainThreadRunner runner);
// Installs the runner that posts the call to the main-thread dispatcher and
// waits until the main thread's loop has run it (or runs it at once when the
// caller already is the main thread). The application calls this at start-up.
void route_run_events_to_main_dispatcher();

// Receives each line a child writes (without its line break) on the watcher
// thread. Every line arrives before the end is reported; a grandchild that keeps
// the output open delays the report until it closes it.
using TOutputLineEvent = std::function<void(const std::string& line)>;

// Starts command with parameters (split into arguments the way a Windows command
// line is split: blanks separate, double quotes group; no shell is involved).
// A file that is not a program is opened with the desktop's opener. elevated
// runs it through pkexec. True when started; run then holds the watcher.
bool shell_run(std::shared_ptr<IRunWait>& run, const std::string& command, const std::string& parameters,
               bool elevated, std::shared_ptr<IRunTerminationEvent> term);
bool shell_execute(const std::string& command, const std::string& parameters, bool elevated,
                   std::shared_ptr<IRunTerminationEvent> term);
// The same with an explicit argument vector; on_line (when set) receives the
// child's standard output and error line by line.
bool run_process(std::shared_ptr<IRunWait>& run, const std::string& program, const std::vector<std::string>& args,
                 std::shared_ptr<IRunTerminationEvent> term, TOutputLineEvent on_line = {});
// Starts and waits for the end; the exit code, or (mode 2) the system error
// code / (other modes) -1 when the program cannot be started.
int64_t run_and_wait(const std::string& command, const std::string& parameters, int mode, bool show);
// Not available on this system (there is no script host to hand over to): returns false.
bool relaunch_elevated(const std::string& installer, const std::string& parameters,
                       const std::string& process_to_end);
bool shell_open(const std::string& file);
bool explorer_open(const std::string& path);
int find_process_id(const std::string& executable_name, bool exact);
bool bring_process_to_front(int process_id);
bool activate_process(const std::string& executable_name);
int current_process_id();
// Splits a command line into arguments (blanks separate, "..." groups, \" is a quote).
std::vector<std::string> split_command_line(std::string_view parameters);
// The argument in double quotes, escaped so that split_command_line gives it
// back unchanged whatever quotes and backslashes it holds.
std::string quote_command_line_argument(std::string_view argument);

// --- system queries ---
// The version of a file: ours from the build, a shared library's from its real
// file name (shared_object_file_version); with date_fallback any other file's
// modification time as "%.4d.%.2d.%.2d.%d" (year, month, day, minute of the day).
bool get_file_version(const std::string& file_name, std::string& version, bool date_fallback);
// The dotted numbers after ".so." in a shared library's file name
// ("/usr/lib/libavcodec.so.59.37.100" gives 59.37.100); empty when the name has none.
std::string shared_object_file_version(std::string_view path);
std::string get_version_text(const std::string& file_name, const std::string& default_text);
std::string get_own_version(const std::string& default_text);
// The file of the loaded module that holds the address (nullptr: the executable).
std::string get_module_file_name(const void* module_address);
std::string get_own_module_file_name(bool& is_library);
bool get_os_description(std::string& text);
// The distribution's name from the text of an os-release file: PRETTY_NAME, or
// NAME and VERSION; quotes and backslash escapes of the values removed.
std::string os_release_name(std::string_view os_release_text);
// The kernel's own report: name, release and build ("Linux 6.1.0-18-amd64 #1 SMP ...");
// empty when it cannot be read.
std::string get_kernel_description();
std::string rect_to_text(int32_t a, int32_t b, int32_t c, int32_t d, char separator);
void text_to_rect(int32_t& a, int32_t& b, int32_t& c, int32_t& d, std::string_view text, char separator);

}  // namespace qel
