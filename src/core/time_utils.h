// Named lap timers: a timer knows when its lap started and how long a lap
// lasts, answers whether the lap is over and by default starts the next lap
// then. Timers run on the monotonic clock, so changes of the wall clock never
// end a lap early or stretch it.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qel {

using TLapClock = std::chrono::steady_clock;
using TLapTime = TLapClock::time_point;
// Where a timer reads "now"; empty means the steady clock (tests pass their own).
using TLapClockSource = std::function<TLapTime()>;

class TTimeEllapse {
 public:
  // The lap starts now; auto-restart on; empty name.
  explicit TTimeEllapse(int64_t aMilliseconds, TLapClockSource clock = {});

  const std::string& Name() const { return FName; }
  void SetName(std::string name) { FName = std::move(name); }
  int64_t Interval() const { return FInterval; }
  void SetInterval(int64_t milliseconds) { FInterval = milliseconds; }
  bool AutoRestart() const { return FAutoRestart; }
  void SetAutoRestart(bool value) { FAutoRestart = value; }

  // Lap start plus the interval.
  TLapTime NextLapseEndsAt() const;
  // Whole milliseconds until the lap ends; -1 once it has ended.
  int64_t RemainsInMilliseconds() const;
  // True when more than the interval (aInterval, or the timer's own when
  // negative) has passed since the lap start; with auto-restart the next lap
  // then starts at the moment measured.
  bool IsEnoughTimePassed(int64_t aInterval = -1);
  // Starts a lap at the given time, or now.
  void ReStart(std::optional<TLapTime> aForcedRestartTime = std::nullopt);
  void SetIntervalAsMillisecondsSecconds(int64_t NewInterval) { FInterval = NewInterval; }
  // Seconds to whole milliseconds, ties to even.
  void UpdateIntervalInSeconds(double NewInterval);

 private:
  TLapTime Now() const { return clock_ ? clock_() : TLapClock::now(); }

  TLapTime FLastCheck;
  int64_t FInterval = 0;
  std::string FName;
  bool FAutoRestart = true;
  TLapClockSource clock_;
};

// An owning list of lap timers addressed by name (ASCII case ignored).
class TTimeElapses {
 public:
  explicit TTimeElapses(TLapClockSource clock = {}) : clock_(std::move(clock)) {}

  bool GetLapser(std::string_view aName, TTimeEllapse*& oLapser) const;
  // Updates the timer of that name, or appends a new one.
  TTimeEllapse* AddLapser(std::string_view aName, int64_t aMilliseconds);
  // False for a missing name.
  bool IsEnoughTimePassed(std::string_view aName, int64_t aInterval = -1);
  // True when every named timer's lap is over; stops at the first that is not.
  bool IsEnoughTimePassedAll(std::initializer_list<std::string_view> aNames, int64_t aInterval = -1);
  // True while at least one named timer's lap is not over (or it is missing).
  bool IsEnoughTimePassedAny(std::initializer_list<std::string_view> aNames, int64_t aInterval = -1);
  void Restart(std::initializer_list<std::string_view> aNames);

  // Missing names read as: epoch, 0, 0 and false; writes to them do nothing.
  TLapTime NextLapseEndsAt(std::string_view aName) const;
  int64_t Interval(std::string_view aName) const;
  int64_t RemainsInMilliseconds(std::string_view aName) const;
  bool AutoRestart(std::string_view aName) const;
  void SetAutoRestart(std::string_view aName, bool value);

  int Count() const { return static_cast<int>(lapsers_.size()); }

 private:
  TTimeEllapse* Find(std::string_view aName) const;

  std::vector<std::unique_ptr<TTimeEllapse>> lapsers_;
  TLapClockSource clock_;
};

}  // namespace qel
