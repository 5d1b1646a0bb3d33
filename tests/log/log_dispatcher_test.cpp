#include "log/log_dispatcher.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

#include "log/log_group.h"
#include "log/log_objects.h"
#include "log_test_fakes.h"

namespace qel {
namespace {

// Records the first text line of each delivered event; can fail or hold a
// delivery until released.
class TestDispatcher : public TLogDispatcherAbstract {
 public:
  explicit TestDispatcher(ILogRootRef root = nullptr) : TLogDispatcherAbstract(std::move(root)) {}
  std::mutex lock;
  std::condition_variable released_cv;
  std::vector<std::string> delivered;
  bool fail = false;
  bool hold = false;

  std::vector<std::string> seen() {
    std::lock_guard g(lock);
    return delivered;
  }
  void release() {
    std::lock_guard g(lock);
    hold = false;
    released_cv.notify_all();
  }

 protected:
  void do_dispatch(const ILogEventRef& evt) override {
    std::unique_lock g(lock);
    released_cv.wait(g, [&] { return !hold; });
    if (fail) throw std::runtime_error("disk full");
    delivered.push_back(evt->text());
  }
};

ILogEventRef make_event(Tlog_kind kind, const std::string& text) {
  auto e = TLogEvent::CreateOrphan(kind);
  e->AddLogText(text);
  return e;
}

TEST(LogDispatcher, NothingIsDeliveredBeforeATriggerKindThenEverythingInOrder) {
  auto d = std::make_shared<TestDispatcher>();
  d->set_trigger_kinds(Tlog_kinds{LK_ERROR});
  for (int i = 0; i < 10; ++i) EXPECT_TRUE(d->push_event(make_event(LK_INFO, "info " + std::to_string(i))));
  d->flush();  // never started: returns at once
  EXPECT_EQ(d->dispatch_mode(), TLogDispatcherAbstract::kNotStarted);
  EXPECT_EQ(d->dispatched_count(), 0);
  EXPECT_TRUE(d->seen().empty());

  EXPECT_TRUE(d->push_event(make_event(LK_ERROR, "the error")));
  d->flush();
  const auto seen = d->seen();
  ASSERT_EQ(seen.size(), 11u);
  for (int i = 0; i < 10; ++i) EXPECT_EQ(seen[i], "info " + std::to_string(i));
  EXPECT_EQ(seen[10], "the error");
  EXPECT_EQ(d->dispatched_count(), 11);
  d->shutdown(true, false);
}

TEST(LogDispatcher, ShutdownBeforeAnyTriggerDropsTheQueueAndKeepsCollecting) {
  auto d = std::make_shared<TestDispatcher>();
  d->set_trigger_kinds(Tlog_kinds{LK_ERROR});
  d->push_event(make_event(LK_INFO, "a"));
  d->push_event(make_event(LK_INFO, "b"));
  d->shutdown(true, false);
  EXPECT_EQ(d->queue_count(), 0u);
  EXPECT_EQ(d->dispatch_mode(), TLogDispatcherAbstract::kNotStarted);
  EXPECT_TRUE(d->push_event(make_event(LK_INFO, "c")));
  EXPECT_EQ(d->queue_count(), 1u);
  EXPECT_TRUE(d->seen().empty());
  d->shutdown(false, false);
}

TEST(LogDispatcher, ShutdownWithFlushWritesEverythingThenRefusesMore) {
  auto d = std::make_shared<TestDispatcher>();
  for (int i = 0; i < 2000; ++i) d->push_event(make_event(LK_INFO, std::to_string(i)));
  d->shutdown(true, false);
  EXPECT_EQ(d->seen().size(), 2000u);
  EXPECT_FALSE(d->writer_running());
  EXPECT_FALSE(d->push_event(make_event(LK_INFO, "late")));
  EXPECT_EQ(d->queue_count(), 0u);
}

TEST(LogDispatcher, FiltersByIgnoredKindAndByTree) {
  auto root = test::quiet_root();
  auto other = test::quiet_root();
  auto d = std::make_shared<TestDispatcher>(root);
  d->set_trigger_kinds(Tlog_kinds{LK_ERROR});
  d->set_ignored_kinds(Tlog_kinds{LK_ERROR, LK_DEBUG});

  auto mine = root->new_event(LK_INFO);
  auto theirs = other->new_event(LK_INFO);
  auto ignored = root->new_event(LK_ERROR);  // ignored wins over trigger
  EXPECT_TRUE(d->push_event(mine));
  EXPECT_FALSE(d->push_event(theirs));
  EXPECT_FALSE(d->push_event(ignored));
  EXPECT_FALSE(d->push_event(std::static_pointer_cast<ILogEvent>(root)));  // not its own ancestor
  EXPECT_FALSE(d->push_event(TLogEvent::CreateOrphan(LK_INFO)));         // belongs to no tree
  EXPECT_FALSE(d->push_event(nullptr));
  EXPECT_EQ(d->queue_count(), 1u);

  auto any = std::make_shared<TestDispatcher>();
  EXPECT_TRUE(any->push_event(TLogEvent::CreateOrphan(LK_INFO)));
  any->shutdown(true, false);
  d->shutdown(false, false);
  root->clear();
  other->clear();
}

TEST(LogDispatcher, AFailedDeliveryStopsTheDispatcherAndNothingWaitsForIt) {
  auto d = std::make_shared<TestDispatcher>();
  d->fail = true;
  d->push_event(make_event(LK_INFO, "x"));
  const auto start = std::chrono::steady_clock::now();
  d->flush();
  // The writer may still be ending; shutdown waits for that, not for more.
  d->shutdown(true, false);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
  EXPECT_EQ(d->dispatch_mode(), TLogDispatcherAbstract::kStopping);
  EXPECT_FALSE(d->writer_running());
  EXPECT_FALSE(d->push_event(make_event(LK_INFO, "y")));
  d->flush();  // returns at once
}

TEST(LogDispatcher, TheQueueIsBounded) {
  auto d = std::make_shared<TestDispatcher>();
  d->set_trigger_kinds(Tlog_kinds{LK_ERROR});
  d->set_queue_limit(3);
  for (int i = 0; i < 3; ++i) EXPECT_TRUE(d->push_event(make_event(LK_INFO, "q")));
  EXPECT_FALSE(d->push_event(make_event(LK_INFO, "over")));
  EXPECT_FALSE(d->push_event(make_event(LK_ERROR, "over too")));
  EXPECT_EQ(d->queue_count(), 3u);
  d->shutdown(false, false);
}

TEST(LogDispatcher, FlushAndShutdownGiveUpOnAStuckWriter) {
  auto d = std::make_shared<TestDispatcher>();
  d->set_wait_limit_ms(50);
  d->hold = true;
  d->push_event(make_event(LK_INFO, "stuck"));
  d->push_event(make_event(LK_INFO, "behind"));
  const auto start = std::chrono::steady_clock::now();
  d->flush();
  d->shutdown(true, false);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
  EXPECT_TRUE(d->writer_running());
  d->release();
  d->set_wait_limit_ms(10000);
  d->shutdown(true, false);
  EXPECT_FALSE(d->writer_running());
  EXPECT_EQ(d->seen(), (std::vector<std::string>{"stuck", "behind"}));
}

class Sink : public ILogEventNotifySink {
 public:
  std::mutex lock;
  std::vector<uint32_t> uids;
  bool fail = false;
  void OnLogEventNotify(const ILogEventRef& event) override {
    std::lock_guard g(lock);
    if (fail) throw std::runtime_error("viewer gone");
    uids.push_back(event->uid());
  }
  void OnLogGroupNotify(const ILogGroupRef&) override { ADD_FAILURE() << "groups go through OnLogEventNotify"; }
};

TEST(LogDispatcherNotif, HandsEventsAndGroupsToTheSink) {
  auto sink = std::make_shared<Sink>();
  auto d = TLogDispatcherNotif::Create(sink, nullptr);
  auto e = make_event(LK_INFO, "e");
  auto g = TLogGroup::Create("g");
  d->push_event(e);
  d->push_group(g);
  d->flush();
  {
    std::lock_guard lock(sink->lock);
    EXPECT_EQ(sink->uids, (std::vector<uint32_t>{e->uid(), g->uid()}));
  }
  std::vector<uint32_t> by_proc;
  d->register_object([&](const ILogEventRef& ev) { by_proc.push_back(ev->uid()); });
  d->push_event(e);
  d->flush();
  EXPECT_EQ(by_proc, std::vector<uint32_t>{e->uid()});
  {
    std::lock_guard lock(sink->lock);
    EXPECT_EQ(sink->uids.size(), 2u);  // the interface sink was replaced
  }
  d->shutdown(true, false);
}

TEST(LogDispatcherNotif, ASinkThatRaisesStopsTheDispatcher) {
  auto sink = std::make_shared<Sink>();
  sink->fail = true;
  auto d = TLogDispatcherNotif::Create(sink, nullptr);
  d->push_event(make_event(LK_INFO, "e"));
  d->push_event(make_event(LK_INFO, "f"));
  for (int i = 0; i < 2000 && d->writer_running(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  EXPECT_EQ(d->dispatch_mode(), TLogDispatcherAbstract::kStopping);
  EXPECT_FALSE(d->push_event(make_event(LK_INFO, "g")));
  d->shutdown(true, false);
}

}  // namespace
}  // namespace qel
