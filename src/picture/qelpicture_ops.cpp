// Pixel operations of the picture record: in-place conversion, colour fills
// of the picture, a rectangle or the border around one, alpha and noise fills,
// merges, bitmap subtitles rendered into a picture, aspect fitting, alpha
// maps, single-pixel reads and the two content measures used to pick
// thumbnails.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <random>

#include "ffmpeg/ffmpeg_records.h"
#include "ffmpeg/ffmpeg_stream_io.h"
#include "ffmpeg/ffmpeg_subtitles.h"
#include "picture/U_AllResamplers.h"
#include "picture/U_ColorSpaceConversion.h"
#include "picture/blender_lowlevel.h"
#include "picture/image_scaler.h"
#include "picture/qelpicture_base.h"

extern "C" {
#include <libavutil/imgutils.h>
#include <libavutil/mem.h>
}

namespace qel {

namespace {

uint8_t* row_at(uint8_t* plane, int32_t linesize, int32_t y) {
  return plane + static_cast<ptrdiff_t>(y) * linesize;
}

// The swscale algorithm of a flag word (its first algorithm bit); bicubic
// when it names none.
SwsScaleAlgorithm algorithm_from_flags(int32_t flags) {
  for (const auto& row : scale_algorithm_table())
    if (static_cast<uint32_t>(flags) & row.flag) return row.id;
  return SWSA_BICUBIC;
}

bool is_planar_yuv8(AVPixelFormat f) {
  switch (f) {
    case AV_PIX_FMT_YUV420P:
    case AV_PIX_FMT_YUV422P:
    case AV_PIX_FMT_YUV444P:
    case AV_PIX_FMT_YUV410P:
    case AV_PIX_FMT_YUV411P:
    case AV_PIX_FMT_YUV440P:
      return true;
    default:
      return false;
  }
}

bool is_planar_yuvj8(AVPixelFormat f) {
  switch (f) {
    case AV_PIX_FMT_YUVJ420P:
    case AV_PIX_FMT_YUVJ422P:
    case AV_PIX_FMT_YUVJ444P:
    case AV_PIX_FMT_YUVJ440P:
    case AV_PIX_FMT_YUVJ411P:
      return true;
    default:
      return false;
  }
}

// The 32-bit value whose little-endian bytes are the pixel of R, G, B, A in
// the four packed orders; the other 32-bit formats get 0.
uint32_t pixel32(AVPixelFormat f, uint8_t R, uint8_t G, uint8_t B, uint8_t A) {
  auto pack = [](uint8_t b0, uint8_t b1, uint8_t b2, uint8_t b3) {
    return uint32_t{b0} | uint32_t{b1} << 8 | uint32_t{b2} << 16 | uint32_t{b3} << 24;
  };
  switch (f) {
    case AV_PIX_FMT_ARGB: return pack(A, R, G, B);
    case AV_PIX_FMT_RGBA: return pack(R, G, B, A);
    case AV_PIX_FMT_ABGR: return pack(A, B, G, R);
    case AV_PIX_FMT_BGRA: return pack(B, G, R, A);
    default: return 0;
  }
}

uint32_t pixel24(AVPixelFormat f, uint8_t R, uint8_t G, uint8_t B) {
  return f == AV_PIX_FMT_RGB24 ? (uint32_t{R} | uint32_t{G} << 8 | uint32_t{B} << 16)
                               : (uint32_t{B} | uint32_t{G} << 8 | uint32_t{R} << 16);
}

uint16_t pixel16(AVPixelFormat f, uint8_t R, uint8_t G, uint8_t B) {
  const bool red_high = f == AV_PIX_FMT_RGB565BE || f == AV_PIX_FMT_RGB565LE || f == AV_PIX_FMT_RGB555BE ||
                        f == AV_PIX_FMT_RGB555LE;
  const bool is555 = f == AV_PIX_FMT_RGB555BE || f == AV_PIX_FMT_RGB555LE || f == AV_PIX_FMT_BGR555BE ||
                     f == AV_PIX_FMT_BGR555LE;
  const uint8_t high = red_high ? R : B, low = red_high ? B : R;
  uint16_t v = is555 ? static_cast<uint16_t>((high >> 3) << 10 | (G >> 3) << 5 | (low >> 3))
                     : static_cast<uint16_t>((high >> 3) << 11 | (G >> 2) << 5 | (low >> 3));
  const bool big_endian = f == AV_PIX_FMT_RGB565BE || f == AV_PIX_FMT_RGB555BE || f == AV_PIX_FMT_BGR565BE ||
                          f == AV_PIX_FMT_BGR555BE;
  if (big_endian) v = static_cast<uint16_t>(v >> 8 | v << 8);
  return v;
}

void fill_bytes(uint8_t* plane, int32_t linesize, int32_t x_bytes, int32_t y, int32_t count, int32_t rows,
                uint8_t value) {
  if (!plane || count <= 0) return;
  for (int32_t r = 0; r < rows; ++r) std::memset(row_at(plane, linesize, y + r) + x_bytes, value, size_t(count));
}

// Rounds to the nearest integer, ties to even (the default rounding mode).
int32_t round_even(double v) { return static_cast<int32_t>(std::nearbyint(v)); }
int32_t up_to_even(int32_t v) { return (v + 1) & ~1; }

// Each thread draws its own noise, so fills on several threads never share a
// generator.
std::minstd_rand& noise_generator() {
  thread_local std::minstd_rand gen{std::random_device{}()};
  return gen;
}

}  // namespace

// ---------------------------------------------------------------------------
// Conversion

bool TQelPictureBase::convert(AVPixelFormat fmt, int32_t w, int32_t h, bool align64, int32_t scaler_flags) {
  if (!is_initialized()) return false;
  if (w <= 0) w = width;
  if (h <= 0) h = height;
  if (own_buffer && fmt == pixel_format && w == width && h == height) return true;

  TQelPictureBase target;
  target.init();
  if (!target.alloc(w, h, fmt, align64 ? 64 : 1)) return false;
  target.copy_props(*this);
  if (pixdesc_is_rgb(pix_fmt_descriptor(fmt))) {
    target.color_range = AVCOL_RANGE_UNSPECIFIED;
    target.color_primaries = AVCOL_PRI_UNSPECIFIED;
    target.color_trc = AVCOL_TRC_UNSPECIFIED;
    target.colorspace = -1;
  }
  bool done = false;
  if (!is_empty()) {
    if (fmt == pixel_format && w == width && h == height) {
      av_image_copy(target.data, target.linesize, const_cast<const uint8_t**>(data), linesize, fmt, w, h);
      done = true;
    } else {
      // The scaler copies instead of blending.
      TQelPictureBase source = *this;
      source.blend_mode = BM_ALPHAIGNORE;
      source.alpha_blend_mode = ABM_OVERWRITE;
      auto scaler = scale_picture(source, target, algorithm_from_flags(scaler_flags));
      done = scaler && scaler->scale();
    }
  }
  if (!done) {
    target.free_data(true);
    return false;
  }
  free_data(true);
  *this = target;  // takes over the block
  return !is_empty();
}

// ---------------------------------------------------------------------------
// Fills

void TQelPictureBase::FillRGB(const TRect32& fill_rect, uint8_t R, uint8_t G, uint8_t B, uint8_t A) {
  if (is_empty() || !data[0]) return;
  const TRect32 r = rect_intersect(fill_rect, Rect());
  if (rect_is_empty(r)) return;
  const int32_t w = rect_width(r), h = rect_height(r);
  const AVPixFmtDescriptor* desc = pix_fmt_desc();
  const int32_t bpp = pixdesc_bits_per_pixel(desc);
  uint8_t Y = 0, U = 0, V = 0;
  switch (pixdesc_color_model(desc)) {
    case 1: {  // grey
      RGBToYUVPixel(R, G, B, Y, U, V, true);
      if (bpp == 8)
        fill_bytes(data[0], linesize[0], r.left, r.top, w, h, Y);
      else if (bpp == 16)
        for (int32_t y = r.top; y < r.bottom; ++y)
          fill16(row_at(data[0], linesize[0], y) + 2 * r.left, w, static_cast<uint16_t>(Y * 257));
      return;
    }
    case 2:
    case 3: {  // YUV: planar 8-bit with separate chroma planes only
      if ((desc->nb_components != 3 && desc->nb_components != 4) || desc->comp[0].depth != 8 ||
          desc->comp[1].plane != 1 || desc->comp[2].plane != 2 || !data[1] || !data[2])
        return;
      RGBToYUVPixel(R, G, B, Y, U, V, pixdesc_color_model(desc) == 3);
      fill_bytes(data[0], linesize[0], r.left, r.top, w, h, Y);
      if (data[3]) fill_bytes(data[3], linesize[3], r.left, r.top, w, h, A);
      const int32_t cw = desc->log2_chroma_w, ch = desc->log2_chroma_h;
      const int32_t x0 = r.left >> cw, y0 = r.top >> ch;
      const int32_t plane_w = -((-width) >> cw), plane_h = -((-height) >> ch);
      const int32_t n = std::min(-((-w) >> cw), plane_w - x0), rows = std::min(-((-h) >> ch), plane_h - y0);
      fill_bytes(data[1], linesize[1], x0, y0, n, rows, U);
      fill_bytes(data[2], linesize[2], x0, y0, n, rows, V);
      return;
    }
    case 0: {  // packed RGB
      if (pixdesc_is_planar(desc) || pixdesc_is_paletted(desc)) return;
      for (int32_t y = r.top; y < r.bottom; ++y) {
        uint8_t* row = row_at(data[0], linesize[0], y);
        if (bpp == 32)
          fill32(row + 4 * r.left, w, pixel32(pixel_format, R, G, B, A));
        else if (bpp == 24)
          fill24(row + 3 * r.left, w, pixel24(pixel_format, R, G, B));
        else if (bpp == 16 || bpp == 15)  // FFmpeg counts 5-5-5 as 15 bits
          fill16(row + 2 * r.left, w, pixel16(pixel_format, R, G, B));
        else
          return;  // 12, 8 and 4 bits: left as they are
      }
      return;
    }
    default:
      return;
  }
}

void TQelPictureBase::FillYUV(const TRect32& fill_rect, uint8_t Y, uint8_t U, uint8_t V, uint8_t A,
                              bool full_scale) {
  uint8_t R = 0, G = 0, B = 0;
  YUVToRGBPixel(Y, U, V, R, G, B, full_scale);
  FillRGB(fill_rect, R, G, B, A);
}

void TQelPictureBase::FillColor(const TRect32& fill_rect, int32_t color, uint8_t A) {
  const uint32_t rgb = ColorToRGB(color);
  FillRGB(fill_rect, static_cast<uint8_t>(rgb), static_cast<uint8_t>(rgb >> 8), static_cast<uint8_t>(rgb >> 16), A);
}

void TQelPictureBase::FillAlpha(const TRect32& fill_rect, uint8_t Alpha) {
  if (is_empty() || !data[0]) return;
  const TRect32 r = rect_intersect(fill_rect, Rect());
  if (rect_is_empty(r)) return;
  const AVPixFmtDescriptor* desc = pix_fmt_desc();
  if (pixdesc_is_packed(desc) && pixdesc_bits_per_pixel(desc) == 32) {
    // Only formats whose fourth byte is alpha (a padding byte stays padding).
    if (!pixdesc_has_alpha(desc) || desc->nb_components != 4) return;
    for (int32_t y = r.top; y < r.bottom; ++y)
      fill_alpha_row(row_at(data[0], linesize[0], y) + 4 * r.left, rect_width(r), desc->comp[3].offset, Alpha);
  } else if (has_alpha_plane() && (desc->nb_components < 4 || desc->comp[3].depth == 8)) {
    fill_bytes(data[3], linesize[3], r.left, r.top, rect_width(r), rect_height(r), Alpha);
  }
}

void TQelPictureBase::FillNoise(uint8_t LowBound, uint8_t UpBound, uint8_t A) {
  if (is_empty() || pixel_format != AV_PIX_FMT_BGRA || !data[0]) return;
  const int32_t span = (int32_t{UpBound} - LowBound) & 0xFF;
  auto& gen = noise_generator();
  for (int32_t y = 0; y < height; ++y) {
    uint8_t* row = row_at(data[0], linesize[0], y);
    for (int32_t x = 0; x + 4 <= linesize[0]; x += 4) {
      const int32_t r = span > 0 ? static_cast<int32_t>(gen() % static_cast<uint32_t>(span)) : 0;
      TBGRA c;
      c.SetYUV((LowBound + r) & 0xFF, 128, 128, false);
      row[x] = c.B;
      row[x + 1] = c.G;
      row[x + 2] = c.R;
      row[x + 3] = A;
    }
  }
}

void TQelPictureBase::FillPaddingRGB(const TRect32& pad_rect, uint8_t R, uint8_t G, uint8_t B, uint8_t A) {
  if (is_empty() || !data[0]) return;
  // The kept area within the picture; everything else is padding.
  const int32_t t = std::clamp(pad_rect.top, 0, height), b = std::clamp(pad_rect.bottom, t, height);
  const int32_t l = std::clamp(pad_rect.left, 0, width), r = std::clamp(pad_rect.right, l, width);
  // Fills the bands of one plane whose samples cover (1 << xs) x (1 << ys)
  // pixels, step bytes per sample, through fill(row pointer, samples).
  auto bands = [&](int32_t n, int32_t xs, int32_t ys, int32_t step, auto&& fill) {
    if (!data[n]) return;
    const int32_t pw = -((-width) >> xs), ph = -((-height) >> ys);
    const int32_t top_rows = -((-t) >> ys), bottom_row = b >> ys;
    const int32_t left_n = -((-l) >> xs), right_col = r >> xs;
    for (int32_t y = 0; y < ph; ++y) {
      uint8_t* row = row_at(data[n], linesize[n], y);
      if (y < top_rows || y >= bottom_row) {
        fill(row, pw);
      } else {
        if (left_n > 0) fill(row, left_n);
        if (right_col < pw) fill(row + static_cast<ptrdiff_t>(right_col) * step, pw - right_col);
      }
    }
    // With nothing kept there is no middle band: the loop above filled it all.
  };
  auto bytes = [](uint8_t v) { return [v](uint8_t* p, int32_t c) { std::memset(p, v, size_t(c)); }; };
  const AVPixFmtDescriptor* desc = pix_fmt_desc();
  if (is_planar_yuv8(pixel_format) || pixel_format == AV_PIX_FMT_NV12) {
    uint8_t Y = 0, U = 0, V = 0;
    RGBToYUVPixel(R, G, B, Y, U, V, false);
    bands(0, 0, 0, 1, bytes(Y));
    if (data[3]) bands(3, 0, 0, 1, bytes(A));
    const int32_t xs = desc->log2_chroma_w, ys = desc->log2_chroma_h;
    if (pixel_format == AV_PIX_FMT_NV12) {
      const uint16_t uv = static_cast<uint16_t>(U | V << 8);
      bands(1, xs, ys, 2, [uv](uint8_t* p, int32_t c) { fill16(p, c, uv); });
    } else {
      bands(1, xs, ys, 1, bytes(U));
      bands(2, xs, ys, 1, bytes(V));
    }
    return;
  }
  switch (pixel_format) {
    case AV_PIX_FMT_RGB24:
    case AV_PIX_FMT_BGR24: {
      const uint32_t v = pixel24(pixel_format, R, G, B);
      bands(0, 0, 0, 3, [v](uint8_t* p, int32_t c) { fill24(p, c, v); });
      return;
    }
    case AV_PIX_FMT_ARGB:
    case AV_PIX_FMT_RGBA:
    case AV_PIX_FMT_ABGR:
    case AV_PIX_FMT_BGRA: {
      const uint32_t v = pixel32(pixel_format, R, G, B, A);
      bands(0, 0, 0, 4, [v](uint8_t* p, int32_t c) { fill32(p, c, v); });
      return;
    }
    default:
      return;
  }
}

void TQelPictureBase::FillPaddingYUV(const TRect32& pad_rect, uint8_t Y, uint8_t U, uint8_t V, uint8_t A,
                                     bool full_scale) {
  uint8_t R = 0, G = 0, B = 0;
  YUVToRGBPixel(Y, U, V, R, G, B, full_scale);
  FillPaddingRGB(pad_rect, R, G, B, A);
}

void TQelPictureBase::FillPaddingColor(const TRect32& pad_rect, int32_t color, uint8_t A) {
  const uint32_t rgb = ColorToRGB(color);
  FillPaddingRGB(pad_rect, static_cast<uint8_t>(rgb), static_cast<uint8_t>(rgb >> 8), static_cast<uint8_t>(rgb >> 16),
                 A);
}

// ---------------------------------------------------------------------------
// Merges

bool TQelPictureBase::merge(const TQelPictureBase& aSrc, const TRect32& aSrcRect, const TRect32& aDstRect) {
  if (aSrc.is_empty()) return false;
  TQelScaler scaler(aSrc, aSrcRect, *this, aDstRect, SCALER_QEL_FASTLINEAR, nullptr);
  if (!scaler.Initialized()) return false;
  scaler.scale();
  return true;
}

bool TQelPictureBase::merge(const TQelPictureBase& src) {
  if (src.is_empty()) return false;
  if (is_different(src)) convert(src.pixel_format, src.width, src.height, true, SWS_BILINEAR);
  if (is_different(src) || is_empty()) return false;
  TQelScaler scaler(src, *this, SCALER_QEL_FASTLINEAR, nullptr);
  if (!scaler.Initialized()) return false;
  scaler.scale();
  copy_props(src);
  return true;
}

bool TQelPictureBase::merge(const TQelPictureBase& src, uint8_t aAlpha) {
  if (src.is_empty()) return false;
  if (is_different(src)) convert(src.pixel_format, src.width, src.height, true, SWS_BILINEAR);
  if (is_different(src) || is_empty()) return false;
  TQelPictureBase faded = src;
  faded.blend_mode = BM_ALPHAMASTER;
  faded.main_alpha = aAlpha;
  std::shared_ptr<IScaler> scaler;
  if (!scaler_dict().get_scaler(scaler, faded, *this, SWSA_BICUBIC) || !scaler || !scaler->scale()) return false;
  copy_props(src);
  return true;
}

// ---------------------------------------------------------------------------
// Bitmap subtitles

bool TQelPictureBase::AssignFromAVSubtitleRect(const AVSubtitleRect* stt_rect, AVPixelFormat fmt) {
  if (!stt_rect || stt_rect->type != SUBTITLE_BITMAP || !stt_rect->data[0] || !stt_rect->data[1]) return false;
  const AVPixFmtDescriptor* desc = pix_fmt_descriptor(fmt);
  if (!desc || stt_rect->w <= 0 || stt_rect->h <= 0) return false;
  const int32_t bw = 1 << desc->log2_chroma_w, bh = 1 << desc->log2_chroma_h;
  const int32_t w = (stt_rect->w + bw - 1) / bw * bw, h = (stt_rect->h + bh - 1) / bh * bh;
  if (!alloc(w, h, fmt)) return false;
  FillRGB(0, 0, 0, 0);
  TQelPictureBase view;
  view.init();
  uint8_t* planes[4] = {stt_rect->data[0], stt_rect->data[1], nullptr, nullptr};
  const int32_t lines[4] = {stt_rect->linesize[0], 4, 0, 0};
  if (!view.MapFromAvPicture(planes, lines, stt_rect->w, stt_rect->h, AV_PIX_FMT_PAL8, true)) return false;
  auto conv = TColorConverters::Converter(AV_PIX_FMT_PAL8, fmt);
  return conv && conv->Ready() && conv->Convert(view, *this, 0, stt_rect->h);
}

bool TQelPictureBase::AssignFromAVSubtitle(const AVSubtitle* subtitle, AVPixelFormat fmt, double x_scale,
                                           double y_scale, TRect32& rect) {
  rect = TRect32{};
  if (!subtitle) return false;
  const TSubtitleBounds box = subtitle_bitmap_bounds(subtitle);
  const int32_t box_w = box.right - box.left, box_h = box.bottom - box.top;
  if (box_w <= 0 || box_h <= 0) return false;
  const int32_t left = up_to_even(round_even(box.left * x_scale));
  const int32_t top = up_to_even(round_even(box.top * y_scale));
  const int32_t w = up_to_even(round_even(box_w * x_scale));
  const int32_t h = up_to_even(round_even(box_h * y_scale));
  rect = TRect32{left, top, left + w, top + h};
  if (rect_is_empty(rect)) return false;
  if (!alloc(w, h, fmt, 1)) return false;
  FillRGB(0, 0, 0, 0);
  blend_mode = BM_ALPHAOVER;
  main_alpha = 255;
  bool all_drawn = true;
  for (unsigned i = 0; i < subtitle->num_rects; ++i) {
    const AVSubtitleRect* sr = subtitle->rects[i];
    if (!sr || sr->type != SUBTITLE_BITMAP || sr->w <= 0 || sr->h <= 0) continue;
    TQelPictureBase part;
    part.init();
    if (!part.AssignFromAVSubtitleRect(sr, fmt)) {
      part.free_data(true);
      all_drawn = false;
      continue;
    }
    // Copied with its alpha: blending onto the transparent picture would keep
    // the picture's alpha at 0 and leave the subtitle invisible. Bitmap
    // subtitle rectangles do not overlap.
    part.blend_mode = BM_ALPHAIGNORE;
    part.main_alpha = 255;
    const int32_t x = round_even(sr->x * x_scale) - left, y = round_even(sr->y * y_scale) - top;
    const TRect32 dst{x, y, x + round_even(sr->w * x_scale), y + round_even(sr->h * y_scale)};
    // Only the rectangle's own pixels, not the chroma-block padding.
    const TRect32 src{0, 0, sr->w, sr->h};
    TQelScaler scaler(part, src, *this, dst, SCALER_QEL_LINEAR, nullptr);
    if (scaler.Initialized())
      scaler.scale();
    else
      all_drawn = false;
    part.free_data(true);
  }
  return all_drawn;
}

// ---------------------------------------------------------------------------
// Geometry

void TQelPictureBase::FitPictureInRect(TRect32& aDstRect, double /*aDstDAR*/, double /*aDstSAR*/) const {
  if (width <= 0 || height <= 0) return;
  const int32_t w = rect_width(aDstRect), h = rect_height(aDstRect);
  if (w <= 0 || h <= 0) return;
  const double p = pixel_aspect_ratio == 0 ? 1.0 : pixel_aspect_ratio;
  const double D = width * p / height;
  if (D <= 0 || !std::isfinite(D)) return;
  if (static_cast<double>(w) / h < D - 0.01) {
    const int32_t c = h - round_even(w / D);
    aDstRect.top += c / 2;
    aDstRect.bottom -= c / 2;
  } else {
    const int32_t c = w - round_even(h * D);
    aDstRect.left += c / 2;
    aDstRect.right -= c / 2;
  }
}

void TQelPictureBase::ShrinkToRect(const TRect32& R) {
  const TRect32 r = rect_intersect(R, Rect());
  width = std::min(width, rect_width(r));
  height = std::min(height, rect_height(r));
}

bool TQelPictureBase::copy_alphamap(const uint8_t* Map, int32_t awidth, int32_t pix_inc) {
  if (!Map || is_empty() || !data[0]) return false;
  if (awidth <= 0) awidth = width;
  awidth = std::min(awidth, width);
  if (pix_inc < 1) pix_inc = 1;
  const AVPixFmtDescriptor* desc = pix_fmt_desc();
  if (pixdesc_is_planar(desc)) {
    if (!data[3]) {
      extra_alpha = static_cast<uint8_t*>(av_malloc(static_cast<size_t>(awidth) * height));
      if (!extra_alpha) return false;
      data[3] = extra_alpha;
      linesize[3] = awidth;
    }
    const uint8_t* m = Map;
    for (int32_t y = 0; y < height; ++y) {
      uint8_t* row = row_at(data[3], linesize[3], y);
      for (int32_t x = 0; x < awidth; ++x, m += pix_inc) row[x] = *m;
    }
    return true;
  }
  if (!pixdesc_has_alpha(desc) || desc->nb_components < 4) return false;
  const int32_t step = desc->comp[3].step, offset = desc->comp[3].offset;
  const uint8_t* m = Map;
  for (int32_t y = 0; y < height; ++y) {
    uint8_t* row = row_at(data[0], linesize[0], y) + offset;
    for (int32_t x = 0; x < awidth; ++x, m += pix_inc) row[static_cast<ptrdiff_t>(x) * step] = *m;
  }
  return true;
}

TBGRA TQelPictureBase::BGRA(int32_t X, int32_t Y) const {
  TBGRA c;
  if (is_empty() || !data[0]) return c;
  const bool limited = is_planar_yuv8(pixel_format), full = is_planar_yuvj8(pixel_format);
  if (limited || full) {
    const uint8_t* y = pixel_address(0, X, Y);
    const uint8_t* u = pixel_address(1, X, Y);
    const uint8_t* v = pixel_address(2, X, Y);
    if (!y || !u || !v) return c;
    c.SetYUV(*y, *u, *v, full);
    c.A = has_alpha_plane() ? *pixel_address(3, X, Y) : 0;
    return c;
  }
  const uint8_t* p = pixel_address(0, X, Y);
  if (!p) return c;
  switch (pixel_format) {
    case AV_PIX_FMT_RGB24: c.Set_RGBA(p[0], p[1], p[2], 255); break;
    case AV_PIX_FMT_BGR24: c.Set_RGBA(p[2], p[1], p[0], 255); break;
    case AV_PIX_FMT_ARGB: c.Set_RGBA(p[1], p[2], p[3], p[0]); break;
    case AV_PIX_FMT_RGBA: c.Set_RGBA(p[0], p[1], p[2], p[3]); break;
    case AV_PIX_FMT_ABGR: c.Set_RGBA(p[3], p[2], p[1], p[0]); break;
    case AV_PIX_FMT_BGRA: c.Set_RGBA(p[2], p[1], p[0], p[3]); break;
    default: break;
  }
  return c;
}

// ---------------------------------------------------------------------------
// Measures

double TQelPictureBase::compute_complexity(int32_t sampling) const {
  if (is_empty() || !data[0]) return 0;
  sampling = std::max(sampling, 1);
  const int32_t sx = std::max(width / sampling, 1), sy = std::max(height / sampling, 1);
  double sum = 0;
  int64_t nonzero = 0;
  auto add = [&](uint32_t d) {
    sum += d;
    if (d) ++nonzero;
  };
  for (int32_t y = sy / 2; y < height; y += sy)
    for (int32_t x = sx / 2; x < width; x += sx) {
      const TBGRA c = BGRA(x, y);
      if (x - sx >= 0 && x - sx >= sx / 2) add(c.BGR_distance(BGRA(x - sx, y)));
      if (y + sy < height) add(c.BGR_distance(BGRA(x, y + sy)));
    }
  return nonzero ? sum / (static_cast<double>(nonzero) * 195075.0) : 0;
}

double TQelPictureBase::compute_entropy(int32_t step) const {
  if (is_empty() || !data[0]) return 0;
  step = std::max(step, 1);
  const int32_t sx = std::max(std::min(step, width), 1), sy = std::max(std::min(step, height), 1);
  const bool planar = pixdesc_is_planar(pix_fmt_desc());
  int64_t bins[256] = {};
  int64_t samples = 0;
  for (int32_t y = sy / 2; y < height; y += sy)
    for (int32_t x = sx / 2; x < width; x += sx) {
      ++bins[planar ? *pixel_address(0, x, y) : BGRA(x, y).luma()];
      ++samples;
    }
  double e = 0;
  for (int64_t n : bins)
    if (n) {
      const double p = static_cast<double>(n) / samples;
      e += p * std::fabs(std::log2(p));
    }
  return e;
}

}  // namespace qel
