#include "os/utils_gui_wait.h"

#include <chrono>
#include <exception>

#include "os/main_dispatcher.h"

namespace qel {
namespace {

using clock_type = std::chrono::steady_clock;

uint32_t ms_between(clock_type::time_point from, clock_type::time_point to) {
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(to - from).count();
  if (ms <= 0) return 0;
  if (ms >= static_cast<long long>(kWaitForever)) return kWaitForever - 1;
  return static_cast<uint32_t>(ms);
}

// Milliseconds left until a moment, rounded up so that a wait of that length reaches it.
uint32_t ms_until(clock_type::time_point when) {
  const auto us = std::chrono::duration_cast<std::chrono::microseconds>(when - clock_type::now()).count();
  if (us <= 0) return 0;
  const long long ms = (us + 999) / 1000;
  return ms >= static_cast<long long>(kWaitForever) ? kWaitForever - 1 : static_cast<uint32_t>(ms);
}

// Keeps the two events attached to a waiter for the length of one wait.
class TAttach {
 public:
  TAttach(TEvent& a, TEvent& b, TEventWaiter& w) : a_(a), b_(b), w_(w) {
    a_.attach(&w_);
    b_.attach(&w_);
  }
  ~TAttach() {
    a_.detach(&w_);
    b_.detach(&w_);
  }

 private:
  TEvent& a_;
  TEvent& b_;
  TEventWaiter& w_;
};

}  // namespace

bool TGuiReactiveWait::Cancelled() const {
  std::lock_guard<std::mutex> lock(lock_);
  return FCancelled;
}

bool TGuiReactiveWait::Completed() const {
  std::lock_guard<std::mutex> lock(lock_);
  return FCompleted;
}

void TGuiReactiveWait::SetProcessMessageProc(void* app_instance, TprocessMessagesProc messageproc) {
  std::lock_guard<std::mutex> lock(lock_);
  Fapp_instance = app_instance;
  Fmessageproc = std::move(messageproc);
}

void TGuiReactiveWait::init_wait() {
  std::lock_guard<std::mutex> lock(lock_);
  FCancelled = false;
  FCompleted = false;
  FCancelEvent.ResetEvent();
  FCompleteEvent.ResetEvent();
}

void TGuiReactiveWait::signal_end(bool cancel) {
  std::lock_guard<std::mutex> lock(lock_);
  if (cancel) {
    if (!FCompleted) {
      FCancelled = true;
      FCancelEvent.SetEvent();
    }
  } else if (!FCancelled) {
    FCompleted = true;
    FCompleteEvent.SetEvent();
  }
}

// False when pumping raised.
bool TGuiReactiveWait::pump_messages() {
  TprocessMessagesProc custom;
  {
    std::lock_guard<std::mutex> lock(lock_);
    if (Fapp_instance) custom = Fmessageproc;
  }
  try {
    if (custom)
      custom();
    else
      main_dispatcher().pump();  // leaves a quit request pending for the application's loop
  } catch (...) {
    return false;
  }
  return true;
}

TWaitResult TGuiReactiveWait::wait_for_end(TEvent& done, uint32_t timeout_ms) {
  const bool main = is_main_thread();
  TEventWaiter waiter(main);
  TAttach attach(done, FCancelEvent, waiter);
  const auto start = clock_type::now();
  for (;;) {
    const uint64_t seen = waiter.generation();
    if (done.TryTake()) return TWaitResult::wrSignaled;
    if (FCancelEvent.IsSet()) return TWaitResult::wrAbandoned;
    uint32_t left = kWaitForever;
    if (timeout_ms != kWaitForever) {
      const uint32_t elapsed = ms_between(start, clock_type::now());
      if (elapsed >= timeout_ms) return TWaitResult::wrTimeout;
      left = timeout_ms - elapsed;
    }
    if (!main) {
      waiter.wait_change(seen, left);
      continue;
    }
    auto& dispatcher = main_dispatcher();
    if (dispatcher.has_pending()) {
      if (!pump_messages()) return TWaitResult::wrError;
      continue;
    }
    dispatcher.wait(left);
  }
}

TWaitResult TGuiReactiveWait::wait(uint32_t timeout_ms) { return wait_for_end(FCompleteEvent, timeout_ms); }

TWaitResult TGuiReactiveWait::wait(TEvent& complete_event, uint32_t timeout_ms) {
  return wait_for_end(complete_event, timeout_ms);
}

TWaitResult TGuiReactiveWait::wait_poll(const TWaitCompletionProcRef& WaitProc, uint32_t timeout_ms,
                                        uint32_t poll_period_ms) {
  const uint32_t period = poll_period_ms < timeout_ms ? poll_period_ms : timeout_ms;
  const auto start = clock_type::now();
  auto next_poll = start + std::chrono::milliseconds(period);
  for (;;) {
    uint32_t left = ms_until(next_poll);
    if (left > period) left = period;
    const TWaitResult r = wait_for_end(FCompleteEvent, left);
    if (r != TWaitResult::wrTimeout) return r;

    TWaitResult verdict = TWaitResult::wrTimeout;
    const uint32_t elapsed = ms_between(start, clock_type::now());
    if (WaitProc) WaitProc(elapsed, verdict);
    switch (verdict) {
      case TWaitResult::wrSignaled: {
        std::lock_guard<std::mutex> lock(lock_);
        FCancelled = false;
        FCancelEvent.ResetEvent();
        FCompleted = true;
        FCompleteEvent.SetEvent();
        return TWaitResult::wrSignaled;
      }
      case TWaitResult::wrAbandoned: {
        std::lock_guard<std::mutex> lock(lock_);
        if (!FCompleted) {
          FCancelled = true;
          FCancelEvent.SetEvent();
        }
        return TWaitResult::wrAbandoned;
      }
      case TWaitResult::wrTimeout:
      case TWaitResult::wrIOCompletion:
        if (timeout_ms != kWaitForever && elapsed >= timeout_ms) return verdict;
        break;
      default:
        return verdict;
    }
    next_poll = clock_type::now() + std::chrono::milliseconds(period);
  }
}

IGuiReactiveWaitPtr new_gui_wait() { return std::make_shared<TGuiReactiveWait>(); }

}  // namespace qel
