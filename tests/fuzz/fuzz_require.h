// A check inside a fuzz target: a broken promise of the code under test stops
// the run, so the fuzzer keeps the input as a crash.
#pragma once

#include <cstdlib>

inline void require(bool condition) {
  if (!condition) std::abort();
}
