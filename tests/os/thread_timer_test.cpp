#include "os/utils_thread_timer.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <set>
#include <stdexcept>
#include <thread>

#include "os/main_dispatcher.h"
#include "os/worker_threads.h"

namespace qel {
namespace {

template <class Pred>
bool wait_until(Pred pred) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (!pred()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

TEST(ThreadTimer, TicksOnItsOwnThreadAndStopsWhenTurnedOff) {
  TThreadTimer timer;
  EXPECT_FALSE(timer.enabled());
  EXPECT_EQ(timer.interval(), 1000u);
  std::atomic<int> ticks{0};
  std::mutex m;
  std::set<std::thread::id> threads;
  timer.set_interval(2);
  timer.set_OnTimer([&](TThreadTimer* sender) {
    EXPECT_EQ(sender, &timer);
    std::lock_guard<std::mutex> lock(m);
    threads.insert(std::this_thread::get_id());
    ++ticks;
  });
  timer.set_enabled(true);
  timer.set_enabled(true);
  ASSERT_TRUE(wait_until([&] { return ticks.load() >= 5; }));
  timer.set_enabled(false);
  {
    std::lock_guard<std::mutex> lock(m);
    EXPECT_EQ(threads.size(), 1u);
    EXPECT_EQ(threads.count(std::this_thread::get_id()), 0u);
  }
  // Off: the thread ends without a further tick (one may have been under way).
  std::this_thread::sleep_for(std::chrono::milliseconds(5));
  const int after_off = ticks.load();
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_EQ(ticks.load(), after_off);
}

// Turning the timer off and on again while its thread is still ending must leave
// exactly one ticking thread, never none.
TEST(ThreadTimer, QuickOffOnLeavesATickingTimer) {
  TThreadTimer timer;
  std::atomic<int> ticks{0};
  std::atomic<int> inside{0};
  std::atomic<int> overlap{0};
  timer.set_interval(1);
  timer.set_OnTimer([&](TThreadTimer*) {
    if (inside.fetch_add(1) != 0) ++overlap;
    ++ticks;
    inside.fetch_sub(1);
  });
  for (int i = 0; i < 200; ++i) {
    timer.set_enabled(true);
    timer.set_enabled(false);
  }
  timer.set_enabled(true);
  const int before = ticks.load();
  EXPECT_TRUE(wait_until([&] { return ticks.load() >= before + 5; }));
  EXPECT_EQ(overlap.load(), 0);
}

TEST(ThreadTimer, HandlerExceptionOnTheTimerThreadLeavesItOn) {
  TThreadTimer timer;
  std::atomic<int> ticks{0};
  timer.set_interval(1);
  timer.set_OnTimer([&](TThreadTimer*) {
    ++ticks;
    throw std::runtime_error("tick failed");
  });
  timer.set_enabled(true);
  ASSERT_TRUE(wait_until([&] { return ticks.load() >= 3; }));
  EXPECT_TRUE(timer.enabled());
}

// With the handler on the main thread, ticks wait for the main thread; one is queued
// per elapsed interval and they all run when it drains its messages.
TEST(ThreadTimer, SynchronisedTicksRunOnTheMainThreadWhenItDrains) {
  ASSERT_TRUE(is_main_thread());
  main_dispatcher().pump();
  std::atomic<int> ticks{0};
  std::atomic<int> off_main{0};
  {
    TThreadTimer timer;
    timer.set_interval(2);
    timer.set_synch_event(true);
    timer.set_OnTimer([&](TThreadTimer*) {
      if (!is_main_thread()) ++off_main;
      ++ticks;
    });
    timer.set_enabled(true);
    std::this_thread::sleep_for(std::chrono::milliseconds(30));  // the main thread is busy
    EXPECT_EQ(ticks.load(), 0);
    EXPECT_GE(main_dispatcher().pending_count(), 3u);
    main_dispatcher().pump();
    EXPECT_GE(ticks.load(), 3);
    EXPECT_EQ(off_main.load(), 0);
  }
  // Ticks still queued for a timer that is gone find nothing to call.
  const int at_destroy = ticks.load();
  main_dispatcher().pump();
  EXPECT_EQ(ticks.load(), at_destroy);
}

TEST(ThreadTimer, MainThreadHandlerExceptionTurnsTheTimerOff) {
  ASSERT_TRUE(is_main_thread());
  main_dispatcher().pump();
  TThreadTimer timer;
  std::atomic<int> ticks{0};
  timer.set_interval(1);
  timer.set_synch_event(true);
  timer.set_OnTimer([&](TThreadTimer*) {
    ++ticks;
    throw std::runtime_error("tick failed");
  });
  timer.set_enabled(true);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (ticks.load() == 0 && std::chrono::steady_clock::now() < deadline) {
    main_dispatcher().wait(5);
    main_dispatcher().pump();
  }
  EXPECT_GE(ticks.load(), 1);
  EXPECT_FALSE(timer.enabled());
}

TEST(ThreadTimer, DestroyingWaitsForARunningHandler) {
  std::atomic<bool> in_handler{false};
  std::atomic<bool> handler_done{false};
  {
    TThreadTimer timer;
    timer.set_interval(1);
    timer.set_OnTimer([&](TThreadTimer*) {
      in_handler = true;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      handler_done = true;
    });
    timer.set_enabled(true);
    ASSERT_TRUE(wait_until([&] { return in_handler.load(); }));
  }
  EXPECT_TRUE(handler_done.load());
}

// A handler may destroy its own timer: the destructor does not wait for the
// thread it runs on, and the loop ends without touching the freed timer.
TEST(ThreadTimer, AHandlerMayDestroyItsOwnTimer) {
  std::atomic<int> calls{0};
  auto* timer = new TThreadTimer;
  timer->set_interval(1);
  timer->set_OnTimer([&](TThreadTimer* sender) {
    ++calls;
    delete sender;
  });
  timer->set_enabled(true);
  ASSERT_TRUE(wait_until([&] { return calls.load() > 0; }));
  ASSERT_TRUE(join_workers(std::chrono::seconds(5)));  // the timer thread has ended
  EXPECT_EQ(calls.load(), 1);
}

}  // namespace
}  // namespace qel
