// TFFmpegScaler: one swscale context per configuration, rectangles clipped
// against their pictures, results blended through TBlender when the source
// asks for it.
#include "picture/image_scaler.h"

#include <cctype>
#include <cmath>
#include <cstring>

#include "core/utils_codecs.h"
#include "crypto/crypto_hashes_shortcuts.h"
#include "ffmpeg/ffmpeg_records.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/imgutils.h>
#include <libavutil/opt.h>
}

namespace qel {

namespace {

constexpr ffScaleAlgorithmInfo kAlgorithms[11] = {
    {SWSA_AREA, 0x20, "area", "Area averaging for downscaling, Bilinear for upscaling.", 1, 116},
    {SWSA_BICUBIC, 0x4, "bicubic", "Bicubic. Good choice for RGB color spaces.", 4, 80},
    {SWSA_BICUBLIN, 0x40, "bicubic/bilinear",
     "Bicubic for luminance (Y), Bilinear for chrominance (UV). Good choice for subsampled UV color spaces.", -1, 87},
    {SWSA_BILINEAR, 0x2, "bilinear", "bilinear. Fast but low quality.", 2, 95},
    {SWSA_FAST_BILINEAR, 0x1, "fast bilinear", "fast bilinear. Fastest but low quality.", -1, 228},
    {SWSA_GAUSS, 0x80, "gaussian",
     "Gaussian kernel. Has certain ideal mathematical properties, but subjectively very blurry.", 8, 80},
    {SWSA_LANCZOS, 0x200, "lanczos", "Standard sinc-sinc interpolation kernel. Slow but best quality.", -1, 70},
    {SWSA_POINT, 0x10, "nearest neighbour", "Nearest-neighbor interpolation. Sharp but highly aliasing.", -1, 427},
    {SWSA_SINC, 0x100, "sinc", "Standard sinc kernel. Produce more details. Slow but high quality.", 20, 30},
    {SWSA_SPLINE, 0x400, "bicubic spline", "bicubic spline kernel. Produce smooth images. Slow but high quality.",
     20, 47},
    {SWSA_EXPERIMENTAL, 0x8, "experimental",
     "experimental kernel. Produce similar result as bicubic but slightly faster.", 8, 91},
};

// The chroma location's position in 1/256 of a chroma sample (0..256).
bool chroma_location_to_pos(int32_t location, int* x, int* y) {
#if LIBAVCODEC_VERSION_MAJOR < 61
  // Before the avutil form arrived (FFmpeg 6.1) the call is libavcodec's.
  return avcodec_enum_to_chroma_pos(x, y, static_cast<AVChromaLocation>(location)) >= 0;
#else
  return av_chroma_location_enum_to_pos(x, y, static_cast<AVChromaLocation>(location)) >= 0;
#endif
}

bool rect_contains(const TRect32& outer, const TRect32& inner) {
  return inner.left >= outer.left && inner.top >= outer.top && inner.right <= outer.right &&
         inner.bottom <= outer.bottom;
}

// A picture made for one scale call, freed on every path.
struct TTempPicture {
  TQelPictureBase p;
  TTempPicture() { p.init(); }
  ~TTempPicture() { p.free_data(false); }
  TTempPicture(const TTempPicture&) = delete;
  TTempPicture& operator=(const TTempPicture&) = delete;
};

void address_planes(uint8_t* const planes[4], const int32_t line_sizes[4], AVPixelFormat fmt, int32_t x, int32_t y,
                    uint8_t* out[4]) {
  for (int i = 0; i < 4; ++i) out[i] = plane_pixel_address(planes, line_sizes, fmt, i, x, y);
}

void copy_image(uint8_t* const dst[4], const int32_t dst_ls[4], uint8_t* const src[4], const int32_t src_ls[4],
                AVPixelFormat fmt, int32_t w, int32_t h) {
  uint8_t* d[4] = {dst[0], dst[1], dst[2], dst[3]};
  const uint8_t* s[4] = {src[0], src[1], src[2], src[3]};
  int dl[4] = {dst_ls[0], dst_ls[1], dst_ls[2], dst_ls[3]};
  const int sl[4] = {src_ls[0], src_ls[1], src_ls[2], src_ls[3]};
  av_image_copy(d, dl, s, sl, fmt, w, h);
}

}  // namespace

const ffScaleAlgorithmInfo (&scale_algorithm_table())[11] { return kAlgorithms; }

uint32_t sws_flags_value(SwsScaleAlgorithm algorithm, bool print_info, bool accurate_rnd, bool full_chroma_int,
                         bool full_chroma_inp, bool bitexact, bool error_diffusion) {
  uint32_t flags = algorithm <= SWSA_EXPERIMENTAL ? kAlgorithms[algorithm].flag : 0;
  if (print_info) flags |= 0x1000;
  if (accurate_rnd) flags |= 0x40000;
  if (full_chroma_int) flags |= 0x2000;
  if (full_chroma_inp) flags |= 0x4000;
  if (bitexact) flags |= 0x80000;
  if (error_diffusion) flags |= 0x800000;
  return flags;
}

void calc_chroma_pos(int32_t chroma_location, int32_t h_override, int32_t v_override, int32_t h_shift,
                     int32_t v_shift, int32_t field_index, int32_t& h_pos, int32_t& v_pos) {
  int x = 0, y = 0;
  // Unspecified (or unknown) siting counts as centre.
  if (chroma_location == AVCHROMA_LOC_UNSPECIFIED || !chroma_location_to_pos(chroma_location, &x, &y))
    chroma_location_to_pos(AVCHROMA_LOC_CENTER, &x, &y);
  x = x * (1 << h_shift) - 1;
  y = y * (1 << v_shift) - 1;
  if (h_override != kChromaPosUnset) x = h_override;
  if (v_override != kChromaPosUnset) y = v_override;
  if (v_shift != 0 && field_index > 0) {
    if (field_index == 2) y += (256 << v_shift) - 256;
    y >>= 1;
  }
  h_pos = h_shift != 0 ? x : kChromaPosUnset;
  v_pos = v_shift != 0 ? y : kChromaPosUnset;
}

int32_t float_to_fixed16(double v) {
  const double t = std::trunc(v);
  const uint32_t whole = static_cast<uint32_t>(static_cast<int64_t>(t)) << 16;
  const uint32_t fraction = static_cast<uint32_t>(std::llround((v - t) * 65536.0)) & 0xFFFF;
  uint32_t r = whole | fraction;
  if (v < 0) r |= 0x80000000u;
  return static_cast<int32_t>(r);
}

AVPixelFormat sws_out_format_for(AVPixelFormat dst_format, EBlendingMode mode, int32_t master_alpha) {
  AVPixelFormat with_alpha = AV_PIX_FMT_NONE;
  if (pix_fmt_with_alpha(dst_format, with_alpha) &&
      (mode == BM_ALPHAOVER || (mode == BM_ALPHAMASTER && master_alpha < 255)))
    return with_alpha;
  return dst_format;
}

uint8_t* plane_pixel_address(uint8_t* const planes[4], const int32_t line_sizes[4], AVPixelFormat fmt, int32_t plane,
                             int32_t x, int32_t y) {
  const AVPixFmtDescriptor* d = av_pix_fmt_desc_get(fmt);
  if (!d || plane < 0 || plane > 3 || !planes[plane]) return nullptr;
  if (d->flags & AV_PIX_FMT_FLAG_PLANAR) {
    if (plane == 1 || plane == 2) {
      x >>= d->log2_chroma_w;
      y >>= d->log2_chroma_h;
    }
    return planes[plane] + static_cast<intptr_t>(x) * d->comp[plane].step +
           static_cast<intptr_t>(y) * line_sizes[plane];
  }
  if (plane == 0) return planes[0] + static_cast<intptr_t>(x) * d->comp[0].step + static_cast<intptr_t>(y) * line_sizes[0];
  return planes[plane];
}

SwsScaleAlgorithm scale_algorithm_from_name(std::string_view name, bool downscaling) {
  while (!name.empty() && std::isspace(static_cast<unsigned char>(name.front()))) name.remove_prefix(1);
  while (!name.empty() && std::isspace(static_cast<unsigned char>(name.back()))) name.remove_suffix(1);
  for (const ffScaleAlgorithmInfo& row : kAlgorithms) {
    if (row.shortname.size() != name.size()) continue;
    bool same = true;
    for (size_t i = 0; i < name.size() && same; ++i)
      same = std::tolower(static_cast<unsigned char>(name[i])) == std::tolower(static_cast<unsigned char>(row.shortname[i]));
    if (same) return row.id;
  }
  return downscaling ? SWSA_AREA : SWSA_BICUBIC;
}

// ---------------------------------------------------------------------------

TFFmpegScaler::TFFmpegScaler() { set_defaults(); }

TFFmpegScaler::~TFFmpegScaler() { free_context(); }

void TFFmpegScaler::free_context() {
  if (Fcontext) sws_freeContext(Fcontext);
  Fcontext = nullptr;
}

void TFFmpegScaler::set_defaults() {
  Fsrc_width = Fsrc_height = 16;
  Fdst_width = Fdst_height = 16;
  Fsrc_rect = Fdst_rect = TRect32{0, 0, 16, 16};
  Fsrc_format = Fdst_format = AV_PIX_FMT_YUV420P;
  Fsws_out_format = AV_PIX_FMT_YUV420P;
  Fsrc_color_range = Fdst_color_range = 0;
  Fsrc_colorspace = Fdst_colorspace = -1;
  Fsrc_chroma_location = Fdst_chroma_location = 0;
  Fscale_algorithm = SWSA_FAST_BILINEAR;
  Fprint_info = Faccurate_rnd = Ffull_chroma_int = Ffull_chroma_inp = Fbitexact = Ferror_diffusion = false;
  Fparams[0] = Fparams[1] = 123456.0;
  Fsrc_h_chr_pos = Fsrc_v_chr_pos = Fdst_h_chr_pos = Fdst_v_chr_pos = kChromaPosUnset;
  Fdither_algo = SWS_DITHER_AUTO;
  Fgamma_scaling = false;
  Fsws_alphablend = SWS_ALPHA_BLEND_NONE;
  Fbrigthness = 0.0f;
  Fcontrast = 1.0f;
  Fsaturation = 1.0f;
  Fthreads = 0;
}

uint32_t TFFmpegScaler::flags_word() const {
  return sws_flags_value(Fscale_algorithm, Fprint_info, Faccurate_rnd, Ffull_chroma_int, Ffull_chroma_inp, Fbitexact,
                         Ferror_diffusion);
}

std::string TFFmpegScaler::hash() const {
  const AVPixFmtDescriptor* sd = pix_fmt_descriptor(Fsrc_format);
  const AVPixFmtDescriptor* od = pix_fmt_descriptor(Fsws_out_format);
  int32_t src_h, src_v, dst_h, dst_v;
  calc_chroma_pos(Fsrc_chroma_location, Fsrc_h_chr_pos, Fsrc_v_chr_pos, sd->log2_chroma_w, sd->log2_chroma_h, 0,
                  src_h, src_v);
  calc_chroma_pos(Fdst_chroma_location, Fdst_h_chr_pos, Fdst_v_chr_pos, od->log2_chroma_w, od->log2_chroma_h, 0,
                  dst_h, dst_v);
  const int32_t ints[14] = {static_cast<int32_t>(flags_word()),
                            rect_width(Fsrc_rect),
                            rect_height(Fsrc_rect),
                            Fsrc_format,
                            Fsrc_color_range,
                            src_h,
                            src_v,
                            rect_width(Fdst_rect),
                            rect_height(Fdst_rect),
                            Fsws_out_format,
                            Fdst_color_range,
                            dst_h,
                            dst_v,
                            Fthreads};
  // 72 bytes, little-endian like the machine.
  uint8_t record[72];
  std::memcpy(record, ints, sizeof ints);
  std::memcpy(record + 56, Fparams, sizeof Fparams);
  uint8_t digest[16];
  md5_buffer(record, sizeof record, digest);
  return hex_encode(digest);
}

TFFmpegScaler::TConfig TFFmpegScaler::config() const {
  return TConfig{rect_width(Fsrc_rect), rect_height(Fsrc_rect), Fsrc_format,           Fsrc_color_range,
                 Fsrc_colorspace,       Fsrc_chroma_location,   rect_width(Fdst_rect), rect_height(Fdst_rect),
                 Fdst_format,           Fdst_color_range,       Fdst_colorspace,       Fdst_chroma_location,
                 Fsws_out_format,       Fscale_algorithm};
}

bool TFFmpegScaler::init(const TQelPictureBase& src, const TQelPictureBase& dst, SwsScaleAlgorithm algorithm) {
  return init(src, src.Rect(), dst, dst.Rect(), algorithm);
}

bool TFFmpegScaler::init(const TQelPictureBase& src, const TRect32& src_rect, const TQelPictureBase& dst,
                         const TRect32& dst_rect, SwsScaleAlgorithm algorithm) {
  const TConfig before = config();
  const bool had_context = Fcontext != nullptr;
  auto take = [](const TQelPictureBase& p, int32_t& w, int32_t& h, uint8_t* data[4], int32_t stride[4],
                 AVPixelFormat& fmt, int32_t& range, int32_t& colorspace, int32_t& location) {
    w = p.width;
    h = p.height;
    for (int i = 0; i < 4; ++i) {
      data[i] = p.data[i];
      stride[i] = p.linesize[i];
    }
    fmt = p.pixel_format;
    if (pix_fmt_descriptor(fmt)->flags & AV_PIX_FMT_FLAG_RGB) {
      range = 0;
      colorspace = -1;
      location = 0;
    } else {
      range = p.color_range;
      colorspace = p.colorspace;
      location = p.chroma_location;
    }
  };
  take(src, Fsrc_width, Fsrc_height, Fsrc_data, Fsrc_stride, Fsrc_format, Fsrc_color_range, Fsrc_colorspace,
       Fsrc_chroma_location);
  Fblend_mode = src.blend_mode;
  Fmaster_alpha = static_cast<uint8_t>(std::clamp(src.main_alpha, 0, 255));
  take(dst, Fdst_width, Fdst_height, Fdst_data, Fdst_stride, Fdst_format, Fdst_color_range, Fdst_colorspace,
       Fdst_chroma_location);
  Fsrc_rect = src_rect;
  Fdst_rect = dst_rect;
  Fscale_algorithm = algorithm;
  Fsws_out_format = sws_out_format_for(Fdst_format, Fblend_mode, Fmaster_alpha);
  // The context stays only for the same configuration, output format included
  // (a context built to write a format with alpha must not write into a
  // destination without it).
  if (had_context && !(config() == before)) free_context();
  return Fsrc_width >= 1 && Fdst_width >= 1;
}

bool TFFmpegScaler::init(int32_t src_width, int32_t src_height, AVPixelFormat src_format,
                         uint8_t* const src_planes[4], const int32_t src_line_sizes[4], int32_t dst_width,
                         int32_t dst_height, AVPixelFormat dst_format, uint8_t* const dst_planes[4],
                         const int32_t dst_line_sizes[4], SwsScaleAlgorithm algorithm, int32_t src_range,
                         int32_t src_colorspace, int32_t src_chroma_location, int32_t dst_range,
                         int32_t dst_colorspace, int32_t dst_chroma_location) {
  const TConfig before = config();
  const bool had_context = Fcontext != nullptr;
  auto take = [](AVPixelFormat fmt, int32_t in_range, int32_t in_cs, int32_t in_loc, int32_t& range,
                 int32_t& colorspace, int32_t& location) {
    const bool rgb = (pix_fmt_descriptor(fmt)->flags & AV_PIX_FMT_FLAG_RGB) != 0;
    range = rgb ? 0 : in_range;
    colorspace = rgb ? -1 : in_cs;
    location = rgb ? 0 : in_loc;
  };
  Fsrc_width = src_width;
  Fsrc_height = src_height;
  Fsrc_format = src_format;
  Fdst_width = dst_width;
  Fdst_height = dst_height;
  Fdst_format = dst_format;
  for (int i = 0; i < 4; ++i) {
    Fsrc_data[i] = src_planes ? src_planes[i] : nullptr;
    Fsrc_stride[i] = src_line_sizes ? src_line_sizes[i] : 0;
    Fdst_data[i] = dst_planes ? dst_planes[i] : nullptr;
    Fdst_stride[i] = dst_line_sizes ? dst_line_sizes[i] : 0;
  }
  take(src_format, src_range, src_colorspace, src_chroma_location, Fsrc_color_range, Fsrc_colorspace,
       Fsrc_chroma_location);
  take(dst_format, dst_range, dst_colorspace, dst_chroma_location, Fdst_color_range, Fdst_colorspace,
       Fdst_chroma_location);
  Fsrc_rect = src_buffer_rect();
  Fdst_rect = dst_buffer_rect();
  Fscale_algorithm = algorithm;
  Fsws_out_format = sws_out_format_for(Fdst_format, Fblend_mode, Fmaster_alpha);
  if (had_context && !(config() == before)) free_context();
  return Fsrc_width >= 1 && Fdst_width >= 1;
}

bool TFFmpegScaler::init_subtitle(const AVSubtitleRect* rect, const TQelPictureBase& dst, const TRect32& dst_rect,
                                  SwsScaleAlgorithm algorithm) {
  if (!rect || rect->type != SUBTITLE_BITMAP) return false;
  TQelPictureBase view;
  view.init();
  if (!view.MapFromAvSubtitleRect(rect, 0)) return false;
  return init(view, view.Rect(), dst, dst_rect, algorithm);
}

bool TFFmpegScaler::update_buffers(const IScaler& other_scaler) {
  if (&other_scaler == this) return true;
  const auto* other = dynamic_cast<const TFFmpegScaler*>(&other_scaler);
  if (!other) return false;
  if (rect_width(Fsrc_rect) != rect_width(other->Fsrc_rect) ||
      rect_height(Fsrc_rect) != rect_height(other->Fsrc_rect) || Fsrc_format != other->Fsrc_format ||
      rect_width(Fdst_rect) != rect_width(other->Fdst_rect) ||
      rect_height(Fdst_rect) != rect_height(other->Fdst_rect) || Fsws_out_format != other->Fsws_out_format ||
      flags_word() != other->flags_word())
    return false;
  Fsrc_width = other->Fsrc_width;
  Fsrc_height = other->Fsrc_height;
  Fdst_width = other->Fdst_width;
  Fdst_height = other->Fdst_height;
  for (int i = 0; i < 4; ++i) {
    Fsrc_data[i] = other->Fsrc_data[i];
    Fsrc_stride[i] = other->Fsrc_stride[i];
    Fdst_data[i] = other->Fdst_data[i];
    Fdst_stride[i] = other->Fdst_stride[i];
  }
  Fsrc_format = other->Fsrc_format;
  Fdst_format = other->Fdst_format;
  Fblend_mode = other->Fblend_mode;
  Fmaster_alpha = other->Fmaster_alpha;
  Fsrc_rect = other->Fsrc_rect;
  Fdst_rect = other->Fdst_rect;
  Fscale_algorithm = other->Fscale_algorithm;
  Fsws_out_format = sws_out_format_for(Fdst_format, Fblend_mode, Fmaster_alpha);
  return Fsrc_width >= 1 && Fdst_width >= 1;
}

bool TFFmpegScaler::update_mastering_display(const AVFrame* frame) {
  const AVFrameSideData* sd =
      frame ? av_frame_get_side_data(frame, AV_FRAME_DATA_MASTERING_DISPLAY_METADATA) : nullptr;
  if (!sd || sd->size < sizeof(AVMasteringDisplayMetadata)) return false;
  if (std::memcmp(sd->data, &Fsrc_mastering_display_metadata, sizeof Fsrc_mastering_display_metadata) != 0) {
    std::memcpy(&Fsrc_mastering_display_metadata, sd->data, sizeof Fsrc_mastering_display_metadata);
    free_context();
  }
  return true;
}

bool TFFmpegScaler::get_slices(int32_t x, int32_t y, uint8_t* planes[4], const int32_t line_sizes[4],
                               AVPixelFormat fmt) const {
  uint8_t* moved[4];
  address_planes(planes, line_sizes, fmt, x, y, moved);
  for (int i = 0; i < 4; ++i) planes[i] = moved[i];
  return planes[0] != nullptr;
}

bool TFFmpegScaler::dst_need_clipping() const { return !rect_contains(dst_buffer_rect(), Fdst_rect); }

// --- live options ---------------------------------------------------------------

void TFFmpegScaler::set_flag_switch(bool& field, bool value, uint32_t bit) {
  if (field == value) return;
  field = value;
  if (!Fcontext) return;
  if (av_opt_set_int(Fcontext, "sws_flags", flags_word(), 0) < 0) {
    int64_t flags = 0;
    if (av_opt_get_int(Fcontext, "sws_flags", 0, &flags) >= 0) field = (flags & bit) != 0;
  }
}

void TFFmpegScaler::set_int_option(int32_t& field, int32_t value, const char* name) {
  field = value;
  if (!Fcontext) return;
  if (av_opt_set_int(Fcontext, name, value, 0) < 0) {
    int64_t v = 0;
    if (av_opt_get_int(Fcontext, name, 0, &v) >= 0) field = static_cast<int32_t>(v);
  }
}

void TFFmpegScaler::set_sws_alphablend(SwsAlphaBlend value) {
  int32_t v = value;
  set_int_option(v, value, "alphablend");
  Fsws_alphablend = static_cast<SwsAlphaBlend>(v);
}

void TFFmpegScaler::set_dither_algo(SwsDither value) {
  int32_t v = value;
  set_int_option(v, value, "sws_dither");
  Fdither_algo = static_cast<SwsDither>(v);
}

void TFFmpegScaler::set_gamma_scaling(bool value) {
  if (Fgamma_scaling == value) return;
  Fgamma_scaling = value;
  if (!Fcontext) return;
  if (av_opt_set_int(Fcontext, "gamma", value ? 1 : 0, 0) < 0) {
    int64_t v = 0;
    if (av_opt_get_int(Fcontext, "gamma", 0, &v) >= 0) Fgamma_scaling = v != 0;
  }
}

void TFFmpegScaler::set_param(int index, double value) {
  if (value == Fparams[index]) return;  // a NaN always differs
  Fparams[index] = value;
  if (!Fcontext) return;
  const char* name = index == 0 ? "param0" : "param1";
  if (av_opt_set_double(Fcontext, name, value, 0) < 0) {
    double v = 0;
    if (av_opt_get_double(Fcontext, name, 0, &v) >= 0) Fparams[index] = v;
  }
}

int32_t TFFmpegScaler::threads() {
  if (Fthreads == 0 && Fcontext) {
    int64_t v = 0;
    if (av_opt_get_int(Fcontext, "threads", 0, &v) >= 0) Fthreads = static_cast<int32_t>(v);
  }
  return Fthreads;
}

// --- the context ----------------------------------------------------------------

void TFFmpegScaler::apply_color_details(SwsContext* ctx) {
  int* inv_table = nullptr;
  int* table = nullptr;
  int src_range = 0, dst_range = 0, brightness = 0, contrast = 0, saturation = 0;
  int r = sws_getColorspaceDetails(ctx, &inv_table, &src_range, &table, &dst_range, &brightness, &contrast,
                                   &saturation);
  if (r < 0) {
    Fsws_error = r;
    return;
  }
  const int* src_table = inv_table;
  const AVMasteringDisplayMetadata& md = Fsrc_mastering_display_metadata;
  if (md.has_primaries) {
    brightness = float_to_fixed16(Fbrigthness);
    contrast = float_to_fixed16(Fcontrast + av_q2d(md.white_point[1]));
    saturation = float_to_fixed16(Fsaturation + av_q2d(md.white_point[0]));
  } else {
    if (Fsrc_colorspace != AVCOL_SPC_UNSPECIFIED && Fsrc_colorspace != -1)
      src_table = sws_getCoefficients(Fsrc_colorspace);
    brightness = float_to_fixed16(Fbrigthness);
    contrast = float_to_fixed16(Fcontrast);
    saturation = float_to_fixed16(Fsaturation);
  }
  const int* dst_table = (Fdst_colorspace == AVCOL_SPC_UNSPECIFIED || Fdst_colorspace == -1)
                             ? src_table
                             : sws_getCoefficients(Fdst_colorspace);
  Fsws_error = sws_setColorspaceDetails(ctx, src_table, src_range, dst_table, dst_range, brightness, contrast,
                                        saturation);
}

bool TFFmpegScaler::build_context() {
  free_context();
  if (rect_is_empty(Fsrc_rect) || rect_is_empty(Fdst_rect) ||
      rect_is_empty(rect_intersect(Fsrc_rect, src_buffer_rect())) ||
      rect_is_empty(rect_intersect(Fdst_rect, dst_buffer_rect())))
    return false;
  SwsContext* ctx = sws_alloc_context();
  if (!ctx) {
    Fsws_error = AVERROR(ENOMEM);
    return false;
  }
  int r = 0;
  auto set_int = [&](const char* name, int64_t value) {
    if (r >= 0) r = av_opt_set_int(ctx, name, value, 0);
  };
  auto set_double = [&](const char* name, double value) {
    if (r >= 0) r = av_opt_set_double(ctx, name, value, 0);
  };
  const AVPixFmtDescriptor* sd = pix_fmt_descriptor(Fsrc_format);
  const AVPixFmtDescriptor* od = pix_fmt_descriptor(Fsws_out_format);
  int32_t src_h, src_v, dst_h, dst_v;
  calc_chroma_pos(Fsrc_chroma_location, Fsrc_h_chr_pos, Fsrc_v_chr_pos, sd->log2_chroma_w, sd->log2_chroma_h, 0,
                  src_h, src_v);
  calc_chroma_pos(Fdst_chroma_location, Fdst_h_chr_pos, Fdst_v_chr_pos, od->log2_chroma_w, od->log2_chroma_h, 0,
                  dst_h, dst_v);
  // swscale's flags option is "sws_flags"; the algorithm and the switches go there.
  set_int("sws_flags", flags_word());
  set_int("srcw", rect_width(Fsrc_rect));
  set_int("srch", rect_height(Fsrc_rect));
  set_int("dstw", rect_width(Fdst_rect));
  set_int("dsth", rect_height(Fdst_rect));
  set_int("src_format", Fsrc_format);
  set_int("dst_format", Fsws_out_format);
  if (Fsrc_color_range != 0) set_int("src_range", Fsrc_color_range == AVCOL_RANGE_JPEG ? 1 : 0);
  if (Fdst_color_range != 0) set_int("dst_range", Fdst_color_range == AVCOL_RANGE_JPEG ? 1 : 0);
  set_int("src_h_chr_pos", src_h);
  set_int("src_v_chr_pos", src_v);
  set_int("dst_h_chr_pos", dst_h);
  set_int("dst_v_chr_pos", dst_v);
  if (Fthreads != 0) set_int("threads", Fthreads);
  set_double("param0", Fparams[0]);
  set_double("param1", Fparams[1]);
  if (r >= 0) r = sws_init_context(ctx, nullptr, nullptr);
  Fsws_error = r;
  if (r < 0) {
    sws_freeContext(ctx);
    return false;
  }
  apply_color_details(ctx);
  Fcontext = ctx;
  int64_t threads = 0;
  if (av_opt_get_int(ctx, "threads", 0, &threads) >= 0) Fthreads = static_cast<int32_t>(threads);
  return true;
}

bool TFFmpegScaler::scale() {
  Fchrono.restart();
  struct TStopAtEnd {
    THRChrono& chrono;
    ~TStopAtEnd() { chrono.stop(); }
  } stop_at_end{Fchrono};
  if (!Fcontext && !build_context()) return false;

  // Source side: planes moved to the rectangle, or a black temporary holding
  // the part of the rectangle inside the picture.
  uint8_t* src_planes[4];
  const int32_t* src_strides = Fsrc_stride;
  TTempPicture src_tmp;
  if (rect_contains(src_buffer_rect(), Fsrc_rect)) {
    address_planes(Fsrc_data, Fsrc_stride, Fsrc_format, Fsrc_rect.left, Fsrc_rect.top, src_planes);
  } else {
    const TRect32 inter = rect_intersect(Fsrc_rect, src_buffer_rect());
    if (rect_is_empty(inter)) return true;
    TQelPictureBase& t = src_tmp.p;
    if (!t.alloc(rect_width(Fsrc_rect), rect_height(Fsrc_rect), Fsrc_format)) return false;
    const ptrdiff_t ls[4] = {t.linesize[0], t.linesize[1], t.linesize[2], t.linesize[3]};
    if (av_image_fill_black(t.data, ls, Fsrc_format, AVCOL_RANGE_UNSPECIFIED, t.width, t.height) < 0) return false;
    uint8_t* from[4];
    uint8_t* to[4];
    address_planes(Fsrc_data, Fsrc_stride, Fsrc_format, inter.left, inter.top, from);
    address_planes(t.data, t.linesize, Fsrc_format, inter.left - Fsrc_rect.left, inter.top - Fsrc_rect.top, to);
    copy_image(to, t.linesize, from, Fsrc_stride, Fsrc_format, rect_width(inter), rect_height(inter));
    for (int i = 0; i < 4; ++i) src_planes[i] = t.data[i];
    src_strides = t.linesize;
  }

  AVPixelFormat alpha_form = AV_PIX_FMT_NONE;
  const bool need_blend = pix_fmt_with_alpha(Fdst_format, alpha_form) &&
                          (Fblend_mode == BM_ALPHAOVER || (Fblend_mode == BM_ALPHAMASTER && Fmaster_alpha < 255));

  uint8_t* dst_planes[4];
  const int32_t* dst_strides = Fdst_stride;
  TTempPicture dst_tmp;
  TTempPicture guard;
  TRect32 guard_rect{};
  bool guard_saved = false;
  TRect32 inter{};
  const bool direct =
      !need_blend && Fsws_out_format == Fdst_format && rect_contains(dst_buffer_rect(), Fdst_rect);
  if (direct) {
    address_planes(Fdst_data, Fdst_stride, Fdst_format, Fdst_rect.left, Fdst_rect.top, dst_planes);
    // swscale may write past the rectangle's width: the 16 columns right of
    // it are kept aside and put back afterwards.
    guard_rect = rect_intersect(TRect32{Fdst_rect.right, Fdst_rect.top, Fdst_rect.right + 16, Fdst_rect.bottom},
                                dst_buffer_rect());
    if (!rect_is_empty(guard_rect) && guard.p.alloc(rect_width(guard_rect), rect_height(guard_rect), Fdst_format)) {
      uint8_t* from[4];
      address_planes(Fdst_data, Fdst_stride, Fdst_format, guard_rect.left, guard_rect.top, from);
      copy_image(guard.p.data, guard.p.linesize, from, Fdst_stride, Fdst_format, rect_width(guard_rect),
                 rect_height(guard_rect));
      guard_saved = true;
    }
  } else {
    inter = rect_intersect(Fdst_rect, dst_buffer_rect());
    if (rect_is_empty(inter)) return true;
    TQelPictureBase& t = dst_tmp.p;
    if (!t.alloc(rect_width(Fdst_rect), rect_height(Fdst_rect), Fsws_out_format)) {
      Fsws_error = AVERROR(ENOMEM);
      return false;
    }
    t.main_alpha = Fmaster_alpha;
    t.blend_mode = Fblend_mode;
    for (int i = 0; i < 4; ++i) dst_planes[i] = t.data[i];
    dst_strides = t.linesize;
  }

  const int r = sws_scale(Fcontext, src_planes, src_strides, 0, rect_height(Fsrc_rect), dst_planes, dst_strides);
  Fsws_error = r;
  if (r < 0) return false;

  if (direct) {
    if (guard_saved) {
      uint8_t* to[4];
      address_planes(Fdst_data, Fdst_stride, Fdst_format, guard_rect.left, guard_rect.top, to);
      copy_image(to, Fdst_stride, guard.p.data, guard.p.linesize, Fdst_format, rect_width(guard_rect),
                 rect_height(guard_rect));
    }
    return true;
  }

  // The visible part of the temporary onto the destination.
  const int32_t x0 = std::clamp(-Fdst_rect.left, 0, rect_width(Fdst_rect));
  const int32_t y0 = std::clamp(-Fdst_rect.top, 0, rect_height(Fdst_rect));
  uint8_t* from[4];
  uint8_t* to[4];
  address_planes(dst_tmp.p.data, dst_tmp.p.linesize, Fsws_out_format, x0, y0, from);
  address_planes(Fdst_data, Fdst_stride, Fdst_format, inter.left, inter.top, to);
  if (need_blend || Fsws_out_format != Fdst_format) {
    // A blend mode changed after init leaves the context writing the format
    // it was built for: that is put in place without blending.
    TBlender blender;
    if (blender.init(rect_width(inter), rect_height(inter), Fsws_out_format, from, dst_tmp.p.linesize, Fdst_format,
                     to, Fdst_stride, Fmaster_alpha, need_blend ? Fblend_mode : BM_ALPHAIGNORE, Falpha_mode))
      blender.blend(0, rect_height(inter));
  } else {
    copy_image(to, Fdst_stride, from, dst_tmp.p.linesize, Fdst_format, rect_width(inter), rect_height(inter));
  }
  return true;
}

// ---------------------------------------------------------------------------

std::shared_ptr<IScaler> new_scaler() { return std::make_shared<TFFmpegScaler>(); }

std::shared_ptr<IScaler> scale_picture(const TQelPictureBase& src, const TQelPictureBase& dst,
                                       SwsScaleAlgorithm algorithm) {
  auto s = std::make_shared<TFFmpegScaler>();
  return s->init(src, dst, algorithm) ? s : nullptr;
}

std::shared_ptr<IScaler> scale_picture_rect(const TQelPictureBase& src, const TRect32& src_rect,
                                            const TQelPictureBase& dst, const TRect32& dst_rect,
                                            SwsScaleAlgorithm algorithm) {
  auto s = std::make_shared<TFFmpegScaler>();
  return s->init(src, src_rect, dst, dst_rect, algorithm) ? s : nullptr;
}

}  // namespace qel
