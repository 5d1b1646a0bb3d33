#include "log/log_value_texts.h"

#include <gtest/gtest.h>

#include <limits>

#include <cmath>

#include "core/rtl_format.h"

namespace qel {
namespace {

constexpr double kSecond = 1.0 / 86400;
constexpr double kMs = kSecond / 1000;

TEST(LogDurationText, Table) {
  const struct {
    double days;
    const char* text;
  } table[] = {
      {0, "0 second"},
      {0.5 * kSecond, "500 millisecond(s)"},
      {1.0 / 24 + 2.0 / 1440 + 3 * kSecond + 4 * kMs, "1 hour(s) 2 minute(s) 3 second(s) 4 millisecond(s)"},
      {2.0, "2 day(s)"},
      {1.0 + 30 * kSecond, "1 day(s) 30 second(s)"},
      {59 * kSecond, "59 second(s)"},
      {1.0 / 1440, "1 minute(s)"},
      {3.0 / 24 + 5 * kMs, "3 hour(s) 5 millisecond(s)"},
      {0.0004 * kMs, "0 second"},  // rounds to no millisecond
      {-2 * kSecond, "0 second"},   // a negative span shows only what is below one second
      {-250 * kMs, "250 millisecond(s)"},
  };
  for (const auto& row : table) EXPECT_EQ(log_duration_text(row.days), row.text) << row.days;
  // Durations read from a file may be anything: still a text, never a crash.
  for (const double days : {1e300, -1e300, std::numeric_limits<double>::infinity(),
                            std::numeric_limits<double>::quiet_NaN()}) {
    EXPECT_FALSE(log_duration_text(days).empty()) << days;
  }
}

TEST(LogDurationText, ParsesBackWhatItWrites) {
  for (double d : {1.0 / 24 + 2.0 / 1440 + 3 * kSecond + 4 * kMs, 2.0, 1.0 + 30 * kSecond, 0.5 * kSecond}) {
    EXPECT_NEAR(log_parse_duration(log_duration_text(d)), d, 1e-12) << log_duration_text(d);
  }
}

TEST(LogParseDuration, PrefixesCaseAndEndings) {
  const struct {
    const char* text;
    double days;
  } table[] = {
      {"", 0},
      {"no number here", 0},
      {"3 days", 3},
      {"2 Hours", 2.0 / 24},
      {"5\tMINUTES 7 seconds", 5.0 / 1440 + 7 * kSecond},
      {"5 minutes 7 secs", 5.0 / 1440},  // "secs" is not a prefix match of "second"
      {"1 hour(s) 2 minute(s) 3 second(s) 4 millisecond(s)", 1.0 / 24 + 2.0 / 1440 + 3 * kSecond + 4 * kMs},
      {"4 fortnights 2 days", 0},    // an unknown word ends the walk
      {"1 day 6 weeks 2 hours", 1},  // ... keeping what came before
      {"7", 0},
      {"2 milliseconds 5 days", 2 * kMs},  // milliseconds end the walk
      {"99999999999 days", 2147483647},    // a 32-bit reading saturates
  };
  for (const auto& row : table) EXPECT_NEAR(log_parse_duration(row.text), row.days, 1e-12) << row.text;
}

TEST(LogSizeText, MegabytesFromOneMiBOnAndTwoDigitsBelow) {
  EXPECT_EQ(log_size_text_mb(1048576), "1 Mb.");
  EXPECT_EQ(log_size_text_mb(3221225472), "3072 Mb.");
  EXPECT_EQ(log_size_text_mb(1048576 + 1048575), "1 Mb.");
  EXPECT_EQ(log_size_text_mb(0), "0 Mb.");
  const std::string sep = default_format_settings()->DecimalSeparator;
  EXPECT_EQ(log_size_text_mb(524288), "0" + sep + "5 Mb.");
  EXPECT_EQ(log_size_text_mb(104858), "0" + sep + "1 Mb.");
}

TEST(LogExceptionRecordText, WithAndWithoutParameters) {
  TExceptionRecord r;
  r.ExceptionCode = 0xC0000005;
  r.ExceptionAddress = 0x401000;
  r.NumberParameters = 2;
  r.ExceptionInformation[0] = 1;
  r.ExceptionInformation[1] = 0x1000;
  EXPECT_EQ(exception_record_text(r),
            "Exception:code=0xC0000005h,flags=0,address=0x401000h,nb_parameters=2,parameters=[1,4096]");
  r.NumberParameters = 1;
  r.ExceptionInformation[0] = static_cast<uint64_t>(-3);
  r.ExceptionFlags = 1;
  EXPECT_EQ(exception_record_text(r),
            "Exception:code=0xC0000005h,flags=1,address=0x401000h,nb_parameters=1,parameters=[-3]");
  r.NumberParameters = 0;
  r.ExceptionCode = 0x80000003;
  r.ExceptionAddress = 0;
  EXPECT_EQ(exception_record_text(r), "Exception:code=0x80000003h,flags=1,address=0x0h,nb_parameters=0");
  r.NumberParameters = 1000;  // damaged: never read past the parameter array
  EXPECT_NE(exception_record_text(r).find("nb_parameters=1000,parameters=[-3,4096,0,"), std::string::npos);
}

}  // namespace
}  // namespace qel
