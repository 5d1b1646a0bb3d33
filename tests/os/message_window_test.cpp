#include "os/WinApi_MessageOnlyWindow.h"

#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "os/main_dispatcher.h"
#include "os/os_log_hook.h"

namespace qel {
namespace {

// Captures what the OS services log, and leaves the dispatcher empty for the next test.
class MessageWindow : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(is_main_thread());
    main_dispatcher().pump();
    previous_ = set_os_log_sink([this](std::string_view text) {
      std::lock_guard<std::mutex> lock(log_lock_);
      log_.emplace_back(text);
    });
  }
  void TearDown() override {
    main_dispatcher().pump();
    set_os_log_sink(previous_);
  }
  std::vector<std::string> log() {
    std::lock_guard<std::mutex> lock(log_lock_);
    return log_;
  }
  static std::shared_ptr<TMessageOnlyWindow> make_window() {
    return std::static_pointer_cast<TMessageOnlyWindow>(new_message_window());
  }

  std::mutex log_lock_;
  std::vector<std::string> log_;
  TOsLogSink previous_;
};

struct Recorder {
  std::vector<std::string> calls;
  TMessageHandlerProc handler() {
    return [this](WindowId, TMessage& msg) { calls.push_back("m" + std::to_string(msg.Msg)); };
  }
};

TEST_F(MessageWindow, QueuedProceduresFromManyThreadsRunOnTheMainThreadInOrderPerProducer) {
  constexpr int kThreads = 8;
  constexpr int kPosts = 1000;
  auto window = get_message_window();
  std::vector<std::vector<int>> seen(kThreads);
  std::atomic<int> off_main{0};
  std::atomic<int> refused{0};
  std::atomic<int> finished{0};
  std::vector<std::thread> producers;
  for (int p = 0; p < kThreads; ++p) {
    producers.emplace_back([&, p] {
      for (int i = 0; i < kPosts; ++i) {
        const bool ok = window->queue_proc(reinterpret_cast<void*>(static_cast<intptr_t>(p)), [&, i](void* sender) {
          if (!is_main_thread()) ++off_main;
          seen[reinterpret_cast<intptr_t>(sender)].push_back(i);
        });
        if (!ok) ++refused;
      }
      ++finished;
    });
  }
  // The main thread drains while the producers are still posting.
  while (finished.load() < kThreads) main_dispatcher().wait(50), main_dispatcher().pump();
  main_dispatcher().pump();
  for (auto& t : producers) t.join();
  main_dispatcher().pump();

  EXPECT_EQ(refused.load(), 0);
  EXPECT_EQ(off_main.load(), 0);
  for (int p = 0; p < kThreads; ++p) {
    ASSERT_EQ(seen[p].size(), static_cast<size_t>(kPosts)) << "producer " << p;
    for (int i = 0; i < kPosts; ++i) ASSERT_EQ(seen[p][i], i) << "producer " << p;
  }
}

TEST_F(MessageWindow, AThrowingHandlerIsLoggedAndTheNextOneStillRuns) {
  auto window = make_window();
  int second_calls = 0;
  window->register_handler([](WindowId, TMessage&) { throw std::runtime_error("first handler failed"); });
  window->register_handler([&](WindowId, TMessage&) { ++second_calls; });
  EXPECT_TRUE(window->PostMessage(2000, 1, 2));
  EXPECT_TRUE(window->queue_proc(nullptr, [](void*) { throw std::logic_error("queued proc failed"); }));
  EXPECT_TRUE(window->queue_proc(nullptr, [&](void*) { ++second_calls; }));
  main_dispatcher().pump();
  EXPECT_EQ(second_calls, 2);
  EXPECT_EQ(window->ExceptionMsg(), "queued proc failed");
  const auto lines = log();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_NE(lines[0].find("first handler failed"), std::string::npos);
  EXPECT_NE(lines[1].find("queued proc failed"), std::string::npos);
}

TEST_F(MessageWindow, AThrowingClosureDoesNotStopTheDispatcher) {
  int ran = 0;
  main_dispatcher().post([] { throw 5; });
  main_dispatcher().post([&] { ++ran; });
  EXPECT_EQ(main_dispatcher().pump(), 2u);
  EXPECT_EQ(ran, 1);
  ASSERT_EQ(log().size(), 1u);
}

TEST_F(MessageWindow, EachRegistrationHasItsOwnTokenForRemoval) {
  auto window = make_window();
  Recorder a, b;
  const THandlerToken first_a = window->register_handler(a.handler());
  const THandlerToken only_b = window->register_handler(b.handler());
  const THandlerToken second_a = window->register_handler(a.handler());
  EXPECT_NE(first_a, 0u);
  EXPECT_NE(only_b, first_a);
  EXPECT_NE(second_a, first_a);
  EXPECT_NE(second_a, only_b);
  EXPECT_EQ(window->register_handler(TMessageHandlerProc{}), 0u);
  window->PostMessage(7, 0, 0);
  main_dispatcher().pump();
  EXPECT_EQ(a.calls, (std::vector<std::string>{"m7", "m7"}));
  EXPECT_EQ(b.calls, std::vector<std::string>{"m7"});
  EXPECT_EQ(window->remove_handler(first_a), 0);
  EXPECT_EQ(window->remove_handler(first_a), -1);
  EXPECT_EQ(window->remove_handler(0), -1);
  EXPECT_EQ(window->remove_handler(second_a), 1);
  window->PostMessage(8, 0, 0);
  main_dispatcher().pump();
  EXPECT_EQ(a.calls.size(), 2u);
  EXPECT_EQ(b.calls, (std::vector<std::string>{"m7", "m8"}));
}

TEST_F(MessageWindow, ATargetAloneGetsItsMessage) {
  auto window = make_window();
  Recorder registered, target;
  window->register_handler(registered.handler());
  const TMessageHandlerProc t = target.handler();
  window->PostMessage(11, 0, 0, t);
  main_dispatcher().pump();
  window->SendMessage(12, 0, 0, t);
  EXPECT_EQ(target.calls, (std::vector<std::string>{"m11", "m12"}));
  EXPECT_TRUE(registered.calls.empty());
  // A sent target's exception reaches the caller.
  EXPECT_THROW(window->SendMessage(1, 0, 0, [](WindowId, TMessage&) { throw std::runtime_error("x"); }),
               std::runtime_error);
}

TEST_F(MessageWindow, SendMessageRunsAtOnceAndReturnsTheLastResult) {
  auto window = make_window();
  EXPECT_EQ(window->SendMessage(5, 0, 0), 0);
  window->register_handler([](WindowId, TMessage& m) { m.Result = m.WParam + 1; });
  window->register_handler([](WindowId, TMessage& m) { m.Result += m.LParam; });
  WindowId seen = 0;
  window->register_handler([&](WindowId h, TMessage&) { seen = h; });
  EXPECT_EQ(window->SendMessage(5, 10, 100), 111);
  EXPECT_EQ(seen, window->handle());
  EXPECT_NE(seen, 0u);
  EXPECT_FALSE(main_dispatcher().has_pending());
}

TEST_F(MessageWindow, UnhandledPostsAreDroppedAndFreed) {
  auto window = make_window();
  EXPECT_TRUE(window->PostMessage(3, 0, 0));
  EXPECT_EQ(window->pending_posts(), 1u);
  main_dispatcher().pump();
  EXPECT_EQ(window->pending_posts(), 0u);
  EXPECT_FALSE(window->queue_proc(nullptr, TSenderProc{}));
  EXPECT_FALSE(main_dispatcher().has_pending());
}

TEST_F(MessageWindow, PostsToADestroyedWindowAreDropped) {
  auto window = make_window();
  int calls = 0;
  window->register_handler([&](WindowId, TMessage&) { ++calls; });
  window->PostMessage(1, 0, 0);
  window->queue_proc(nullptr, [&](void*) { ++calls; });
  const WindowId h = window->handle();
  window.reset();
  EXPECT_EQ(main_dispatcher().pump(), 2u);
  EXPECT_EQ(calls, 0);
  EXPECT_FALSE(post_window_message(h, kTimeChangeMessage, 0, 0));
}

TEST_F(MessageWindow, MessageNumbersAndTheirMeaning) {
  auto window = make_window();
  EXPECT_EQ(window->message_list(), (std::vector<uint32_t>{1072, 1073, 1074, 536, 30}));
  EXPECT_EQ(window->msg_index(1074), 2);
  EXPECT_EQ(window->msg_index(99), -1);
  int changes = 0;
  window->register_TimeChange_Callback([&] { ++changes; });
  Recorder other;
  window->register_handler(other.handler());
  EXPECT_TRUE(post_window_message(window->handle(), kTimeChangeMessage, 0, 0));
  // Any other number (a device change, 537, on the original system) reaches the handlers.
  EXPECT_TRUE(post_window_message(window->handle(), 537, 0, 0));
  main_dispatcher().pump();
  EXPECT_EQ(changes, 1);
  EXPECT_EQ(other.calls, std::vector<std::string>{"m537"});
  window->register_TimeChange_Callback({});
  post_window_message(window->handle(), kTimeChangeMessage, 0, 0);
  main_dispatcher().pump();
  EXPECT_EQ(changes, 1);
}

struct Payload : IInterface {
  explicit Payload(int v) : value(v) {}
  int value;
};

struct Receiver : IMessageReceiver {
  std::vector<int> got;
  bool disconnected = false;
  void receive(const IInterfacePtr& intf) override {
    got.push_back(std::dynamic_pointer_cast<Payload>(intf)->value);
  }
  void disconnect() override { disconnected = true; }
};

TEST_F(MessageWindow, InterfacesReachEveryReceiverInOrder) {
  auto window = make_window();
  auto r1 = std::make_shared<Receiver>();
  auto r2 = std::make_shared<Receiver>();
  EXPECT_EQ(window->register_interface_receiver(r1), 0);
  EXPECT_EQ(window->register_interface_receiver(r2), 1);
  EXPECT_EQ(window->register_interface_receiver(r1), 0);
  // The main thread posts past the queue's depth without blocking on itself.
  for (int i = 0; i < 40; ++i) ASSERT_TRUE(window->post_interface(std::make_shared<Payload>(i)));
  main_dispatcher().pump();
  ASSERT_EQ(r1->got.size(), 40u);
  for (int i = 0; i < 40; ++i) EXPECT_EQ(r1->got[i], i);
  EXPECT_EQ(r2->got, r1->got);
  EXPECT_EQ(window->remove_interface_receiver(r2), 1);
  EXPECT_EQ(window->remove_interface_receiver(r2), -1);
  window.reset();
  EXPECT_TRUE(r1->disconnected);
  EXPECT_FALSE(r2->disconnected);
}

TEST_F(MessageWindow, AWorkerWaitsForRoomAndAPendingInterfaceKeepsItsWindowAlive) {
  auto window = make_window();
  auto r = std::make_shared<Receiver>();
  window->register_interface_receiver(r);
  std::weak_ptr<TMessageOnlyWindow> weak = window;
  std::atomic<bool> done{false};
  std::thread worker([&, w = IMessagePumpPtr(window)] {
    for (int i = 0; i < 50; ++i) w->post_interface(std::make_shared<Payload>(i));
    done = true;
  });
  window.reset();  // the posts hold the window now
  while (!done.load()) {
    main_dispatcher().wait(50);
    main_dispatcher().pump();
  }
  worker.join();
  main_dispatcher().pump();
  ASSERT_EQ(r->got.size(), 50u);
  EXPECT_EQ(r->got.back(), 49);
  EXPECT_TRUE(weak.expired()) << "the last delivered interface releases the window";
}

TEST_F(MessageWindow, DeviceNotificationsAreReportedUnavailable) {
  auto window = make_window();
  EXPECT_EQ(window->register_device_notification(TGUID{1, 2, 3, {}}), 0u);
  EXPECT_EQ(window->register_handle_nofification(TGUID{1, 2, 3, {}}, 5), 0u);
  EXPECT_FALSE(window->unregister_device_notification(1234));
}

TEST_F(MessageWindow, SharedWindowIsOneWindow) {
  EXPECT_EQ(get_message_window(), get_message_window());
  EXPECT_NE(get_message_window(), new_message_window());
}

TEST_F(MessageWindow, WaitWithMessagesPumpsAndHonoursItsCondition) {
  int ran = 0;
  main_dispatcher().post([&] { ++ran; });
  EXPECT_EQ(wait_with_messages(0), WAIT_TIMEOUT_CODE);
  EXPECT_EQ(ran, 1);

  std::thread worker([&] { main_dispatcher().post([&] { ran = 10; }); });
  const uint32_t answer = wait_with_messages(kWaitForever, [&](uint32_t) { return ran == 10 ? 77u : 0u; });
  worker.join();
  EXPECT_EQ(answer, 77u);
}

TEST_F(MessageWindow, AQuitRequestSeenDuringAWaitStaysForTheApplicationLoop) {
  main_dispatcher().post_quit(3);
  int ran = 0;
  main_dispatcher().post([&] { ++ran; });
  EXPECT_EQ(wait_with_messages(5), WAIT_TIMEOUT_CODE);
  process_pending_messages();
  EXPECT_EQ(ran, 1);
  int code = 0;
  EXPECT_TRUE(main_dispatcher().quit_requested(&code));
  EXPECT_EQ(code, 3);
  EXPECT_TRUE(main_dispatcher().take_quit(code));
  EXPECT_FALSE(main_dispatcher().quit_requested());
}

TEST_F(MessageWindow, WorkPostedDuringAPumpWaitsForTheNextOne) {
  int depth = 0;
  std::function<void()> again = [&] {
    ++depth;
    main_dispatcher().post(again);
  };
  main_dispatcher().post(again);
  EXPECT_EQ(main_dispatcher().pump(), 1u);
  EXPECT_EQ(main_dispatcher().pump(), 1u);
  EXPECT_EQ(depth, 2);
  EXPECT_TRUE(main_dispatcher().wait(0)) << "the pending item keeps the wake-up set";
  again = [] {};  // ends the chain: the queued copy posts this one last time
  main_dispatcher().pump();
  main_dispatcher().pump();
  EXPECT_FALSE(main_dispatcher().has_pending());
}

TEST_F(MessageWindow, ANestedPumpKeepsPostingOrder) {
  std::vector<int> order;
  main_dispatcher().post([&] {
    order.push_back(1);
    process_pending_messages();  // a wait inside a handler
  });
  main_dispatcher().post([&] { order.push_back(2); });
  main_dispatcher().post([&] { order.push_back(3); });
  main_dispatcher().pump();
  EXPECT_EQ(order, (std::vector<int>{1, 2, 3}));
}

}  // namespace
}  // namespace qel
