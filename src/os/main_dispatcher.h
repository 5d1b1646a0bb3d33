// The main thread's work queue. Any thread posts closures; the main thread runs them
// in posting order when its event loop drains the queue (`pump`). An event loop that
// watches descriptors waits on `wake_fd`; tests call `pump` by hand. The message-only
// windows, the responsive waits and everything else that must run "on the main
// thread" go through this one queue.
#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

#include "platform/wake_event.h"

namespace qel {

class TMainDispatcher {
 public:
  using TWork = std::function<void()>;

  TMainDispatcher() = default;
  TMainDispatcher(const TMainDispatcher&) = delete;
  TMainDispatcher& operator=(const TMainDispatcher&) = delete;

  // Queues work for the main thread; safe from any thread, never blocks on the main
  // thread. False for empty work.
  bool post(TWork work);

  // Runs, on the calling thread, the work that was queued when the call began, one
  // item at a time in posting order (work posted meanwhile waits for the next call,
  // so work that re-posts itself cannot starve the caller). A throwing item is
  // reported through os_log and the next one still runs. Returns the items run.
  // May be called again from inside an item (a nested wait); order is kept.
  size_t pump();

  // Runs the first queued item only; false when nothing was queued. The bounded
  // message pump hands the main thread's work over one item at a time with it.
  bool pump_one();

  bool has_pending() const;
  size_t pending_count() const;

  // Waits until work is posted or `wake` is called, up to timeout_ms (kWaitForever: no
  // limit). True when woken. Returns at once when work is already pending.
  bool wait(uint32_t timeout_ms);

  // Wakes a waiting main thread without posting anything.
  void wake() { wake_.signal(); }

  // Readable while work (or a wake-up) is pending, for event loops that watch
  // descriptors; `pump` clears it.
  int wake_fd() const { return wake_.fd(); }

  // Asks the application's loop to end. The request stays pending until the loop
  // takes it: the waits that pump messages never consume it.
  void post_quit(int exit_code);
  bool quit_requested(int* exit_code = nullptr) const;
  // Takes a pending quit request (for the application's own loop).
  bool take_quit(int& exit_code);

 private:
  struct TItem {
    uint64_t seq;
    TWork work;
  };
  mutable std::mutex m_;
  std::deque<TItem> items_;
  uint64_t next_seq_ = 1;
  bool quit_ = false;
  int quit_code_ = 0;
  TWakeEvent wake_;
};

// The process-wide dispatcher of the main thread.
TMainDispatcher& main_dispatcher();

// The thread whose loop drains the dispatcher: the thread that started the program,
// unless a program binds another one at start-up.
std::thread::id main_thread_id();
bool is_main_thread();
void bind_main_thread();

}  // namespace qel
