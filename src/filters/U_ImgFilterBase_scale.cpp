// The scale filter: fitting, crop, pad and conversion to the output geometry.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "filters/U_ImgFilterBase.h"
#include "filters/image_plane_geometry.h"
#include "os/U_QelMP.h"

namespace qel {

QEL_CLASS_PROPS(Tscale_filter) {
  return {QEL_PGS(width, width, set_width),
          QEL_PGS(height, height, set_height),
          QEL_PGS(upscaling_scaler, upscaling_scaler, set_upscaling_scaler),
          QEL_PGS(downscaling_scaler, downscaling_scaler, set_downscaling_scaler),
          QEL_PGS(padding_method, padding_method, set_padding_method),
          QEL_PGS(crop_left, crop_left, set_crop_left),
          QEL_PGS(crop_top, crop_top, set_crop_top),
          QEL_PGS(crop_right, crop_right, set_crop_right),
          QEL_PGS(crop_bottom, crop_bottom, set_crop_bottom),
          QEL_PGS(pad_left, pad_left, set_pad_left),
          QEL_PGS(pad_top, pad_top, set_pad_top),
          QEL_PGS(pad_right, pad_right, set_pad_right),
          QEL_PGS(pad_bottom, pad_bottom, set_pad_bottom),
          QEL_PGS(pad_color, pad_color, set_pad_color),
          QEL_PGS(out_color_range, out_color_range, set_out_color_range),
          QEL_PGS(out_chroma_location, out_chroma_location, set_out_chroma_location)};
}

namespace {

double round_even(double v) { return std::nearbyint(v); }

int32_t round_int(double v) { return static_cast<int32_t>(std::clamp(round_even(v), -2147483648.0, 2147483647.0)); }

// A margin: the nearest integer (0 when negative), rounded up to a multiple
// of the alignment (a power of two).
int32_t aligned_margin(double value, int32_t align) {
  int32_t d = std::max(round_int(value), 0);
  if (align > 1) d = (d + align - 1) & ~(align - 1);
  return d;
}

void shrink(TRect32& r, int32_t dx, int32_t dy) {
  r.left += dx, r.right -= dx;
  r.top += dy, r.bottom -= dy;
}

enum TSide { kLeft, kRight, kTop, kBottom };

// Moves one edge of r inward by d.
void move_edge(TRect32& r, TSide side, int32_t d) {
  switch (side) {
    case kLeft: r.left += d; break;
    case kRight: r.right -= d; break;
    case kTop: r.top += d; break;
    case kBottom: r.bottom -= d; break;
  }
}

int32_t along(const TRect32& r, TSide side) { return side <= kRight ? rect_width(r) : rect_height(r); }

// A margin of a side: 0 or more moves `own`'s edge; a negative one moves
// `other`'s edge by |margin| x other's size / own's size.
void user_margin(int32_t margin, TSide side, TRect32& own, TRect32& other) {
  if (margin >= 0) {
    move_edge(own, side, margin);
    return;
  }
  const int32_t own_size = along(own, side);
  if (own_size <= 0) return;
  move_edge(other, side, round_int(-static_cast<double>(margin) * along(other, side) / own_size));
}

}  // namespace

// ---------------------------------------------------------------------------

Tscale_filter::Tscale_filter() {
  Fpad_rows.init();
  Reset();
}

Tscale_filter::~Tscale_filter() { Fpad_rows.free_data(false); }

void Tscale_filter::Reset() {
  Tfilter_base::Reset();
  set_width(0);
  set_height(0);
  set_upscaling_scaler("");
  set_downscaling_scaler("");
  set_padding_method("");
  for (auto setter : {&Tscale_filter::set_crop_left, &Tscale_filter::set_crop_top, &Tscale_filter::set_crop_right,
                      &Tscale_filter::set_crop_bottom, &Tscale_filter::set_pad_left, &Tscale_filter::set_pad_top,
                      &Tscale_filter::set_pad_right, &Tscale_filter::set_pad_bottom})
    (this->*setter)(0);
  set_pad_color(kNoPadColor);
  std::lock_guard lock(monitor());
  Fout_color_trc = AVCOL_TRC_BT709;
  Fout_colorspace = AVCOL_SPC_BT709;
  Fout_color_range = AVCOL_RANGE_MPEG;
  Fout_color_primaries = AVCOL_PRI_BT709;
  Fout_pixel_format = AV_PIX_FMT_YUV420P;
  Fout_chroma_location = AVCHROMA_LOC_LEFT;
}

void Tscale_filter::UnInit() {
  Timage_filter_base::UnInit();
  std::lock_guard lock(monitor());
  Fpad_rows.free_data(true);
}

void Tscale_filter::set_final_display_aspect_ratio(double v) {
  std::lock_guard lock(monitor());
  Ffinal_display_aspect_ratio = v;
}

double Tscale_filter::final_sample_aspect_ratio() const {
  std::lock_guard lock(monitor());
  if (Ffinal_display_aspect_ratio == 0 || Fwidth == 0) return 1;
  return Fheight * Ffinal_display_aspect_ratio / Fwidth;
}

std::shared_ptr<IScaler> Tscale_filter::scaler() const {
  std::lock_guard lock(monitor());
  return FScaler;
}

bool Tscale_filter::compute_scaling(TRect32& in_rect, double in_sar, const TImgMargins& crop, TRect32& out_rect,
                                    double out_sar, const TImgMargins& pad, std::string_view method, int32_t align_h,
                                    int32_t align_v) {
  if (rect_is_empty(in_rect) || rect_is_empty(out_rect)) return false;
  const double pi = in_sar > 0 ? in_sar : 1, po = out_sar > 0 ? out_sar : 1;
  const TRect32 in_given = in_rect, out_given = out_rect;
  const double Wi = rect_width(in_rect), Hi = rect_height(in_rect);
  const double Wo = rect_width(out_rect), Ho = rect_height(out_rect);
  const double A1 = Wo - (Wi / Hi) * (pi / po) * Ho;
  const double A2 = Ho - (Hi / Wi) * (po / pi) * Wo;
  const double A3 = Wi - (Wo / Ho) * (po / pi) * Hi;
  const double A4 = Hi - (Ho / Wo) * (pi / po) * Wi;
  switch (padding_method_from_key(method)) {
    case IPM_AUTO:
      shrink(out_rect, aligned_margin(A1 / 4, align_h), aligned_margin(A2 / 4, align_v));
      shrink(in_rect, aligned_margin(A3 / 4, align_h), aligned_margin(A4 / 4, align_v));
      break;
    case IPM_STRETCH:
      break;
    case IPM_LETTERBOX:
      shrink(out_rect, aligned_margin(A1 / 2, align_h), aligned_margin(A2 / 2, align_v));
      break;
    case IPM_PANSCAN:
      shrink(in_rect, aligned_margin(A3 / 2, align_h), aligned_margin(A4 / 2, align_v));
      break;
    case IPM_USER:
    case IPM_USER_KEEP_AR: {
      const TSide sides[4] = {kLeft, kRight, kTop, kBottom};
      const int32_t pads[4] = {pad.left, pad.right, pad.top, pad.bottom};
      for (int i = 0; i < 4; ++i) user_margin(pads[i], sides[i], out_rect, in_rect);
      if (padding_method_from_key(method) == IPM_USER) {
        const int32_t crops[4] = {crop.left, crop.right, crop.top, crop.bottom};
        for (int i = 0; i < 4; ++i) user_margin(crops[i], sides[i], in_rect, out_rect);
      }
      break;
    }
  }
  in_rect = rect_intersect(in_rect, in_given);
  out_rect = rect_intersect(out_rect, out_given);
  return !rect_is_empty(in_rect) && !rect_is_empty(out_rect);
}

SwsScaleAlgorithm Tscale_filter::InterpolationEnum(const TRect32& in_rect, const TRect32& out_rect) const {
  std::lock_guard lock(monitor());
  const int64_t in_area = int64_t{rect_width(in_rect)} * rect_height(in_rect);
  const int64_t out_area = int64_t{rect_width(out_rect)} * rect_height(out_rect);
  const bool reducing = out_area < in_area;
  return scale_algorithm_from_name(reducing ? Fdownscaling_scaler : Fupscaling_scaler, reducing);
}

void Tscale_filter::set_out_colors(TQelPictureBase& p) const {
  p.color_range = Fout_color_range;
  p.color_primaries = Fout_color_primaries;
  p.color_trc = Fout_color_trc;
  p.colorspace = Fout_colorspace;
  p.chroma_location = Fout_chroma_location;
}

void Tscale_filter::build_pad_rows() {
  Fpad_rows.free_data(true);
  const AVPixelFormat fmt = Fimg_out.pixel_format;
  const int32_t rows = 1 << Fimg_out.pix_fmt_desc()->log2_chroma_h;
  TQelPictureBase colour;
  colour.init();
  if (!colour.alloc(Fimg_out.width, rows, AV_PIX_FMT_BGRA) || !Fpad_rows.alloc(Fimg_out.width, rows, fmt)) {
    colour.free_data(true);
    Fpad_rows.free_data(true);
    return;
  }
  const uint32_t c = Fpad_color == kNoPadColor ? 0 : Fpad_color;
  const uint8_t pixel[4] = {static_cast<uint8_t>(c >> 16), static_cast<uint8_t>(c >> 8), static_cast<uint8_t>(c),
                            255};
  for (int32_t r = 0; r < rows; ++r)
    for (int32_t x = 0; x < colour.width; ++x) std::memcpy(picture_row(colour, 0, r) + 4 * x, pixel, 4);
  colour.color_range = AVCOL_RANGE_JPEG;
  set_out_colors(Fpad_rows);
  const std::shared_ptr<IScaler> s = scale_picture(colour, Fpad_rows, SWSA_POINT);
  if (s == nullptr || !s->scale()) Fpad_rows.free_data(true);
  colour.free_data(true);
}

void Tscale_filter::fill_outside(const TRect32& r) {
  if (Fpad_rows.is_empty() || Fpad_rows.pixel_format != Fimg_out.pixel_format || Fpad_rows.width != Fimg_out.width)
    return;
  const AVPixelFormat fmt = Fimg_out.pixel_format;
  const int32_t shift_v = Fimg_out.pix_fmt_desc()->log2_chroma_h;
  auto bytes_for = [fmt](int32_t pixels, int32_t n) {
    if (pixels <= 0) return 0;
    return std::max(av_image_get_linesize(fmt, pixels, n), 0);
  };
  for (int32_t n = 0; n < picture_plane_count(Fimg_out); ++n) {
    const int32_t rows = picture_plane_rows(Fimg_out, n), row_bytes = picture_plane_bytes(Fimg_out, n);
    const int32_t sv = (n == 1 || n == 2) ? shift_v : 0;
    const int32_t top = std::clamp(r.top >> sv, 0, rows), bottom = std::clamp(AV_CEIL_RSHIFT(r.bottom, sv), top, rows);
    const int32_t left = std::min(bytes_for(r.left, n), row_bytes);
    const int32_t right = std::clamp(bytes_for(r.right, n), left, row_bytes);
    const uint8_t* colour = picture_row(Fpad_rows, n, 0);
    for (int32_t y = 0; y < rows; ++y) {
      uint8_t* d = picture_row(Fimg_out, n, y);
      if (y < top || y >= bottom) {
        std::memcpy(d, colour, static_cast<size_t>(row_bytes));
        continue;
      }
      std::memcpy(d, colour, static_cast<size_t>(left));
      std::memcpy(d + right, colour + right, static_cast<size_t>(row_bytes - right));
    }
  }
}

Efilter_result Tscale_filter::setup(TQelPictureBase& picture, void*) {
  if (Fwidth == 0 || Fheight == 0) return prSkip;
  const AVPixelFormat fmt = Fout_pixel_format == AV_PIX_FMT_NONE ? picture.pixel_format : Fout_pixel_format;
  const AVPixFmtDescriptor* d = av_pix_fmt_desc_get(fmt);
  if (d == nullptr) return prSkip;
  const int32_t align_h = 1 << d->log2_chroma_w, align_v = 1 << d->log2_chroma_h;
  Fwidth &= ~(align_h - 1);
  Fheight &= ~(align_v - 1);
  if (Fwidth <= 0 || Fheight <= 0) return prSkip;
  TRect32 in = picture.Rect(), out{0, 0, Fwidth, Fheight};
  if (!compute_scaling(in, picture.pixel_aspect_ratio, Fcrop, out, final_sample_aspect_ratio(), Fpad,
                       Fpadding_method, align_h, align_v))
    return prSkip;
  if (picture.pixel_format == fmt && picture.width == Fwidth && picture.height == Fheight && in == Fin_rect &&
      out == Fout_rect && picture.blend_mode == BM_ALPHAIGNORE) {
    FDirty = false;
    return prSkip;
  }
  record_input(picture);
  FChanged = FDirty || FScaler == nullptr || Fimg_out.width != Fwidth || Fimg_out.height != Fheight ||
             Fimg_out.pixel_format != fmt || in != Fin_rect || out != Fout_rect;
  if (!FChanged) return prOk;
  Fin_rect = in;
  Fout_rect = out;
  FScaler.reset();
  if (!realloc_out(Fwidth, Fheight, fmt)) return prError;
  set_out_colors(Fimg_out);
  Falgorithm = InterpolationEnum(in, out);
  FScaler = scale_picture_rect(picture, in, Fimg_out, out, Falgorithm);
  build_pad_rows();
  FDirty = false;
  FChanged = false;
  return prOk;
}

Efilter_result Tscale_filter::apply(TQelPictureBase& picture, void*) {
  if (FScaler == nullptr) return prError;
  set_out_colors(Fimg_out);
  if (!FScaler->init(picture, Fin_rect, Fimg_out, Fout_rect, Falgorithm)) return prError;
  const bool padded = Fout_rect != Fimg_out.Rect();
  if (padded) fill_outside(Fout_rect);
  FScaler->set_threads(std::clamp(Fimg_out.height / 4, 1, std::max(count_processors(), 1)));
  if (!FScaler->scale()) return prError;
  if (padded) {
    TRect32 r = Fout_rect;
    r.bottom &= ~3;
    fill_outside(r);
    if (picture.pixel_format == AV_PIX_FMT_P010LE && picture.height > Fimg_out.height) {
      r = Fout_rect;
      r.bottom -= 2;
      fill_outside(r);
    }
  }
  Fimg_out.pixel_aspect_ratio = final_sample_aspect_ratio();
  return prOk;
}

std::vector<std::string> Tscale_filter::get_description() const {
  std::lock_guard lock(monitor());
  char buf[160];
  std::vector<std::string> lines;
  lines.push_back("- Upscale filter: " + Fupscaling_scaler);
  lines.push_back("- Downscale filter: " + Fdownscaling_scaler);
  lines.push_back("- Fit method: " + Fpadding_method);
  std::snprintf(buf, sizeof buf, "- Padding top: %d, bottom: %d, left: %d, right: %d", Fpad.top, Fpad.bottom,
                Fpad.left, Fpad.right);
  lines.emplace_back(buf);
  std::snprintf(buf, sizeof buf, "- Cropping: top: %d, bottom: %d, left: %d, right: %d", Fcrop.top, Fcrop.bottom,
                Fcrop.left, Fcrop.right);
  lines.emplace_back(buf);
  return lines;
}

}  // namespace qel
