#include "os/message_pump_link.h"

#include <gtest/gtest.h>

#include <thread>

#include "core/utils_message_pump.h"
#include "os/main_dispatcher.h"

namespace qel {
namespace {

class MessagePumpLinkTest : public ::testing::Test {
 protected:
  void SetUp() override {
    main_dispatcher().pump();
    install_message_pump_link();
  }
  void TearDown() override {
    set_message_pump_hook(nullptr);
    while (main_dispatcher().pump() > 0) {
    }
    int code = 0;
    main_dispatcher().take_quit(code);
  }
};

TEST_F(MessagePumpLinkTest, RunsDispatcherWorkWithinTheBound) {
  int ran = 0;
  for (int i = 0; i < 200; ++i) main_dispatcher().post([&] { ++ran; });
  EXPECT_FALSE(process_messages(150, 5000));
  EXPECT_EQ(ran, 150);
  EXPECT_EQ(main_dispatcher().pending_count(), 50u);
  EXPECT_TRUE(process_messages(150, 5000));
  EXPECT_EQ(ran, 200);
  EXPECT_TRUE(process_messages(150, 5000));  // empty queue
  EXPECT_TRUE(pump_on_main_thread());
}

TEST_F(MessagePumpLinkTest, QuitRequestedWhilePumpingStaysPending) {
  int after = 0;
  main_dispatcher().post([] { main_dispatcher().post_quit(7); });
  main_dispatcher().post([&] { ++after; });
  EXPECT_TRUE(process_messages(150, 5000));
  EXPECT_EQ(after, 1);  // the quit counts as handled; later work still runs
  int code = 0;
  ASSERT_TRUE(main_dispatcher().quit_requested(&code));
  EXPECT_EQ(code, 7);
}

TEST_F(MessagePumpLinkTest, WorkerThreadIsNotTheMainThread) {
  bool on_main = true;
  std::thread t([&] { on_main = pump_on_main_thread(); });
  t.join();
  EXPECT_FALSE(on_main);
}

}  // namespace
}  // namespace qel
