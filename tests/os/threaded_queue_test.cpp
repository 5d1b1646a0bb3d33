#include "os/U_ThreadUtils.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <list>
#include <memory>
#include <thread>
#include <vector>

namespace qel {
namespace {

template <class Q>
std::vector<int> drain(Q& q) {
  std::vector<int> out;
  int v;
  while (q.Dequeue(v)) out.push_back(v);
  return out;
}

std::vector<int> drain_linked(TThreadedQueueLinkedList<int>& q) {
  std::vector<int> out;
  int v;
  while (q.Dequeue(v, 0) == TWaitResult::wrSignaled) out.push_back(v);
  return out;
}

TEST(ThreadedQueueNoWait, EmptyDequeueAndPeekLeaveTheItemAlone) {
  TThreadedQueueNoWait<int> q;
  int item = 42;
  EXPECT_FALSE(q.Dequeue(item));
  EXPECT_FALSE(q.Peek(item));
  EXPECT_FALSE(q.Dequeue());
  EXPECT_EQ(item, 42);
  EXPECT_TRUE(q.empty());
  q.Enqueue(1);
  q.Enqueue(2);
  EXPECT_TRUE(q.Peek(item));
  EXPECT_EQ(item, 1);
  EXPECT_EQ(q.Getcount(), 2);
  EXPECT_TRUE(q.Dequeue());  // drops 1
  EXPECT_EQ(drain(q), std::vector<int>{2});
}

TEST(ThreadedQueueNoWait, ScanStopsAfterTheCallThatSetsTheFlagAndMayChangeItems) {
  TThreadedQueueNoWait<int> q;
  for (int i = 1; i <= 5; ++i) q.Enqueue(i);
  const int calls = q.Scan([](int& v, bool& stop) {
    v *= 10;
    stop = v == 30;
  });
  EXPECT_EQ(calls, 3);
  EXPECT_EQ(drain(q), (std::vector<int>{10, 20, 30, 4, 5}));
  EXPECT_EQ(q.Scan([](int&, bool&) {}), 0);
}

TEST(ThreadedQueueNoWait, ScanDropKeepsTheTailRight) {
  const struct {
    std::vector<int> drop;
    std::vector<int> expected;  // after dropping and then enqueueing 99
  } cases[] = {
      {{5}, {1, 2, 3, 4, 99}},
      {{1}, {2, 3, 4, 5, 99}},
      {{1, 2, 3, 4, 5}, {99}},
      {{2, 4}, {1, 3, 5, 99}},
      {{4, 5}, {1, 2, 3, 99}},
  };
  for (const auto& c : cases) {
    TThreadedQueueNoWait<int> q;
    for (int i = 1; i <= 5; ++i) q.Enqueue(i);
    const int removed = q.Scan_drop([&](int& v, bool& drop) {
      drop = std::find(c.drop.begin(), c.drop.end(), v) != c.drop.end();
    });
    EXPECT_EQ(removed, static_cast<int>(c.drop.size()));
    q.Enqueue(99);
    EXPECT_EQ(drain(q), c.expected);
  }
}

TEST(ThreadedQueueNoWait, AScanProcedureMayUseTheSameQueue) {
  TThreadedQueueNoWait<int> q;
  q.Enqueue(1);
  q.Enqueue(2);
  int counted = 0;
  q.Scan([&](int& v, bool& stop) {
    counted = q.Getcount();
    q.Scan([](int&, bool&) {});
    if (v == 1) q.Enqueue(3);
    stop = false;
  });
  EXPECT_EQ(counted, 3);
  EXPECT_EQ(drain(q), (std::vector<int>{1, 2, 3}));
}

TEST(ThreadedQueueNoWait, ReleasesSharedItemsWhenDroppedOrCleared) {
  auto item = std::make_shared<int>(7);
  {
    TThreadedQueueNoWait<std::shared_ptr<int>> q;
    q.Enqueue(item);
    q.Enqueue(item);
    q.Enqueue(item);
    EXPECT_EQ(item.use_count(), 4);
    q.Scan_drop([](std::shared_ptr<int>&, bool& drop) { drop = true; });
    EXPECT_EQ(item.use_count(), 1);
    q.Enqueue(item);
    q.Clear();
    EXPECT_EQ(item.use_count(), 1);
    q.Enqueue(item);
  }
  EXPECT_EQ(item.use_count(), 1);
}

TEST(ThreadedQueueLinkedList, FirstAndMakeFirstReorderWithoutLosingEntries) {
  TThreadedQueueLinkedList<int> q;
  q.Enqueue(1);
  q.Enqueue(2);
  q.Enqueue(3);
  EXPECT_TRUE(q.MakeFirst(3));   // the last one moves to the front
  EXPECT_TRUE(q.Enqueue(4));     // and the new one still goes last
  EXPECT_TRUE(q.Enqueue(0, true));
  EXPECT_TRUE(q.MakeFirst(0));   // already first
  EXPECT_FALSE(q.MakeFirst(7));
  EXPECT_EQ(drain_linked(q), (std::vector<int>{0, 3, 1, 2, 4}));
}

TEST(ThreadedQueueLinkedList, DequeueTimesOutLeavingTheItem) {
  TThreadedQueueLinkedList<int> q;
  int item = 5;
  EXPECT_EQ(q.Dequeue(item, 0), TWaitResult::wrTimeout);
  EXPECT_EQ(q.Dequeue(item, 10), TWaitResult::wrTimeout);
  EXPECT_EQ(item, 5);
  EXPECT_EQ(q.nb_waiting(), 0);
}

TEST(ThreadedQueueLinkedList, FlushRefusesUseUntilReset) {
  TThreadedQueueLinkedList<int> q;
  q.Enqueue(1);
  q.Enqueue(2);
  EXPECT_TRUE(q.Flush());
  EXPECT_FALSE(q.Flush());
  EXPECT_TRUE(q.flushing());
  EXPECT_FALSE(q.Enqueue(3));
  EXPECT_FALSE(q.MakeFirst(1));
  int item = -1;
  EXPECT_EQ(q.Dequeue(item, kWaitForever), TWaitResult::wrAbandoned);
  EXPECT_EQ(item, -1);
  EXPECT_EQ(q.Getcount(), 0);
  EXPECT_TRUE(q.Reset());
  EXPECT_TRUE(q.Enqueue(3));
  EXPECT_EQ(drain_linked(q), std::vector<int>{3});
}

TEST(ThreadedQueueLinkedList, FlushHandsOutTheDroppedEntriesInQueueOrder) {
  TThreadedQueueLinkedList<int> q;
  q.Enqueue(1);
  q.Enqueue(2);
  q.Enqueue(0, true);
  std::list<int> dropped;
  EXPECT_TRUE(q.Flush(dropped));
  EXPECT_EQ(std::vector<int>(dropped.begin(), dropped.end()), (std::vector<int>{0, 1, 2}));
  EXPECT_EQ(q.Getcount(), 0);
  std::list<int> again;
  EXPECT_FALSE(q.Flush(again));
  EXPECT_TRUE(again.empty());
}

TEST(ThreadedQueueLinkedList, FlushWakesBlockedReaders) {
  TThreadedQueueLinkedList<int> q;
  std::atomic<int> abandoned{0};
  std::vector<std::thread> readers;
  for (int i = 0; i < 2; ++i) {
    readers.emplace_back([&] {
      int item;
      if (q.Dequeue(item, kWaitForever) == TWaitResult::wrAbandoned) ++abandoned;
    });
  }
  while (q.nb_waiting() < 2) std::this_thread::yield();
  EXPECT_TRUE(q.Flush());  // returns only once both readers have left
  EXPECT_EQ(q.nb_waiting(), 0);
  for (auto& t : readers) t.join();
  EXPECT_EQ(abandoned.load(), 2);
}

TEST(ThreadedQueueLinkedList, DestroyingWakesBlockedReaders) {
  std::atomic<int> abandoned{0};
  std::thread reader;
  {
    TThreadedQueueLinkedList<int> q;
    reader = std::thread([&] {
      int item;
      if (q.Dequeue(item, kWaitForever) == TWaitResult::wrAbandoned) ++abandoned;
    });
    while (q.nb_waiting() < 1) std::this_thread::yield();
  }
  reader.join();
  EXPECT_EQ(abandoned.load(), 1);
}

TEST(ThreadedQueueLinkedList, ManyProducersAndReadersLoseNothingAndKeepOrder) {
  constexpr int kProducers = 4;
  constexpr int kPerProducer = 2000;
  constexpr int kReaders = 3;
  TThreadedQueueLinkedList<int> q;
  std::vector<std::vector<int>> got(kReaders);
  std::vector<std::thread> threads;
  for (int r = 0; r < kReaders; ++r) {
    threads.emplace_back([&, r] {
      int item;
      while (q.Dequeue(item, kWaitForever) == TWaitResult::wrSignaled) {
        if (item < 0) break;
        got[r].push_back(item);
      }
    });
  }
  std::vector<std::thread> producers;
  for (int p = 0; p < kProducers; ++p)
    producers.emplace_back([&, p] {
      for (int i = 0; i < kPerProducer; ++i) q.Enqueue(p * kPerProducer + i);
    });
  for (auto& t : producers) t.join();
  for (int r = 0; r < kReaders; ++r) q.Enqueue(-1);
  for (auto& t : threads) t.join();

  std::vector<int> seen(kProducers * kPerProducer, 0);
  for (const auto& list : got) {
    std::vector<int> last(kProducers, -1);
    for (int v : list) {
      ++seen[v];
      const int p = v / kPerProducer;
      EXPECT_LT(last[p], v) << "entries of one producer came out of order";
      last[p] = v;
    }
  }
  for (int count : seen) ASSERT_EQ(count, 1);
}

TEST(CondVar, WakeWithoutSleeperDoesNotBlock) {
  auto cv = new_condvar();
  ASSERT_TRUE(cv);
  cv->wake();
  cv->wake_all();
}

TEST(CondVar, SleepTimeoutReturnsFalseWithTheLockHeldAgain) {
  ICondVarPtr cv;
  ASSERT_TRUE(new_condvar(cv));
  TCriticalSection cs;
  cs.Enter();
  EXPECT_FALSE(cv->sleep(cs, 0));
  EXPECT_FALSE(cv->sleep(cs, 5));
  bool other_got_lock = true;
  std::thread([&] { other_got_lock = cs.TryEnter(); }).join();
  EXPECT_FALSE(other_got_lock);
  cs.Leave();
}

TEST(CondVar, WakeAllReleasesEverySleeper) {
  auto cv = new_condvar();
  TCriticalSection cs;
  bool go = false;
  int sleeping = 0;
  int woken = 0;
  std::vector<std::thread> sleepers;
  for (int i = 0; i < 3; ++i) {
    sleepers.emplace_back([&] {
      std::lock_guard<TCriticalSection> lock(cs);
      ++sleeping;
      while (!go) cv->sleep(cs, kWaitForever);
      ++woken;
    });
  }
  for (;;) {
    std::lock_guard<TCriticalSection> lock(cs);
    if (sleeping == 3) {
      go = true;
      cv->wake_all();
      break;
    }
  }
  for (auto& t : sleepers) t.join();
  EXPECT_EQ(woken, 3);
}

TEST(Event, AutoResetLetsOneWaiterThroughPerSignal) {
  TEvent manual(true, false);
  TEvent automatic(false, false);
  EXPECT_EQ(manual.WaitFor(0), TWaitResult::wrTimeout);
  manual.SetEvent();
  automatic.SetEvent();
  EXPECT_EQ(manual.WaitFor(0), TWaitResult::wrSignaled);
  EXPECT_EQ(manual.WaitFor(0), TWaitResult::wrSignaled);
  EXPECT_EQ(automatic.WaitFor(0), TWaitResult::wrSignaled);
  EXPECT_EQ(automatic.WaitFor(0), TWaitResult::wrTimeout);
  manual.ResetEvent();
  EXPECT_FALSE(manual.IsSet());
  std::thread t([&] { automatic.SetEvent(); });
  EXPECT_EQ(automatic.WaitFor(kWaitForever), TWaitResult::wrSignaled);
  t.join();
}

// The waiter owns the event and destroys it as soon as it sees the signal; the setter
// must not touch it after that.
TEST(Event, AWaiterMayDestroyTheEventOnceSignalled) {
  for (int i = 0; i < 200; ++i) {
    auto event = std::make_unique<TEvent>(i % 2 == 0, false);
    std::thread setter([e = event.get()] { e->SetEvent(); });
    EXPECT_EQ(event->WaitFor(kWaitForever), TWaitResult::wrSignaled);
    event.reset();
    setter.join();
  }
}

TEST(ThreadedQueueLinkedList, AReaderMayDestroyTheQueueOnceItHasItsEntry) {
  for (int i = 0; i < 200; ++i) {
    auto q = std::make_unique<TThreadedQueueLinkedList<int>>();
    std::thread writer([p = q.get()] { p->Enqueue(1); });
    int item = 0;
    EXPECT_EQ(q->Dequeue(item, kWaitForever), TWaitResult::wrSignaled);
    q.reset();
    writer.join();
  }
}

}  // namespace
}  // namespace qel
