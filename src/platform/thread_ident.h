// Identity of the calling thread as the operating system numbers it (the number
// that logs print and that tools such as top show).
#pragma once

#include <cstdint>

namespace qel {

uint64_t current_thread_id();

}  // namespace qel
