#include "core/rtl_graphics.h"
#include "core/rtl_geometry.h"

#include <gtest/gtest.h>

namespace qel {
namespace {

TEST(RtlGeometry, RectIntersection) {
  EXPECT_EQ(rect_intersect(TRect32{0, 0, 10, 10}, TRect32{5, -5, 20, 3}), (TRect32{5, 0, 10, 3}));
  EXPECT_EQ(rect_intersect(TRect32{0, 0, 10, 10}, TRect32{10, 0, 20, 10}), TRect32{});  // edges only touch
  EXPECT_TRUE(rect_is_empty(TRect32{}));
  EXPECT_EQ(rect_width(TRect32{2, 3, 7, 11}), 5);
  EXPECT_EQ(rect_height(TRect32{2, 3, 7, 11}), 8);
}

uint32_t fixed_hook(TColor) { return 0x123456; }

TEST(RtlGraphics, ColourValuesGoThroughTheHook) {
  EXPECT_EQ(ColorToRGB(0x00FF8040), 0x00FF8040u);  // an RGB value as it is
  EXPECT_EQ(ColorToRGB(0x1FFFFFFF), 0x1FFFFFFFu);  // "no colour" stays recognisable
  // System colours: window white, window text black, button face, highlight,
  // tooltip background; an unknown index gives 0.
  EXPECT_EQ(ColorToRGB(static_cast<TColor>(kSystemColorBase | 5)), 0xFFFFFFu);
  EXPECT_EQ(ColorToRGB(static_cast<TColor>(kSystemColorBase | 8)), 0x000000u);
  EXPECT_EQ(ColorToRGB(static_cast<TColor>(kSystemColorBase | 15)), 0xF0F0F0u);
  EXPECT_EQ(ColorToRGB(static_cast<TColor>(kSystemColorBase | 13)), 0xD77800u);
  EXPECT_EQ(ColorToRGB(static_cast<TColor>(kSystemColorBase | 24)), 0xE1FFFFu);
  EXPECT_EQ(ColorToRGB(static_cast<TColor>(kSystemColorBase | 200)), 0u);

  const TColorToRgbHook previous = set_color_to_rgb_hook(fixed_hook);
  EXPECT_EQ(previous, &default_color_to_rgb);
  EXPECT_EQ(ColorToRGB(0), 0x123456u);
  EXPECT_EQ(set_color_to_rgb_hook(nullptr), &fixed_hook);
  EXPECT_EQ(ColorToRGB(0x00FF8040), 0x00FF8040u);
}

}  // namespace
}  // namespace qel
