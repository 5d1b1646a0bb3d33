#include "platform/clock_change.h"

#include <poll.h>
#include <sys/timerfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <thread>

#include "platform/wake_event.h"

namespace qel {

struct TClockChangeWatch::TState {
  std::function<void()> on_change;
  int timer_fd = -1;
  TWakeEvent stop;
  std::thread thread;
};

namespace {

// A wall-clock timer far in the future whose wait is cancelled when the clock is set.
bool arm(int fd) {
  itimerspec spec{};
  spec.it_value.tv_sec = INT32_MAX;  // never reached
  return timerfd_settime(fd, TFD_TIMER_ABSTIME | TFD_TIMER_CANCEL_ON_SET, &spec, nullptr) == 0;
}

}  // namespace

TClockChangeWatch::TClockChangeWatch(std::function<void()> on_change) : state_(std::make_unique<TState>()) {
  state_->on_change = std::move(on_change);
  state_->timer_fd = timerfd_create(CLOCK_REALTIME, TFD_NONBLOCK | TFD_CLOEXEC);
  if (state_->timer_fd < 0) return;
  if (!arm(state_->timer_fd) || state_->stop.fd() < 0) {
    close(state_->timer_fd);
    state_->timer_fd = -1;
    return;
  }
  TState* s = state_.get();
  s->thread = std::thread([s] {
    for (;;) {
      pollfd fds[2] = {{s->timer_fd, POLLIN, 0}, {s->stop.fd(), POLLIN, 0}};
      const int r = poll(fds, 2, -1);
      if (r < 0) {
        if (errno == EINTR) continue;
        return;
      }
      if (fds[1].revents) return;
      if (fds[0].revents) {
        uint64_t expirations = 0;
        const ssize_t n = read(s->timer_fd, &expirations, sizeof(expirations));
        if (n < 0 && errno == ECANCELED) {
          arm(s->timer_fd);
          if (s->on_change) s->on_change();
        } else if (n < 0 && errno != EAGAIN && errno != EINTR) {
          return;
        }
      }
    }
  });
}

TClockChangeWatch::~TClockChangeWatch() {
  if (state_->thread.joinable()) {
    state_->stop.signal();
    state_->thread.join();
  }
  if (state_->timer_fd >= 0) close(state_->timer_fd);
}

bool TClockChangeWatch::active() const { return state_->thread.joinable(); }

}  // namespace qel
