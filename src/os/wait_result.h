// The outcome of every timed wait of the threading helpers.
#pragma once

#include <cstdint>

namespace qel {

enum class TWaitResult : uint32_t {
  wrSignaled = 0,      // what was waited for happened
  wrTimeout = 1,       // the time ran out first
  wrAbandoned = 2,     // the wait was ended from outside (queue flushed, wait cancelled)
  wrError = 3,         // the wait itself failed
  wrIOCompletion = 4,  // kept for completeness; no wait here returns it
};

// A time-out in milliseconds that never expires (the largest 32-bit value, as
// the callers' stored and computed time-outs use it).
constexpr uint32_t kWaitForever = 0xFFFFFFFFu;

}  // namespace qel
