#include "platform/clock_change.h"

#include <gtest/gtest.h>

#include <atomic>

namespace qel {
namespace {

// Setting the clock needs privileges and would disturb the machine, so only the
// watch's life is checked here: it starts, reports nothing on its own, and stops.
TEST(ClockChangeWatch, StartsQuietAndStopsPromptly) {
  std::atomic<int> changes{0};
  for (int i = 0; i < 3; ++i) {
    TClockChangeWatch watch([&] { ++changes; });
    EXPECT_TRUE(watch.active());
  }
  EXPECT_EQ(changes.load(), 0);
}

}  // namespace
}  // namespace qel
