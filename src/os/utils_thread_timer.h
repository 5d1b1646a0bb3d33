// A periodic timer whose ticks come from a thread of its own, so that it keeps ticking
// while the main thread is busy and its handler may block. The handler runs on the
// timer thread, or on the main thread through the shared message window.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

#include "os/U_ThreadUtils.h"

namespace qel {

class TThreadTimer {
 public:
  using TNotify = std::function<void(TThreadTimer* Sender)>;

  // Off, interval 1000 ms, handler on the timer thread.
  TThreadTimer();
  // Ends the timer thread's loop first (which may take as long as a handler
  // call); from the timer's own handler it returns at once and the loop ends
  // when the handler returns.
  ~TThreadTimer();
  TThreadTimer(const TThreadTimer&) = delete;
  TThreadTimer& operator=(const TThreadTimer&) = delete;

  bool enabled() const;
  // On starts the timer thread (the first tick comes one interval later); off wakes
  // it, and it ends without a further tick.
  void set_enabled(bool aValue);
  // Milliseconds between the end of one tick and the next; a running thread uses a
  // new value after its current wait.
  uint32_t interval() const;
  void set_interval(uint32_t aMilliseconds);
  // Run the handler on the main thread.
  bool synch_event() const;
  void set_synch_event(bool aValue);
  TNotify OnTimer() const;
  // A handler on the timer thread runs with the timer's lock held, so changing the
  // settings from another thread waits for it; the handler itself may change them.
  void set_OnTimer(TNotify aHandler);

 private:
  // What the timer thread and the ticks queued to the main thread share with the
  // timer. It outlives the timer, so a timer destroyed by its own handler leaves
  // its thread something to end on.
  struct TState {
    // Guards the settings and the timer thread's loop.
    std::recursive_mutex lock;
    TThreadTimer* timer = nullptr;  // valid while not destroying (under lock)
    TEvent kill{true, false};
    bool synch_event = false;
    bool enabled = false;
    TNotify on_timer;
    uint32_t interval = 1000;
    bool destroying = false;
    bool thread_running = false;  // a timer thread runs its loop
    std::thread::id thread_id;    // that thread
    TEvent loop_ended{true, true};
    // Held by a main-thread tick while it runs; the destructor clears tick_timer
    // under it, so a tick queued earlier finds no timer any more.
    std::recursive_mutex tick_lock;
    TThreadTimer* tick_timer = nullptr;
  };

  static void timer_loop(const std::shared_ptr<TState>& s);
  static void main_tick(const std::shared_ptr<TState>& s);

  const std::shared_ptr<TState> state_;
};

}  // namespace qel
