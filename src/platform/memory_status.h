// How much memory the process uses and how much is still available to it, in place of
// the system memory status and the process memory counters.
#pragma once

#include <cstdint>
#include <string>

namespace qel {

struct TMemoryStatus {
  uint64_t available_bytes = 0;    // physical memory the process can still get
  uint64_t working_set_bytes = 0;  // the process's own resident memory
};

// Available memory is the kernel's estimate of memory available without swapping
// ("MemAvailable"), lowered to what the process's control group still allows when it
// sets a limit. False when neither figure can be read.
bool get_memory_status(TMemoryStatus& status);

// The same from given file texts (for tests): /proc/meminfo, the control group's
// memory.max and memory.current ("" when absent) and /proc/self/statm with the page
// size.
bool parse_memory_status(const std::string& meminfo, const std::string& cgroup_max,
                         const std::string& cgroup_current, const std::string& statm, uint64_t page_size,
                         TMemoryStatus& status);

}  // namespace qel
