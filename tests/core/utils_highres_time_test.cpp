#include "core/utils_highres_time.h"

#include <gtest/gtest.h>

#include <limits>
#include <stdexcept>
#include <thread>
#include <vector>

#include "core/rtl_exceptions.h"

namespace qel {
namespace {

constexpr int64_t kSecond = perf_frequency;
constexpr int64_t kMs = perf_frequency / 1000;
constexpr int64_t kMaxTicks = std::numeric_limits<int64_t>::max();

THRTimeStamp seconds(int64_t count) { return THRTimeStamp{count * kSecond}; }

TEST(HRTimeStamp, TextFormReadsColonSeparatedComponents) {
  const std::pair<const char*, int64_t> cases[] = {
      {"1:30", 90 * kSecond},
      {"1:02:03", 3723 * kSecond},
      {"2:00:00:00", 2 * 86400 * kSecond},
      {"  45.5  ", 455 * kSecond / 10},
      {"0.5:0", 30 * kSecond},
      {"1:2:3:4", (86400 + 2 * 3600 + 3 * 60 + 4) * kSecond},
      {"x:1:2:3:4", (86400 + 2 * 3600 + 3 * 60 + 4) * kSecond},  // left of the fourth: ignored
      {"7", 7 * kSecond},
      {" 1 : 30 ", 90 * kSecond},
      {"0.0000001", 1},
      {"", 0},
  };
  for (const auto& [text, ticks] : cases) {
    SCOPED_TRACE(text);
    EXPECT_EQ(THRTimeStamp::Create(std::string_view(text)).Ticks, ticks);
  }
}

TEST(HRTimeStamp, TextFormRejectsNonNumbers) {
  for (const char* text : {"a:10", "1::2", ":5", "5:", "1:2x", "   ", "1,5", "inf", "0x10"}) {
    SCOPED_TRACE(text);
    try {
      THRTimeStamp::Create(std::string_view(text));
      ADD_FAILURE() << "accepted";
    } catch (const EConvertError& error) {
      EXPECT_EQ(error.Message(), std::string("string \"") + text + "\" doesn't represent a timestamp");
    }
  }
}

TEST(HRTimeStamp, Construction) {
  EXPECT_EQ(THRTimeStamp::Create(int64_t{12345}).Ticks, 12345);
  EXPECT_EQ(THRTimeStamp::Create(1, 2, 3), seconds(3723));
  EXPECT_EQ(THRTimeStamp::Create(1, 0, 0, 1), seconds(86401));
  EXPECT_EQ(THRTimeStamp::Create(0, 0, 0, 1, 500).Ticks, 1500 * kMs);
  EXPECT_EQ(THRTimeStamp::InitDays(0.5), seconds(43200));
  EXPECT_EQ(THRTimeStamp::InitHours(1.5), seconds(5400));
  EXPECT_EQ(THRTimeStamp::InitMinutes(-2), seconds(-120));
  EXPECT_EQ(THRTimeStamp::InitSeconds(0.25).Ticks, kSecond / 4);
  EXPECT_EQ(THRTimeStamp::InitMilliseconds(1.5).Ticks, 15000);
  EXPECT_EQ(THRTimeStamp::FromSeconds(2.0), seconds(2));
  EXPECT_EQ(THRTimeStamp::FromMilliseconds(0.25).Ticks, 2500);
  THRTimeStamp stamp = seconds(5);
  stamp.SetZero();
  EXPECT_EQ(stamp.Ticks, 0);
}

TEST(HRTimeStamp, ArithmeticLeavesOperandsAlone) {
  const THRTimeStamp base = seconds(10);
  EXPECT_EQ(base.AddDays(1), seconds(10 + 86400));
  EXPECT_EQ(base.AddDays(0.5), seconds(10 + 43200));
  EXPECT_EQ(base.AddHours(2), seconds(10 + 7200));
  EXPECT_EQ(base.AddMinutes(-1), seconds(-50));
  EXPECT_EQ(base.AddSeconds(1.5).Ticks, 115 * kSecond / 10);
  EXPECT_EQ(base.AddYear(1), seconds(10 + 31536000));
  EXPECT_EQ(base.AddMilliseconds(3).Ticks, 10 * kSecond + 3 * kMs);
  EXPECT_EQ(base.AddMilliseconds(0.5).Ticks, 10 * kSecond + kMs / 2);
  EXPECT_EQ(base, seconds(10));

  EXPECT_EQ(base + seconds(5), seconds(15));
  EXPECT_EQ(base - seconds(15), seconds(-5));
  EXPECT_EQ(-base, seconds(-10));
  EXPECT_EQ(+base, base);
  EXPECT_EQ(base * 3, seconds(30));
  EXPECT_EQ((THRTimeStamp{7} / 2).Ticks, 3);
  EXPECT_EQ((THRTimeStamp{-7} / 2).Ticks, -3);
  EXPECT_LT(base, seconds(11));
  EXPECT_GE(base, seconds(10));
  EXPECT_NE(base, seconds(11));
  EXPECT_EQ(seconds(30).ElapsedSince(base), seconds(20));
}

TEST(HRTimeStamp, Conversions) {
  const THRTimeStamp stamp = THRTimeStamp::Create(0, 1, 2, 3, 456);
  EXPECT_DOUBLE_EQ(stamp.ToSeconds(), 3723.456);
  EXPECT_DOUBLE_EQ(stamp.ToMilliseconds(), 3723456.0);
  EXPECT_DOUBLE_EQ(stamp.ToMicroseconds(), 3723456000.0);
  EXPECT_DOUBLE_EQ(seconds(5400).ToHours(), 1.5);
  EXPECT_DOUBLE_EQ(seconds(43200).ToDateTime(), 0.5);
  EXPECT_DOUBLE_EQ(THRTimeStamp::OneTickAsDateTime(), 1.0 / (86400.0 * perf_frequency));
  EXPECT_EQ(stamp.ToWholeSeconds(), 3723);
  EXPECT_EQ(stamp.ToWholeMilliseconds(), 3723456);
  EXPECT_EQ(THRTimeStamp{-15 * kSecond / 10}.ToWholeSeconds(), -1);
  EXPECT_EQ(stamp.MinutePart(), 2);
  EXPECT_EQ(stamp.SecondPart(), 3);
  EXPECT_EQ(stamp.MillisecondPart(), 456);

  // Microseconds to nearest, ties to even (10 ticks per microsecond).
  const std::pair<int64_t, int64_t> micro[] = {{24, 2}, {25, 2}, {35, 4}, {26, 3}, {-25, -2}, {-35, -4}};
  for (const auto& [ticks, expected] : micro) EXPECT_EQ(THRTimeStamp{ticks}.ToMicrosecondsRounded(), expected) << ticks;
}

TEST(HRTimeStamp, TimeoutMilliseconds) {
  EXPECT_EQ(seconds(-1).ToTimeoutMs(), 0u);
  EXPECT_EQ(THRTimeStamp{1234 * kMs + 9999}.ToTimeoutMs(), 1234u);
  EXPECT_EQ(THRTimeStamp::Create(50, 0, 0, 0).ToTimeoutMs(), 4294967294u);
  EXPECT_EQ(THRTimeStamp{kMaxTicks}.ToTimeoutMs(), 4294967294u);
}

TEST(HRTimeStamp, ChronoResultRoundsHalfAwayFromZero) {
  EXPECT_DOUBLE_EQ(THRTimeStamp{12345000}.GetChronoResult(3), 1.235);
  EXPECT_DOUBLE_EQ(THRTimeStamp{-12345000}.GetChronoResult(3), -1.235);
  EXPECT_DOUBLE_EQ(THRTimeStamp{25000000}.GetChronoResult(0), 3.0);
  EXPECT_DOUBLE_EQ(THRTimeStamp{12344999}.GetChronoResult(3), 1.234);
  EXPECT_DOUBLE_EQ(THRTimeStamp{12345678}.GetChronoResult(7), 1.2345678);
}

TEST(HRTimeStamp, TextForms) {
  const std::tuple<THRTimeStamp, const char*, const char*> cases[] = {
      {seconds(0), "0:00", "0:00.000"},
      {seconds(59 * 60 + 59), "59:59", "59:59.000"},
      {seconds(3600), "1:00:00", "1:00:00.000"},
      {seconds(61), "1:01", "1:01.000"},
      {THRTimeStamp::Create(0, 0, 1, 1, 5), "1:01", "1:01.005"},
      {THRTimeStamp::Create(0, 1, 2, 3, 456), "1:02:03", "1:02:03.456"},
      {seconds(25 * 3600 + 7), "25:00:07", "25:00:07.000"},
  };
  for (const auto& [stamp, text, text_ms] : cases) {
    SCOPED_TRACE(text);
    EXPECT_EQ(stamp.ToText(), text);
    EXPECT_EQ(stamp.ToTextMs(), text_ms);
  }
}

TEST(HRTimeStamp, TimeOfDayText) {
  EXPECT_EQ(THRTimeStamp{}.ToTimeText(), "00:00:00.000");
  EXPECT_EQ(THRTimeStamp::Create(0, 1, 2, 3, 456).ToTimeText(), "01:02:03.456");
  EXPECT_EQ(THRTimeStamp::Create(1, 1, 0, 0, 0).ToTimeText(), "01:00:00.000");  // the day is dropped
  EXPECT_EQ(THRTimeStamp{THRTimeStamp::Create(0, 23, 59, 59, 999).Ticks + 6 * kMs / 10}.ToTimeText(),
            "00:00:00.000");
  EXPECT_EQ(THRTimeStamp{4 * kMs / 10 + 12 * kMs}.ToTimeText(), "00:00:00.012");
}

TEST(HRTimeStamp, SpanBetweenCalendarTimes) {
  EXPECT_EQ(datetime_span_ticks(1.0, 1.5), 43200 * kSecond);
  EXPECT_EQ(datetime_span_ticks(1.5, 1.0), 43200 * kSecond);
  EXPECT_EQ(datetime_span_ticks(45000.25, 45000.25), 0);
}

TEST(HRTimeStamp, CounterMovesForward) {
  EXPECT_NO_THROW(THRTimeStamp::ClassInit());
  const THRTimeStamp first = THRTimeStamp::Now();
  std::this_thread::sleep_for(std::chrono::milliseconds(2));
  THRTimeStamp second;
  second.SetNow();
  EXPECT_GE((second - first).Ticks, 2 * kMs);
  EXPECT_GE(first.Elapsed().Ticks, 2 * kMs);
  EXPECT_LE(THRTimeStamp::GetTimeStamp().Ticks - THRTimeStamp::Now().Ticks, 0);
}

// --- stopwatch ----------------------------------------------------------------------

// A stopwatch whose running lap began `ago` before now.
THRChrono started_ago(THRTimeStamp ago) {
  THRChrono chrono;
  chrono.start(THRTimeStamp::Now() - ago);
  return chrono;
}

TEST(HRChrono, StartAndStop) {
  THRChrono chrono;
  EXPECT_FALSE(chrono.Running());
  EXPECT_EQ(chrono.Elapsed().Ticks, 0);

  const THRTimeStamp first_start = THRTimeStamp::Now() - seconds(10);
  chrono.start(first_start);
  chrono.start(THRTimeStamp::Now());  // already running: the first start stays
  EXPECT_EQ(chrono.StartTime(), first_start);
  EXPECT_TRUE(chrono.Running());
  EXPECT_GE(chrono.Elapsed(), seconds(10));

  chrono.stop();
  const THRTimeStamp lap = chrono.TotalTime();
  EXPECT_GE(lap, seconds(10));
  EXPECT_LT(lap, seconds(100));
  chrono.stop();  // stopped: nothing changes
  EXPECT_EQ(chrono.TotalTime(), lap);
  EXPECT_EQ(chrono.Elapsed(), lap);

  chrono.start(THRTimeStamp::Now() - seconds(5));
  chrono.stop();
  EXPECT_GE(chrono.TotalTime(), lap + seconds(5));

  chrono.restart();
  EXPECT_TRUE(chrono.Running());
  EXPECT_LT(chrono.Elapsed(), seconds(5));
  chrono.reset();
  EXPECT_FALSE(chrono.Running());
  EXPECT_EQ(chrono.TotalTime().Ticks, 0);
  EXPECT_EQ(chrono.StartTime().Ticks, 0);
}

TEST(HRChrono, StopHandsTheLapOn) {
  THRChrono chrono = started_ago(seconds(10));
  THRTimeStamp sum = seconds(1);
  chrono.stop(sum);
  EXPECT_EQ(sum, seconds(1) + chrono.TotalTime());
  chrono.stop(sum);
  EXPECT_EQ(sum, seconds(1) + chrono.TotalTime());

  THRChrono source = started_ago(seconds(20));
  const THRTimeStamp source_start = source.StartTime();
  THRChrono target = started_ago(seconds(1000));
  target.stop();
  const THRTimeStamp target_total = target.TotalTime();
  target.start();
  source.stop(target);
  EXPECT_EQ(target.TotalTime(), target_total + source.TotalTime());
  EXPECT_EQ(target.StartTime(), source_start);
  EXPECT_FALSE(target.Running());

  target.substract(source);
  EXPECT_EQ(target.TotalTime(), target_total);
}

TEST(HRChrono, RemainingAndEta) {
  THRChrono chrono = started_ago(seconds(10));
  chrono.stop();
  const THRTimeStamp done = chrono.TotalTime();
  EXPECT_EQ(chrono.Remaining(0).Ticks, kMaxTicks);
  EXPECT_EQ(chrono.Remaining(-5).Ticks, kMaxTicks);
  EXPECT_EQ(chrono.Remaining(50), done);
  EXPECT_EQ(chrono.Remaining(25), done * 3);
  EXPECT_EQ(chrono.Remaining(100).Ticks, 0);
  EXPECT_EQ(chrono.ETA(0).Ticks, kMaxTicks);
  const THRTimeStamp before = THRTimeStamp::Now();
  const THRTimeStamp eta = chrono.ETA(50);
  EXPECT_GE(eta, before + done);
  EXPECT_LE(eta, THRTimeStamp::Now() + done);
  // So little done that the estimate passes the 64-bit range: unknown.
  EXPECT_EQ(chrono.Remaining(1e-12).Ticks, kMaxTicks);
  EXPECT_EQ(chrono.ETA(1e-12).Ticks, kMaxTicks);
}

TEST(HRChrono, ConcurrentStopsAddOneLap) {
  for (int round = 0; round < 20; ++round) {
    THRChrono chrono = started_ago(seconds(100));
    std::vector<std::thread> threads;
    for (int i = 0; i < 4; ++i) threads.emplace_back([&] { chrono.stop(); });
    for (auto& thread : threads) thread.join();
    EXPECT_GE(chrono.TotalTime(), seconds(100));
    EXPECT_LT(chrono.TotalTime(), seconds(150));
  }
}

// --- countdown ----------------------------------------------------------------------

TEST(HRTimeout, RetryWait) {
  const std::pair<uint32_t, uint32_t> cases[] = {{100, 25}, {20, 10}, {10000, 500}, {0, 10},
                                                 {44, 11}, {2000, 500}, {1999, 499}, {4294967295u, 500}};
  for (const auto& [remaining, wait] : cases) EXPECT_EQ(THRTimeout::RetryWaitMs(remaining), wait) << remaining;
  THRTimeout at_once;
  at_once.Start(0);
  EXPECT_EQ(at_once.WaitNextTry(), 10u);
}

TEST(HRTimeout, ExpiryAndRemaining) {
  THRTimeout timeout;
  timeout.Start(0);
  EXPECT_TRUE(timeout.Expired());
  EXPECT_EQ(timeout.RemainingMs(), 0u);

  timeout.Start(THRTimeout::kNever);
  timeout.FStart_time = timeout.FStart_time - THRTimeStamp::Create(100, 0, 0, 0);
  EXPECT_FALSE(timeout.Expired());
  EXPECT_EQ(timeout.RemainingMs(), THRTimeout::kNever);

  timeout.Start(60000);
  EXPECT_FALSE(timeout.Expired());
  EXPECT_LE(timeout.RemainingMs(), 60000u);
  EXPECT_GT(timeout.RemainingMs(), 30000u);

  timeout.FStart_time = THRTimeStamp::Now() - seconds(61);
  EXPECT_TRUE(timeout.Expired());
  EXPECT_EQ(timeout.RemainingMs(), 0u);

  timeout.Start(4294967294u);
  EXPECT_LE(timeout.RemainingMs(), 4294967294u);
  EXPECT_GT(timeout.RemainingMs(), 4294900000u);
}

TEST(HRTimeout, PollStopsWhenTheCallbackAsks) {
  THRTimeout timeout;
  int calls = 0;
  int marker = 0;
  std::vector<uint32_t> elapsed;
  const int32_t result = timeout.poll(
      [&](void* opaque, uint32_t elapsed_ms, int32_t& r) {
        EXPECT_EQ(opaque, &marker);
        elapsed.push_back(elapsed_ms);
        if (++calls == 3) r = 7;
      },
      60000, 1, &marker);
  EXPECT_EQ(result, 7);
  EXPECT_EQ(calls, 3);
  EXPECT_EQ(timeout.FTimeout, 60000u);
  for (size_t i = 1; i < elapsed.size(); ++i) EXPECT_GE(elapsed[i], elapsed[i - 1]);
}

TEST(HRTimeout, PollRunsOutOfTime) {
  THRTimeout timeout;
  int calls = 0;
  // Rounds are due every 2 ms from the start; 30 ms leave room for at most 15.
  EXPECT_EQ(timeout.poll([&](void*, uint32_t, int32_t&) { ++calls; }, 30, 2, nullptr), 0);
  EXPECT_GE(calls, 1);
  EXPECT_LE(calls, 16);
  EXPECT_GE(timeout.FStart_time.Elapsed(), THRTimeStamp{30 * kMs});

  calls = 0;
  EXPECT_EQ(timeout.poll([&](void*, uint32_t, int32_t&) { ++calls; }, 0, 5, nullptr), 0);
  EXPECT_EQ(calls, 1);
}

TEST(HRTimeout, PollWithoutCallbackOrWithARaisingOne) {
  THRTimeout timeout;
  EXPECT_EQ(timeout.poll(TPollingProc{}, 100, 1, nullptr), -1);
  EXPECT_EQ(timeout.poll([](void*, uint32_t, int32_t&) { throw std::runtime_error("boom"); }, 1000, 1, nullptr), -1);
}

}  // namespace
}  // namespace qel
