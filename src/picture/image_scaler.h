// The general-purpose picture scaler and what it needs: TBlender puts a
// picture with alpha onto another by blend mode and alpha mode;
// TFFmpegScaler scales and converts a rectangle of one picture into a
// rectangle of another through one swscale context, blending the result when
// the source asks for it; the process-wide scaler_dict hands every thread its
// own prepared scalers, so contexts are built once per configuration and
// thread and reused across frames.
#pragma once

#include <algorithm>
#include <cstdint>
#include <memory>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <unordered_map>

#include "core/rtl_geometry.h"
#include "core/utils_highres_time.h"
#include "picture/blender_lowlevel.h"
#include "picture/qelpicture_base.h"

extern "C" {
#include <libavutil/mastering_display_metadata.h>
#include <libswscale/swscale.h>
}

namespace qel {

// ---------------------------------------------------------------------------
// Blending

// Four-byte pixels onto the same format. a_offset: byte of the source alpha;
// a_component: -1 blends the alpha byte like the colour bytes, otherwise its
// low two bits give the destination alpha byte and the value 4 in it means the
// source alpha overwrites the destination alpha (without it, it is kept).
using Tblend_packed_proc = void (*)(const uint8_t* src, uint8_t* dst, int32_t a_offset, int32_t nb_pix,
                                    int32_t master_alpha, int32_t a_component);
// Four-byte pixels onto a three-byte format without alpha.
using Tblend_packed43_proc = void (*)(const uint8_t* src, uint8_t* dst, int32_t a_offset, int32_t nb_pix,
                                      int32_t master_alpha);
// One row of an 8-bit plane; dst_alpha is null when the destination has no
// alpha plane. a_plane (0 luma, 1 and 2 chroma, 3 alpha) is informative.
using Tblend_plane_proc = void (*)(const uint8_t* src, uint8_t* dst, const uint8_t* src_alpha,
                                   const uint8_t* dst_alpha, int32_t nb_pix, int32_t master_alpha, int32_t a_plane);

// The procedures by blend mode (BM_ALPHAIGNORE .. BM_ALPHAPLUS); for tests.
Tblend_packed_proc blend_packed_proc(EBlendingMode mode);
Tblend_packed43_proc blend_packed43_proc(EBlendingMode mode);
Tblend_plane_proc blend_plane_proc(EBlendingMode mode);

class IBlender {
 public:
  virtual ~IBlender() = default;
  // A block of width x height pixels of the source planes onto the
  // destination planes (both borrowed); true when the pair is supported.
  virtual bool init(int32_t width, int32_t height, AVPixelFormat src_format, const uint8_t* const src_planes[4],
                    const int32_t src_line_sizes[4], AVPixelFormat dst_format, uint8_t* const dst_planes[4],
                    const int32_t dst_line_sizes[4], int32_t master_alpha, EBlendingMode blend_mode,
                    EAlphaBlendingMode alpha_mode) = 0;
  // Lines first_line .. first_line + line_count - 1 of the block (clipped to
  // it); false when the blender is not ready.
  virtual bool blend(int32_t first_line, int32_t line_count) = 0;
};

// Pairs: a packed 4-byte source onto the same format or onto a 3-byte format;
// an 8-bit planar source onto an 8-bit planar destination with the same
// chroma subsampling. Modes other than BM_ALPHAIGNORE and BM_ALPHAMASTER need
// the source's alpha. One thread uses a blender; line ranges one at a time.
class TBlender final : public IBlender {
 public:
  TBlender() { clear(); }
  ~TBlender() override = default;
  TBlender(const TBlender&) = delete;
  TBlender& operator=(const TBlender&) = delete;

  bool init(int32_t width, int32_t height, AVPixelFormat src_format, const uint8_t* const src_planes[4],
            const int32_t src_line_sizes[4], AVPixelFormat dst_format, uint8_t* const dst_planes[4],
            const int32_t dst_line_sizes[4], int32_t master_alpha, EBlendingMode blend_mode,
            EAlphaBlendingMode alpha_mode) override;
  bool blend(int32_t first_line, int32_t line_count) override;
  void clear();
  bool ready() const { return Fready; }

 private:
  bool blend_packed(int32_t first, int32_t last);
  bool blend_planar(int32_t first, int32_t last);

  int32_t Fwidth = 0, Fheight = 0;
  EBlendingMode Fblend_mode = BM_ALPHAIGNORE;
  EAlphaBlendingMode Falpha_mode = ABM_PRESERVE;
  int32_t FMaster_alpha = 255;
  AVPixelFormat Fsrc_pix_fmt = AV_PIX_FMT_NONE;
  const uint8_t* Fsrc_data[4] = {};
  int32_t Fsrc_linesize[4] = {};
  AVPixelFormat Fdst_pix_fmt = AV_PIX_FMT_NONE;
  uint8_t* Fdst_data[4] = {};
  int32_t Fdst_linesize[4] = {};
  bool Fready = false;
  TSubSampleProc Fssa_proc = nullptr;
  std::unique_ptr<uint8_t[]> Fssa_src;  // one sub-sampled source alpha row
  std::unique_ptr<uint8_t[]> Fssa_dst;  // one sub-sampled destination alpha row
  Tblend_packed_proc FPacked_blend = nullptr;
  Tblend_packed43_proc FPacked43_blend = nullptr;
  Tblend_plane_proc FPlane_blend = nullptr;
};

// ---------------------------------------------------------------------------
// Scaler

enum SwsScaleAlgorithm : uint8_t {
  SWSA_AREA = 0,
  SWSA_BICUBIC = 1,
  SWSA_BICUBLIN = 2,
  SWSA_BILINEAR = 3,
  SWSA_FAST_BILINEAR = 4,
  SWSA_GAUSS = 5,
  SWSA_LANCZOS = 6,
  SWSA_POINT = 7,
  SWSA_SINC = 8,
  SWSA_SPLINE = 9,
  SWSA_EXPERIMENTAL = 10,
};

struct ffScaleAlgorithmInfo {
  SwsScaleAlgorithm id;
  uint32_t flag;  // swscale's flag bit
  std::string_view shortname;
  std::string_view description;
  int32_t size_factor;  // carried as data
  int32_t perf;         // carried as data
};
// The eleven rows in SwsScaleAlgorithm order.
const ffScaleAlgorithmInfo (&scale_algorithm_table())[11];

// Values of swscale's "sws_dither" and "alphablend" options.
enum SwsDither : uint8_t {
  SWS_DITHER_NONE = 0,
  SWS_DITHER_AUTO = 1,
  SWS_DITHER_BAYER = 2,
  SWS_DITHER_ERROR_DIFFUSION = 3,
  SWS_DITHER_A_DITHER = 4,
  SWS_DITHER_X_DITHER = 5,
  NB_SWS_DITHER = 6,
};
enum SwsAlphaBlend : uint8_t {
  SWS_ALPHA_BLEND_NONE = 0,
  SWS_ALPHA_BLEND_UNIFORM = 1,
  SWS_ALPHA_BLEND_CHECKERBOARD = 2,
  SWS_ALPHA_BLEND_NB = 3,
};

// "Not set" for a chroma position.
inline constexpr int32_t kChromaPosUnset = -513;

// The algorithm's bit plus the switches' bits.
uint32_t sws_flags_value(SwsScaleAlgorithm algorithm, bool print_info, bool accurate_rnd, bool full_chroma_int,
                         bool full_chroma_inp, bool bitexact, bool error_diffusion);
// Chroma positions in 1/256 of a luma sample for swscale: the location's
// position (unspecified counts as centre) times the subsampling, minus one;
// an override other than -513 replaces it; -513 along an axis without
// subsampling.
void calc_chroma_pos(int32_t chroma_location, int32_t h_override, int32_t v_override, int32_t h_shift,
                     int32_t v_shift, int32_t field_index, int32_t& h_pos, int32_t& v_pos);
// v = t + fraction: t << 16 | round(fraction · 65536) & 0xFFFF, bit 31 set for negative v.
int32_t float_to_fixed16(double v);
// The format swscale writes: the destination's alpha form when blending is
// asked (BM_ALPHAOVER, or BM_ALPHAMASTER below full opacity), else the format.
AVPixelFormat sws_out_format_for(AVPixelFormat dst_format, EBlendingMode mode, int32_t master_alpha);
// The byte of pixel (x, y) of plane n; null without a descriptor or plane.
uint8_t* plane_pixel_address(uint8_t* const planes[4], const int32_t line_sizes[4], AVPixelFormat fmt, int32_t plane,
                             int32_t x, int32_t y);
// The trimmed name compared without case with the table's short names; no
// match gives SWSA_AREA when downscaling, SWSA_BICUBIC otherwise.
SwsScaleAlgorithm scale_algorithm_from_name(std::string_view name, bool downscaling);

// One swscale-backed scaler: prepared with init, built on the first scale,
// kept across calls. Pictures are borrowed until scale returns. One thread at
// a time.
class IScaler {
 public:
  virtual ~IScaler() = default;

  virtual double param1() const = 0;
  virtual void set_param1(double value) = 0;
  virtual double param2() const = 0;
  virtual void set_param2(double value) = 0;
  virtual bool accurate_rnd() const = 0;
  virtual bool bitexact() const = 0;
  virtual bool error_diffusion() const = 0;
  virtual bool full_chroma_inp() const = 0;
  virtual bool full_chroma_int() const = 0;
  virtual bool print_info() const = 0;
  virtual int32_t src_h_chr_pos() const = 0;
  virtual int32_t src_v_chr_pos() const = 0;
  virtual void set_accurate_rnd(bool value) = 0;
  virtual void set_bitexact(bool value) = 0;
  virtual void set_error_diffusion(bool value) = 0;
  virtual void set_full_chroma_inp(bool value) = 0;
  virtual void set_full_chroma_int(bool value) = 0;
  virtual void set_print_info(bool value) = 0;
  virtual void set_src_h_chr_pos(int32_t value) = 0;
  virtual void set_src_v_chr_pos(int32_t value) = 0;
  virtual int32_t dst_v_chr_pos() const = 0;
  virtual void set_dst_v_chr_pos(int32_t value) = 0;
  virtual int32_t dst_h_chr_pos() const = 0;
  virtual void set_dst_h_chr_pos(int32_t value) = 0;
  virtual SwsAlphaBlend sws_alphablend() const = 0;
  virtual SwsDither dither_algo() const = 0;
  virtual bool gamma_scaling() const = 0;
  virtual int32_t threads() = 0;
  virtual void set_sws_alphablend(SwsAlphaBlend value) = 0;
  virtual void set_dither_algo(SwsDither value) = 0;
  virtual void set_gamma_scaling(bool value) = 0;
  virtual void set_threads(int32_t value) = 0;
  virtual int32_t src_width() const = 0;
  virtual AVPixelFormat src_format() const = 0;
  virtual int32_t src_height() const = 0;
  virtual int32_t dst_width() const = 0;
  virtual AVPixelFormat dst_format() const = 0;
  virtual int32_t dst_height() const = 0;
  virtual bool initialised() const = 0;
  virtual int32_t master_alpha() const = 0;
  virtual void set_master_alpha(int32_t value) = 0;
  virtual EBlendingMode blend_mode() const = 0;
  virtual void set_blend_mode(EBlendingMode value) = 0;
  virtual std::string hash() const = 0;
  virtual int32_t src_color_range() const = 0;
  virtual void set_src_color_range(int32_t value) = 0;
  virtual int32_t src_colorspace() const = 0;
  virtual void set_src_colorspace(int32_t value) = 0;
  virtual int32_t src_chroma_location() const = 0;
  virtual void set_src_chroma_location(int32_t value) = 0;
  virtual int32_t dst_color_range() const = 0;
  virtual void set_dst_color_range(int32_t value) = 0;
  virtual int32_t dst_colorspace() const = 0;
  virtual void set_dst_colorspace(int32_t value) = 0;
  virtual int32_t dst_chroma_location() const = 0;
  virtual void set_dst_chroma_location(int32_t value) = 0;
  virtual AVMasteringDisplayMetadata src_mastering_display_metadata() const = 0;
  virtual void set_src_mastering_display_metadata(const AVMasteringDisplayMetadata& value) = 0;
  virtual float brightness() const = 0;
  virtual void set_brightness(float value) = 0;
  virtual float contrast() const = 0;
  virtual void set_contrast(float value) = 0;
  virtual float saturation() const = 0;
  virtual void set_saturation(float value) = 0;
  // High-resolution ticks: duration and start of the last scale.
  virtual int64_t scale_ticks() const = 0;
  virtual int64_t start_ticks() const = 0;

  virtual void set_defaults() = 0;
  // A bitmap subtitle rectangle (its memory kept alive until scale) onto a
  // rectangle of dst, blended over it.
  virtual bool init_subtitle(const AVSubtitleRect* rect, const TQelPictureBase& dst, const TRect32& dst_rect,
                             SwsScaleAlgorithm algorithm) = 0;
  // Takes the buffers of another scaler of the same configuration.
  virtual bool update_buffers(const IScaler& other) = 0;
  virtual bool init(const TQelPictureBase& src, const TQelPictureBase& dst, SwsScaleAlgorithm algorithm) = 0;
  virtual bool init(const TQelPictureBase& src, const TRect32& src_rect, const TQelPictureBase& dst,
                    const TRect32& dst_rect, SwsScaleAlgorithm algorithm) = 0;
  virtual bool init(int32_t src_width, int32_t src_height, AVPixelFormat src_format, uint8_t* const src_planes[4],
                    const int32_t src_line_sizes[4], int32_t dst_width, int32_t dst_height, AVPixelFormat dst_format,
                    uint8_t* const dst_planes[4], const int32_t dst_line_sizes[4], SwsScaleAlgorithm algorithm,
                    int32_t src_range, int32_t src_colorspace, int32_t src_chroma_location, int32_t dst_range,
                    int32_t dst_colorspace, int32_t dst_chroma_location) = 0;
  // True when the frame has mastering-display side data; a change drops the context.
  virtual bool update_mastering_display(const AVFrame* frame) = 0;
  virtual bool scale() = 0;
  // Moves each plane pointer to pixel (x, y); true when plane 0 is not null.
  virtual bool get_slices(int32_t x, int32_t y, uint8_t* planes[4], const int32_t line_sizes[4],
                          AVPixelFormat fmt) const = 0;
  virtual bool dst_need_clipping() const = 0;
  virtual TRect32 src_buffer_rect() const = 0;
  virtual TRect32 dst_buffer_rect() const = 0;
};

class TFFmpegScaler final : public IScaler {
 public:
  TFFmpegScaler();
  ~TFFmpegScaler() override;
  TFFmpegScaler(const TFFmpegScaler&) = delete;
  TFFmpegScaler& operator=(const TFFmpegScaler&) = delete;

  double param1() const override { return Fparams[0]; }
  void set_param1(double value) override { set_param(0, value); }
  double param2() const override { return Fparams[1]; }
  void set_param2(double value) override { set_param(1, value); }
  bool accurate_rnd() const override { return Faccurate_rnd; }
  bool bitexact() const override { return Fbitexact; }
  bool error_diffusion() const override { return Ferror_diffusion; }
  bool full_chroma_inp() const override { return Ffull_chroma_inp; }
  bool full_chroma_int() const override { return Ffull_chroma_int; }
  bool print_info() const override { return Fprint_info; }
  int32_t src_h_chr_pos() const override { return Fsrc_h_chr_pos; }
  int32_t src_v_chr_pos() const override { return Fsrc_v_chr_pos; }
  void set_accurate_rnd(bool value) override { set_flag_switch(Faccurate_rnd, value, SWS_ACCURATE_RND); }
  void set_bitexact(bool value) override { set_flag_switch(Fbitexact, value, SWS_BITEXACT); }
  void set_error_diffusion(bool value) override { set_flag_switch(Ferror_diffusion, value, SWS_ERROR_DIFFUSION); }
  void set_full_chroma_inp(bool value) override { set_flag_switch(Ffull_chroma_inp, value, SWS_FULL_CHR_H_INP); }
  void set_full_chroma_int(bool value) override { set_flag_switch(Ffull_chroma_int, value, SWS_FULL_CHR_H_INT); }
  void set_print_info(bool value) override { set_flag_switch(Fprint_info, value, SWS_PRINT_INFO); }
  void set_src_h_chr_pos(int32_t value) override { set_int_option(Fsrc_h_chr_pos, value, "src_h_chr_pos"); }
  void set_src_v_chr_pos(int32_t value) override { set_int_option(Fsrc_v_chr_pos, value, "src_v_chr_pos"); }
  int32_t dst_v_chr_pos() const override { return Fdst_v_chr_pos; }
  void set_dst_v_chr_pos(int32_t value) override { set_int_option(Fdst_v_chr_pos, value, "dst_v_chr_pos"); }
  int32_t dst_h_chr_pos() const override { return Fdst_h_chr_pos; }
  void set_dst_h_chr_pos(int32_t value) override { set_int_option(Fdst_h_chr_pos, value, "dst_h_chr_pos"); }
  SwsAlphaBlend sws_alphablend() const override { return Fsws_alphablend; }
  SwsDither dither_algo() const override { return Fdither_algo; }
  bool gamma_scaling() const override { return Fgamma_scaling; }
  int32_t threads() override;
  void set_sws_alphablend(SwsAlphaBlend value) override;
  void set_dither_algo(SwsDither value) override;
  void set_gamma_scaling(bool value) override;
  void set_threads(int32_t value) override { set_int_option(Fthreads, value, "threads"); }
  int32_t src_width() const override { return Fsrc_width; }
  AVPixelFormat src_format() const override { return Fsrc_format; }
  int32_t src_height() const override { return Fsrc_height; }
  int32_t dst_width() const override { return Fdst_width; }
  AVPixelFormat dst_format() const override { return Fdst_format; }
  int32_t dst_height() const override { return Fdst_height; }
  bool initialised() const override { return Fcontext != nullptr; }
  int32_t master_alpha() const override { return Fmaster_alpha; }
  void set_master_alpha(int32_t value) override { Fmaster_alpha = static_cast<uint8_t>(std::clamp(value, 0, 255)); }
  EBlendingMode blend_mode() const override { return Fblend_mode; }
  void set_blend_mode(EBlendingMode value) override { Fblend_mode = value; }
  std::string hash() const override;
  int32_t src_color_range() const override { return Fsrc_color_range; }
  void set_src_color_range(int32_t value) override { Fsrc_color_range = value; }
  int32_t src_colorspace() const override { return Fsrc_colorspace; }
  void set_src_colorspace(int32_t value) override { Fsrc_colorspace = value; }
  int32_t src_chroma_location() const override { return Fsrc_chroma_location; }
  void set_src_chroma_location(int32_t value) override { Fsrc_chroma_location = value; }
  int32_t dst_color_range() const override { return Fdst_color_range; }
  void set_dst_color_range(int32_t value) override { Fdst_color_range = value; }
  int32_t dst_colorspace() const override { return Fdst_colorspace; }
  void set_dst_colorspace(int32_t value) override { Fdst_colorspace = value; }
  int32_t dst_chroma_location() const override { return Fdst_chroma_location; }
  void set_dst_chroma_location(int32_t value) override { Fdst_chroma_location = value; }
  AVMasteringDisplayMetadata src_mastering_display_metadata() const override {
    return Fsrc_mastering_display_metadata;
  }
  void set_src_mastering_display_metadata(const AVMasteringDisplayMetadata& value) override {
    Fsrc_mastering_display_metadata = value;
  }
  float brightness() const override { return Fbrigthness; }
  void set_brightness(float value) override { Fbrigthness = value; }
  float contrast() const override { return Fcontrast; }
  void set_contrast(float value) override { Fcontrast = value; }
  float saturation() const override { return Fsaturation; }
  void set_saturation(float value) override { Fsaturation = value; }
  int64_t scale_ticks() const override { return Fchrono.TotalTime().Ticks; }
  int64_t start_ticks() const override { return Fchrono.StartTime().Ticks; }

  void set_defaults() override;
  bool init_subtitle(const AVSubtitleRect* rect, const TQelPictureBase& dst, const TRect32& dst_rect,
                     SwsScaleAlgorithm algorithm) override;
  bool update_buffers(const IScaler& other) override;
  bool init(const TQelPictureBase& src, const TQelPictureBase& dst, SwsScaleAlgorithm algorithm) override;
  bool init(const TQelPictureBase& src, const TRect32& src_rect, const TQelPictureBase& dst, const TRect32& dst_rect,
            SwsScaleAlgorithm algorithm) override;
  bool init(int32_t src_width, int32_t src_height, AVPixelFormat src_format, uint8_t* const src_planes[4],
            const int32_t src_line_sizes[4], int32_t dst_width, int32_t dst_height, AVPixelFormat dst_format,
            uint8_t* const dst_planes[4], const int32_t dst_line_sizes[4], SwsScaleAlgorithm algorithm,
            int32_t src_range, int32_t src_colorspace, int32_t src_chroma_location, int32_t dst_range,
            int32_t dst_colorspace, int32_t dst_chroma_location) override;
  bool update_mastering_display(const AVFrame* frame) override;
  bool scale() override;
  bool get_slices(int32_t x, int32_t y, uint8_t* planes[4], const int32_t line_sizes[4],
                  AVPixelFormat fmt) const override;
  bool dst_need_clipping() const override;
  TRect32 src_buffer_rect() const override { return TRect32{0, 0, Fsrc_width, Fsrc_height}; }
  TRect32 dst_buffer_rect() const override { return TRect32{0, 0, Fdst_width, Fdst_height}; }

  // Last swscale result (negative AVERROR), or -12 when a temporary picture
  // could not be allocated.
  int32_t sws_error() const { return Fsws_error; }
  AVPixelFormat sws_out_format() const { return Fsws_out_format; }
  SwsScaleAlgorithm scale_algorithm() const { return Fscale_algorithm; }
  uint32_t flags_word() const;

 private:
  // What init compares to decide whether the built context still fits.
  struct TConfig {
    int32_t src_w, src_h, src_format, src_range, src_colorspace, src_chroma_location;
    int32_t dst_w, dst_h, dst_format, dst_range, dst_colorspace, dst_chroma_location;
    int32_t out_format, algorithm;
    friend bool operator==(const TConfig&, const TConfig&) = default;
  };
  TConfig config() const;
  void free_context();
  bool build_context();
  void apply_color_details(SwsContext* ctx);
  void set_flag_switch(bool& field, bool value, uint32_t bit);
  void set_int_option(int32_t& field, int32_t value, const char* name);
  void set_param(int index, double value);

  SwsContext* Fcontext = nullptr;
  int32_t Fsrc_width = 0, Fsrc_height = 0;
  uint8_t* Fsrc_data[4] = {};
  int32_t Fsrc_stride[4] = {};
  AVPixelFormat Fsrc_format = AV_PIX_FMT_YUV420P;
  int32_t Fsrc_color_range = 0;
  int32_t Fsrc_colorspace = -1;
  int32_t Fsrc_chroma_location = 0;
  AVMasteringDisplayMetadata Fsrc_mastering_display_metadata{};
  uint8_t Fmaster_alpha = 0;
  EBlendingMode Fblend_mode = BM_ALPHAIGNORE;
  EAlphaBlendingMode Falpha_mode = ABM_PRESERVE;
  TRect32 Fsrc_rect;
  int32_t Fdst_width = 0, Fdst_height = 0;
  uint8_t* Fdst_data[4] = {};
  int32_t Fdst_stride[4] = {};
  AVPixelFormat Fdst_format = AV_PIX_FMT_YUV420P;
  int32_t Fdst_color_range = 0;
  int32_t Fdst_colorspace = -1;
  int32_t Fdst_chroma_location = 0;
  TRect32 Fdst_rect;
  AVPixelFormat Fsws_out_format = AV_PIX_FMT_YUV420P;
  SwsAlphaBlend Fsws_alphablend = SWS_ALPHA_BLEND_NONE;
  SwsScaleAlgorithm Fscale_algorithm = SWSA_FAST_BILINEAR;
  bool Fprint_info = false, Faccurate_rnd = false, Ffull_chroma_int = false, Ffull_chroma_inp = false,
       Fbitexact = false, Ferror_diffusion = false;
  float Fbrigthness = 0, Fcontrast = 1, Fsaturation = 1;
  double Fparams[2] = {123456.0, 123456.0};
  int32_t Fsrc_v_chr_pos = kChromaPosUnset, Fsrc_h_chr_pos = kChromaPosUnset;
  int32_t Fdst_v_chr_pos = kChromaPosUnset, Fdst_h_chr_pos = kChromaPosUnset;
  SwsDither Fdither_algo = SWS_DITHER_AUTO;
  bool Fgamma_scaling = false;
  int32_t Fthreads = 0;
  int32_t Fsws_error = 0;
  THRChrono Fchrono;
};

// A fresh scaler with defaults and no context.
std::shared_ptr<IScaler> new_scaler();
// Fresh scalers prepared over whole pictures or rectangles (null when init
// fails); the caller runs scale.
std::shared_ptr<IScaler> scale_picture(const TQelPictureBase& src, const TQelPictureBase& dst,
                                       SwsScaleAlgorithm algorithm);
std::shared_ptr<IScaler> scale_picture_rect(const TQelPictureBase& src, const TRect32& src_rect,
                                            const TQelPictureBase& dst, const TRect32& dst_rect,
                                            SwsScaleAlgorithm algorithm);

// ---------------------------------------------------------------------------
// Scaler cache

class IScalerDict {
 public:
  virtual ~IScalerDict() = default;
  // A scaler prepared for the pictures: the calling thread's cached one of the
  // same configuration, refreshed with these pictures, or a new one. False
  // (and null) when the scaler cannot be prepared.
  virtual bool get_scaler(std::shared_ptr<IScaler>& scaler, const TQelPictureBase& src, const TRect32& src_rect,
                          const TQelPictureBase& dst, const TRect32& dst_rect, SwsScaleAlgorithm algorithm) = 0;
  virtual bool get_scaler(std::shared_ptr<IScaler>& scaler, const TQelPictureBase& src, const TQelPictureBase& dst,
                          SwsScaleAlgorithm algorithm) = 0;
  virtual void Clear() = 0;
};

// Entries are keyed by the owning thread's process-unique serial, the
// scaler's hash and both colour spaces; a thread only ever sees its own.
class TFFmpegScalerDict final : public IScalerDict {
 public:
  // Entries above which an insertion runs eviction.
  static constexpr int32_t kMaxEntries = 100;

  bool get_scaler(std::shared_ptr<IScaler>& scaler, const TQelPictureBase& src, const TRect32& src_rect,
                  const TQelPictureBase& dst, const TRect32& dst_rect, SwsScaleAlgorithm algorithm) override;
  bool get_scaler(std::shared_ptr<IScaler>& scaler, const TQelPictureBase& src, const TQelPictureBase& dst,
                  SwsScaleAlgorithm algorithm) override;
  void Clear() override;

  // The cached scaler for the calling thread and s's configuration, refreshed
  // with s's buffers; s itself when there was none.
  std::shared_ptr<IScaler> find_or_add(const std::shared_ptr<IScaler>& s);
  // Removes the entries of ended threads (all entries when no owner is
  // alive) and, above max_count entries, the least recently started ones
  // that have scaled. With max_count > 0 nothing happens below max_count.
  // The number of entries removed.
  int32_t do_remove_obsolete(int32_t max_count);
  int32_t count() const;

 private:
  mutable std::shared_mutex FMrew;
  std::unordered_map<std::string, std::shared_ptr<IScaler>> FDict;
};

// The process-wide cache, made on first use.
TFFmpegScalerDict& scaler_dict();

// The calling thread's serial: unique in the process, never 0, never reused.
uint32_t current_thread_serial();
// False once the thread of that serial has ended (or for a serial never given).
bool thread_serial_alive(uint32_t serial);

}  // namespace qel
