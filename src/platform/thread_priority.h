// Scheduling priority of the calling thread. Priorities can only be lowered here: an
// unprivileged process cannot win back a priority it gave up, so nothing ever raises one.
#pragma once

namespace qel {

// The portable thread priorities, lowest first.
enum class TThreadPriority { tpIdle, tpLowest, tpLower, tpNormal, tpHigher, tpHighest, tpTimeCritical };

// The nice value a priority stands for (19 .. 0; priorities above normal map to 0).
int thread_priority_nice(TThreadPriority priority);

// Lowers the calling thread to the priority when it runs above it; never raises it.
// True when the thread now runs at that priority or lower.
bool lower_current_thread_priority(TThreadPriority priority);

// The calling thread's nice value.
int current_thread_nice();

}  // namespace qel
