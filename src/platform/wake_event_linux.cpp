#include "platform/wake_event.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <thread>

namespace qel {

TWakeEvent::TWakeEvent() { fd_ = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC); }

TWakeEvent::~TWakeEvent() {
  if (fd_ >= 0) close(fd_);
}

void TWakeEvent::signal() {
  if (fd_ < 0) return;
  const uint64_t one = 1;
  // EAGAIN means the counter is saturated, which is still "signalled".
  while (write(fd_, &one, sizeof(one)) < 0 && errno == EINTR) {
  }
}

bool TWakeEvent::consume() {
  if (fd_ < 0) return false;
  uint64_t value = 0;
  ssize_t n;
  while ((n = read(fd_, &value, sizeof(value))) < 0 && errno == EINTR) {
  }
  return n == static_cast<ssize_t>(sizeof(value)) && value != 0;
}

bool TWakeEvent::wait(uint32_t timeout_ms) {
  if (fd_ < 0) {
    // Without a descriptor nobody can wake us: sleep briefly so the caller re-checks.
    std::this_thread::sleep_for(std::chrono::milliseconds(timeout_ms < 10 ? timeout_ms : 10));
    return false;
  }
  using clock = std::chrono::steady_clock;
  const bool infinite = timeout_ms == 0xFFFFFFFFu;
  const auto deadline = clock::now() + std::chrono::milliseconds(infinite ? 0 : timeout_ms);
  for (;;) {
    int wait_ms = -1;
    if (!infinite) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - clock::now()).count();
      wait_ms = left > 0 ? static_cast<int>(left) : 0;
    }
    pollfd p{fd_, POLLIN, 0};
    const int r = poll(&p, 1, wait_ms);
    if (r > 0) return true;
    if (r == 0) return false;
    if (errno != EINTR) return false;
  }
}

}  // namespace qel
