#include "core/rtl_graphics.h"

#include <array>
#include <atomic>

namespace qel {

namespace {

constexpr uint32_t rgb(uint32_t r, uint32_t g, uint32_t b) { return r | g << 8 | b << 16; }

// The light desktop theme's defaults of the system colours, by index.
constexpr std::array<uint32_t, 31> kSystemColors = {
    rgb(200, 200, 200),  // scroll bar
    rgb(0, 0, 0),        // desktop background
    rgb(153, 180, 209),  // active caption
    rgb(191, 205, 219),  // inactive caption
    rgb(240, 240, 240),  // menu
    rgb(255, 255, 255),  // window
    rgb(100, 100, 100),  // window frame
    rgb(0, 0, 0),        // menu text
    rgb(0, 0, 0),        // window text
    rgb(0, 0, 0),        // caption text
    rgb(180, 180, 180),  // active border
    rgb(244, 247, 252),  // inactive border
    rgb(171, 171, 171),  // application workspace
    rgb(0, 120, 215),    // highlight
    rgb(255, 255, 255),  // highlight text
    rgb(240, 240, 240),  // button face
    rgb(160, 160, 160),  // button shadow
    rgb(109, 109, 109),  // grey text
    rgb(0, 0, 0),        // button text
    rgb(0, 0, 0),        // inactive caption text
    rgb(255, 255, 255),  // button highlight
    rgb(105, 105, 105),  // 3D dark shadow
    rgb(227, 227, 227),  // 3D light
    rgb(0, 0, 0),        // tooltip text
    rgb(255, 255, 225),  // tooltip background
    rgb(0, 0, 0),        // (unused index)
    rgb(0, 102, 204),    // hot-tracked item
    rgb(185, 209, 234),  // active caption gradient
    rgb(215, 228, 242),  // inactive caption gradient
    rgb(51, 153, 255),   // menu highlight
    rgb(240, 240, 240),  // menu bar
};

std::atomic<TColorToRgbHook> g_hook{&default_color_to_rgb};

}  // namespace

uint32_t default_color_to_rgb(TColor color) {
  if (color >= 0) return static_cast<uint32_t>(color);
  const uint32_t index = static_cast<uint32_t>(color) & 0xFF;
  return index < kSystemColors.size() ? kSystemColors[index] : 0;
}

uint32_t ColorToRGB(TColor color) { return g_hook.load(std::memory_order_acquire)(color); }

TColorToRgbHook set_color_to_rgb_hook(TColorToRgbHook hook) {
  return g_hook.exchange(hook ? hook : &default_color_to_rgb, std::memory_order_acq_rel);
}

}  // namespace qel
