// Which processors the process may run on, and pinning a thread to one of them.
// The task pool sizes itself from the allowed set and pins each worker to one member.
#pragma once

#include <thread>
#include <vector>

namespace qel {

// The processor numbers the calling thread may run on, ascending; empty when the
// affinity mask cannot be read.
std::vector<int> allowed_cpus();

// Restricts a thread to one processor. False when the system refuses (the thread
// then keeps its previous affinity).
bool pin_thread_to_cpu(std::thread::native_handle_type thread, int cpu);

// Restricts the calling thread to the given processors (an empty list changes nothing
// and answers false).
bool set_current_thread_cpus(const std::vector<int>& cpus);

// The processor the calling thread runs on at this moment, -1 when unknown.
int current_cpu();

}  // namespace qel
