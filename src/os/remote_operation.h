// The worker side of a long operation that another party (a window, the installer
// process) watches and steers: parameters by name, progress, pause and cancel.
// File copies and child processes take one when they are to report and obey; the
// online subsystem's operation record implements it.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

#include "core/rtl_interface.h"

namespace qel {

class IRemoteOperationPerformer : public IInterface {
 public:
  virtual std::string source() const = 0;
  virtual void set_source(const std::string& value) = 0;
  virtual std::string target() const = 0;
  virtual void set_target(const std::string& value) = 0;
  virtual void set_pausable(bool value) = 0;
  virtual void set_cancelable(bool value) = 0;
  // The named parameter's text; empty when absent.
  virtual std::string Getparams(const std::string& name) const = 0;
  // The record's cancel flag, polled by copies without taking the record's lock.
  virtual std::atomic<int32_t>* cancel_ptr() = 0;
  // Marks the operation started with its progress range; false when it already was.
  virtual bool start_op(int64_t lower, int64_t upper) = 0;
  virtual void set_cur_value(int64_t value) = 0;
  // Stores position and range together.
  virtual void set_progress(int64_t position, int64_t lower, int64_t upper) = 0;
  // Waits up to timeout_ms while the operation is paused; true when it is still
  // paused afterwards, false as soon as it runs.
  virtual bool wait_paused(uint32_t timeout_ms) = 0;
  virtual bool user_cancelled() const = 0;
  // Marks the operation completed with its error code; false when it already was.
  virtual bool stop_op(uint32_t error_code) = 0;
};
using IRemoteOperationPerformerPtr = std::shared_ptr<IRemoteOperationPerformer>;

// A parameter text read as a Boolean: "true"/"false" in any letter case, or a
// number (0 is false); anything else gives the default.
bool remote_param_bool(const std::string& text, bool default_value);

}  // namespace qel
