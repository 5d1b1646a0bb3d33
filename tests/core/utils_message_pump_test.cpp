#include "core/utils_message_pump.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

namespace qel {
namespace {

// A queue of `pending` messages; each handled one may take some time.
class TFakeQueue final : public IMessagePumpHook {
 public:
  explicit TFakeQueue(int pending, int ms_per_message = 0) : pending_(pending), ms_(ms_per_message) {}
  bool handle_one_message() override {
    ++looks;
    if (pending_ == 0) return false;
    --pending_;
    ++handled;
    if (ms_ > 0) std::this_thread::sleep_for(std::chrono::milliseconds(ms_));
    return true;
  }
  bool is_main_thread() const override { return std::this_thread::get_id() == main_; }
  int pending() const { return pending_; }
  std::thread::id main_ = std::this_thread::get_id();
  int looks = 0;
  int handled = 0;

 private:
  int pending_;
  int ms_;
};

class MessagePumpTest : public ::testing::Test {
 protected:
  void TearDown() override { set_message_pump_hook(nullptr); }
  std::shared_ptr<TFakeQueue> install(int pending, int ms = 0) {
    auto q = std::make_shared<TFakeQueue>(pending, ms);
    set_message_pump_hook(q);
    return q;
  }
};

TEST_F(MessagePumpTest, CountBoundAndEmptyQueue) {
  struct Case {
    int pending;
    uint32_t count;
    bool result;
    int handled;
  };
  const Case cases[] = {
      {0, 150, true, 0},      // empty queue: true at once, nothing handled
      {200, 150, false, 150}, // more than the bound: exactly the bound
      {150, 150, false, 150}, // the count-th message stops before looking again
      {149, 150, true, 149},  // emptied before the bound
      {5, 0, false, 1},       // 0 counts as 1
      {0, 0, true, 0},
  };
  for (const Case& c : cases) {
    auto q = install(c.pending);
    EXPECT_EQ(process_messages(c.count, 5000), c.result) << c.pending << "/" << c.count;
    EXPECT_EQ(q->handled, c.handled) << c.pending << "/" << c.count;
  }
}

TEST_F(MessagePumpTest, BudgetStopsTheLoop) {
  // Each message takes at least 3 ms, so after the first one more than 1 ms has passed.
  auto q = install(50, 3);
  EXPECT_FALSE(process_messages(150, 1));
  EXPECT_EQ(q->handled, 1);
  EXPECT_EQ(q->pending(), 49);
}

TEST_F(MessagePumpTest, OtherThreadsHaveNoQueue) {
  auto q = install(10);
  bool result = false;
  std::thread worker([&] { result = process_messages(150, 5000); });
  worker.join();
  EXPECT_TRUE(result);
  EXPECT_EQ(q->looks, 0);
  EXPECT_EQ(q->pending(), 10);
}

TEST_F(MessagePumpTest, WithoutLinkThereIsNothingToPump) {
  EXPECT_TRUE(process_messages(150, 5000));
  EXPECT_FALSE(pump_on_main_thread());
}

TEST_F(MessagePumpTest, HandlerMayReplaceTheLinkWhilePumping) {
  // The pump keeps its own reference, so removing the link inside a handler is safe.
  class TSelfRemoving final : public IMessagePumpHook {
   public:
    bool handle_one_message() override {
      if (++n > 3) return false;
      set_message_pump_hook(nullptr);
      return true;
    }
    bool is_main_thread() const override { return true; }
    int n = 0;
  };
  set_message_pump_hook(std::make_shared<TSelfRemoving>());
  EXPECT_TRUE(process_messages(150, 5000));
  EXPECT_EQ(message_pump_hook(), nullptr);
}

}  // namespace
}  // namespace qel
