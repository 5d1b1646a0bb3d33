#include "os/U_ThreadUtils.h"

#include "os/main_dispatcher.h"

namespace qel {

void TEventWaiter::notify() {
  {
    std::lock_guard<std::mutex> lock(m_);
    ++generation_;
    cv_.notify_all();
  }
  if (wakes_main_) main_dispatcher().wake();
}

uint64_t TEventWaiter::generation() const {
  std::lock_guard<std::mutex> lock(m_);
  return generation_;
}

bool TEventWaiter::wait_change(uint64_t seen, uint32_t timeout_ms) {
  std::unique_lock<std::mutex> lock(m_);
  auto changed = [&] { return generation_ != seen; };
  if (timeout_ms == INFINITE) {
    cv_.wait(lock, changed);
    return true;
  }
  return cv_.wait_for(lock, std::chrono::milliseconds(timeout_ms), changed);
}

void TEvent::SetEvent() {
  // Everything happens under the lock: a waiter that sees the event set may destroy it
  // at once, so nothing of the event may be touched after the lock is released.
  std::lock_guard<std::mutex> lock(m_);
  set_ = true;
  for (auto* w : waiters_) w->notify();
  if (manual_reset_)
    cv_.notify_all();
  else
    cv_.notify_one();
}

void TEvent::attach(TEventWaiter* waiter) {
  std::lock_guard<std::mutex> lock(m_);
  waiters_.push_back(waiter);
}

void TEvent::detach(TEventWaiter* waiter) {
  std::lock_guard<std::mutex> lock(m_);
  for (auto it = waiters_.begin(); it != waiters_.end(); ++it) {
    if (*it == waiter) {
      waiters_.erase(it);
      return;
    }
  }
}

void TEvent::ResetEvent() {
  std::lock_guard<std::mutex> lock(m_);
  set_ = false;
}

bool TEvent::IsSet() const {
  std::lock_guard<std::mutex> lock(m_);
  return set_;
}

TWaitResult TEvent::WaitFor(uint32_t timeout_ms) {
  std::unique_lock<std::mutex> lock(m_);
  auto is_set = [this] { return set_; };
  bool got;
  if (timeout_ms == INFINITE) {
    cv_.wait(lock, is_set);
    got = true;
  } else {
    got = cv_.wait_for(lock, std::chrono::milliseconds(timeout_ms), is_set);
  }
  if (!got) return TWaitResult::wrTimeout;
  if (!manual_reset_) set_ = false;
  return TWaitResult::wrSignaled;
}

bool TPostWin6CondVar::sleep(TCriticalSection& extern_cs, uint32_t timeout_ms) {
  // The caller already holds the lock: adopt it for the wait and hand it back held.
  std::unique_lock<std::mutex> lock(extern_cs.native(), std::adopt_lock);
  bool woken = true;
  if (timeout_ms == INFINITE)
    cv_.wait(lock);
  else
    woken = cv_.wait_for(lock, std::chrono::milliseconds(timeout_ms)) == std::cv_status::no_timeout;
  lock.release();
  return woken;
}

bool new_condvar(ICondVarPtr& out) {
  out = std::make_shared<TPostWin6CondVar>();
  return out != nullptr;
}

ICondVarPtr new_condvar() { return std::make_shared<TPostWin6CondVar>(); }

}  // namespace qel
