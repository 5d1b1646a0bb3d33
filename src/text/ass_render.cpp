#include "text/ass_render.h"

#include <algorithm>
#include <limits>

#include "picture/color_base.h"
#include "text/ass_lowlevel.h"

namespace qel {

namespace {

// Union as the platform's rectangle union: an empty side gives the other.
TRect32 rect_union(const TRect32& a, const TRect32& b) {
  if (rect_is_empty(a)) return rect_is_empty(b) ? TRect32{} : b;
  if (rect_is_empty(b)) return a;
  return TRect32{std::min(a.left, b.left), std::min(a.top, b.top), std::max(a.right, b.right),
                 std::max(a.bottom, b.bottom)};
}

// The image colour 0xRRGGBBAA as B, G, R with the given alpha byte.
TBGRA image_bgra(uint32_t color, uint8_t alpha) {
  return TBGRA{static_cast<uint8_t>(color >> 8), static_cast<uint8_t>(color >> 16), static_cast<uint8_t>(color >> 24),
               alpha};
}

}  // namespace

TRect32 ass_images_bound_rect(const ASS_Image* images) {
  TRect32 r{std::numeric_limits<int32_t>::max(), std::numeric_limits<int32_t>::max(), 0, 0};
  for (const ASS_Image* img = images; img; img = img->next) {
    if (img->w < 0 || img->h < 0) continue;
    r = rect_union(r, TRect32{img->dst_x, img->dst_y, img->dst_x + img->w, img->dst_y + img->h});
  }
  return r;
}

bool blend_ass_images_in_rect(const ASS_Image* images, const TQelPictureBase& picture, const TRect32& bound_rect,
                              bool map_alpha) {
  if (!images) return false;
  const AVPixelFormat fmt = picture.pixel_format;
  const bool bgra = fmt == AV_PIX_FMT_BGRA;
  const bool yuv = fmt == AV_PIX_FMT_YUV420P || fmt == AV_PIX_FMT_YUVA420P;
  if (!bgra && !yuv) return false;
  const bool alpha_plane = yuv && map_alpha && picture.data[3];

  for (const ASS_Image* img = images; img; img = img->next) {
    const int32_t a = 255 - static_cast<int32_t>(img->color & 0xFF);
    if (a <= 0 || !img->bitmap) continue;
    const int64_t px = int64_t{img->dst_x} + bound_rect.left;
    const int64_t py = int64_t{img->dst_y} + bound_rect.top;
    // The part of the image inside the picture.
    const int64_t x0 = std::max<int64_t>(0, -px), y0 = std::max<int64_t>(0, -py);
    int64_t x1 = std::min<int64_t>(img->w, picture.width - px);
    int64_t y1 = std::min<int64_t>(img->h, picture.height - py);
    // Without alpha plane an image reaching past the right or the bottom
    // leaves the picture's last column or row alone.
    if (yuv && !alpha_plane) {
      if (px + img->w > picture.width) x1 = picture.width - px - 1;
      if (py + img->h > picture.height) y1 = picture.height - py - 1;
    }
    if (x1 <= x0 || y1 <= y0) continue;
    const int32_t cols = static_cast<int32_t>(x1 - x0), rows = static_cast<int32_t>(y1 - y0);
    const int32_t x = static_cast<int32_t>(px + x0), y = static_cast<int32_t>(py + y0);
    const uint8_t* bitmap = img->bitmap + y0 * img->stride + x0;

    if (bgra) {
      uint8_t* dst = picture.pixel_address(0, x, y);
      if (map_alpha)
        blend_glyph_bgra(bitmap, img->stride, dst, picture.linesize[0], cols, rows,
                         image_bgra(img->color, static_cast<uint8_t>(a)), a);
      else
        blend_glyph_bgra_keep_alpha(bitmap, img->stride, dst, picture.linesize[0], cols, rows,
                                    image_bgra(img->color, 0), a);
      continue;
    }
    TBGRA color = image_bgra(img->color, 0);
    color.Convert_to_YCrCb(false, false);
    uint8_t* planes[4];
    picture.pixel_planes(x, y, planes);
    if (alpha_plane)
      blend_glyph_yuva420(bitmap, img->stride, planes[0], planes[1], planes[2], planes[3], picture.linesize, cols,
                          rows, color, 255);
    else
      blend_glyph_yuv420(bitmap, img->stride, planes[0], planes[1], planes[2], picture.linesize, cols, rows, color,
                         a);
  }
  return true;
}

bool blend_ass_images(const ASS_Image* images, const TQelPictureBase& picture, bool map_alpha) {
  return blend_ass_images_in_rect(images, picture, TRect32{0, 0, picture.width, picture.height}, map_alpha);
}

}  // namespace qel
