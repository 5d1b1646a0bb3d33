#include "os/utils_gui_wait.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <stdexcept>
#include <thread>

#include "os/main_dispatcher.h"

namespace qel {
namespace {

using std::chrono::milliseconds;
using clock_type = std::chrono::steady_clock;

class GuiWait : public ::testing::Test {
 protected:
  void SetUp() override { main_dispatcher().pump(); }
  void TearDown() override {
    main_dispatcher().pump();
    int code;
    main_dispatcher().take_quit(code);
  }
  IGuiReactiveWaitPtr w_ = new_gui_wait();
};

TEST_F(GuiWait, TheFirstEndSignalledWins) {
  const struct {
    bool first_cancel;
    TWaitResult expected;
    bool cancelled;
    bool completed;
  } cases[] = {
      {false, TWaitResult::wrSignaled, false, true},
      {true, TWaitResult::wrAbandoned, true, false},
  };
  for (const auto& c : cases) {
    w_->init_wait();
    w_->signal_end(c.first_cancel);
    w_->signal_end(!c.first_cancel);
    EXPECT_EQ(w_->wait(0), c.expected);
    EXPECT_EQ(w_->Cancelled(), c.cancelled);
    EXPECT_EQ(w_->Completed(), c.completed);
  }
  w_->init_wait();
  EXPECT_FALSE(w_->Cancelled());
  EXPECT_FALSE(w_->Completed());
  EXPECT_EQ(w_->wait(0), TWaitResult::wrTimeout);
}

TEST_F(GuiWait, TheMainThreadKeepsItsQueueMovingWhileItWaits) {
  w_->init_wait();
  // The end is signalled by work that only runs if the waiting main thread pumps.
  std::thread worker([this] { main_dispatcher().post([this] { w_->signal_end(false); }); });
  EXPECT_EQ(w_->wait(kWaitForever), TWaitResult::wrSignaled);
  worker.join();
}

TEST_F(GuiWait, AFiniteMainThreadWaitTimesOutAfterDispatching) {
  w_->init_wait();
  int ran = 0;
  main_dispatcher().post([&] { ++ran; });
  const auto start = clock_type::now();
  EXPECT_EQ(w_->wait(30), TWaitResult::wrTimeout);
  EXPECT_GE(clock_type::now() - start, milliseconds(30));
  EXPECT_EQ(ran, 1);
}

TEST_F(GuiWait, AWorkerWaitNeverDispatchesAndSeesTheEndFromAnotherThread) {
  w_->init_wait();
  int ran = 0;
  main_dispatcher().post([&] { ++ran; });
  TWaitResult timed_out{}, ended{};
  TEvent first_wait_over;
  std::thread waiter([&] {
    timed_out = w_->wait(10);
    first_wait_over.SetEvent();
    ended = w_->wait(kWaitForever);
  });
  first_wait_over.WaitFor(kWaitForever);
  w_->signal_end(true);
  waiter.join();
  EXPECT_EQ(timed_out, TWaitResult::wrTimeout);
  EXPECT_EQ(ended, TWaitResult::wrAbandoned);
  EXPECT_EQ(ran, 0);
  main_dispatcher().pump();
  EXPECT_EQ(ran, 1);
}

TEST_F(GuiWait, AGivenEventReplacesCompletionButCancelStillEndsTheWait) {
  for (bool main_thread : {true, false}) {
    w_->init_wait();
    TEvent done(false, false);
    TWaitResult r1{}, r2{};
    auto run = [&] {
      r1 = w_->wait(done, kWaitForever);
      r2 = w_->wait(done, kWaitForever);
    };
    std::thread signaller([&] {
      done.SetEvent();
      std::this_thread::sleep_for(milliseconds(5));
      w_->signal_end(true);
    });
    if (main_thread) {
      run();
    } else {
      std::thread(run).join();
    }
    signaller.join();
    EXPECT_EQ(r1, TWaitResult::wrSignaled) << main_thread;
    EXPECT_EQ(r2, TWaitResult::wrAbandoned) << main_thread;
  }
}

TEST_F(GuiWait, PollVerdictsEndTheWait) {
  const struct {
    TWaitResult verdict;
    TWaitResult expected;
    bool completed;
    bool cancelled;
  } cases[] = {
      {TWaitResult::wrSignaled, TWaitResult::wrSignaled, true, false},
      {TWaitResult::wrAbandoned, TWaitResult::wrAbandoned, false, true},
      {TWaitResult::wrError, TWaitResult::wrError, false, false},
      {static_cast<TWaitResult>(9), static_cast<TWaitResult>(9), false, false},
  };
  for (const auto& c : cases) {
    w_->init_wait();
    int polls = 0;
    const TWaitResult r = w_->wait_poll(
        [&](uint32_t, TWaitResult& v) {
          if (++polls == 3) v = c.verdict;
        },
        kWaitForever, 1);
    EXPECT_EQ(r, c.expected);
    EXPECT_EQ(polls, 3);
    EXPECT_EQ(w_->Completed(), c.completed);
    EXPECT_EQ(w_->Cancelled(), c.cancelled);
  }
}

TEST_F(GuiWait, PollingThatNeverDecidesEndsAtTheTimeout) {
  w_->init_wait();
  int polls = 0;
  uint32_t last_elapsed = 0;
  EXPECT_EQ(w_->wait_poll(
                [&](uint32_t elapsed, TWaitResult&) {
                  ++polls;
                  last_elapsed = elapsed;
                },
                25, 5),
            TWaitResult::wrTimeout);
  EXPECT_GE(polls, 1);
  EXPECT_GE(last_elapsed, 25u);

  // A period longer than the time-out polls at the time-out.
  polls = 0;
  EXPECT_EQ(w_->wait_poll([&](uint32_t, TWaitResult&) { ++polls; }, 10, 10000), TWaitResult::wrTimeout);
  EXPECT_EQ(polls, 1);
}

TEST_F(GuiWait, AnEndSignalledDuringPollingWins) {
  w_->init_wait();
  std::thread worker([this] {
    std::this_thread::sleep_for(milliseconds(5));
    w_->signal_end(false);
  });
  EXPECT_EQ(w_->wait_poll([](uint32_t, TWaitResult&) {}, kWaitForever, 2), TWaitResult::wrSignaled);
  worker.join();
}

TEST_F(GuiWait, AFailingMessageProcedureEndsTheWaitWithError) {
  w_->init_wait();
  int app = 0;
  w_->SetProcessMessageProc(&app, [] { throw std::runtime_error("pump failed"); });
  main_dispatcher().post([] {});
  EXPECT_EQ(w_->wait(1000), TWaitResult::wrError);
  w_->SetProcessMessageProc(nullptr, nullptr);
}

TEST_F(GuiWait, AQuitRequestDuringTheWaitIsNotSwallowed) {
  w_->init_wait();
  main_dispatcher().post_quit(0);
  std::thread worker([this] {
    std::this_thread::sleep_for(milliseconds(5));
    w_->signal_end(false);
  });
  EXPECT_EQ(w_->wait(kWaitForever), TWaitResult::wrSignaled);
  worker.join();
  EXPECT_TRUE(main_dispatcher().quit_requested());
}

}  // namespace
}  // namespace qel
