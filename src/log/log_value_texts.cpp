#include "log/log_value_texts.h"

#include <algorithm>
#include <cinttypes>
#include <cmath>
#include <cstdio>

#include "core/rtl_format.h"
#include "platform/ascii_case.h"
#include "platform/system_info.h"

namespace qel {

namespace {

void put_front(std::string& text, const std::string& part) {
  text = text.empty() ? part : part + " " + text;
}

}  // namespace

std::string log_duration_text(TDateTime duration) {
  constexpr int64_t kMsPerDay = 86400000;
  const double magnitude = std::fabs(duration);
  // The time of day of the duration, to the nearest millisecond.
  int64_t ms_of_day = 0;
  // A duration read from a file may be too large to count in milliseconds.
  const double total_ms = std::round(magnitude * kMsPerDay);
  if (std::isfinite(total_ms)) ms_of_day = static_cast<int64_t>(std::fmod(total_ms, kMsPerDay));
  const int64_t hours = ms_of_day / 3600000;
  const int64_t minutes = ms_of_day / 60000 % 60;
  const int64_t seconds = ms_of_day / 1000 % 60;
  const int64_t milliseconds = ms_of_day % 1000;

  std::string text;
  if (milliseconds != 0) put_front(text, std::to_string(milliseconds) + " millisecond(s)");
  if (seconds != 0 && duration >= 1.0 / 86400) put_front(text, std::to_string(seconds) + " second(s)");
  if (minutes != 0 && duration >= 1.0 / 1440) put_front(text, std::to_string(minutes) + " minute(s)");
  if (hours != 0 && duration >= 1.0 / 24) put_front(text, std::to_string(hours) + " hour(s)");
  if (duration >= 1.0) {
    const double days = std::trunc(duration);
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, "%.0f", days);
    put_front(text, std::string(buffer) + " day(s)");
  }
  return text.empty() ? "0 second" : text;
}

TDateTime log_parse_duration(std::string_view text) {
  static constexpr struct {
    std::string_view prefix;
    double per_day;
  } kUnits[] = {{"day", 1}, {"hour", 24}, {"minute", 1440}, {"second", 86400}, {"millisecond", 86400000}};
  double total = 0;
  size_t i = 0;
  const size_t n = text.size();
  while (true) {
    while (i < n && !(text[i] >= '0' && text[i] <= '9')) ++i;
    if (i >= n) return total;
    int64_t value = 0;
    while (i < n && text[i] >= '0' && text[i] <= '9') {
      if (value <= INT32_MAX) value = value * 10 + (text[i] - '0');
      ++i;
    }
    if (value > INT32_MAX) value = INT32_MAX;  // a 32-bit reading saturates
    while (i < n && (text[i] == ' ' || text[i] == '\t')) ++i;
    if (i >= n) return total;
    const std::string_view rest = text.substr(i);
    bool matched = false;
    for (const auto& unit : kUnits) {
      if (ascii_starts_with_ci(rest, unit.prefix)) {
        total += static_cast<double>(value) / unit.per_day;
        if (unit.per_day == 86400000) return total;
        matched = true;
        break;
      }
    }
    if (!matched) return total;
    while (i < n && text[i] != ' ') ++i;
    if (i >= n) return total;
  }
}

std::string log_size_text_mb(int64_t size_bytes) {
  const double value = static_cast<double>(size_bytes) / 1048576.0;
  if (size_bytes > 0xFFFFF) return Format("%u %s", {static_cast<int64_t>(value), "Mb."});
  return Format("%1.2g %s", {value, "Mb."});
}

std::string exception_record_text(const TExceptionRecord& record) {
  char buffer[128];
  std::snprintf(buffer, sizeof buffer, "Exception:code=0x%08" PRIX32 "h,flags=%" PRIu32 ",address=0x%" PRIX64
                "h,nb_parameters=%" PRIu32,
                record.ExceptionCode, record.ExceptionFlags, record.ExceptionAddress, record.NumberParameters);
  std::string text = buffer;
  if (record.NumberParameters != 0) {
    text += ",parameters=[";
    // A damaged count never reads past the record's parameter array.
    const uint32_t count = std::min<uint32_t>(record.NumberParameters, TExceptionRecord::kMaxParameters);
    for (uint32_t i = 0; i < count; ++i) {
      if (i > 0) text += ',';
      text += std::to_string(static_cast<int64_t>(record.ExceptionInformation[i]));
    }
    text += ']';
  }
  return text;
}

TExceptionRecord exception_record_from_signal(int signal_number, int signal_code, const void* fault_address) {
  const TSignalException e = signal_exception(signal_number, signal_code, fault_address);
  TExceptionRecord record;
  record.ExceptionCode = e.code;
  record.ExceptionAddress = static_cast<uint64_t>(reinterpret_cast<uintptr_t>(fault_address));
  record.NumberParameters = e.parameter_count;
  for (uint32_t i = 0; i < e.parameter_count && i < 2; ++i) record.ExceptionInformation[i] = e.parameters[i];
  return record;
}

EExternalException::EExternalException(const TExceptionRecord& record)
    : Exception(exception_record_text(record)), record_(record) {}

}  // namespace qel
