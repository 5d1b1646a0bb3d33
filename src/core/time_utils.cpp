#include "core/time_utils.h"

#include <cmath>
#include <limits>

#include "platform/ascii_case.h"

namespace qel {

namespace {

// Intervals beyond about a century are held there, so that time points never overflow.
constexpr int64_t kMaxIntervalMs = int64_t{100} * 366 * 24 * 3600 * 1000;

TLapClock::duration ms_to_duration(int64_t ms) {
  if (ms > kMaxIntervalMs) ms = kMaxIntervalMs;
  if (ms < -kMaxIntervalMs) ms = -kMaxIntervalMs;
  return std::chrono::duration_cast<TLapClock::duration>(std::chrono::milliseconds(ms));
}

}  // namespace

TTimeEllapse::TTimeEllapse(int64_t aMilliseconds, TLapClockSource clock)
    : FInterval(aMilliseconds), clock_(std::move(clock)) {
  FLastCheck = Now();
}

TLapTime TTimeEllapse::NextLapseEndsAt() const { return FLastCheck + ms_to_duration(FInterval); }

int64_t TTimeEllapse::RemainsInMilliseconds() const {
  const TLapTime now = Now();
  const TLapTime end = NextLapseEndsAt();
  if (now < end) return std::chrono::duration_cast<std::chrono::milliseconds>(end - now).count();
  return -1;
}

bool TTimeEllapse::IsEnoughTimePassed(int64_t aInterval) {
  if (aInterval < 0) aInterval = FInterval;
  const TLapTime now = Now();
  const double elapsed_ms = std::fabs(std::chrono::duration<double, std::milli>(now - FLastCheck).count());
  const bool over = elapsed_ms > static_cast<double>(aInterval);
  if (over && FAutoRestart) FLastCheck = now;
  return over;
}

void TTimeEllapse::ReStart(std::optional<TLapTime> aForcedRestartTime) {
  FLastCheck = aForcedRestartTime ? *aForcedRestartTime : Now();
}

void TTimeEllapse::UpdateIntervalInSeconds(double NewInterval) {
  const double ms = NewInterval * 1000.0;
  if (std::isnan(ms)) {
    FInterval = 0;
    return;
  }
  double rounded = std::round(ms);
  if (std::fabs(ms - std::trunc(ms)) == 0.5) rounded = 2.0 * std::round(ms / 2.0);  // ties to even
  constexpr double kLimit = 9.2e18;
  if (rounded >= kLimit) {
    FInterval = std::numeric_limits<int64_t>::max();
  } else if (rounded <= -kLimit) {
    FInterval = std::numeric_limits<int64_t>::min();
  } else {
    FInterval = static_cast<int64_t>(rounded);
  }
}

TTimeEllapse* TTimeElapses::Find(std::string_view aName) const {
  for (const auto& lapser : lapsers_)
    if (ascii_equal_ci(lapser->Name(), aName)) return lapser.get();
  return nullptr;
}

bool TTimeElapses::GetLapser(std::string_view aName, TTimeEllapse*& oLapser) const {
  oLapser = Find(aName);
  return oLapser != nullptr;
}

TTimeEllapse* TTimeElapses::AddLapser(std::string_view aName, int64_t aMilliseconds) {
  if (TTimeEllapse* existing = Find(aName)) {
    existing->SetName(std::string(aName));
    existing->SetInterval(aMilliseconds);
    return existing;
  }
  auto lapser = std::make_unique<TTimeEllapse>(aMilliseconds, clock_);
  lapser->SetName(std::string(aName));
  lapsers_.push_back(std::move(lapser));
  return lapsers_.back().get();
}

bool TTimeElapses::IsEnoughTimePassed(std::string_view aName, int64_t aInterval) {
  TTimeEllapse* lapser = Find(aName);
  return lapser != nullptr && lapser->IsEnoughTimePassed(aInterval);
}

bool TTimeElapses::IsEnoughTimePassedAll(std::initializer_list<std::string_view> aNames, int64_t aInterval) {
  for (std::string_view name : aNames)
    if (!IsEnoughTimePassed(name, aInterval)) return false;
  return true;
}

bool TTimeElapses::IsEnoughTimePassedAny(std::initializer_list<std::string_view> aNames, int64_t aInterval) {
  return !IsEnoughTimePassedAll(aNames, aInterval);
}

void TTimeElapses::Restart(std::initializer_list<std::string_view> aNames) {
  for (std::string_view name : aNames)
    if (TTimeEllapse* lapser = Find(name)) lapser->ReStart();
}

TLapTime TTimeElapses::NextLapseEndsAt(std::string_view aName) const {
  const TTimeEllapse* lapser = Find(aName);
  return lapser ? lapser->NextLapseEndsAt() : TLapTime{};
}

int64_t TTimeElapses::Interval(std::string_view aName) const {
  const TTimeEllapse* lapser = Find(aName);
  return lapser ? lapser->Interval() : 0;
}

int64_t TTimeElapses::RemainsInMilliseconds(std::string_view aName) const {
  const TTimeEllapse* lapser = Find(aName);
  return lapser ? lapser->RemainsInMilliseconds() : 0;
}

bool TTimeElapses::AutoRestart(std::string_view aName) const {
  const TTimeEllapse* lapser = Find(aName);
  return lapser != nullptr && lapser->AutoRestart();
}

void TTimeElapses::SetAutoRestart(std::string_view aName, bool value) {
  if (TTimeEllapse* lapser = Find(aName)) lapser->SetAutoRestart(value);
}

}  // namespace qel
