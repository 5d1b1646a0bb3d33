// Tells when the system's wall clock is set (by the user or by time synchronisation),
// so that code keeping wall-clock deadlines can recompute them.
#pragma once

#include <functional>
#include <memory>

namespace qel {

class TClockChangeWatch {
 public:
  // Starts watching; on_change runs on the watch's own thread after each change.
  explicit TClockChangeWatch(std::function<void()> on_change);
  // Stops watching; returns once the watch's thread has ended.
  ~TClockChangeWatch();
  TClockChangeWatch(const TClockChangeWatch&) = delete;
  TClockChangeWatch& operator=(const TClockChangeWatch&) = delete;

  // False when the system offers no clock-change notification.
  bool active() const;

 private:
  struct TState;
  std::unique_ptr<TState> state_;
};

}  // namespace qel
