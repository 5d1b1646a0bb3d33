#include "os/main_dispatcher.h"

#include <exception>
#include <string>

#include "os/os_log_hook.h"

namespace qel {
namespace {

// Static initialisation runs on the thread that starts the program.
std::atomic<std::thread::id> g_main_thread{std::this_thread::get_id()};

void run_work(TMainDispatcher::TWork& work) {
  try {
    work();
  } catch (const std::exception& e) {
    os_log(std::string("Exception in main-thread dispatch: ") + e.what());
  } catch (...) {
    os_log("Exception in main-thread dispatch: unknown exception");
  }
}

}  // namespace

std::thread::id main_thread_id() { return g_main_thread.load(); }
bool is_main_thread() { return std::this_thread::get_id() == g_main_thread.load(); }
void bind_main_thread() { g_main_thread.store(std::this_thread::get_id()); }

TMainDispatcher& main_dispatcher() {
  static TMainDispatcher dispatcher;
  return dispatcher;
}

bool TMainDispatcher::post(TWork work) {
  if (!work) return false;
  {
    std::lock_guard<std::mutex> lock(m_);
    items_.push_back(TItem{next_seq_++, std::move(work)});
  }
  wake_.signal();
  return true;
}

size_t TMainDispatcher::pump() {
  wake_.consume();
  uint64_t last;
  {
    std::lock_guard<std::mutex> lock(m_);
    last = next_seq_ - 1;
  }
  size_t ran = 0;
  for (;;) {
    TWork work;
    {
      std::lock_guard<std::mutex> lock(m_);
      if (items_.empty() || items_.front().seq > last) break;
      work = std::move(items_.front().work);
      items_.pop_front();
    }
    ++ran;
    run_work(work);
  }
  // Work posted while we ran keeps the descriptor readable for the next round.
  if (has_pending()) wake_.signal();
  return ran;
}

bool TMainDispatcher::pump_one() {
  wake_.consume();
  TWork work;
  {
    std::lock_guard<std::mutex> lock(m_);
    if (!items_.empty()) {
      work = std::move(items_.front().work);
      items_.pop_front();
    }
  }
  if (work) run_work(work);
  // Keep the descriptor readable while work or a quit request is still pending,
  // so the application's loop does not sleep past either.
  if (has_pending() || quit_requested()) wake_.signal();
  return static_cast<bool>(work);
}

bool TMainDispatcher::has_pending() const {
  std::lock_guard<std::mutex> lock(m_);
  return !items_.empty();
}

size_t TMainDispatcher::pending_count() const {
  std::lock_guard<std::mutex> lock(m_);
  return items_.size();
}

bool TMainDispatcher::wait(uint32_t timeout_ms) {
  if (has_pending()) return true;
  const bool woken = wake_.wait(timeout_ms);
  if (woken) wake_.consume();
  return woken || has_pending();
}

void TMainDispatcher::post_quit(int exit_code) {
  {
    std::lock_guard<std::mutex> lock(m_);
    quit_ = true;
    quit_code_ = exit_code;
  }
  wake_.signal();
}

bool TMainDispatcher::quit_requested(int* exit_code) const {
  std::lock_guard<std::mutex> lock(m_);
  if (quit_ && exit_code) *exit_code = quit_code_;
  return quit_;
}

bool TMainDispatcher::take_quit(int& exit_code) {
  std::lock_guard<std::mutex> lock(m_);
  if (!quit_) return false;
  exit_code = quit_code_;
  quit_ = false;
  return true;
}

}  // namespace qel
