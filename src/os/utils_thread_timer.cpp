#include "os/utils_thread_timer.h"

#include <exception>
#include <string>

#include "core/rtl_exceptions.h"
#include "os/WinApi_MessageOnlyWindow.h"
#include "os/os_log_hook.h"
#include "os/worker_threads.h"

namespace qel {

TThreadTimer::TThreadTimer() : state_(std::make_shared<TState>()) {
  state_->timer = this;
  state_->tick_timer = this;
}

TThreadTimer::~TThreadTimer() {
  {
    std::lock_guard<std::recursive_mutex> lock(state_->tick_lock);
    state_->tick_timer = nullptr;
  }
  bool wait = false;
  {
    std::lock_guard<std::recursive_mutex> lock(state_->lock);
    state_->destroying = true;
    state_->timer = nullptr;
    state_->kill.SetEvent();
    // Destroyed by its own handler on the timer thread: the loop ends once the
    // handler returns, touching only the shared state.
    wait = state_->thread_running && state_->thread_id != std::this_thread::get_id();
  }
  if (wait) state_->loop_ended.WaitFor(kWaitForever);
}

bool TThreadTimer::enabled() const {
  std::lock_guard<std::recursive_mutex> lock(state_->lock);
  return state_->enabled;
}

void TThreadTimer::set_enabled(bool aValue) {
  std::lock_guard<std::recursive_mutex> lock(state_->lock);
  if (state_->destroying || aValue == state_->enabled) return;
  state_->enabled = aValue;
  if (!aValue) {
    state_->kill.SetEvent();
    return;
  }
  state_->kill.ResetEvent();
  // A thread still in its loop (even one woken to end) sees the timer on again and
  // carries on, so exactly one thread ticks.
  if (state_->thread_running) return;
  state_->thread_running = true;
  state_->loop_ended.ResetEvent();
  try {
    std::shared_ptr<TState> s = state_;
    state_->thread_id = start_worker([s] { timer_loop(s); });
  } catch (...) {
    state_->thread_running = false;
    state_->enabled = false;
    state_->loop_ended.SetEvent();
    throw;
  }
}

uint32_t TThreadTimer::interval() const {
  std::lock_guard<std::recursive_mutex> lock(state_->lock);
  return state_->interval;
}

void TThreadTimer::set_interval(uint32_t aMilliseconds) {
  std::lock_guard<std::recursive_mutex> lock(state_->lock);
  state_->interval = aMilliseconds;
}

bool TThreadTimer::synch_event() const {
  std::lock_guard<std::recursive_mutex> lock(state_->lock);
  return state_->synch_event;
}

void TThreadTimer::set_synch_event(bool aValue) {
  std::lock_guard<std::recursive_mutex> lock(state_->lock);
  state_->synch_event = aValue;
}

TThreadTimer::TNotify TThreadTimer::OnTimer() const {
  std::lock_guard<std::recursive_mutex> lock(state_->lock);
  return state_->on_timer;
}

void TThreadTimer::set_OnTimer(TNotify aHandler) {
  std::lock_guard<std::recursive_mutex> lock(state_->lock);
  state_->on_timer = std::move(aHandler);
}

void TThreadTimer::timer_loop(const std::shared_ptr<TState>& s) {
  std::unique_lock<std::recursive_mutex> lock(s->lock);
  while (s->enabled && !s->destroying) {
    const uint32_t wait = s->interval;
    lock.unlock();
    const TWaitResult woken = s->kill.WaitFor(wait);
    lock.lock();
    if (woken != TWaitResult::wrTimeout) continue;  // the loop condition decides
    if (s->destroying || !s->on_timer) continue;
    if (s->synch_event) {
      get_message_window()->queue_proc(s->timer, [s](void*) { main_tick(s); });
    } else {
      const TNotify handler = s->on_timer;  // the handler may replace itself
      try {
        handler(s->timer);
      } catch (...) {
        // A failing handler on the timer thread leaves the timer on.
        os_log("Thread timer handler failed: " + exception_text(std::current_exception()));
      }
    }
  }
  s->thread_running = false;
  s->loop_ended.SetEvent();
}

void TThreadTimer::main_tick(const std::shared_ptr<TState>& s) {
  std::lock_guard<std::recursive_mutex> tick_lock(s->tick_lock);
  TThreadTimer* timer = s->tick_timer;
  if (!timer) return;
  const TNotify handler = timer->OnTimer();
  if (!handler) return;
  try {
    handler(timer);
  } catch (...) {
    os_log("Thread timer handler failed: " + exception_text(std::current_exception()));
    // The handler may have destroyed its timer before raising.
    if (s->tick_timer) s->tick_timer->set_enabled(false);
  }
}

}  // namespace qel
