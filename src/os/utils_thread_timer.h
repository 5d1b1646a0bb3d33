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
  // Ends the timer thread first (which may take as long as a handler call).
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
  // What a tick queued to the main thread reaches; cleared when the timer goes.
  struct TTickGate {
    std::recursive_mutex lock;
    TThreadTimer* timer = nullptr;
  };

  void timer_loop();
  static void main_tick(const std::shared_ptr<TTickGate>& gate);

  mutable std::recursive_mutex FCs;
  std::thread FTimerThread;
  bool thread_running_ = false;  // a timer thread runs its loop (under FCs)
  TEvent FKill{true, false};
  bool Fsynch_event = false;
  bool Fenabled = false;
  TNotify FOnTimer;
  uint32_t Finterval = 1000;
  bool FDestroying = false;
  std::shared_ptr<TTickGate> gate_;
};

}  // namespace qel
