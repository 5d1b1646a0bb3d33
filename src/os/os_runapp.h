// The child process runner: runs one outside program with pipes on its standard
// input, output and error, hands its output to the caller line by line or chunk
// by chunk (recorded and through sinks), follows "%" progress figures and gives
// the exit code. The command line is split into an argument vector and started
// directly; no shell ever sees it.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/rtl_exceptions.h"
#include "core/rtl_interface.h"
#include "os/wait_result.h"

namespace qel {

enum class ERunAppState : uint8_t {
  runapp_ready = 0,
  runapp_error = 1,
  runapp_initrun = 2,
  runapp_running = 3,
  runapp_terminated = 4,
};

using TRunAppEnvironment = std::vector<std::pair<std::string, std::string>>;

// Raised by setenvironment for a key the environment block cannot carry.
QEL_DECLARE_EXCEPTION(ERunAppException, Exception);

class IRunApp;
using IRunAppPtr = std::shared_ptr<IRunApp>;

// Receives the output entries on the runner's reader thread, under its lock.
class IAppStdHandleSink : public virtual IInterface {
 public:
  virtual void on_stdout_lines(const IRunAppPtr& runner, const std::vector<std::string>& entries) = 0;
  virtual void on_stderr_lines(const IRunAppPtr& runner, const std::vector<std::string>& entries) = 0;
};

// Told when a run starts and when it has ended (after the finish event is set).
class IAppSink : public virtual IInterface {
 public:
  virtual void on_app_started(const IRunAppPtr& runner) = 0;
  virtual void on_app_finished(const IRunAppPtr& runner) = 0;
};

class IRunApp : public virtual IInterface {
 public:
  virtual int64_t Gettag() const = 0;
  virtual void Settag(int64_t value) = 0;
  // The full command line, program first; split like a Windows command line
  // (blanks separate, double quotes group) into the argument vector.
  virtual std::string Getcommand_line() const = 0;
  virtual void Setcommand_line(const std::string& value) = 0;
  virtual bool getis_running() const = 0;
  virtual std::string Getdefault_dir() const = 0;
  virtual void Setdefault_dir(const std::string& value) = 0;
  virtual bool getis_finished() const = 0;
  virtual bool Getstderr_to_stdout() const = 0;
  virtual void Setstderr_to_stdout(bool value) = 0;
  // Kept for callers; a child here never has a window of its own to hide.
  virtual bool Gethidden() const = 0;
  virtual void Sethidden(bool value) = 0;
  virtual ERunAppState getstate() const = 0;
  // The program file to start; empty: the command line's first argument.
  virtual std::string Getapplication_name() const = 0;
  virtual void Setapplication_name(const std::string& value) = 0;
  virtual uint32_t getexit_code() const = 0;
  virtual bool getkilled() const = 0;
  virtual TRunAppEnvironment getenvironment() const = 0;
  // The child's whole environment for the next start (empty: the runner's own
  // is inherited). Raises ERunAppException for an empty key or one holding
  // "=", a blank or a tab; nothing is stored then.
  virtual void setenvironment(const TRunAppEnvironment& value) = 0;
  virtual bool Getrecord_stdout() const = 0;
  virtual void Setrecord_stdout(bool value) = 0;
  virtual bool Getrecord_stderr() const = 0;
  virtual void Setrecord_stderr(bool value) = 0;
  virtual std::vector<std::string> getstdout_rec() const = 0;
  virtual std::vector<std::string> getstderr_rec() const = 0;
  virtual std::vector<std::string> getstdout_rec_utf8() const = 0;
  virtual std::vector<std::string> getstderr_rec_utf8() const = 0;
  virtual bool Getline_split() const = 0;
  virtual void Setline_split(bool value) = 0;
  // True only when a run is under way and every byte was written. May block
  // while the child does not read; output delivery goes on meanwhile.
  virtual bool write_stdin(std::string_view data) = 0;
  // Starts a run. Async: true at once. Otherwise waits for the end and answers
  // whether the exit code is 0; with a deadline (ms) a child still running
  // then is killed with ERROR_TIMEOUT as its code and the answer is false.
  virtual bool run(bool Async, uint32_t deadline_ms = kWaitForever) = 0;
  virtual bool reset() = 0;
  // Interrupts sent to the child's process group: Ctrl+C as SIGINT, Ctrl+Break
  // as SIGTERM. False when not running or the signal could not be sent.
  virtual bool GenerateCtrlBreak() = 0;
  virtual bool GenerateCtrlC() = 0;
  // Ends a running child (and its process group); its exit code becomes
  // aExit_code and killed() true. False unless running.
  virtual bool kill(uint32_t aExit_code) = 0;
  // Takes the sink's IAppStdHandleSink, IAppSink and IRemoteOperationPerformer
  // sides (each or none); only while ready.
  virtual void register_sink(const IInterfacePtr& asink) = 0;
  virtual void clear_sinks() = 0;
  virtual void clear_stdout_rec() = 0;
  virtual void clear_stderr_rec() = 0;
};

IRunAppPtr new_run_app(const std::string& cmd_line, const std::string& app_name = {},
                       const std::string& current_dir = {});

// The progress figure before the first "%" of a chunk: the blanks, "." and
// digits just before it read as one decimal number. False when there is no
// "%" or they form no number.
bool runapp_scan_progress(std::string_view chunk, float& value);

// Cuts a chunk into lines ending at LF, CR, CR LF or LF CR (the terminator
// stays on the line). pending holds the unfinished tail between chunks;
// held_terminator the single terminator that ended the previous chunk, so that
// its partner at the start of the next chunk joins it instead of making an
// empty line. Every byte, NUL included, is kept.
void runapp_split_lines(std::string_view chunk, std::string& pending, char& held_terminator,
                        std::vector<std::string>& lines);

}  // namespace qel
