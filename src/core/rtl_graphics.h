// The user interface's colour value (`TColor`) with its conversion to an RGB
// value, shared by the picture code and the user interface. A `TColor` is
// either an RGB value written as 0x00BBGGRR (red in the low byte) or, when
// negative, a system colour (0xFF000000 + an index); the conversion goes
// through a hook that the user interface may replace with its theme's colours.
#pragma once

#include <cstdint>

namespace qel {

using TColor = int32_t;

// The top byte of a system colour; its low byte is the index (0 scroll bar,
// 5 window, 8 window text, 15 button face, ... 30 menu bar).
inline constexpr uint32_t kSystemColorBase = 0xFF000000u;

// Gives the RGB value (0x00BBGGRR) of a TColor.
using TColorToRgbHook = uint32_t (*)(TColor color);

// The built-in conversion: a value that is not negative is returned as it is;
// a system colour gives the fixed default of its index (the light desktop
// theme), an unknown index 0.
uint32_t default_color_to_rgb(TColor color);

// Converts through the installed hook (the built-in one until another is set).
uint32_t ColorToRGB(TColor color);
// Installs a hook; null restores the built-in one. Returns the previous hook.
// Install it at start-up, before other threads convert colours.
TColorToRgbHook set_color_to_rgb_hook(TColorToRgbHook hook);

}  // namespace qel
