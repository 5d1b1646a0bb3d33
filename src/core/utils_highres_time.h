// High-resolution time: THRTimeStamp (counter ticks used as a point in time or
// as a duration), THRChrono (a stopwatch accumulating laps, with an estimate of
// the time left), THRTimeout (a countdown with the retry wait and a polling loop).
// Ticks are CLOCK_MONOTONIC in 100 ns units, so perf_frequency is 10^7 and the
// millisecond formulas (ticks x 1000) stay far from overflow.
#pragma once

#include <atomic>
#include <compare>
#include <concepts>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "core/rtl_datetime.h"

namespace qel {

// Ticks per second of the counter.
constexpr int64_t perf_frequency = 10'000'000;

struct THRTimeStamp {
  int64_t Ticks = 0;

  // Checks that the monotonic counter exists; raises Exception
  // "No perf. counter available." when it does not. Runs at start-up.
  static void ClassInit();

  static THRTimeStamp Create(int64_t ticks) { return THRTimeStamp{ticks}; }
  static THRTimeStamp Create(int64_t hours, int64_t minutes, int64_t seconds);
  static THRTimeStamp Create(int64_t days, int64_t hours, int64_t minutes, int64_t seconds);
  static THRTimeStamp Create(int64_t days, int64_t hours, int64_t minutes, int64_t seconds, int64_t milliseconds);
  // Reads "[[[d:]h:]m:]s" with fractional components allowed ("1:30", "45.5");
  // raises EConvertError when a component is not a number.
  static THRTimeStamp Create(std::string_view text);

  static THRTimeStamp InitDays(double days);
  static THRTimeStamp InitHours(double hours);
  static THRTimeStamp InitMinutes(double minutes);
  static THRTimeStamp InitSeconds(double seconds);
  static THRTimeStamp InitMilliseconds(double milliseconds);
  static THRTimeStamp FromSeconds(double seconds);
  static THRTimeStamp FromMilliseconds(double milliseconds);

  // The current counter reading.
  static THRTimeStamp Now();
  static THRTimeStamp GetTimeStamp() { return Now(); }
  void SetNow() { *this = Now(); }
  void SetZero() { Ticks = 0; }

  // Each returns a new stamp; integer and floating counts.
  template <std::integral T> THRTimeStamp AddDays(T value) const { return add_units(static_cast<int64_t>(value), 86400); }
  template <std::integral T> THRTimeStamp AddHours(T value) const { return add_units(static_cast<int64_t>(value), 3600); }
  template <std::integral T> THRTimeStamp AddMinutes(T value) const { return add_units(static_cast<int64_t>(value), 60); }
  template <std::integral T> THRTimeStamp AddSeconds(T value) const { return add_units(static_cast<int64_t>(value), 1); }
  template <std::integral T> THRTimeStamp AddYear(T value) const { return add_units(static_cast<int64_t>(value), 31536000); }
  template <std::integral T> THRTimeStamp AddMilliseconds(T value) const { return add_ms(static_cast<int64_t>(value)); }
  THRTimeStamp AddDays(double value) const { return add_units(value, 86400); }
  THRTimeStamp AddHours(double value) const { return add_units(value, 3600); }
  THRTimeStamp AddMinutes(double value) const { return add_units(value, 60); }
  THRTimeStamp AddSeconds(double value) const { return add_units(value, 1); }
  THRTimeStamp AddYear(double value) const { return add_units(value, 31536000); }
  THRTimeStamp AddMilliseconds(double value) const;

  // self - since; now - self.
  THRTimeStamp ElapsedSince(THRTimeStamp since) const;
  THRTimeStamp Elapsed() const;

  double ToSeconds() const;
  double ToMilliseconds() const;
  double ToMicroseconds() const;
  double ToHours() const;
  // The duration as a day count.
  TDateTime ToDateTime() const;
  static TDateTime OneTickAsDateTime();
  int64_t ToWholeSeconds() const;
  int64_t ToWholeMilliseconds() const;
  int64_t ToMicrosecondsRounded() const;
  // Milliseconds as a wait: 0 .. 4294967294, never the infinite value.
  uint32_t ToTimeoutMs() const;
  int MinutePart() const;
  int SecondPart() const;
  int MillisecondPart() const;
  // Seconds rounded half away from zero to the given decimal places.
  double GetChronoResult(int decimals) const;
  // "m:ss" under one hour, else "h:mm:ss".
  std::string ToText() const;
  // "m:ss.zzz" or "h:mm:ss.zzz".
  std::string ToTextMs() const;
  // Time of day of ToDateTime as "hh:nn:ss.zzz".
  std::string ToTimeText() const;

  friend THRTimeStamp operator+(THRTimeStamp a, THRTimeStamp b);
  friend THRTimeStamp operator-(THRTimeStamp a, THRTimeStamp b);
  friend THRTimeStamp operator-(THRTimeStamp a);
  friend THRTimeStamp operator+(THRTimeStamp a) { return a; }
  friend THRTimeStamp operator*(THRTimeStamp a, int64_t factor);
  friend THRTimeStamp operator/(THRTimeStamp a, int64_t divisor);  // truncating
  friend auto operator<=>(const THRTimeStamp&, const THRTimeStamp&) = default;
  friend bool operator==(const THRTimeStamp&, const THRTimeStamp&) = default;

 private:
  THRTimeStamp add_units(int64_t value, int64_t seconds_per_unit) const;
  THRTimeStamp add_units(double value, int64_t seconds_per_unit) const;
  THRTimeStamp add_ms(int64_t value) const;
};

// Ticks between two calendar times, whatever their order.
int64_t datetime_span_ticks(TDateTime a, TDateTime b);

// A stopwatch. start and stop change the running flag by an atomic exchange, so
// when two threads start or stop the same stopwatch exactly one records it.
class THRChrono {
 public:
  THRChrono() = default;
  THRChrono(const THRChrono& other);
  THRChrono& operator=(const THRChrono& other);

  void reset();
  void restart();
  void start();
  void start(THRTimeStamp at_tick);
  void stop();
  // Also adds the lap to updated_ticks.
  void stop(THRTimeStamp& updated_ticks);
  // Also adds the lap to updated's total, then gives updated this chrono's start
  // and running flag.
  void stop(THRChrono& updated);
  void substract(const THRChrono& other);
  // Sets the whole state at once (a stopwatch read back from a stored form).
  void assign(THRTimeStamp start_time, THRTimeStamp total_time, bool running);

  // Finished laps plus the running one.
  THRTimeStamp Elapsed() const;
  // Time left for the work, from the share done so far (percent); the maximum
  // stamp when nothing is done yet.
  THRTimeStamp Remaining(double completion_percent) const;
  // Counter reading at which the work should end; the maximum when unknown.
  THRTimeStamp ETA(double completion_percent) const;

  bool Running() const { return FRunning.load() != 0; }
  THRTimeStamp StartTime() const { return THRTimeStamp{FStart_time.load(std::memory_order_relaxed)}; }
  THRTimeStamp TotalTime() const { return THRTimeStamp{FTotal_time.load(std::memory_order_relaxed)}; }

 private:
  // Returns the finished lap, or nothing when the chrono was not running.
  bool stop_lap(int64_t& lap);
  void add_total(int64_t ticks);

  std::atomic<int64_t> FStart_time{0};  // ticks: counter reading when the running lap began
  std::atomic<int64_t> FTotal_time{0};  // ticks of all finished laps
  std::atomic<int32_t> FRunning{0};
};

// Runs a stopwatch for one scope.
class THRChronoLap {
 public:
  explicit THRChronoLap(THRChrono& chrono) : Fchrono(chrono) { Fchrono.start(); }
  ~THRChronoLap() { Fchrono.stop(); }
  THRChronoLap(const THRChronoLap&) = delete;
  THRChronoLap& operator=(const THRChronoLap&) = delete;

 private:
  THRChrono& Fchrono;
};

// Callback of THRTimeout::poll: opaque, elapsed milliseconds, result (not 0 stops).
using TPollingProc = std::function<void(void* opaque, uint32_t elapsed_ms, int32_t& result)>;

// A countdown in milliseconds: 4294967295 never expires, 0 expires at once.
struct THRTimeout {
  static constexpr uint32_t kNever = 0xFFFFFFFF;

  THRTimeStamp FStart_time;
  uint32_t FTimeout = 0;

  void Start(uint32_t timeout_ms);
  bool Expired() const;
  uint32_t RemainingMs() const;
  // Sleeps before the next try: a quarter of the time left, 10 .. 500 ms.
  // Returns the milliseconds slept.
  uint32_t WaitNextTry() const;
  static uint32_t RetryWaitMs(uint32_t remaining_ms);
  // Calls cb on a fixed schedule (every sleep_time ms from the start) until it
  // sets a result other than 0 or poll_time ms have passed. Returns the last
  // result; -1 without a callback or when the callback raised.
  int32_t poll(const TPollingProc& cb, uint32_t poll_time, uint32_t sleep_time, void* opaque);

 private:
  int64_t elapsed_ms() const;
};

}  // namespace qel
