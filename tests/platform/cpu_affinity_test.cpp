#include "platform/cpu_affinity.h"
#include "platform/wake_event.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <thread>

namespace qel {
namespace {

TEST(CpuAffinity, NarrowingTheThreadNarrowsWhatItMayUse) {
  const auto all = allowed_cpus();
  ASSERT_FALSE(all.empty());
  EXPECT_TRUE(std::is_sorted(all.begin(), all.end()));
  const int last = all.back();
  std::vector<int> seen;
  int ran_on = -2;
  bool narrowed = false;
  std::thread([&] {
    narrowed = set_current_thread_cpus({last});
    seen = allowed_cpus();
    ran_on = current_cpu();
  }).join();
  ASSERT_TRUE(narrowed);
  EXPECT_EQ(seen, std::vector<int>{last});
  EXPECT_EQ(ran_on, last);
  EXPECT_EQ(allowed_cpus(), all) << "another thread's affinity must not change ours";
}

TEST(CpuAffinity, RefusedRequestsAnswerFalse) {
  EXPECT_FALSE(set_current_thread_cpus({}));
  EXPECT_FALSE(set_current_thread_cpus({-1}));
  std::thread t([] {});
  EXPECT_FALSE(pin_thread_to_cpu(t.native_handle(), -3));
  t.join();
}

TEST(WakeEvent, SignalIsSeenOnceUntilSignalledAgain) {
  TWakeEvent e;
  ASSERT_GE(e.fd(), 0);
  EXPECT_FALSE(e.wait(0));
  e.signal();
  e.signal();
  EXPECT_TRUE(e.wait(0));
  EXPECT_TRUE(e.consume());
  EXPECT_FALSE(e.wait(0));
  EXPECT_FALSE(e.consume());
  std::thread t([&] { e.signal(); });
  EXPECT_TRUE(e.wait(5000));
  t.join();
}

}  // namespace
}  // namespace qel
