#include "text/ass_lowlevel.h"

#include <algorithm>

namespace qel {

namespace {

inline int32_t glyph_weight(uint32_t alpha, uint8_t coverage) {
  return static_cast<int32_t>(std::min<uint32_t>((alpha * coverage) >> 8, 255));
}

// d moved towards t by k/256, rounding towards minus infinity (the shift of
// a negative product is arithmetic).
inline uint8_t lerp(uint8_t d, int32_t t, int32_t k) {
  return static_cast<uint8_t>(d + (((t - d) * k) >> 8));
}

// The weighted move of 8-bit BGR: the weight gets one more so that full
// coverage reaches the colour.
inline uint8_t mix(uint8_t d, int32_t c, int32_t a) {
  return static_cast<uint8_t>((c * (a + 1) + d * (255 - a)) >> 8);
}

enum class EPacked { keep_alpha, bgra, vuya };

template <EPacked kind>
void blend_packed(const uint8_t* bitmap, int32_t bitmap_stride, uint8_t* dst, int32_t dst_stride, int32_t w,
                  int32_t h, TBGRA color, int32_t alpha) {
  if (w <= 0 || h <= 0) return;
  const uint32_t ualpha = static_cast<uint32_t>(alpha);
  const int32_t c0 = color.B, c1 = color.G, c2 = color.R;
  for (int32_t row = 0; row < h; ++row, bitmap += bitmap_stride, dst += dst_stride) {
    uint8_t* p = dst;
    for (int32_t x = 0; x < w; ++x, p += 4) {
      const int32_t a = glyph_weight(ualpha, bitmap[x]);
      if (a == 0) continue;
      if (a == 255) {
        p[0] = static_cast<uint8_t>(c0), p[1] = static_cast<uint8_t>(c1), p[2] = static_cast<uint8_t>(c2);
        if constexpr (kind != EPacked::keep_alpha) p[3] = 255;
        continue;
      }
      if constexpr (kind == EPacked::vuya) {
        p[0] = lerp(p[0], c0, a), p[1] = lerp(p[1], c1, a), p[2] = lerp(p[2], c2, a), p[3] = lerp(p[3], a, a);
      } else {
        p[0] = mix(p[0], c0, a), p[1] = mix(p[1], c1, a), p[2] = mix(p[2], c2, a);
        if constexpr (kind == EPacked::bgra) p[3] = mix(p[3], a, a);
      }
    }
  }
}

// The planar destination of one image: luma (and alpha) at full resolution,
// chroma at half resolution both ways.
struct TPlanes420 {
  uint8_t* y;
  uint8_t* u;
  uint8_t* v;
  uint8_t* a;  // null without alpha plane
  int32_t ly, lu, lv, la;
};

template <bool with_alpha>
inline void blend_luma(uint8_t* ys, uint8_t* as, int32_t target_y, int32_t weight) {
  *ys = lerp(*ys, target_y, weight);
  if constexpr (with_alpha) *as = lerp(*as, weight, weight);
}

// Two pixels sharing one chroma sample (the odd column, or the odd row).
template <bool with_alpha>
inline void blend_pair(uint8_t* y0, uint8_t* a0s, uint8_t* y1, uint8_t* a1s, uint8_t* us, uint8_t* vs, int32_t a0,
                       int32_t a1, TBGRA color) {
  if (((a0 + a1) >> 1) == 0) return;
  blend_luma<with_alpha>(y0, a0s, color.Y(), a0);
  blend_luma<with_alpha>(y1, a1s, color.Y(), a1);
  const int32_t k = (a0 + a1) >> 2;
  if (k > 0) {
    *us = lerp(*us, color.Cb(), k);
    *vs = lerp(*vs, color.Cr(), k);
  }
}

template <bool with_alpha>
void blend_420(const uint8_t* bitmap, int32_t bitmap_stride, const TPlanes420& pl, int32_t w, int32_t h, TBGRA color,
               int32_t alpha) {
  if (w <= 0 || h <= 0) return;
  const uint32_t ualpha = static_cast<uint32_t>(alpha);
  const int32_t cy = color.Y(), cr = color.Cr(), cb = color.Cb();
  const int32_t half_w = w >> 1, half_h = h >> 1;
  // Null rows without an alpha plane; blend_luma then writes luma only.
  const auto alpha_row = [&](int32_t row) { return with_alpha ? pl.a + static_cast<intptr_t>(row) * pl.la : nullptr; };

  for (int32_t i = 0; i < half_h; ++i) {
    const uint8_t* b0 = bitmap + static_cast<intptr_t>(2 * i) * bitmap_stride;
    const uint8_t* b1 = b0 + bitmap_stride;
    uint8_t* y0 = pl.y + static_cast<intptr_t>(2 * i) * pl.ly;
    uint8_t* y1 = y0 + pl.ly;
    uint8_t* al0 = alpha_row(2 * i);
    uint8_t* al1 = with_alpha ? al0 + pl.la : nullptr;
    uint8_t* us = pl.u + static_cast<intptr_t>(i) * pl.lu;
    uint8_t* vs = pl.v + static_cast<intptr_t>(i) * pl.lv;
    for (int32_t j = 0; j < half_w; ++j) {
      const int32_t x = 2 * j;
      const int32_t a00 = glyph_weight(ualpha, b0[x]), a01 = glyph_weight(ualpha, b0[x + 1]);
      const int32_t a10 = glyph_weight(ualpha, b1[x]), a11 = glyph_weight(ualpha, b1[x + 1]);
      const int32_t m = (a00 + a01 + a10 + a11) >> 2;
      if (m == 0) continue;
      if (m == 255) {
        y0[x] = y0[x + 1] = y1[x] = y1[x + 1] = static_cast<uint8_t>(cy);
        if constexpr (with_alpha) al0[x] = al0[x + 1] = al1[x] = al1[x + 1] = 255;
        us[j] = static_cast<uint8_t>(cb);
        vs[j] = static_cast<uint8_t>(cr);
        continue;
      }
      blend_luma<with_alpha>(y0 + x, with_alpha ? al0 + x : nullptr, cy, a00);
      blend_luma<with_alpha>(y0 + x + 1, with_alpha ? al0 + x + 1 : nullptr, cy, a01);
      blend_luma<with_alpha>(y1 + x, with_alpha ? al1 + x : nullptr, cy, a10);
      blend_luma<with_alpha>(y1 + x + 1, with_alpha ? al1 + x + 1 : nullptr, cy, a11);
      us[j] = lerp(us[j], cb, m);
      vs[j] = lerp(vs[j], cr, m);
    }
    if (w & 1) {
      const int32_t x = w - 1;
      blend_pair<with_alpha>(y0 + x, with_alpha ? al0 + x : nullptr, y1 + x, with_alpha ? al1 + x : nullptr,
                             us + half_w, vs + half_w, glyph_weight(ualpha, b0[x]), glyph_weight(ualpha, b1[x]),
                             color);
    }
  }

  if (h & 1) {
    const int32_t row = h - 1;
    const uint8_t* b = bitmap + static_cast<intptr_t>(row) * bitmap_stride;
    uint8_t* ys = pl.y + static_cast<intptr_t>(row) * pl.ly;
    uint8_t* al = alpha_row(row);
    uint8_t* us = pl.u + static_cast<intptr_t>(half_h) * pl.lu;
    uint8_t* vs = pl.v + static_cast<intptr_t>(half_h) * pl.lv;
    for (int32_t j = 0; j < half_w; ++j) {
      const int32_t x = 2 * j;
      blend_pair<with_alpha>(ys + x, with_alpha ? al + x : nullptr, ys + x + 1, with_alpha ? al + x + 1 : nullptr,
                             us + j, vs + j, glyph_weight(ualpha, b[x]), glyph_weight(ualpha, b[x + 1]), color);
    }
    if (w & 1) {
      const int32_t x = w - 1;
      const int32_t a = glyph_weight(ualpha, b[x]);
      // The last pixel of an image odd both ways: with an alpha plane it
      // needs a weight of 4 and moves its chroma by a sixteenth of it.
      const int32_t threshold = with_alpha ? a >> 2 : a;
      if (threshold > 0) {
        blend_luma<with_alpha>(ys + x, with_alpha ? al + x : nullptr, cy, a);
        const int32_t k = with_alpha ? a >> 4 : a >> 2;
        if (k > 0) {
          us[half_w] = lerp(us[half_w], cb, k);
          vs[half_w] = lerp(vs[half_w], cr, k);
        }
      }
    }
  }
}

}  // namespace

void blend_glyph_bgra_keep_alpha(const uint8_t* bitmap, int32_t bitmap_stride, uint8_t* dst, int32_t dst_stride,
                                 int32_t w, int32_t h, TBGRA color, int32_t alpha) {
  blend_packed<EPacked::keep_alpha>(bitmap, bitmap_stride, dst, dst_stride, w, h, color, alpha);
}

void blend_glyph_bgra(const uint8_t* bitmap, int32_t bitmap_stride, uint8_t* dst, int32_t dst_stride, int32_t w,
                      int32_t h, TBGRA color, int32_t alpha) {
  blend_packed<EPacked::bgra>(bitmap, bitmap_stride, dst, dst_stride, w, h, color, alpha);
}

void blend_glyph_vuya(const uint8_t* bitmap, int32_t bitmap_stride, uint8_t* dst, int32_t dst_stride, int32_t w,
                      int32_t h, TBGRA color, int32_t alpha) {
  blend_packed<EPacked::vuya>(bitmap, bitmap_stride, dst, dst_stride, w, h, color, alpha);
}

void blend_glyph_yuv420(const uint8_t* bitmap, int32_t bitmap_stride, uint8_t* y, uint8_t* u, uint8_t* v,
                        const int32_t linesize[4], int32_t w, int32_t h, TBGRA color, int32_t alpha) {
  const TPlanes420 planes{y, u, v, nullptr, linesize[0], linesize[1], linesize[2], 0};
  blend_420<false>(bitmap, bitmap_stride, planes, w, h, color, alpha);
}

void blend_glyph_yuva420(const uint8_t* bitmap, int32_t bitmap_stride, uint8_t* y, uint8_t* u, uint8_t* v,
                         uint8_t* a_plane, const int32_t linesize[4], int32_t w, int32_t h, TBGRA color,
                         int32_t alpha) {
  const TPlanes420 planes{y, u, v, a_plane, linesize[0], linesize[1], linesize[2], linesize[3]};
  blend_420<true>(bitmap, bitmap_stride, planes, w, h, color, alpha);
}

}  // namespace qel
