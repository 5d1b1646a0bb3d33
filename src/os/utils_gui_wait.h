// Waiting for an operation that another thread ends (completed or cancelled, the first
// signal wins), optionally polling a check procedure. On the main thread the wait keeps
// the main thread's messages moving, so the user interface stays alive.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>

#include "core/rtl_interface.h"
#include "os/U_ThreadUtils.h"
#include "os/wait_result.h"

namespace qel {

// Called at each poll period with the milliseconds since the wait began and the
// verdict (preset to time-out), which it may change.
using TWaitCompletionProcRef = std::function<void(uint32_t ElapsedMsec, TWaitResult& WaitResult)>;
using TprocessMessagesProc = std::function<void()>;

class IGuiReactiveWait : public IInterface {
 public:
  virtual bool Cancelled() const = 0;
  virtual bool Completed() const = 0;
  // While an application object is set, message pumping inside the waits calls the
  // procedure instead of draining the main dispatcher.
  virtual void SetProcessMessageProc(void* app_instance, TprocessMessagesProc messageproc) = 0;
  // Clears both flags and events; call before starting the operation waited for.
  virtual void init_wait() = 0;
  virtual void signal_end(bool cancel) = 0;
  // wrSignaled (completed), wrAbandoned (cancelled), wrTimeout or wrError.
  virtual TWaitResult wait(uint32_t timeout_ms) = 0;
  // The same with the given event in place of the completion; a cancel still ends it.
  virtual TWaitResult wait(TEvent& complete_event, uint32_t timeout_ms) = 0;
  virtual TWaitResult wait_poll(const TWaitCompletionProcRef& WaitProc, uint32_t timeout_ms,
                                uint32_t poll_period_ms) = 0;
};
using IGuiReactiveWaitPtr = std::shared_ptr<IGuiReactiveWait>;

class TGuiReactiveWait final : public IGuiReactiveWait {
 public:
  bool Cancelled() const override;
  bool Completed() const override;
  void SetProcessMessageProc(void* app_instance, TprocessMessagesProc messageproc) override;
  void init_wait() override;
  void signal_end(bool cancel) override;
  TWaitResult wait(uint32_t timeout_ms) override;
  TWaitResult wait(TEvent& complete_event, uint32_t timeout_ms) override;
  TWaitResult wait_poll(const TWaitCompletionProcRef& WaitProc, uint32_t timeout_ms, uint32_t poll_period_ms) override;

 private:
  // One wait for `done` or the cancel event, up to timeout_ms.
  TWaitResult wait_for_end(TEvent& done, uint32_t timeout_ms);
  bool pump_messages();

  mutable std::mutex lock_;  // guards the flags together with their events
  void* Fapp_instance = nullptr;
  TprocessMessagesProc Fmessageproc;
  TEvent FCancelEvent{true, false};
  TEvent FCompleteEvent{true, false};
  bool FCancelled = false;
  bool FCompleted = false;
};

IGuiReactiveWaitPtr new_gui_wait();

}  // namespace qel
