// The picture filter base, the pool, and the pixel-format, deinterlacing,
// rotation, equaliser and convolution filters.
#include "filters/U_ImgFilterBase.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "core/core_interfaces.h"
#include "core/utils_highres_time.h"
#include "ffmpeg/ffmpeg_compat.h"
#include "filters/vfilter_video_watermark.h"
#include "filters/image_plane_geometry.h"
#include "picture/qelpicture_lowlevel.h"

namespace qel {

QEL_CLASS_PROPS(Timage_filter_base) { return {}; }
QEL_CLASS_PROPS(Tpixelformat_filter) { return {}; }
QEL_CLASS_PROPS(Tdeinterlace_filter) { return {QEL_PGS(mode, mode, set_mode)}; }
QEL_CLASS_PROPS(Trotate_filter) { return {QEL_PGS(rotation, rotation, set_rotation)}; }
QEL_CLASS_PROPS(Tequalizer_filter) {
  return {QEL_PGS(contrast, contrast, set_contrast),
          QEL_PGS(brightness, brightness, set_brightness),
          QEL_PGS(saturation, saturation, set_saturation),
          QEL_PGS(gamma, gamma, set_gamma),
          QEL_PGS(gamma_weight, gamma_weight, set_gamma_weight),
          QEL_PGS(red_gamma, red_gamma, set_red_gamma),
          QEL_PGS(green_gamma, green_gamma, set_green_gamma),
          QEL_PGS(blue_gamma, blue_gamma, set_blue_gamma)};
}
QEL_CLASS_PROPS(Tconvolution_filter) {
  return {QEL_PGS(matrix_preset, matrix_preset, set_matrix_preset), QEL_PGS(intensity, intensity, set_intensity)};
}

namespace {

std::string format_line(const char* format, double value) {
  char buf[96];
  std::snprintf(buf, sizeof buf, format, value);
  return buf;
}

}  // namespace

// ---------------------------------------------------------------------------
// Padding methods

namespace {
constexpr std::array<std::string_view, 6> kPaddingKeys = {"automatic", "stretch", "letterbox",
                                                           "panscan",   "user",    "user_keep_AR"};
constexpr std::array<std::string_view, 6> kPaddingNames = {"Automatic",    "Stretch",
                                                            "Letterbox",    "Pan-Scan",
                                                            "User defined", "User defined (aspect ratio kept)"};
}  // namespace

std::string_view padding_method_key(EImgPaddingMethod method) {
  return method < kPaddingKeys.size() ? kPaddingKeys[method] : kPaddingKeys[0];
}

EImgPaddingMethod padding_method_from_key(std::string_view key) {
  for (size_t i = 0; i < kPaddingKeys.size(); ++i)
    if (kPaddingKeys[i] == key) return static_cast<EImgPaddingMethod>(i);
  return IPM_AUTO;
}

std::string padding_method_display_name(EImgPaddingMethod method) {
  return translate(method < kPaddingNames.size() ? kPaddingNames[method] : kPaddingNames[0]);
}

// ---------------------------------------------------------------------------
// Timage_filter_base

Timage_filter_base::Timage_filter_base() {
  Fimg_in.init();
  Fimg_out.init();
}

Timage_filter_base::~Timage_filter_base() { Fimg_out.free_data(false); }

TQelPictureBase Timage_filter_base::img_in() const { return read_setting(Fimg_in); }

void Timage_filter_base::UnInit() {
  std::lock_guard lock(monitor());
  Fimg_out.free_data(true);
  Fimg_in.init();
}

bool Timage_filter_base::clone_out(TQelPictureBase& out) const {
  std::lock_guard lock(monitor());
  return out.AssignFromQELPict(Fimg_out);
}

void Timage_filter_base::record_input(const TQelPictureBase& picture) {
  Fimg_in = picture;
  Fimg_in.own_buffer = false;
}

bool Timage_filter_base::realloc_out(int32_t w, int32_t h, AVPixelFormat fmt) {
  Fimg_out.free_data(true);
  return Fimg_out.alloc(w, h, fmt);
}

Efilter_result Timage_filter_base::setup(TQelPictureBase& picture, void*) {
  FChanged = Fimg_in.is_different(picture);
  record_input(picture);
  return prOk;
}

Efilter_result Timage_filter_base::apply(TQelPictureBase& picture, void*) {
  return Fimg_out.AssignFromQELPict(picture) ? prOk : prError;
}

Efilter_result Timage_filter_base::process(TQelPictureBase& picture, void* extradata) {
  std::lock_guard lock(monitor());
  if (!FEnabled) return prDisabled;
  Efilter_result r = setup(picture, extradata);
  if (r == prOk) {
    FDirty = false;
    const THRTimeStamp start = THRTimeStamp::Now();
    Fimg_out.copy_props(picture);
    r = apply(picture, extradata);
    if (r == prOk) {
      picture = Fimg_out;
      picture.own_buffer = false;
    }
    FTicks += THRTimeStamp::Now().Ticks - start.Ticks;
  }
  ++FStats[r];
  return r;
}

Efilter_result Timage_filter_base::process(const TQelPictureBase& in, TQelPictureBase& out, void* extradata) {
  std::lock_guard lock(monitor());
  TQelPictureBase picture = in;
  picture.own_buffer = false;
  const Efilter_result r = process(picture, extradata);
  if (r == prOk) out = picture;
  return r;
}

// ---------------------------------------------------------------------------
// Tpixelformat_filter

void Tpixelformat_filter::UnInit() {
  Timage_filter_base::UnInit();
  std::lock_guard lock(monitor());
  FScaler.reset();
}

void Tpixelformat_filter::set_out_colors() {
  Fimg_out.color_range = AVCOL_RANGE_MPEG;
  Fimg_out.color_primaries = AVCOL_PRI_BT709;
  Fimg_out.color_trc = AVCOL_TRC_BT709;
  Fimg_out.colorspace = AVCOL_SPC_BT709;
  Fimg_out.chroma_location = AVCHROMA_LOC_LEFT;
}

Efilter_result Tpixelformat_filter::setup(TQelPictureBase& picture, void*) {
  if (picture.pixel_format == Fpixel_format) {
    FDirty = false;
    return prSkip;
  }
  FChanged = FScaler == nullptr || Fimg_in.is_different(picture);
  if (!FChanged) return prOk;
  FScaler.reset();
  Fimg_out.free_data(true);
  record_input(picture);
  FScaler = new_scaler();
  if (!Fimg_out.alloc(picture.width, picture.height, Fpixel_format)) return prError;
  Fimg_out.copy_props(picture);
  set_out_colors();
  return prOk;
}

Efilter_result Tpixelformat_filter::apply(TQelPictureBase& picture, void*) {
  if (FScaler == nullptr) return prError;
  set_out_colors();
  if (!FScaler->init(picture, Fimg_out, SWSA_FAST_BILINEAR)) return prError;
  return FScaler->scale() ? prOk : prError;
}

std::vector<std::string> Tpixelformat_filter::get_description() const {
  std::lock_guard lock(monitor());
  if (!FEnabled) return {};
  const char* name = av_get_pix_fmt_name(Fpixel_format);
  return {std::string("- Output pixel format: ") + (name ? name : "")};
}

// ---------------------------------------------------------------------------
// Tdeinterlace_filter

Efilter_result Tdeinterlace_filter::setup(TQelPictureBase& picture, void* extradata) {
  if (!deinterlace_format_supported(picture.pixel_format)) {
    FDirty = false;
    return prSkip;
  }
  // The frame's interlaced flag, not its field order: a bottom-field-first
  // frame is interlaced too.
  const auto* frame = static_cast<const AVFrame*>(extradata);
  Finterlaced = picture.is_interlaced() || (frame != nullptr && (ffcompat::frame_flags(frame) & ffcompat::kFrameFlagInterlaced) != 0);
  if (!Finterlaced || Fmode == DEINTERLACE_NONE) return prSkip;
  FChanged = Fimg_in.is_different(picture) || Fimg_out.width != picture.width || Fimg_out.height != picture.height;
  if (!FChanged && !Fimg_out.is_empty()) return prOk;
  record_input(picture);
  if (!realloc_out(picture.width, picture.height, picture.pixel_format)) return prError;
  Fimg_out.copy_props(picture);
  return prOk;
}

Efilter_result Tdeinterlace_filter::apply(TQelPictureBase& picture, void*) {
  if (!Finterlaced) return prSkip;
  Fimg_out.copy_props(picture);
  Fimg_out.flags = picture.flags;
  if (!deinterlace_picture(picture, Fimg_out, Fmode)) return prError;
  Fimg_out.set_interlaced(false);
  return prOk;
}

std::vector<std::string> Tdeinterlace_filter::get_description() const {
  std::lock_guard lock(monitor());
  if (!FEnabled) return {};
  return {"- DeInterlace filter: " + deinterlace_mode_display_name(Fmode)};
}

// ---------------------------------------------------------------------------
// Trotate_filter

namespace {

bool quarter_turn(EImageRotation r) { return r == ROTATE_RIGHT || r == ROTATE_LEFT; }

// Formats of one byte per sample in each plane whose planes keep their layout when turned (the same
// sub-sampling both ways, or none), and packed 32-bit pixels.
enum class TRotateKind { none, planar8, packed32 };
TRotateKind rotate_kind(AVPixelFormat fmt, EImageRotation rotation) {
  const AVPixFmtDescriptor* d = av_pix_fmt_desc_get(fmt);
  if (d == nullptr || (d->flags & (AV_PIX_FMT_FLAG_HWACCEL | AV_PIX_FMT_FLAG_BITSTREAM | AV_PIX_FMT_FLAG_PAL)))
    return TRotateKind::none;
  bool bytes = d->nb_components > 0;
  for (int i = 0; i < d->nb_components; ++i) bytes &= d->comp[i].depth == 8 && d->comp[i].step == 1;
  if (bytes) {
    if (quarter_turn(rotation) && d->log2_chroma_w != d->log2_chroma_h) return TRotateKind::none;
    return TRotateKind::planar8;
  }
  if (av_get_bits_per_pixel(d) == 32 && av_pix_fmt_count_planes(fmt) == 1) return TRotateKind::packed32;
  return TRotateKind::none;
}

}  // namespace

void Trotate_filter::set_rotation(EImageRotation v) {
  std::lock_guard lock(monitor());
  if (Frotation == v) return;
  Frotation = v;
  FDirty = true;
  // The output picture is left alone: the next filter of a chain running on
  // another thread may be reading it; the next set-up resizes it.
}

int32_t Trotate_filter::out_width() const {
  std::lock_guard lock(monitor());
  return quarter_turn(Frotation) ? Fimg_in.height : Fimg_in.width;
}

int32_t Trotate_filter::out_height() const {
  std::lock_guard lock(monitor());
  return quarter_turn(Frotation) ? Fimg_in.width : Fimg_in.height;
}

Efilter_result Trotate_filter::setup(TQelPictureBase& picture, void*) {
  if (Frotation == ROTATE_NONE) {
    FDirty = false;
    return prSkip;
  }
  // A quarter turn of 4:2:2 chroma would not fit the turned picture's planes.
  if (rotate_kind(picture.pixel_format, Frotation) == TRotateKind::none) return prSkip;
  const bool turned = quarter_turn(Frotation);
  const int32_t w = turned ? picture.height : picture.width, h = turned ? picture.width : picture.height;
  FChanged = Fimg_in.is_different(picture) || Fimg_out.width != w || Fimg_out.height != h ||
             Fimg_out.pixel_format != picture.pixel_format;
  if (!FChanged) return prOk;
  record_input(picture);
  if (!realloc_out(w, h, picture.pixel_format)) return prError;
  Fimg_out.copy_props(picture);
  FDirty = true;
  return prOk;
}

Efilter_result Trotate_filter::apply(TQelPictureBase& picture, void*) {
  const TRotateKind kind = rotate_kind(picture.pixel_format, Frotation);
  bool rotated = false;
  for (int32_t n = 0; n < picture_plane_count(picture); ++n) {
    if (picture.data[n] == nullptr || Fimg_out.data[n] == nullptr) continue;
    const int32_t rows = picture_plane_rows(picture, n);
    if (kind == TRotateKind::packed32) {
      rotated |= rotate_plane32(picture.data[n], Fimg_out.data[n], picture.linesize[n], Fimg_out.linesize[n],
                                picture.width, rows, Frotation);
    } else if (kind == TRotateKind::planar8) {
      rotated |= rotate_plane8(picture.data[n], Fimg_out.data[n], picture.linesize[n], Fimg_out.linesize[n],
                               picture_plane_bytes(picture, n), rows, Frotation);
    }
  }
  return rotated ? prOk : prSkip;
}

std::vector<std::string> Trotate_filter::get_description() const {
  std::lock_guard lock(monitor());
  if (!FEnabled) return {};
  switch (Frotation) {
    case ROTATE_RIGHT: return {"- Image rotation:  90\u00b0 (on right)"};
    case ROTATE_HALF: return {"- Image rotation: 180\u00b0"};
    case ROTATE_LEFT: return {"- Image rotation: -90\u00b0 (on left)"};
    default: return {};
  }
}

// ---------------------------------------------------------------------------
// Tequalizer_filter

void Tequalizer_plane::build_table() {
  double g = gamma;
  if (g < 0.001 || g > 1000) g = 1;
  for (int i = 0; i < 256; ++i) {
    double v = contrast * (i / 255.0 - 0.5) + 0.5 + brightness;
    if (v <= 0) {
      table[i] = 0;
      continue;
    }
    v = v * (1 - gamma_weight) + std::pow(v, 1 / g) * gamma_weight;
    table[i] = v >= 1 ? 255 : static_cast<uint8_t>(v * 256);
  }
  table_valid = true;
}

Tequalizer_filter::Tequalizer_filter() {
  for (Tequalizer_plane& p : Fparam) {
    p.contrast = 1, p.brightness = 0, p.gamma = 1;
    p.identity = false, p.table_valid = false;
  }
  // The setters leave the defaults where they are; the planes' identity is
  // decided here once.
  for (int32_t n = 0; n < 3; ++n) recheck(n);
}

bool Tequalizer_filter::store_changed(double& field, double value) {
  if (field == value) return false;
  field = value;
  FDirty = true;
  return true;
}

void Tequalizer_filter::recheck(int32_t n) {
  Tequalizer_plane& p = Fparam[n];
  p.table_valid = false;
  p.identity = p.contrast == 1 && p.brightness == 0 && p.gamma == 1;
}

void Tequalizer_filter::set_contrast(double v) {
  std::lock_guard lock(monitor());
  if (!store_changed(Fcontrast, v)) return;
  Fparam[0].contrast = v;
  recheck(0);
}

void Tequalizer_filter::set_brightness(double v) {
  std::lock_guard lock(monitor());
  if (!store_changed(Fbrightness, v)) return;
  Fparam[0].brightness = v;
  recheck(0);
}

void Tequalizer_filter::set_saturation(double v) {
  std::lock_guard lock(monitor());
  if (!store_changed(Fsaturation, v)) return;
  Fparam[1].contrast = Fparam[2].contrast = v;
  recheck(1);
  recheck(2);
}

void Tequalizer_filter::set_gamma(double v) {
  std::lock_guard lock(monitor());
  if (!store_changed(Fgamma, v)) return;
  Fparam[0].gamma = v * Fgreen_gamma;
  recheck(0);
}

void Tequalizer_filter::set_gamma_weight(double v) {
  std::lock_guard lock(monitor());
  if (!store_changed(Fgamma_weight, v)) return;
  for (int32_t n = 0; n < 3; ++n) {
    Fparam[n].gamma_weight = v;
    recheck(n);
  }
}

void Tequalizer_filter::set_green_gamma(double v) {
  std::lock_guard lock(monitor());
  if (!store_changed(Fgreen_gamma, v)) return;
  Fparam[0].gamma = Fgamma * v;
  Fparam[1].gamma = std::sqrt(Fblue_gamma / v);
  Fparam[2].gamma = std::sqrt(Fred_gamma / v);
  for (int32_t n = 0; n < 3; ++n) recheck(n);
}

void Tequalizer_filter::set_red_gamma(double v) {
  std::lock_guard lock(monitor());
  if (!store_changed(Fred_gamma, v)) return;
  Fparam[2].gamma = std::sqrt(v / Fgreen_gamma);
  recheck(2);
}

void Tequalizer_filter::set_blue_gamma(double v) {
  std::lock_guard lock(monitor());
  if (!store_changed(Fblue_gamma, v)) return;
  Fparam[1].gamma = std::sqrt(v / Fgreen_gamma);
  recheck(1);
}

Tequalizer_plane Tequalizer_filter::plane(int32_t n) const {
  std::lock_guard lock(monitor());
  return Fparam[std::clamp(n, 0, 2)];
}

Efilter_result Tequalizer_filter::setup(TQelPictureBase& picture, void*) {
  const bool neutral = Fcontrast == 1 && Fbrightness == 0 && Fsaturation == 1 && Fgamma == 1 && Fred_gamma == 1 &&
                       Fgreen_gamma == 1 && Fblue_gamma == 1;
  if (picture.pixel_format != AV_PIX_FMT_YUV420P || neutral) {
    FDirty = false;
    return prSkip;
  }
  FChanged = Fimg_in.is_different(picture) || Fimg_out.width != picture.width || Fimg_out.height != picture.height ||
             Fimg_out.pixel_format != picture.pixel_format;
  if (!FChanged) return prOk;
  record_input(picture);
  if (!realloc_out(picture.width, picture.height, picture.pixel_format)) return prError;
  Fimg_out.copy_props(picture);
  return prOk;
}

Efilter_result Tequalizer_filter::apply(TQelPictureBase& picture, void*) {
  bool processed = false;
  for (int32_t n = 0; n < 3; ++n) {
    if (picture.data[n] == nullptr || Fimg_out.data[n] == nullptr) continue;
    Tequalizer_plane& p = Fparam[n];
    const int32_t bytes = std::min(picture_plane_bytes(picture, n), picture_plane_bytes(Fimg_out, n));
    const int32_t rows = std::min(picture_plane_rows(picture, n), picture_plane_rows(Fimg_out, n));
    if (!p.identity && !p.table_valid) p.build_table();
    for (int32_t r = 0; r < rows; ++r) {
      const uint8_t* s = picture_row(picture, n, r);
      uint8_t* d = picture_row(Fimg_out, n, r);
      if (p.identity) {
        std::memcpy(d, s, static_cast<size_t>(bytes));
        continue;
      }
      int32_t x = 0;
      for (; x + 8 <= bytes; x += 8) {
        d[x] = p.table[s[x]], d[x + 1] = p.table[s[x + 1]], d[x + 2] = p.table[s[x + 2]];
        d[x + 3] = p.table[s[x + 3]], d[x + 4] = p.table[s[x + 4]], d[x + 5] = p.table[s[x + 5]];
        d[x + 6] = p.table[s[x + 6]], d[x + 7] = p.table[s[x + 7]];
      }
      for (; x < bytes; ++x) d[x] = p.table[s[x]];
    }
    processed = true;
  }
  return processed ? prOk : prSkip;
}

std::vector<std::string> Tequalizer_filter::get_description() const {
  std::lock_guard lock(monitor());
  if (!FEnabled) return {};
  std::vector<std::string> lines;
  if (Fcontrast != 1) lines.push_back(format_line("* contrast: %.1f", Fcontrast));
  if (Fbrightness != 0) lines.push_back(format_line("* brightness: %.1f", Fbrightness));
  if (Fsaturation != 1) lines.push_back(format_line("* saturation: %.1f", Fsaturation));
  if (Fgamma != 1) {
    lines.push_back(format_line("* gamma: %.1f", Fgamma));
    if (Fgamma_weight != 1) lines.push_back(format_line("* gamma weight: %.1f", Fgamma_weight));
    if (Fgreen_gamma != 1) lines.push_back(format_line("* green gamma: %.1f", Fgreen_gamma));
    if (Fred_gamma != 1) lines.push_back(format_line("* red gamma: %.1f", Fred_gamma));
    if (Fblue_gamma != 1) lines.push_back(format_line("* blue gamma: %.1f", Fblue_gamma));
  }
  if (!lines.empty()) lines.insert(lines.begin(), "- Image equalizer:");
  return lines;
}

// ---------------------------------------------------------------------------
// Tconvolution_filter

Tconvolution_filter::Tconvolution_filter() : FPreset(&find_matrix_preset("")) {}

void Tconvolution_filter::set_matrix_preset(std::string v) {
  std::lock_guard lock(monitor());
  if (Fmatrix_preset == v) return;
  Fmatrix_preset = std::move(v);
  FPreset = &find_matrix_preset(Fmatrix_preset);
  FMatrix.init(*FPreset);
  FDirty = true;
}

const TMatrixRecPreset& Tconvolution_filter::preset() const {
  std::lock_guard lock(monitor());
  return *FPreset;
}

Efilter_result Tconvolution_filter::setup(TQelPictureBase& picture, void*) {
  if (picture.pixel_format != AV_PIX_FMT_YUV420P || !(Fintensity > 0) || !FMatrix.valid()) return prSkip;
  FChanged = Fimg_in.is_different(picture) || Fimg_out.is_different(picture);
  if (!FChanged) return prOk;
  record_input(picture);
  if (!realloc_out(picture.width, picture.height, picture.pixel_format)) return prError;
  return prOk;
}

Efilter_result Tconvolution_filter::apply(TQelPictureBase& picture, void*) {
  if (!Fdemo_mode)
    return FMatrix.apply_filter(&picture, &Fimg_out, nullptr, Fintensity, 0, Fworkers) ? prOk : prError;
  // The lower half unfiltered, the upper half filtered, a dark line between.
  const int32_t h = picture.height / 2;
  const int32_t sh = picture.pix_fmt_desc()->log2_chroma_h;
  for (int32_t n = 0; n < 3; ++n) {
    const int32_t first = (n == 0) ? h : h >> sh;
    const int32_t rows = picture_plane_rows(picture, n);
    const int32_t bytes = picture_plane_bytes(picture, n);
    for (int32_t r = first; r < rows; ++r)
      std::memcpy(picture_row(Fimg_out, n, r), picture_row(picture, n, r), static_cast<size_t>(bytes));
  }
  if (h > 0 && !FMatrix.apply_filter(&picture, &Fimg_out, nullptr, Fintensity, static_cast<int16_t>(h), Fworkers))
    return prError;
  std::memset(picture_row(Fimg_out, 0, h), 0, static_cast<size_t>(Fimg_out.linesize[0]));
  return prOk;
}

std::vector<std::string> Tconvolution_filter::get_description() const {
  std::lock_guard lock(monitor());
  if (!FEnabled || Fmatrix_preset.empty()) return {};
  return {"- Post-processing: " + translate(FPreset->preset_name)};
}

// ---------------------------------------------------------------------------
// Pool

Tfilter_pool& image_filter_pool() {
  static Tfilter_pool pool;
  return pool;
}

void image_filters_startup() {
  Tfilter_pool& pool = image_filter_pool();
  pool.register_filter<Tpixelformat_filter>();
  pool.register_filter<Tscale_filter>();
  pool.register_filter<Trotate_filter>();
  pool.register_filter<Tdeinterlace_filter>();
  pool.register_filter<Tequalizer_filter>();
  pool.register_filter<Tconvolution_filter>();
  pool.register_filter<TVideo_Watermark>();
}

}  // namespace qel
