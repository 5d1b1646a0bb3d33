#include "platform/memory_status.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>

#include "platform/thread_priority.h"

namespace qel {
namespace {

const char* const kMeminfo =
    "MemTotal:       16000000 kB\n"
    "MemFree:         1000000 kB\n"
    "MemAvailable:    8000000 kB\n"
    "Buffers:          100000 kB\n";

TEST(MemoryStatus, AvailableIsCappedByTheControlGroupLimit) {
  struct Case {
    const char* name;
    std::string meminfo, cg_max, cg_current, statm;
    bool ok;
    uint64_t available, working_set;
  };
  const uint64_t mem_available = 8000000ull * 1024;
  const Case cases[] = {
      {"no control group", kMeminfo, "", "", "5000 300 100 1 0 900 0\n", true, mem_available, 300 * 4096},
      {"unlimited group", kMeminfo, "max\n", "1048576\n", "5000 300 100 1 0 900 0\n", true, mem_available, 300 * 4096},
      {"group leaves less", kMeminfo, "1073741824\n", "536870912\n", "1 2", true, 536870912, 2 * 4096},
      {"group used up", kMeminfo, "1073741824\n", "2147483648\n", "1 2", true, 0, 2 * 4096},
      {"no MemAvailable line", "MemTotal: 1 kB\n", "", "", "1 2", false, 0, 0},
      {"damaged number", "MemAvailable: 12x kB\n", "", "", "1 2", false, 0, 0},
      {"damaged statm", kMeminfo, "", "", "garbage", false, 0, 0},
  };
  for (const auto& c : cases) {
    TMemoryStatus status;
    EXPECT_EQ(parse_memory_status(c.meminfo, c.cg_max, c.cg_current, c.statm, 4096, status), c.ok) << c.name;
    EXPECT_EQ(status.available_bytes, c.available) << c.name;
    EXPECT_EQ(status.working_set_bytes, c.working_set) << c.name;
  }
}

TEST(MemoryStatus, ThisProcessHasFiguresThatMakeSense) {
  TMemoryStatus status;
  ASSERT_TRUE(get_memory_status(status));
  EXPECT_GT(status.working_set_bytes, 0u);
  EXPECT_GT(status.available_bytes, 0u);
}

TEST(ThreadPriority, IsLoweredButNeverRaised) {
  EXPECT_EQ(thread_priority_nice(TThreadPriority::tpTimeCritical), 0);
  EXPECT_EQ(thread_priority_nice(TThreadPriority::tpIdle), 19);
  bool ok = false;
  int nice_after = -100;
  int nice_after_raise = -100;
  // On a thread of its own: the test runner's priority stays as it was.
  std::thread([&] {
    ok = lower_current_thread_priority(TThreadPriority::tpLower);
    nice_after = current_thread_nice();
    lower_current_thread_priority(TThreadPriority::tpHighest);
    nice_after_raise = current_thread_nice();
  }).join();
  EXPECT_TRUE(ok);
  EXPECT_GE(nice_after, thread_priority_nice(TThreadPriority::tpLower));
  EXPECT_EQ(nice_after_raise, nice_after);
}

}  // namespace
}  // namespace qel
