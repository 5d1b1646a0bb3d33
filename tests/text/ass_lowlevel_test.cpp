#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <vector>

#include "text/ass_lowlevel.h"

namespace qel {
namespace {

using TPackedProc = void (*)(const uint8_t*, int32_t, uint8_t*, int32_t, int32_t, int32_t, TBGRA, int32_t);

struct TPackedCase {
  const char* name;
  TPackedProc proc;
  std::array<uint8_t, 4> before;
  uint8_t coverage;
  int32_t alpha;
  uint32_t color;  // 0xAARRGGBB: byte 0 is the lowest
  std::array<uint8_t, 4> after;
};

// Expected bytes worked out by hand from the weight (alpha * coverage) >> 8.
const TPackedCase kPackedCases[] = {
    // Full white over black: weight 254, (255 * 255) >> 8 = 254; alpha byte kept.
    {"keep alpha, white over black", blend_glyph_bgra_keep_alpha, {0, 0, 0, 0x40}, 255, 255, 0xFFFFFFFF,
     {254, 254, 254, 0x40}},
    // The alpha byte moves towards the weight: (254 * 255) >> 8 = 253.
    {"bgra, white over black", blend_glyph_bgra, {0, 0, 0, 0}, 255, 255, 0xFFFFFFFF, {254, 254, 254, 253}},
    // Coverage 128 weighs 127: B (50 * 128 + 10 * 128) >> 8 = 30, G 55, R 105,
    // alpha (127 * 128 + 10 * 128) >> 8 = 68.
    {"bgra, half ink", blend_glyph_bgra, {10, 10, 10, 10}, 128, 255, 0x00C86432, {30, 55, 105, 68}},
    // Weight 1 moving 100 towards 0 rounds down to 99 (byte 3 moves towards 1).
    {"vuya, 100 to 99", blend_glyph_vuya, {100, 100, 100, 100}, 255, 2, 0x00000000, {99, 99, 99, 99}},
    // Upwards the same weight moves nothing: 100 + floor(155 / 256).
    {"vuya, up by weight 1", blend_glyph_vuya, {100, 100, 100, 100}, 255, 2, 0x00FFFFFF, {100, 100, 100, 99}},
    {"vuya, colour bytes V U Y", blend_glyph_vuya, {0, 0, 0, 0}, 255, 255, 0x00102030, {47, 31, 15, 252}},
    // Weight 0 leaves the pixel alone.
    {"bgra, no ink", blend_glyph_bgra, {1, 2, 3, 4}, 0, 255, 0xFFFFFFFF, {1, 2, 3, 4}},
    {"bgra, alpha 0", blend_glyph_bgra, {1, 2, 3, 4}, 255, 0, 0xFFFFFFFF, {1, 2, 3, 4}},
    // An alpha above 255 saturates the weight at 255: the colour itself.
    {"bgra, weight 255", blend_glyph_bgra, {1, 2, 3, 4}, 255, 1000, 0x00405060, {0x60, 0x50, 0x40, 255}},
    {"keep alpha, weight 255", blend_glyph_bgra_keep_alpha, {1, 2, 3, 4}, 255, 1000, 0x00405060,
     {0x60, 0x50, 0x40, 4}},
};

TEST(GlyphBlend, PackedPixelTable) {
  for (const TPackedCase& c : kPackedCases) {
    SCOPED_TRACE(c.name);
    std::array<uint8_t, 4> pixel = c.before;
    c.proc(&c.coverage, 1, pixel.data(), 4, 1, 1, TBGRA::from_color32(c.color), c.alpha);
    EXPECT_EQ(pixel, c.after);
  }
}

TEST(GlyphBlend, StridesAndEmptySizes) {
  // Two rows of two pixels, bitmap and destination with padding between rows.
  const uint8_t bitmap[] = {255, 0, 0xEE, 0, 255, 0xEE};
  std::vector<uint8_t> dst(2 * 12, 7);
  blend_glyph_bgra(bitmap, 3, dst.data(), 12, 2, 2, TBGRA::from_color32(0xFFFFFFFF), 255);
  const std::vector<uint8_t> expected = {254, 254, 254, 253, 7, 7, 7, 7, 7, 7, 7, 7,
                                         7,   7,   7,   7,   254, 254, 254, 253, 7, 7, 7, 7};
  EXPECT_EQ(dst, expected);

  const uint8_t full[4] = {255, 255, 255, 255};
  for (const auto& [w, h] : {std::pair{0, 2}, std::pair{2, 0}, std::pair{-1, 2}, std::pair{2, -3}}) {
    std::vector<uint8_t> untouched(16, 9);
    int32_t ls[4] = {2, 1, 1, 2};
    blend_glyph_bgra(full, 2, untouched.data(), 8, w, h, TBGRA::from_color32(0xFFFFFFFF), 255);
    blend_glyph_bgra_keep_alpha(full, 2, untouched.data(), 8, w, h, TBGRA::from_color32(0xFFFFFFFF), 255);
    blend_glyph_vuya(full, 2, untouched.data(), 8, w, h, TBGRA::from_color32(0xFFFFFFFF), 255);
    blend_glyph_yuv420(full, 2, untouched.data(), untouched.data() + 4, untouched.data() + 5, ls, w, h,
                       TBGRA::from_color32(0xFFFFFFFF), 255);
    blend_glyph_yuva420(full, 2, untouched.data(), untouched.data() + 4, untouched.data() + 5,
                        untouched.data() + 6, ls, w, h, TBGRA::from_color32(0xFFFFFFFF), 255);
    EXPECT_EQ(untouched, std::vector<uint8_t>(16, 9)) << w << " x " << h;
  }
}

// Planes of a small 4:2:0 picture, each sample starting at one value.
struct TPlanar {
  int32_t w, h;
  std::vector<uint8_t> y, u, v, a;
  int32_t linesize[4];
  TPlanar(int32_t width, int32_t height, uint8_t y0, uint8_t c0, uint8_t a0)
      : w(width), h(height), y(width * height, y0), u(((width + 1) / 2) * ((height + 1) / 2), c0),
        v(u.size(), c0), a(y.size(), a0), linesize{width, (width + 1) / 2, (width + 1) / 2, width} {}
  void blend(bool with_alpha, const std::vector<uint8_t>& bitmap, int32_t bw, int32_t bh, TBGRA color, int32_t alpha) {
    if (with_alpha)
      blend_glyph_yuva420(bitmap.data(), bw, y.data(), u.data(), v.data(), a.data(), linesize, bw, bh, color, alpha);
    else
      blend_glyph_yuv420(bitmap.data(), bw, y.data(), u.data(), v.data(), linesize, bw, bh, color, alpha);
  }
};

// Colour in the Y, Cr, Cb view: byte 0 Y, byte 1 Cr, byte 2 Cb.
TBGRA ycrcb(uint8_t y, uint8_t cr, uint8_t cb) { return TBGRA{y, cr, cb, 0}; }

TEST(GlyphBlend, OnePixelOfWeight8OnYuv420AndYuva420) {
  // Coverage 9 at alpha 255 weighs (255 * 9) >> 8 = 8.
  const std::vector<uint8_t> bitmap = {9};
  TPlanar plain(1, 1, 16, 128, 200);
  plain.blend(false, bitmap, 1, 1, ycrcb(235, 240, 90), 255);
  EXPECT_EQ(plain.y[0], 16 + 219 * 8 / 256);  // 22
  EXPECT_EQ(plain.u[0], 127);                 // Cb: 128 + floor(-38 * 2 / 256)
  EXPECT_EQ(plain.v[0], 128);                 // Cr: 128 + floor(112 * 2 / 256)
  EXPECT_EQ(plain.a[0], 200);                 // no alpha plane

  TPlanar alpha(1, 1, 16, 128, 200);
  alpha.blend(true, bitmap, 1, 1, ycrcb(235, 240, 90), 255);
  EXPECT_EQ(alpha.y[0], 22);
  EXPECT_EQ(alpha.a[0], 194);  // 200 + floor(-192 * 8 / 256)
  EXPECT_EQ(alpha.u[0], 128);  // chroma weight 8 >> 4 = 0
  EXPECT_EQ(alpha.v[0], 128);

  // A weight below 4 leaves the corner pixel alone with an alpha plane only.
  const std::vector<uint8_t> faint = {4};  // weight 3
  TPlanar faint_plain(1, 1, 0, 0, 0), faint_alpha(1, 1, 0, 0, 0);
  faint_plain.blend(false, faint, 1, 1, ycrcb(255, 255, 255), 255);
  faint_alpha.blend(true, faint, 1, 1, ycrcb(255, 255, 255), 255);
  EXPECT_EQ(faint_plain.y[0], 2);  // floor(255 * 3 / 256)
  EXPECT_EQ(faint_plain.u[0], 0);  // 3 >> 2 = 0
  EXPECT_EQ(faint_alpha.y[0], 0);
  EXPECT_EQ(faint_alpha.a[0], 0);
}

TEST(GlyphBlend, ChromaWeightsOfBlocksAndOddEdges) {
  // 3 x 3 at weight 254 everywhere: one full block, an odd column pair, an
  // odd row pair and the corner, each chroma sample moved by its own weight.
  const std::vector<uint8_t> bitmap(9, 255);
  struct TCase {
    bool with_alpha;
    std::vector<uint8_t> u, v;
  };
  const TCase cases[] = {
      // m 254, pairs (254 + 254) >> 2 = 127, corner 254 >> 2 = 63.
      {false, {99, 49, 49, 24}, {49, 24, 24, 12}},
      // Corner with alpha plane: 254 >> 4 = 15.
      {true, {99, 49, 49, 5}, {49, 24, 24, 2}},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.with_alpha);
    TPlanar p(3, 3, 0, 0, 0);
    p.blend(c.with_alpha, bitmap, 3, 3, ycrcb(200, 50, 100), 255);
    EXPECT_EQ(p.y, std::vector<uint8_t>(9, 198));  // floor(200 * 254 / 256)
    EXPECT_EQ(p.u, c.u);
    EXPECT_EQ(p.v, c.v);
    EXPECT_EQ(p.a, std::vector<uint8_t>(9, c.with_alpha ? 252 : 0));  // floor(254 * 254 / 256)
  }
}

TEST(GlyphBlend, BlocksWithALowMeanStayUntouched) {
  struct TCase {
    const char* name;
    int32_t w, h;
    std::vector<uint8_t> bitmap;
    std::vector<uint8_t> y;  // expected luma
    uint8_t u;               // expected first chroma sample
  };
  const TCase cases[] = {
      // Weights 3, 0, 0, 0: mean 0, not even luma moves.
      {"block of mean 0", 2, 2, {4, 0, 0, 0}, {0, 0, 0, 0}, 0},
      // Weights 5, 0, 0, 0: mean 1, luma by its own weight, chroma by 1.
      {"block of mean 1", 2, 2, {6, 0, 0, 0}, {4, 0, 0, 0}, 0},
      // Odd column, weights 1 and 0: (1 + 0) >> 1 = 0, nothing.
      {"column pair of mean 0", 1, 2, {2, 0}, {0, 0}, 0},
      // Weights 2 and 0: luma moves, chroma weight (2 + 0) >> 2 = 0 does not.
      {"column pair, no chroma", 1, 2, {3, 0}, {1, 0}, 0},
      // Odd row, weights 254 and 0: chroma by 63.
      {"row pair", 2, 1, {255, 0}, {253, 0}, 62},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.name);
    TPlanar p(c.w, c.h, 0, 0, 0);
    p.blend(false, c.bitmap, c.w, c.h, ycrcb(255, 255, 255), 255);
    EXPECT_EQ(p.y, c.y);
    EXPECT_EQ(p.u[0], c.u);
  }
}

}  // namespace
}  // namespace qel
