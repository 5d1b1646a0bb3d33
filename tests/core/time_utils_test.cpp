#include "core/time_utils.h"

#include <gtest/gtest.h>

namespace qel {
namespace {

using namespace std::chrono_literals;

// A hand-driven clock so that laps can be checked without sleeping.
struct FakeClock {
  TLapTime now = TLapTime{} + 1000h;
  TLapClockSource source() {
    return [this] { return now; };
  }
};

TEST(LapTimer, LapEndsAfterTheIntervalAndRestarts) {
  FakeClock clock;
  TTimeEllapse timer(100, clock.source());
  clock.now += 50ms;
  EXPECT_FALSE(timer.IsEnoughTimePassed());
  EXPECT_EQ(timer.RemainsInMilliseconds(), 50);
  clock.now += 50ms;
  EXPECT_FALSE(timer.IsEnoughTimePassed()) << "exactly the interval is not more than it";
  clock.now += 50ms;
  EXPECT_TRUE(timer.IsEnoughTimePassed());
  EXPECT_FALSE(timer.IsEnoughTimePassed()) << "the next lap started at the moment measured";
  EXPECT_EQ(timer.NextLapseEndsAt(), clock.now + 100ms);
}

TEST(LapTimer, WithoutAutoRestartTheLapStaysOverUntilRestart) {
  FakeClock clock;
  TTimeEllapse timer(100, clock.source());
  timer.SetAutoRestart(false);
  clock.now += 150ms;
  EXPECT_TRUE(timer.IsEnoughTimePassed());
  EXPECT_TRUE(timer.IsEnoughTimePassed());
  EXPECT_EQ(timer.RemainsInMilliseconds(), -1);
  timer.ReStart();
  EXPECT_FALSE(timer.IsEnoughTimePassed());
  timer.ReStart(clock.now - 200ms);
  EXPECT_TRUE(timer.IsEnoughTimePassed());
}

TEST(LapTimer, ExplicitIntervalOverridesForOneQuestion) {
  FakeClock clock;
  TTimeEllapse timer(1000, clock.source());
  timer.SetAutoRestart(false);
  clock.now += 150ms;
  EXPECT_TRUE(timer.IsEnoughTimePassed(100));
  EXPECT_FALSE(timer.IsEnoughTimePassed());
  EXPECT_EQ(timer.Interval(), 1000);
}

TEST(LapTimer, IntervalInSecondsRoundsTiesToEven) {
  TTimeEllapse timer(0);
  const struct {
    double seconds;
    int64_t ms;
  } cases[] = {{1.5, 1500}, {0.0125, 12}, {0.0135, 14}, {-0.0025, -2}, {2.0004, 2000}};
  for (const auto& c : cases) {
    timer.UpdateIntervalInSeconds(c.seconds);
    EXPECT_EQ(timer.Interval(), c.ms) << c.seconds;
  }
}

TEST(LapTimer, HugeIntervalDoesNotOverflow) {
  TTimeEllapse timer(INT64_MAX);
  EXPECT_FALSE(timer.IsEnoughTimePassed());
  EXPECT_GT(timer.RemainsInMilliseconds(), int64_t{1} << 40);
}

TEST(LapTimerList, NamesIgnoreCaseAndStayUnique) {
  FakeClock clock;
  TTimeElapses list(clock.source());
  TTimeEllapse* launch = list.AddLapser("LAPSER_LAUNCH_DELAY", 4000);
  EXPECT_EQ(list.AddLapser("lapser_launch_delay", 5000), launch);
  EXPECT_EQ(list.Count(), 1);
  EXPECT_EQ(list.Interval("Lapser_Launch_Delay"), 5000);
  TTimeEllapse* found = nullptr;
  EXPECT_TRUE(list.GetLapser("LAPSER_LAUNCH_DELAY", found));
  EXPECT_EQ(found, launch);
  EXPECT_FALSE(list.GetLapser("missing", found));
  EXPECT_EQ(list.Interval("missing"), 0);
  EXPECT_EQ(list.RemainsInMilliseconds("missing"), 0);
  EXPECT_EQ(list.NextLapseEndsAt("missing"), TLapTime{});
  EXPECT_FALSE(list.AutoRestart("missing"));
  list.SetAutoRestart("missing", true);
  EXPECT_EQ(list.Count(), 1);
  EXPECT_FALSE(list.IsEnoughTimePassed("missing"));
}

TEST(LapTimerList, AllAndAnyAskInOrderAndStopEarly) {
  FakeClock clock;
  TTimeElapses list(clock.source());
  list.AddLapser("LAPSER_LAUNCH_DELAY", 4000);
  list.AddLapser("LAPSER_RESUME_DELAY", 3000);
  clock.now += 3500ms;
  // The resume lap is over, the launch lap is not.
  EXPECT_TRUE(list.IsEnoughTimePassedAny({"LAPSER_RESUME_DELAY", "LAPSER_LAUNCH_DELAY"}));
  EXPECT_EQ(list.RemainsInMilliseconds("LAPSER_RESUME_DELAY"), 3000) << "asked before the stop: restarted";
  EXPECT_FALSE(list.IsEnoughTimePassedAll({"LAPSER_LAUNCH_DELAY", "LAPSER_RESUME_DELAY"}));
  EXPECT_FALSE(list.IsEnoughTimePassedAll({"LAPSER_RESUME_DELAY", "nope"}));
  EXPECT_TRUE(list.IsEnoughTimePassedAll({}));
  EXPECT_FALSE(list.IsEnoughTimePassedAny({}));
  clock.now += 5000ms;
  EXPECT_TRUE(list.IsEnoughTimePassedAll({"LAPSER_LAUNCH_DELAY", "LAPSER_RESUME_DELAY"}));
  list.Restart({"LAPSER_LAUNCH_DELAY", "nope"});
  EXPECT_EQ(list.RemainsInMilliseconds("LAPSER_LAUNCH_DELAY"), 4000);
}

TEST(LapTimer, RealClockRunsForward) {
  TTimeEllapse timer(0);
  const TLapTime start = TLapClock::now();
  while (TLapClock::now() - start < 2ms) {
  }
  EXPECT_TRUE(timer.IsEnoughTimePassed());
}

}  // namespace
}  // namespace qel
