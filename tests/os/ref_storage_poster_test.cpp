#include <gtest/gtest.h>

#include <future>
#include <string>
#include <thread>
#include <vector>

#include "os/U_ThreadUtils.h"
#include "os/main_dispatcher.h"

namespace qel {
namespace {

struct TrackA {};
struct TrackB {};
struct TrackC {};

TEST(RefStorage, StoresOneObjectPerClassAndReplaces) {
  TRefStorage s;
  int x = 1, y = 2, z = 3;
  std::vector<std::string> calls;
  s.Add_Ref(typeid(TrackA), &x, [&](void*, void* ref) { calls.push_back("first " + std::to_string(*static_cast<int*>(ref))); });
  s.Add_Ref(typeid(TrackA), &y, [&](void*, void* ref) { calls.push_back("second " + std::to_string(*static_cast<int*>(ref))); });
  void* found = &z;
  ASSERT_TRUE(s.find_Ref(typeid(TrackA), found));
  EXPECT_EQ(found, &y);
  s.NotifyChange(nullptr);
  EXPECT_EQ(calls, (std::vector<std::string>{"second 2"}));  // one entry, the second callback

  found = &z;
  EXPECT_FALSE(s.find_Ref(typeid(TrackB), found));
  EXPECT_EQ(found, &z);  // untouched
  s.RemoveRef(typeid(TrackB));  // nothing to remove
  s.RemoveRef(typeid(TrackA));
  EXPECT_FALSE(s.find_Ref(typeid(TrackA), found));
  EXPECT_EQ(z, 3);  // never frees or touches stored objects
}

TEST(RefStorage, NotifyChangeCallsAssignedCallbacksNewestFirst) {
  TRefStorage s;
  int a = 1, b = 2, c = 3, sender = 0;
  std::vector<std::pair<void*, void*>> calls;
  auto record = [&](void* from, void* ref) { calls.emplace_back(from, ref); };
  s.Add_Ref(typeid(TrackA), &a, record);
  s.Add_Ref(typeid(TrackB), &b);  // no callback: skipped
  s.Add_Ref(typeid(TrackC), &c, record);
  s.Add_Ref(typeid(TrackA), &a, record);  // a replacement keeps its place
  s.NotifyChange(&sender);
  EXPECT_EQ(calls, (std::vector<std::pair<void*, void*>>{{&sender, &c}, {&sender, &a}}));
}

TEST(RefStorage, CallbackMayUseTheStorage) {
  TRefStorage s;
  int a = 1, b = 2;
  int seen = 0;
  s.Add_Ref(typeid(TrackA), &a, [&](void*, void*) {
    void* other = nullptr;
    if (s.find_Ref(typeid(TrackB), other)) ++seen;
    s.RemoveRef(typeid(TrackB));
  });
  s.Add_Ref(typeid(TrackB), &b, [&](void*, void*) { s.RemoveRef(typeid(TrackB)); });
  s.NotifyChange(nullptr);  // TrackB (newest) removes itself, then TrackA finds it gone
  EXPECT_EQ(seen, 0);
  void* found = nullptr;
  EXPECT_FALSE(s.find_Ref(typeid(TrackB), found));
}

TEST(RefStorage, ConcurrentUse) {
  TRefStorage s;
  std::vector<int> objects(8);
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([&, t] {
      for (int i = 0; i < 2000; ++i) {
        s.Add_Ref(t % 2 ? std::type_index(typeid(TrackA)) : std::type_index(typeid(TrackB)), &objects[t]);
        void* o = nullptr;
        s.find_Ref(typeid(TrackA), o);
        if (i % 7 == 0) s.RemoveRef(typeid(TrackB));
        s.NotifyChange(nullptr);
      }
    });
  for (auto& t : threads) t.join();
  void* o = nullptr;
  ASSERT_TRUE(s.find_Ref(typeid(TrackA), o));
  EXPECT_TRUE(o == &objects[1] || o == &objects[3]);
}

class MessagePoster : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(is_main_thread());
    main_dispatcher().pump();
  }
  void TearDown() override { main_dispatcher().pump(); }
};

TEST_F(MessagePoster, PostedMessagesReachTheHandlerOnTheMainThreadInOrder) {
  TMessagePoster poster("preview");
  EXPECT_EQ(poster.name(), "preview");
  ASSERT_NE(poster.handle(), 0u);
  std::vector<TMessage> got;
  std::vector<bool> on_main;
  poster.SetOnMessage([&](void* sender, TMessage& m) {
    EXPECT_EQ(sender, &poster);
    got.push_back(m);
    on_main.push_back(is_main_thread());
  });
  std::thread worker([&] {
    EXPECT_TRUE(poster.Post(1025, 1, -1));
    EXPECT_TRUE(poster.Post(1026, 0xFFFFFFFFFFFFFFFFull, INT64_MIN));
  });
  worker.join();
  EXPECT_TRUE(poster.Post(1027, 3, 4));
  EXPECT_TRUE(got.empty());  // nothing runs before the loop drains the queue
  main_dispatcher().pump();
  ASSERT_EQ(got.size(), 3u);
  EXPECT_EQ(got[0].Msg, 1025u);
  EXPECT_EQ(got[0].LParam, -1);
  EXPECT_EQ(got[1].WParam, 0xFFFFFFFFFFFFFFFFull);
  EXPECT_EQ(got[1].LParam, INT64_MIN);
  EXPECT_EQ(got[2].Msg, 1027u);
  EXPECT_EQ(on_main, (std::vector<bool>{true, true, true}));
}

TEST_F(MessagePoster, SendReturnsTheHandlersResultFromAnyThread) {
  TMessagePoster poster("send");
  poster.SetOnMessage([](void*, TMessage& m) { m.Result = static_cast<int64_t>(m.WParam) * 2 + m.LParam; });
  EXPECT_EQ(poster.Send(1, 20, 2), 42);
  auto answer = std::async(std::launch::async, [&] { return poster.Send(1, 50, 1); });
  // The worker waits until the main thread has run the message.
  while (answer.wait_for(std::chrono::milliseconds(0)) != std::future_status::ready) {
    main_dispatcher().wait(5);
    main_dispatcher().pump();
  }
  EXPECT_EQ(answer.get(), 101);
  // Without a handler the result is 0.
  poster.SetOnMessage({});
  EXPECT_EQ(poster.Send(1, 20, 2), 0);
}

TEST_F(MessagePoster, MessagesForADestroyedPosterAreDropped) {
  int calls = 0;
  {
    TMessagePoster poster("gone");
    poster.SetOnMessage([&](void*, TMessage&) { ++calls; });
    EXPECT_TRUE(poster.Post(1, 0, 0));
  }
  main_dispatcher().pump();
  EXPECT_EQ(calls, 0);
}

TEST_F(MessagePoster, WithoutAWindowPostFails) {
  // Made off the main thread, where no loop would ever deliver its messages.
  std::unique_ptr<TMessagePoster> poster;
  std::thread([&] { poster = std::make_unique<TMessagePoster>("worker"); }).join();
  EXPECT_EQ(poster->handle(), 0u);
  EXPECT_FALSE(poster->Post(1, 0, 0));
  EXPECT_EQ(poster->Send(1, 0, 0), 0);
  EXPECT_EQ(poster->name(), "worker");
}

TEST_F(MessagePoster, WindowClassLivesFromTheFirstToTheLastPoster) {
  const int32_t before = TMessagePoster::live_windows();
  ASSERT_EQ(before, 0);
  EXPECT_FALSE(TMessagePoster::window_class_registered());
  auto first = std::make_unique<TMessagePoster>("one");
  auto second = std::make_unique<TMessagePoster>("two");
  EXPECT_NE(first->handle(), second->handle());
  EXPECT_EQ(TMessagePoster::live_windows(), 2);
  first.reset();
  EXPECT_TRUE(TMessagePoster::window_class_registered());
  second.reset();
  EXPECT_FALSE(TMessagePoster::window_class_registered());
  EXPECT_EQ(TMessagePoster::live_windows(), 0);
}

}  // namespace
}  // namespace qel
