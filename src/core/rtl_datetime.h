// Date-time values as the system holds them: TDateTime counts days since
// 1899-12-30 00:00 in local time (the fraction is the time of day), with the
// encode/decode routines, clock readings, Unix/chrono conversions and the
// pattern formatter (FormatDateTime).
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

#include "core/rtl_format.h"

namespace qel {

using TDateTime = double;

inline constexpr double kHoursPerDay = 24;
inline constexpr double kMinsPerDay = 24 * 60;
inline constexpr double kSecsPerDay = 24 * 60 * 60;
inline constexpr double kMSecsPerDay = 24.0 * 60 * 60 * 1000;
// TDateTime of 1970-01-01 00:00.
inline constexpr double kUnixDateDelta = 25569;

bool IsLeapYear(int year);
int DaysInMonth(int year, int month);

// Raise EConvertError "Invalid argument to date encode" / "... time encode"
// for fields out of range (year 1..9999, hour 0..23, ms 0..999 ...).
TDateTime EncodeDate(int year, int month, int day);
TDateTime EncodeTime(int hour, int min, int sec, int msec);
TDateTime EncodeDateTime(int year, int month, int day, int hour, int min, int sec, int msec);
bool TryEncodeDate(int year, int month, int day, TDateTime& result);
bool TryEncodeTime(int hour, int min, int sec, int msec, TDateTime& result);

// The value is first rounded to the millisecond. For negative values the
// integral part gives the day and the fraction's magnitude the time of day
// (-1.25 is 1899-12-29 06:00), as in the original run time.
void DecodeDate(TDateTime value, int& year, int& month, int& day);
void DecodeTime(TDateTime value, int& hour, int& min, int& sec, int& msec);
void DecodeDateTime(TDateTime value, int& year, int& month, int& day, int& hour, int& min, int& sec,
                    int& msec);
// 1 = Sunday ... 7 = Saturday.
int DayOfWeek(TDateTime value);

// Current local date and time, date only, time only.
TDateTime Now();
TDateTime Date();
TDateTime Time();
// Current UTC date and time.
TDateTime NowUTC();
// The machine's offset from UTC (local time minus UTC) at the instant whose UTC
// reading is utc_value, in whole minutes (summer time included).
int32_t utc_offset_minutes(TDateTime utc_value);

// Unix seconds <-> TDateTime. With `utc` true the TDateTime is taken as UTC
// (no zone conversion); with false it is local time.
TDateTime UnixToDateTime(int64_t unix_seconds, bool utc = true);
int64_t DateTimeToUnix(TDateTime value, bool utc = true);

// A moment, given as seconds since 1970-01-01 00:00 UTC and milliseconds, as
// the TDateTime of its calendar fields in the local time zone (with the zone's
// rules for that date, daylight saving included) or in UTC. A date outside the
// years 1..9999 gives 0; a leap second counts as second 59. False when the C
// library cannot break the moment down.
bool unix_time_to_datetime(int64_t unix_seconds, int msec, bool local, TDateTime& value);
// The reverse: the value's calendar fields read as local time or as UTC. False
// when the C library cannot convert them.
bool datetime_to_unix_time(TDateTime value, bool local, int64_t& unix_seconds, int& msec);

// std::chrono time points <-> local TDateTime (millisecond resolution).
TDateTime system_clock_to_datetime(std::chrono::system_clock::time_point tp);
std::chrono::system_clock::time_point datetime_to_system_clock(TDateTime local_value);

// Pattern letters (either case unless noted): c, d dd ddd dddd ddddd dddddd,
// m mm mmm mmmm (m after an hour means minutes), yy yyyy, h hh, n nn, s ss,
// z zzz, t tt, am/pm a/p ampm, / and : (the settings' separators), text in
// '...' or "..." verbatim. An empty pattern means "c".
std::string FormatDateTime(std::string_view format, TDateTime value);
std::string FormatDateTime(std::string_view format, TDateTime value, const TFormatSettings& settings);
// FormatDateTime("c", ...).
std::string DateTimeToStr(TDateTime value);
std::string DateToStr(TDateTime value);
std::string TimeToStr(TDateTime value);

}  // namespace qel
