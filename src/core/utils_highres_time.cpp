#include "core/utils_highres_time.h"

#include <time.h>

#include <charconv>
#include <chrono>
#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <limits>
#include <thread>

#include "core/rtl_exceptions.h"

namespace qel {

namespace {

constexpr int64_t kTicksPerMs = perf_frequency / 1000;
constexpr int64_t kTicksPerMinute = perf_frequency * 60;
constexpr int64_t kTicksPerHour = perf_frequency * 3600;
constexpr int64_t kTicksPerDay = perf_frequency * 86400;
constexpr int64_t kMaxTicks = std::numeric_limits<int64_t>::max();
constexpr uint32_t kMaxWaitMs = 0xFFFFFFFE;

// Overflow wraps (as 64-bit counter arithmetic does) instead of being undefined.
int64_t wrap_add(int64_t a, int64_t b) { return static_cast<int64_t>(static_cast<uint64_t>(a) + static_cast<uint64_t>(b)); }
int64_t wrap_mul(int64_t a, int64_t b) { return static_cast<int64_t>(static_cast<uint64_t>(a) * static_cast<uint64_t>(b)); }

// Round to nearest, ties to even, held to the 64-bit range.
int64_t round_even(double value) {
  if (std::isnan(value)) return 0;
  if (value >= 9223372036854775807.0) return kMaxTicks;
  if (value <= -9223372036854775808.0) return std::numeric_limits<int64_t>::min();
  return static_cast<int64_t>(std::nearbyint(value));
}

int64_t trunc_clamped(double value) {
  if (std::isnan(value)) return 0;
  if (value >= 9223372036854775807.0) return kMaxTicks;
  if (value <= -9223372036854775808.0) return std::numeric_limits<int64_t>::min();
  return static_cast<int64_t>(value);
}

// a / b rounded to nearest, ties to even (b > 0).
int64_t div_round_even(int64_t a, int64_t b) {
  int64_t q = a / b;
  const int64_t r = a % b;
  const int64_t twice = 2 * (r < 0 ? -r : r);
  if (twice > b || (twice == b && (q & 1) != 0)) q += (a < 0) ? -1 : 1;
  return q;
}

bool is_blank(char c) { return static_cast<unsigned char>(c) <= ' '; }

std::string_view trimmed(std::string_view text) {
  while (!text.empty() && is_blank(text.front())) text.remove_prefix(1);
  while (!text.empty() && is_blank(text.back())) text.remove_suffix(1);
  return text;
}

// A decimal number with "." as separator, whatever the locale.
bool parse_number(std::string_view text, double& value) {
  text = trimmed(text);
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty() || text.front() == '+') return false;
  const char* end = text.data() + text.size();
  const auto [ptr, ec] = std::from_chars(text.data(), end, value, std::chars_format::general);
  return ec == std::errc() && ptr == end && std::isfinite(value);
}

std::string format_fields(const char* pattern, int64_t a, int64_t b, int64_t c, int64_t d) {
  char text[96];
  std::snprintf(text, sizeof text, pattern, a, b, c, d);
  return text;
}

[[maybe_unused]] const bool perf_counter_checked = (THRTimeStamp::ClassInit(), true);

}  // namespace

// --- THRTimeStamp ------------------------------------------------------------------

void THRTimeStamp::ClassInit() {
  timespec resolution{};
  if (clock_getres(CLOCK_MONOTONIC, &resolution) != 0) throw Exception("No perf. counter available.");
}

THRTimeStamp THRTimeStamp::Create(int64_t hours, int64_t minutes, int64_t seconds) {
  return THRTimeStamp{wrap_mul(hours * 3600 + minutes * 60 + seconds, perf_frequency)};
}

THRTimeStamp THRTimeStamp::Create(int64_t days, int64_t hours, int64_t minutes, int64_t seconds) {
  return THRTimeStamp{wrap_mul(((days * 24 + hours) * 60 + minutes) * 60 + seconds, perf_frequency)};
}

THRTimeStamp THRTimeStamp::Create(int64_t days, int64_t hours, int64_t minutes, int64_t seconds, int64_t milliseconds) {
  return THRTimeStamp{wrap_mul((((days * 24 + hours) * 60 + minutes) * 60 + seconds) * 1000 + milliseconds, kTicksPerMs)};
}

THRTimeStamp THRTimeStamp::Create(std::string_view text) {
  if (text.empty()) return THRTimeStamp{};
  static constexpr double kSecondsPerComponent[4] = {1, 60, 3600, 86400};
  double seconds = 0;
  std::string_view rest = text;
  for (int k = 0; k < 4; ++k) {
    const size_t colon = rest.rfind(':');
    const std::string_view component = colon == std::string_view::npos ? rest : rest.substr(colon + 1);
    double value = 0;
    if (!parse_number(component, value)) {
      throw EConvertError("string \"" + std::string(text) + "\" doesn't represent a timestamp");
    }
    seconds += value * kSecondsPerComponent[k];
    if (colon == std::string_view::npos) break;
    rest = rest.substr(0, colon);
  }
  return THRTimeStamp{round_even(seconds * perf_frequency)};
}

THRTimeStamp THRTimeStamp::InitDays(double days) { return THRTimeStamp{round_even(double(kTicksPerDay) * days)}; }
THRTimeStamp THRTimeStamp::InitHours(double hours) { return THRTimeStamp{round_even(double(kTicksPerHour) * hours)}; }
THRTimeStamp THRTimeStamp::InitMinutes(double minutes) { return THRTimeStamp{round_even(double(kTicksPerMinute) * minutes)}; }
THRTimeStamp THRTimeStamp::InitSeconds(double seconds) { return THRTimeStamp{round_even(double(perf_frequency) * seconds)}; }
THRTimeStamp THRTimeStamp::InitMilliseconds(double milliseconds) {
  return THRTimeStamp{round_even(double(perf_frequency) * milliseconds / 1000)};
}
THRTimeStamp THRTimeStamp::FromSeconds(double seconds) { return THRTimeStamp{round_even(seconds * perf_frequency)}; }
THRTimeStamp THRTimeStamp::FromMilliseconds(double milliseconds) {
  return THRTimeStamp{round_even(milliseconds * perf_frequency / 1000)};
}

THRTimeStamp THRTimeStamp::Now() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return THRTimeStamp{int64_t{now.tv_sec} * perf_frequency + now.tv_nsec / 100};
}

THRTimeStamp THRTimeStamp::add_units(int64_t value, int64_t seconds_per_unit) const {
  return THRTimeStamp{wrap_add(Ticks, wrap_mul(perf_frequency * seconds_per_unit, value))};
}

THRTimeStamp THRTimeStamp::add_units(double value, int64_t seconds_per_unit) const {
  return THRTimeStamp{wrap_add(Ticks, round_even(double(perf_frequency * seconds_per_unit) * value))};
}

THRTimeStamp THRTimeStamp::add_ms(int64_t value) const { return THRTimeStamp{wrap_add(Ticks, wrap_mul(value, kTicksPerMs))}; }

THRTimeStamp THRTimeStamp::AddMilliseconds(double value) const {
  return THRTimeStamp{wrap_add(Ticks, round_even(double(perf_frequency) * value / 1000))};
}

THRTimeStamp THRTimeStamp::ElapsedSince(THRTimeStamp since) const { return *this - since; }

THRTimeStamp THRTimeStamp::Elapsed() const { return Now() - *this; }

double THRTimeStamp::ToSeconds() const { return double(Ticks) / perf_frequency; }
double THRTimeStamp::ToMilliseconds() const { return double(Ticks) * 1000 / perf_frequency; }
double THRTimeStamp::ToMicroseconds() const { return double(Ticks) * 1000000 / perf_frequency; }
double THRTimeStamp::ToHours() const { return double(Ticks) / double(kTicksPerHour); }
TDateTime THRTimeStamp::ToDateTime() const { return double(Ticks) / double(kTicksPerDay); }
TDateTime THRTimeStamp::OneTickAsDateTime() { return 1.0 / double(kTicksPerDay); }

// The frequency is a multiple of 10^6, so ticks x 1000 div f is ticks div (f / 1000)
// exactly, without forming the product.
int64_t THRTimeStamp::ToWholeSeconds() const { return Ticks / perf_frequency; }
int64_t THRTimeStamp::ToWholeMilliseconds() const { return Ticks / kTicksPerMs; }
int64_t THRTimeStamp::ToMicrosecondsRounded() const { return div_round_even(Ticks, perf_frequency / 1000000); }

uint32_t THRTimeStamp::ToTimeoutMs() const {
  const int64_t ms = Ticks / kTicksPerMs;
  if (ms <= 0) return 0;
  return ms >= kMaxWaitMs ? kMaxWaitMs : static_cast<uint32_t>(ms);
}

int THRTimeStamp::MinutePart() const { return static_cast<int>(Ticks / kTicksPerMinute % 60); }
int THRTimeStamp::SecondPart() const { return static_cast<int>(Ticks / perf_frequency % 60); }
int THRTimeStamp::MillisecondPart() const { return static_cast<int>(Ticks / kTicksPerMs % 1000); }

double THRTimeStamp::GetChronoResult(int decimals) const {
  if (decimals >= 0 && decimals <= 7) {
    // Exact in integers: ticks to units of 10^-decimals seconds, half away from zero.
    int64_t unit = perf_frequency;
    int64_t scale = 1;
    for (int i = 0; i < decimals; ++i) {
      unit /= 10;
      scale *= 10;
    }
    const int64_t magnitude = Ticks < 0 ? -(Ticks / unit) : Ticks / unit;
    const int64_t rest = Ticks < 0 ? -(Ticks % unit) : Ticks % unit;
    const int64_t rounded = magnitude + (2 * rest >= unit ? 1 : 0);
    return double(Ticks < 0 ? -rounded : rounded) / double(scale);
  }
  const double scale = std::pow(10.0, decimals);
  return std::round(ToSeconds() * scale) / scale;
}

std::string THRTimeStamp::ToText() const {
  const int64_t hours = Ticks / kTicksPerHour;
  if (hours <= 0) return format_fields("%" PRId64 ":%02" PRId64, MinutePart(), SecondPart(), 0, 0);
  return format_fields("%" PRId64 ":%02" PRId64 ":%02" PRId64, hours, MinutePart(), SecondPart(), 0);
}

std::string THRTimeStamp::ToTextMs() const {
  const int64_t hours = Ticks / kTicksPerHour;
  if (hours <= 0) {
    return format_fields("%" PRId64 ":%02" PRId64 ".%03" PRId64, MinutePart(), SecondPart(), MillisecondPart(), 0);
  }
  return format_fields("%" PRId64 ":%02" PRId64 ":%02" PRId64 ".%03" PRId64, hours, MinutePart(), SecondPart(),
                       MillisecondPart());
}

std::string THRTimeStamp::ToTimeText() const {
  // The time of day of the day count, to the nearest millisecond.
  const uint64_t magnitude = Ticks < 0 ? 0 - static_cast<uint64_t>(Ticks) : static_cast<uint64_t>(Ticks);
  uint64_t total_ms = magnitude / kTicksPerMs;
  const uint64_t rest = magnitude % kTicksPerMs;
  if (2 * rest > kTicksPerMs || (2 * rest == kTicksPerMs && (total_ms & 1) != 0)) ++total_ms;
  const auto ms = static_cast<int64_t>(total_ms % 86400000u);
  return format_fields("%02" PRId64 ":%02" PRId64 ":%02" PRId64 ".%03" PRId64, ms / 3600000, ms / 60000 % 60,
                       ms / 1000 % 60, ms % 1000);
}

THRTimeStamp operator+(THRTimeStamp a, THRTimeStamp b) { return THRTimeStamp{wrap_add(a.Ticks, b.Ticks)}; }
THRTimeStamp operator-(THRTimeStamp a, THRTimeStamp b) {
  return THRTimeStamp{static_cast<int64_t>(static_cast<uint64_t>(a.Ticks) - static_cast<uint64_t>(b.Ticks))};
}
THRTimeStamp operator-(THRTimeStamp a) { return THRTimeStamp{static_cast<int64_t>(0 - static_cast<uint64_t>(a.Ticks))}; }
THRTimeStamp operator*(THRTimeStamp a, int64_t factor) { return THRTimeStamp{wrap_mul(a.Ticks, factor)}; }
THRTimeStamp operator/(THRTimeStamp a, int64_t divisor) { return THRTimeStamp{a.Ticks / divisor}; }

int64_t datetime_span_ticks(TDateTime a, TDateTime b) {
  // Multiplying by the ticks of a day avoids the rounding error of one tick's day count.
  return trunc_clamped(std::fabs(a - b) * double(kTicksPerDay));
}

// --- THRChrono ----------------------------------------------------------------------

THRChrono::THRChrono(const THRChrono& other)
    : FStart_time(other.FStart_time.load(std::memory_order_relaxed)),
      FTotal_time(other.FTotal_time.load(std::memory_order_relaxed)),
      FRunning(other.FRunning.load()) {}

THRChrono& THRChrono::operator=(const THRChrono& other) {
  FStart_time.store(other.FStart_time.load(std::memory_order_relaxed), std::memory_order_relaxed);
  FTotal_time.store(other.FTotal_time.load(std::memory_order_relaxed), std::memory_order_relaxed);
  FRunning.store(other.FRunning.load());
  return *this;
}

void THRChrono::reset() {
  FRunning.store(0);
  FStart_time.store(0, std::memory_order_relaxed);
  FTotal_time.store(0, std::memory_order_relaxed);
}

void THRChrono::restart() {
  FTotal_time.store(0, std::memory_order_relaxed);
  FStart_time.store(THRTimeStamp::Now().Ticks, std::memory_order_relaxed);
  FRunning.store(1);
}

void THRChrono::start() { start(THRTimeStamp::Now()); }

void THRChrono::start(THRTimeStamp at_tick) {
  if (FRunning.exchange(1) == 0) FStart_time.store(at_tick.Ticks, std::memory_order_relaxed);
}

bool THRChrono::stop_lap(int64_t& lap) {
  if (FRunning.exchange(0) == 0) return false;
  lap = (THRTimeStamp::Now() - StartTime()).Ticks;
  add_total(lap);
  return true;
}

void THRChrono::add_total(int64_t ticks) {
  FTotal_time.store(wrap_add(FTotal_time.load(std::memory_order_relaxed), ticks), std::memory_order_relaxed);
}

void THRChrono::stop() {
  int64_t lap = 0;
  stop_lap(lap);
}

void THRChrono::stop(THRTimeStamp& updated_ticks) {
  int64_t lap = 0;
  if (stop_lap(lap)) updated_ticks.Ticks = wrap_add(updated_ticks.Ticks, lap);
}

void THRChrono::stop(THRChrono& updated) {
  int64_t lap = 0;
  if (stop_lap(lap)) updated.add_total(lap);
  updated.FStart_time.store(FStart_time.load(std::memory_order_relaxed), std::memory_order_relaxed);
  updated.FRunning.store(FRunning.load());
}

void THRChrono::substract(const THRChrono& other) {
  add_total(0 - other.FTotal_time.load(std::memory_order_relaxed));
}

THRTimeStamp THRChrono::Elapsed() const {
  THRTimeStamp total = TotalTime();
  if (Running()) total = total + (THRTimeStamp::Now() - StartTime());
  return total;
}

THRTimeStamp THRChrono::Remaining(double completion_percent) const {
  const double clamped = std::fmin(std::fmax(completion_percent, 0.0), 100.0);
  if (!(clamped > 0)) return THRTimeStamp{kMaxTicks};
  const double elapsed = double(Elapsed().Ticks);
  const double remaining = elapsed * 100 / completion_percent - elapsed;
  if (remaining > 9223372036854775808.0) return THRTimeStamp{kMaxTicks};
  return THRTimeStamp{round_even(remaining)};
}

THRTimeStamp THRChrono::ETA(double completion_percent) const {
  const THRTimeStamp remaining = Remaining(completion_percent);
  if (remaining.Ticks == kMaxTicks) return remaining;
  const int64_t now = THRTimeStamp::Now().Ticks;
  // A remaining time close to the maximum still cannot pass it.
  if (remaining.Ticks > kMaxTicks - now) return THRTimeStamp{kMaxTicks};
  return THRTimeStamp{now + remaining.Ticks};
}

// --- THRTimeout ---------------------------------------------------------------------

void THRTimeout::Start(uint32_t timeout_ms) {
  FTimeout = timeout_ms;
  FStart_time = THRTimeStamp::Now();
}

int64_t THRTimeout::elapsed_ms() const { return (THRTimeStamp::Now() - FStart_time).Ticks / kTicksPerMs; }

bool THRTimeout::Expired() const {
  if (FTimeout == kNever) return false;
  if (FTimeout == 0) return true;
  return elapsed_ms() > int64_t{FTimeout};
}

uint32_t THRTimeout::RemainingMs() const {
  if (FTimeout == kNever) return kNever;
  if (FTimeout == 0) return 0;
  const int64_t left = int64_t{FTimeout} - elapsed_ms();
  if (left <= 0) return 0;
  return left >= kMaxWaitMs ? kMaxWaitMs : static_cast<uint32_t>(left);
}

uint32_t THRTimeout::RetryWaitMs(uint32_t remaining_ms) {
  const uint32_t quarter = remaining_ms / 4;
  return quarter < 10 ? 10 : (quarter > 500 ? 500 : quarter);
}

uint32_t THRTimeout::WaitNextTry() const {
  const uint32_t wait_ms = RetryWaitMs(RemainingMs());
  std::this_thread::sleep_for(std::chrono::milliseconds(wait_ms));
  return wait_ms;
}

int32_t THRTimeout::poll(const TPollingProc& cb, uint32_t poll_time, uint32_t sleep_time, void* opaque) {
  if (!cb) return -1;
  FTimeout = poll_time;
  FStart_time = THRTimeStamp::Now();
  int32_t result = 0;
  int64_t round = 1;
  try {
    do {
      cb(opaque, FStart_time.Elapsed().ToTimeoutMs(), result);
      if (result != 0) break;
      // Rounds keep a fixed schedule from the start, whatever the callback took.
      const int64_t due = FStart_time.Ticks + round * int64_t{sleep_time} * kTicksPerMs;
      const int64_t wait = due - THRTimeStamp::Now().Ticks;
      if (wait > 0) std::this_thread::sleep_for(std::chrono::nanoseconds(wait * 100));
      ++round;
    } while (FStart_time.Elapsed().ToTimeoutMs() < FTimeout);
  } catch (...) {
    return -1;
  }
  return result;
}

}  // namespace qel
