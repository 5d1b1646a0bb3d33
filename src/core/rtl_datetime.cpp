#include "core/rtl_datetime.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <ctime>

#include "core/rtl_exceptions.h"
#include "platform/ascii_case.h"

namespace qel {

namespace {

constexpr int64_t kMSecsPerDayInt = 86400000;

// Days since 1970-01-01 of a proleptic Gregorian date (H. Hinnant's method).
int64_t days_from_civil(int64_t y, unsigned m, unsigned d) {
  y -= m <= 2;
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const unsigned yoe = static_cast<unsigned>(y - era * 400);
  const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<int64_t>(doe) - 719468;
}

void civil_from_days(int64_t z, int& y, int& m, int& d) {
  z += 719468;
  const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const unsigned doe = static_cast<unsigned>(z - era * 146097);
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const int64_t yy = static_cast<int64_t>(yoe) + era * 400;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  d = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
  m = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
  y = static_cast<int>(yy + (m <= 2));
}

// Splits a value into a day number (days since 1899-12-30) and the
// milliseconds of its time of day, after rounding to the millisecond.
void split(TDateTime value, int64_t& day, int64_t& msec_of_day) {
  if (!std::isfinite(value) || std::fabs(value) > 3.0e6) {
    // Far outside the years 1..9999: decode as day 0 rather than overflow.
    day = 0;
    msec_of_day = 0;
    return;
  }
  const int64_t total = std::llround(value * kMSecsPerDay);
  day = total / kMSecsPerDayInt;  // truncates toward zero
  msec_of_day = (total < 0 ? -total : total) % kMSecsPerDayInt;
}

}  // namespace

bool IsLeapYear(int year) { return year % 4 == 0 && (year % 100 != 0 || year % 400 == 0); }

int DaysInMonth(int year, int month) {
  static const int kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (month < 1 || month > 12) return 0;
  return month == 2 && IsLeapYear(year) ? 29 : kDays[month - 1];
}

bool TryEncodeDate(int year, int month, int day, TDateTime& result) {
  if (year < 1 || year > 9999 || month < 1 || month > 12 || day < 1 || day > DaysInMonth(year, month))
    return false;
  result = static_cast<double>(days_from_civil(year, static_cast<unsigned>(month), static_cast<unsigned>(day)) +
                               static_cast<int64_t>(kUnixDateDelta));
  return true;
}

bool TryEncodeTime(int hour, int min, int sec, int msec, TDateTime& result) {
  if (hour < 0 || hour > 23 || min < 0 || min > 59 || sec < 0 || sec > 59 || msec < 0 || msec > 999) return false;
  result = (((hour * 60.0 + min) * 60.0 + sec) * 1000.0 + msec) / kMSecsPerDay;
  return true;
}

TDateTime EncodeDate(int year, int month, int day) {
  TDateTime r = 0;
  if (!TryEncodeDate(year, month, day, r)) throw EConvertError("Invalid argument to date encode");
  return r;
}

TDateTime EncodeTime(int hour, int min, int sec, int msec) {
  TDateTime r = 0;
  if (!TryEncodeTime(hour, min, sec, msec, r)) throw EConvertError("Invalid argument to time encode");
  return r;
}

TDateTime EncodeDateTime(int year, int month, int day, int hour, int min, int sec, int msec) {
  TDateTime d = EncodeDate(year, month, day);
  TDateTime t = EncodeTime(hour, min, sec, msec);
  // Before 1899-12-30 the time of day counts away from zero.
  return d >= 0 ? d + t : d - t;
}

void DecodeDate(TDateTime value, int& year, int& month, int& day) {
  int64_t days = 0;
  int64_t ms = 0;
  split(value, days, ms);
  civil_from_days(days - static_cast<int64_t>(kUnixDateDelta), year, month, day);
}

void DecodeTime(TDateTime value, int& hour, int& min, int& sec, int& msec) {
  int64_t days = 0;
  int64_t ms = 0;
  split(value, days, ms);
  msec = static_cast<int>(ms % 1000);
  ms /= 1000;
  sec = static_cast<int>(ms % 60);
  ms /= 60;
  min = static_cast<int>(ms % 60);
  hour = static_cast<int>(ms / 60);
}

void DecodeDateTime(TDateTime value, int& year, int& month, int& day, int& hour, int& min, int& sec,
                    int& msec) {
  DecodeDate(value, year, month, day);
  DecodeTime(value, hour, min, sec, msec);
}

int DayOfWeek(TDateTime value) {
  int64_t days = 0;
  int64_t ms = 0;
  split(value, days, ms);
  // Day 0 (1899-12-30) was a Saturday.
  int64_t r = (days + 6) % 7;
  if (r < 0) r += 7;
  return static_cast<int>(r) + 1;
}

bool unix_time_to_datetime(int64_t unix_seconds, int msec, bool local, TDateTime& value) {
  const auto t = static_cast<std::time_t>(unix_seconds);
  std::tm fields{};
  if (!(local ? localtime_r(&t, &fields) : gmtime_r(&t, &fields))) return false;
  TDateTime date = 0, time = 0;
  value = 0;
  if (!TryEncodeDate(fields.tm_year + 1900, fields.tm_mon + 1, fields.tm_mday, date)) return true;
  if (!TryEncodeTime(fields.tm_hour, fields.tm_min, std::min(fields.tm_sec, 59), msec, time)) time = 0;
  // Before 1899-12-30 the time of day counts away from zero.
  value = date >= 0 ? date + time : date - time;
  return true;
}

bool datetime_to_unix_time(TDateTime value, bool local, int64_t& unix_seconds, int& msec) {
  int y, mo, d, h, mi, s;
  DecodeDateTime(value, y, mo, d, h, mi, s, msec);
  std::tm fields{};
  fields.tm_year = y - 1900;
  fields.tm_mon = mo - 1;
  fields.tm_mday = d;
  fields.tm_hour = h;
  fields.tm_min = mi;
  fields.tm_sec = s;
  fields.tm_isdst = -1;
  errno = 0;
  const std::time_t t = local ? mktime(&fields) : timegm(&fields);
  // -1 is also one second before 1970: only errno tells a failure.
  if (t == static_cast<std::time_t>(-1) && errno != 0) return false;
  unix_seconds = static_cast<int64_t>(t);
  return true;
}

TDateTime system_clock_to_datetime(std::chrono::system_clock::time_point tp) {
  using namespace std::chrono;
  const int64_t total_ms = duration_cast<milliseconds>(tp.time_since_epoch()).count();
  int64_t secs = total_ms / 1000;
  int64_t ms = total_ms % 1000;
  if (ms < 0) {
    ms += 1000;
    --secs;
  }
  TDateTime value = 0;
  if (!unix_time_to_datetime(secs, static_cast<int>(ms), true, value))
    unix_time_to_datetime(secs, static_cast<int>(ms), false, value);
  return value;
}

std::chrono::system_clock::time_point datetime_to_system_clock(TDateTime local_value) {
  int64_t secs = 0;
  int ms = 0;
  if (!datetime_to_unix_time(local_value, true, secs, ms)) return {};
  return std::chrono::system_clock::time_point(std::chrono::seconds(secs)) + std::chrono::milliseconds(ms);
}

TDateTime Now() { return system_clock_to_datetime(std::chrono::system_clock::now()); }

TDateTime Date() { return std::trunc(Now()); }

TDateTime NowUTC() {
  using namespace std::chrono;
  const int64_t ms = duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
  return static_cast<double>(ms) / kMSecsPerDay + kUnixDateDelta;
}

int32_t utc_offset_minutes(TDateTime utc_value) {
  if (!std::isfinite(utc_value) || std::fabs(utc_value) > 3.0e6) return 0;
  const std::time_t t = static_cast<std::time_t>(DateTimeToUnix(utc_value));
  std::tm local{};
  if (localtime_r(&t, &local) == nullptr) return 0;
  return static_cast<int32_t>(local.tm_gmtoff / 60);
}

TDateTime Time() {
  TDateTime n = Now();
  return n - std::trunc(n);
}

TDateTime UnixToDateTime(int64_t unix_seconds, bool utc) {
  if (!utc) return system_clock_to_datetime(std::chrono::system_clock::time_point(std::chrono::seconds(unix_seconds)));
  return static_cast<double>(unix_seconds) / kSecsPerDay + kUnixDateDelta;
}

int64_t DateTimeToUnix(TDateTime value, bool utc) {
  if (!utc) {
    using namespace std::chrono;
    return duration_cast<seconds>(datetime_to_system_clock(value).time_since_epoch()).count();
  }
  return std::llround((value - kUnixDateDelta) * kSecsPerDay);
}

// ---------------------------------------------------------------------------
// FormatDateTime

namespace {

char upper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

class DateTimeFormatter {
 public:
  DateTimeFormatter(TDateTime value, const TFormatSettings& fs) : fs_(fs) {
    DecodeDateTime(value, year_, month_, day_, hour_, min_, sec_, msec_);
    dow_ = DayOfWeek(value);
  }

  std::string run(std::string_view format) {
    append_format(format.empty() ? std::string_view("C") : format, 0);
    return out_;
  }

 private:
  void number(int value, int digits) {
    std::string s = std::to_string(value);
    if (static_cast<int>(s.size()) < digits) s.insert(0, digits - s.size(), '0');
    out_ += s;
  }

  static size_t count_of(std::string_view f, size_t& i, char starter) {
    size_t n = 1;
    while (i < f.size() && f[i] == starter) {
      ++i;
      ++n;
    }
    return n;
  }

  // An hour is written on the 12-hour clock when an am/pm marker follows
  // before the next hour letter (outside quotes).
  static bool twelve_hour_follows(std::string_view f, size_t i) {
    bool quoted = false;
    char quote = 0;
    for (; i < f.size(); ++i) {
      char c = f[i];
      if (quoted) {
        if (c == quote) quoted = false;
        continue;
      }
      if (c == '\'' || c == '"') {
        quoted = true;
        quote = c;
      } else if (c == 'H' || c == 'h') {
        return false;
      } else if (c == 'A' || c == 'a') {
        const std::string_view rest = f.substr(i);
        return ascii_starts_with_ci(rest, "AM/PM") || ascii_starts_with_ci(rest, "A/P") ||
               ascii_starts_with_ci(rest, "AMPM");
      }
    }
    return false;
  }

  void append_format(std::string_view f, int level) {
    // Nested patterns (ddddd, t, c ...) expand at most two levels deep.
    if (level >= 2) return;
    size_t i = 0;
    char last_token = ' ';
    while (i < f.size()) {
      const char starter = f[i++];
      char token = upper(starter);
      if (token >= 'A' && token <= 'Z') {
        if (token == 'M' && last_token == 'H') token = 'N';
        last_token = token;
      }
      switch (token) {
        case 'Y': {
          size_t n = count_of(f, i, starter);
          if (n <= 2)
            number(year_ % 100, 2);
          else
            number(year_, 4);
          break;
        }
        case 'M': {
          size_t n = count_of(f, i, starter);
          if (n <= 2)
            number(month_, static_cast<int>(n));
          else if (n == 3)
            out_ += fs_.ShortMonthNames[month_ - 1];
          else
            out_ += fs_.LongMonthNames[month_ - 1];
          break;
        }
        case 'D': {
          size_t n = count_of(f, i, starter);
          if (n <= 2)
            number(day_, static_cast<int>(n));
          else if (n == 3)
            out_ += fs_.ShortDayNames[dow_ - 1];
          else if (n == 4)
            out_ += fs_.LongDayNames[dow_ - 1];
          else if (n == 5)
            append_format(fs_.ShortDateFormat, level + 1);
          else
            append_format(fs_.LongDateFormat, level + 1);
          break;
        }
        case 'H': {
          size_t n = count_of(f, i, starter);
          int h = hour_;
          if (twelve_hour_follows(f, i)) {
            if (h == 0)
              h = 12;
            else if (h > 12)
              h -= 12;
          }
          number(h, static_cast<int>(std::min<size_t>(n, 2)));
          break;
        }
        case 'N':
          number(min_, static_cast<int>(std::min<size_t>(count_of(f, i, starter), 2)));
          break;
        case 'S':
          number(sec_, static_cast<int>(std::min<size_t>(count_of(f, i, starter), 2)));
          break;
        case 'Z':
          number(msec_, static_cast<int>(std::min<size_t>(count_of(f, i, starter), 3)));
          break;
        case 'T': {
          size_t n = count_of(f, i, starter);
          append_format(n == 1 ? fs_.ShortTimeFormat : fs_.LongTimeFormat, level + 1);
          break;
        }
        case 'C':
          count_of(f, i, starter);
          append_format(fs_.ShortDateFormat, level + 1);
          if (hour_ != 0 || min_ != 0 || sec_ != 0 || msec_ != 0) {
            out_ += ' ';
            append_format(fs_.LongTimeFormat, level + 1);
          }
          break;
        case 'A': {
          const size_t at = i - 1;
          const bool pm = hour_ >= 12;
          if (ascii_starts_with_ci(f.substr(at), "AM/PM")) {
            out_.append(f.substr(at + (pm ? 3 : 0), 2));
            i = at + 5;
          } else if (ascii_starts_with_ci(f.substr(at), "A/P")) {
            out_.push_back(f[at + (pm ? 2 : 0)]);
            i = at + 3;
          } else if (ascii_starts_with_ci(f.substr(at), "AMPM")) {
            out_ += pm ? fs_.TimePMString : fs_.TimeAMString;
            i = at + 4;
          } else if (ascii_starts_with_ci(f.substr(at), "AAAA")) {
            out_ += fs_.LongDayNames[dow_ - 1];
            i = at + 4;
          } else if (ascii_starts_with_ci(f.substr(at), "AAA")) {
            out_ += fs_.ShortDayNames[dow_ - 1];
            i = at + 3;
          } else {
            out_.push_back(starter);
          }
          break;
        }
        case '/':
          out_ += fs_.DateSeparator;
          break;
        case ':':
          out_ += fs_.TimeSeparator;
          break;
        case '\'':
        case '"': {
          size_t close = f.find(starter, i);
          if (close == std::string_view::npos) close = f.size();
          out_.append(f.substr(i, close - i));
          i = close < f.size() ? close + 1 : close;
          break;
        }
        default:
          out_.push_back(starter);
          break;
      }
    }
  }

  const TFormatSettings& fs_;
  std::string out_;
  int year_ = 0, month_ = 0, day_ = 0, hour_ = 0, min_ = 0, sec_ = 0, msec_ = 0, dow_ = 1;
};

}  // namespace

std::string FormatDateTime(std::string_view format, TDateTime value, const TFormatSettings& settings) {
  return DateTimeFormatter(value, settings).run(format);
}

std::string FormatDateTime(std::string_view format, TDateTime value) {
  auto fs = default_format_settings();
  return FormatDateTime(format, value, *fs);
}

std::string DateTimeToStr(TDateTime value) { return FormatDateTime("c", value); }
std::string DateToStr(TDateTime value) { return FormatDateTime("ddddd", value); }
std::string TimeToStr(TDateTime value) { return FormatDateTime("tt", value); }

}  // namespace qel
