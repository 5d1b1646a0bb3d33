// A wake-up signal that an event loop can watch as a file descriptor: any thread
// signals it, the owner waits on it (or polls the descriptor) and consumes it.
#pragma once

#include <cstdint>

namespace qel {

class TWakeEvent {
 public:
  TWakeEvent();
  ~TWakeEvent();
  TWakeEvent(const TWakeEvent&) = delete;
  TWakeEvent& operator=(const TWakeEvent&) = delete;

  // Readable while signalled; for event loops that watch descriptors. -1 when the
  // system could not make one (the waits then fall back to short sleeps).
  int fd() const { return fd_; }
  // Marks the event signalled; safe from any thread, never blocks.
  void signal();
  // Clears the signal; true when it was set.
  bool consume();
  // Waits until signalled or the time has passed (0xFFFFFFFF: no limit); true when
  // signalled. Does not clear the signal.
  bool wait(uint32_t timeout_ms);

 private:
  int fd_ = -1;
};

}  // namespace qel
