#include "os/utils_thread_timer.h"

#include "os/WinApi_MessageOnlyWindow.h"
#include "os/os_log_hook.h"

namespace qel {

TThreadTimer::TThreadTimer() : gate_(std::make_shared<TTickGate>()) { gate_->timer = this; }

TThreadTimer::~TThreadTimer() {
  {
    // Ticks still queued to the main thread find no timer any more.
    std::lock_guard<std::recursive_mutex> lock(gate_->lock);
    gate_->timer = nullptr;
  }
  std::thread thread;
  {
    std::lock_guard<std::recursive_mutex> lock(FCs);
    FDestroying = true;
    FKill.SetEvent();
    thread = std::move(FTimerThread);
  }
  if (thread.joinable()) {
    if (thread.get_id() == std::this_thread::get_id())
      thread.detach();  // destroyed by its own handler: the loop ends on its next check
    else
      thread.join();
  }
}

bool TThreadTimer::enabled() const {
  std::lock_guard<std::recursive_mutex> lock(FCs);
  return Fenabled;
}

void TThreadTimer::set_enabled(bool aValue) {
  std::thread finished;
  {
    std::lock_guard<std::recursive_mutex> lock(FCs);
    if (FDestroying || aValue == Fenabled) return;
    Fenabled = aValue;
    if (!aValue) {
      FKill.SetEvent();
      return;
    }
    FKill.ResetEvent();
    // A thread still in its loop (even one woken to end) sees the timer on again and
    // carries on, so exactly one thread ticks.
    if (thread_running_) return;
    finished = std::move(FTimerThread);  // ended its loop; joined below, outside the lock
    thread_running_ = true;
    FTimerThread = std::thread([this] { timer_loop(); });
  }
  if (finished.joinable()) finished.join();
}

uint32_t TThreadTimer::interval() const {
  std::lock_guard<std::recursive_mutex> lock(FCs);
  return Finterval;
}

void TThreadTimer::set_interval(uint32_t aMilliseconds) {
  std::lock_guard<std::recursive_mutex> lock(FCs);
  Finterval = aMilliseconds;
}

bool TThreadTimer::synch_event() const {
  std::lock_guard<std::recursive_mutex> lock(FCs);
  return Fsynch_event;
}

void TThreadTimer::set_synch_event(bool aValue) {
  std::lock_guard<std::recursive_mutex> lock(FCs);
  Fsynch_event = aValue;
}

TThreadTimer::TNotify TThreadTimer::OnTimer() const {
  std::lock_guard<std::recursive_mutex> lock(FCs);
  return FOnTimer;
}

void TThreadTimer::set_OnTimer(TNotify aHandler) {
  std::lock_guard<std::recursive_mutex> lock(FCs);
  FOnTimer = std::move(aHandler);
}

void TThreadTimer::timer_loop() {
  std::unique_lock<std::recursive_mutex> lock(FCs);
  while (Fenabled && !FDestroying) {
    const uint32_t wait = Finterval;
    lock.unlock();
    const TWaitResult woken = FKill.WaitFor(wait);
    lock.lock();
    if (woken != TWaitResult::wrTimeout) continue;  // the loop condition decides
    if (!FOnTimer) continue;
    if (Fsynch_event) {
      auto gate = gate_;
      get_message_window()->queue_proc(this, [gate](void*) { main_tick(gate); });
    } else {
      const TNotify handler = FOnTimer;  // the handler may replace itself
      try {
        handler(this);
      } catch (...) {
        // A failing handler on the timer thread leaves the timer on.
      }
    }
  }
  thread_running_ = false;
}

void TThreadTimer::main_tick(const std::shared_ptr<TTickGate>& gate) {
  std::lock_guard<std::recursive_mutex> gate_lock(gate->lock);
  TThreadTimer* timer = gate->timer;
  if (!timer) return;
  const TNotify handler = timer->OnTimer();
  if (!handler) return;
  try {
    handler(timer);
  } catch (...) {
    timer->set_enabled(false);
  }
}

}  // namespace qel
