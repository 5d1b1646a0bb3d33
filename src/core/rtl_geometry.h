// Plain geometry records shared by the subsystems: a rectangle in integer
// pixel coordinates (monitor areas, menu button areas).
#pragma once

#include <cstdint>

namespace qel {

// Left and top inclusive; right and bottom as the caller's format counts them.
struct TRect32 {
  int32_t left = 0, top = 0, right = 0, bottom = 0;
  friend bool operator==(const TRect32&, const TRect32&) = default;
};

}  // namespace qel
