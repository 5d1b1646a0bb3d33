// Plain geometry records shared by the subsystems: a rectangle in integer
// pixel coordinates (monitor areas, menu button areas) and a size.
#pragma once

#include <algorithm>
#include <cstdint>

namespace qel {

// Left and top inclusive; right and bottom as the caller's format counts them.
struct TRect32 {
  int32_t left = 0, top = 0, right = 0, bottom = 0;
  friend bool operator==(const TRect32&, const TRect32&) = default;
};

// A width and a height in pixels.
struct TSize32 {
  int32_t width = 0, height = 0;
  friend bool operator==(const TSize32&, const TSize32&) = default;
};

// For rectangles whose right and bottom lie just outside (picture areas):
// sizes, emptiness, and the common part of two (all zero when they do not
// overlap).
inline int32_t rect_width(const TRect32& r) { return r.right - r.left; }
inline int32_t rect_height(const TRect32& r) { return r.bottom - r.top; }
inline bool rect_is_empty(const TRect32& r) { return r.right <= r.left || r.bottom <= r.top; }
inline TRect32 rect_intersect(const TRect32& a, const TRect32& b) {
  const TRect32 r{std::max(a.left, b.left), std::max(a.top, b.top), std::min(a.right, b.right),
                  std::min(a.bottom, b.bottom)};
  return rect_is_empty(r) ? TRect32{} : r;
}

}  // namespace qel
