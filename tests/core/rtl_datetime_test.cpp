#include "core/rtl_datetime.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <random>

#include "core/rtl_exceptions.h"

namespace qel {
namespace {

TEST(DateTimeTest, EncodeKnownDays) {
  EXPECT_EQ(EncodeDate(1899, 12, 30), 0.0);
  EXPECT_EQ(EncodeDate(1900, 1, 1), 2.0);
  EXPECT_EQ(EncodeDate(1970, 1, 1), kUnixDateDelta);
  EXPECT_EQ(EncodeDate(2000, 2, 29), 36585.0);
  EXPECT_EQ(EncodeDate(1, 1, 1), -693593.0);
  EXPECT_EQ(EncodeDate(9999, 12, 31), 2958465.0);
  EXPECT_DOUBLE_EQ(EncodeTime(12, 0, 0, 0), 0.5);
  EXPECT_DOUBLE_EQ(EncodeTime(6, 0, 0, 0), 0.25);
}

TEST(DateTimeTest, EncodeRejectsFieldsOutOfRange) {
  struct Bad {
    int y, m, d;
  } dates[] = {{0, 1, 1}, {10000, 1, 1}, {2001, 2, 29}, {2000, 13, 1}, {2000, 4, 31}, {2000, 1, 0}};
  for (const Bad& b : dates) {
    EXPECT_THROW(EncodeDate(b.y, b.m, b.d), EConvertError) << b.y << "-" << b.m << "-" << b.d;
  }
  try {
    EncodeTime(24, 0, 0, 0);
    FAIL();
  } catch (const EConvertError& e) {
    EXPECT_STREQ(e.what(), "Invalid argument to time encode");
  }
  EXPECT_THROW(EncodeTime(0, 60, 0, 0), EConvertError);
  EXPECT_THROW(EncodeTime(0, 0, 0, 1000), EConvertError);
}

TEST(DateTimeTest, DecodeRoundTripsOverRandomDatesAndTimes) {
  std::mt19937 rng(1234);
  for (int i = 0; i < 5000; ++i) {
    int y = std::uniform_int_distribution<int>(1, 9999)(rng);
    int m = std::uniform_int_distribution<int>(1, 12)(rng);
    int d = std::uniform_int_distribution<int>(1, DaysInMonth(y, m))(rng);
    int h = std::uniform_int_distribution<int>(0, 23)(rng);
    int n = std::uniform_int_distribution<int>(0, 59)(rng);
    int s = std::uniform_int_distribution<int>(0, 59)(rng);
    int z = std::uniform_int_distribution<int>(0, 999)(rng);
    TDateTime v = EncodeDateTime(y, m, d, h, n, s, z);
    int y2, m2, d2, h2, n2, s2, z2;
    DecodeDateTime(v, y2, m2, d2, h2, n2, s2, z2);
    ASSERT_EQ(std::tie(y, m, d, h, n, s, z), std::tie(y2, m2, d2, h2, n2, s2, z2)) << v;
  }
}

TEST(DateTimeTest, NegativeValuesCountTheTimeAwayFromZero) {
  int y, m, d, h, n, s, z;
  DecodeDateTime(-1.25, y, m, d, h, n, s, z);
  EXPECT_EQ(std::tie(y, m, d, h, n), std::make_tuple(1899, 12, 29, 6, 0));
  EXPECT_DOUBLE_EQ(EncodeDateTime(1899, 12, 29, 6, 0, 0, 0), -1.25);
}

TEST(DateTimeTest, MillisecondRoundingCarriesIntoTheNextDay) {
  // 23:59:59.9996 rounds to the next midnight.
  TDateTime v = EncodeDate(2020, 12, 31) + (kMSecsPerDay - 0.4) / kMSecsPerDay;
  int y, m, d, h, n, s, z;
  DecodeDateTime(v, y, m, d, h, n, s, z);
  EXPECT_EQ(std::tie(y, m, d, h, n, s, z), std::make_tuple(2021, 1, 1, 0, 0, 0, 0));
}

TEST(DateTimeTest, DayOfWeekSundayIsOne) {
  EXPECT_EQ(DayOfWeek(EncodeDate(1899, 12, 30)), 7);  // Saturday
  EXPECT_EQ(DayOfWeek(EncodeDate(2024, 6, 2)), 1);    // Sunday
  EXPECT_EQ(DayOfWeek(EncodeDate(1, 1, 1)), 2);       // Monday
}

TEST(DateTimeTest, UnixSecondsAsUtc) {
  EXPECT_EQ(UnixToDateTime(0), kUnixDateDelta);
  EXPECT_EQ(DateTimeToUnix(EncodeDateTime(2001, 9, 9, 1, 46, 40, 0)), 1000000000);
  EXPECT_DOUBLE_EQ(UnixToDateTime(1000000000), EncodeDateTime(2001, 9, 9, 1, 46, 40, 0));
  EXPECT_EQ(DateTimeToUnix(EncodeDate(1969, 12, 31)), -86400);
}

TEST(DateTimeTest, UnixTimeThroughCalendarFieldsInUtc) {
  const struct {
    int64_t seconds;
    int msec;
    TDateTime expected;
  } rows[] = {
      {0, 0, kUnixDateDelta},
      {1000000000, 250, EncodeDateTime(2001, 9, 9, 1, 46, 40, 250)},
      // Before 1899-12-30 the time of day counts away from zero: 1899-12-29 06:00 is -1.25.
      {-2209226400, 0, -1.25},
      {-11644473600, 0, EncodeDate(1601, 1, 1)},
      // Year 10000 has no TDateTime: 0.
      {253402300800, 0, 0},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.seconds);
    TDateTime value = 99;
    ASSERT_TRUE(unix_time_to_datetime(r.seconds, r.msec, false, value));
    EXPECT_DOUBLE_EQ(value, r.expected);
    if (r.expected == 0) continue;
    int64_t seconds = 0;
    int msec = -1;
    ASSERT_TRUE(datetime_to_unix_time(value, false, seconds, msec));
    EXPECT_EQ(seconds, r.seconds);
    EXPECT_EQ(msec, r.msec);
  }
  // One second before 1970 is -1, which the C library also uses for failure.
  int64_t seconds = 0;
  int msec = 0;
  ASSERT_TRUE(datetime_to_unix_time(EncodeDateTime(1969, 12, 31, 23, 59, 59, 0), false, seconds, msec));
  EXPECT_EQ(seconds, -1);
}

// Local-time conversions under a fixed zone, so the machine's zone plays no part.
class LocalZone : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* tz = std::getenv("TZ");
    had_tz_ = tz != nullptr;
    if (had_tz_) old_tz_ = tz;
    setenv("TZ", "CET-1CEST,M3.5.0,M10.5.0/3", 1);
    tzset();
  }
  void TearDown() override {
    if (had_tz_)
      setenv("TZ", old_tz_.c_str(), 1);
    else
      unsetenv("TZ");
    tzset();
  }
  bool had_tz_ = false;
  std::string old_tz_;
};

TEST_F(LocalZone, UnixAndChronoConvertThroughTheZone) {
  // 2001-09-09 01:46:40 UTC is 03:46:40 summer time.
  EXPECT_DOUBLE_EQ(UnixToDateTime(1000000000, false), EncodeDateTime(2001, 9, 9, 3, 46, 40, 0));
  EXPECT_EQ(DateTimeToUnix(EncodeDateTime(2001, 9, 9, 3, 46, 40, 0), false), 1000000000);
  // Winter: one hour.
  EXPECT_DOUBLE_EQ(UnixToDateTime(0, false), EncodeDateTime(1970, 1, 1, 1, 0, 0, 0));
  auto tp = std::chrono::system_clock::time_point(std::chrono::milliseconds(1700000000123LL));
  TDateTime local = system_clock_to_datetime(tp);
  EXPECT_EQ(FormatDateTime("yyyy-mm-dd hh:nn:ss.zzz", local), "2023-11-14 23:13:20.123");
  EXPECT_EQ(datetime_to_system_clock(local), tp);
}

TEST_F(LocalZone, ChronoBeforeTheZeroDayKeepsTheTimeAwayFromZero) {
  // 1899-12-29 06:00 local (CET, one hour east of UTC) is 05:00 UTC.
  const auto tp = std::chrono::system_clock::time_point(std::chrono::seconds(-2209226400 - 3600));
  EXPECT_DOUBLE_EQ(system_clock_to_datetime(tp), -1.25);
  EXPECT_EQ(datetime_to_system_clock(-1.25), tp);
}

TEST_F(LocalZone, NowIsNearTheSystemClock) {
  TDateTime a = system_clock_to_datetime(std::chrono::system_clock::now());
  TDateTime n = Now();
  EXPECT_NEAR(n, a, 5.0 / kSecsPerDay);
  EXPECT_EQ(Date(), std::trunc(Now()));
}

TEST_F(LocalZone, UtcOffsetFollowsSummerTime) {
  EXPECT_EQ(utc_offset_minutes(EncodeDateTime(2024, 1, 15, 12, 0, 0, 0)), 60);
  EXPECT_EQ(utc_offset_minutes(EncodeDateTime(2024, 7, 15, 12, 0, 0, 0)), 120);
  // The switch to summer time happens at 01:00 UTC on the last Sunday of March.
  EXPECT_EQ(utc_offset_minutes(EncodeDateTime(2024, 3, 31, 0, 59, 0, 0)), 60);
  EXPECT_EQ(utc_offset_minutes(EncodeDateTime(2024, 3, 31, 1, 0, 0, 0)), 120);
  EXPECT_NEAR(NowUTC() + utc_offset_minutes(NowUTC()) / kMinsPerDay, Now(), 5.0 / kSecsPerDay);
}

struct PatternCase {
  const char* pattern;
  const char* expected;
};

class FormatDateTimeTable : public ::testing::TestWithParam<PatternCase> {};

// 2024-03-05 (a Tuesday) 14:07:09.045
TEST_P(FormatDateTimeTable, Pattern) {
  TDateTime v = EncodeDateTime(2024, 3, 5, 14, 7, 9, 45);
  EXPECT_EQ(FormatDateTime(GetParam().pattern, v, TFormatSettings::Invariant()), GetParam().expected)
      << GetParam().pattern;
}

INSTANTIATE_TEST_SUITE_P(
    Letters, FormatDateTimeTable,
    ::testing::Values(PatternCase{"hh:nn:ss.zzz", "14:07:09.045"}, PatternCase{"hh:nn:ss", "14:07:09"},
                      PatternCase{"h:nn:ss", "14:07:09"}, PatternCase{"h:nn:ss.zz", "14:07:09.45"},
                      PatternCase{"h:n:s.z", "14:7:9.45"}, PatternCase{"hh:nn:ss,zzz", "14:07:09,045"},
                      PatternCase{"nn:ss", "07:09"}, PatternCase{"yyyy-mm-dd", "2024-03-05"},
                      PatternCase{"dd/mm/yyyy", "05/03/2024"}, PatternCase{"d/m/yy", "5/3/24"},
                      PatternCase{"dd mmm", "05 Mar"}, PatternCase{"dddd d mmmm yyyy", "Tuesday 5 March 2024"},
                      PatternCase{"ddd", "Tue"}, PatternCase{"yyyy/mm/dd hh:nn:ss.zzz", "2024/03/05 14:07:09.045"},
                      PatternCase{"yyyymmdd\"-\"hhnnss", "20240305-140709"},
                      PatternCase{"yyyyyMMddHHmmss", "20240305140709"},  // m after an hour is minutes
                      PatternCase{"HH:mm", "14:07"}, PatternCase{"h:mm am/pm", "2:07 pm"},
                      PatternCase{"hh:nn AM/PM", "02:07 PM"}, PatternCase{"h a/p", "2 p"},
                      PatternCase{"h ampm", "2 PM"}, PatternCase{"'hh' \"mm\" hh", "hh mm 14"},
                      PatternCase{"ddddd", "03/05/2024"}, PatternCase{"dddddd", "Tuesday, 05 March 2024"},
                      PatternCase{"t", "14:07"}, PatternCase{"tt", "14:07:09"}, PatternCase{"c", "03/05/2024 14:07:09"},
                      PatternCase{"", "03/05/2024 14:07:09"}, PatternCase{"[x]", "[x]"}, PatternCase{"'open", "open"}));

TEST(FormatDateTimeTest, SeparatorsAndTwelveHourEdges) {
  TFormatSettings fs = TFormatSettings::Invariant();
  fs.DateSeparator = ".";
  fs.TimeSeparator = "h";
  TDateTime midnight = EncodeDate(2024, 12, 24);
  EXPECT_EQ(FormatDateTime("dd/mm/yyyy hh:nn", midnight, fs), "24.12.2024 00h00");
  EXPECT_EQ(FormatDateTime("c", midnight, fs), "12.24.2024");  // no time part at midnight
  EXPECT_EQ(FormatDateTime("h AM/PM", midnight, fs), "12 AM");
  EXPECT_EQ(FormatDateTime("h AM/PM", midnight + 0.5, fs), "12 PM");
  // an hour letter ends the search for the am/pm marker
  EXPECT_EQ(FormatDateTime("h h am/pm", midnight + 0.75, fs), "18 6 pm");
}

TEST(FormatDateTimeTest, DurationsAsTimeOfDayWrapAtOneDay) {
  // Lengths are written as a time of day: 25 hours show as 01.
  EXPECT_EQ(FormatDateTime("hh:nn:ss.zzz", 25.0 / 24.0, TFormatSettings::Invariant()), "01:00:00.000");
}

}  // namespace
}  // namespace qel
