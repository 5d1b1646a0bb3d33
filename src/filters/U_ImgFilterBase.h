// The picture filters and the per-stream picture chain. Timage_filter_base
// runs a picture through a set-up (does the filter apply, is its output
// picture ready) and an apply step (fill it), under the filter's monitor,
// and hands the output on as a view of the filter's own buffer. The filters:
// scale (crop, fit, pad, convert to the output size, aspect, format and
// colour description), pixel format, deinterlace, rotate, equaliser and
// convolution. TGpImageFilter is the chain every video stream runs its
// decoded pictures through: scale, deinterlace, rotate, equaliser,
// convolution and the watermark (vfilter_video_watermark.h) once start-up
// has registered it.
//
// Setters take the filter's monitor and mark it dirty on a change, so a
// user-interface thread may change settings while a conversion thread
// processes pictures; the change takes effect at the next picture.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/rtl_geometry.h"
#include "filters/U_FilteringBase.h"
#include "filters/imagery_ConvolutionMatrix.h"
#include "filters/imagery_deinterlace.h"
#include "picture/image_scaler.h"
#include "picture/qelpicture_base.h"

namespace qel {

QEL_ENUM(EImageRotation, ROTATE_NONE, ROTATE_RIGHT, ROTATE_HALF, ROTATE_LEFT);
QEL_ENUM(AVColorRange, AVCOL_RANGE_UNSPECIFIED, AVCOL_RANGE_MPEG, AVCOL_RANGE_JPEG);
QEL_ENUM(AVChromaLocation, AVCHROMA_LOC_UNSPECIFIED, AVCHROMA_LOC_LEFT, AVCHROMA_LOC_CENTER, AVCHROMA_LOC_TOPLEFT,
         AVCHROMA_LOC_TOP, AVCHROMA_LOC_BOTTOMLEFT, AVCHROMA_LOC_BOTTOM);

// How a picture is fitted into the output frame.
enum EImgPaddingMethod : uint8_t {
  IPM_AUTO,          // "automatic": half the letterbox bars, half the pan-scan cut
  IPM_STRETCH,       // "stretch"
  IPM_LETTERBOX,     // "letterbox"
  IPM_PANSCAN,       // "panscan"
  IPM_USER,          // "user": the pad and crop margins
  IPM_USER_KEEP_AR,  // "user_keep_AR": the pad margins only
};

// The stored key of a method ("automatic" ...).
std::string_view padding_method_key(EImgPaddingMethod method);
// The key compared exactly; IPM_AUTO for any other text.
EImgPaddingMethod padding_method_from_key(std::string_view key);
// "Automatic", "Letterbox" ... translated.
std::string padding_method_display_name(EImgPaddingMethod method);

// ---------------------------------------------------------------------------

class Timage_filter_base : public Tfilter_base {
  QEL_CLASS(Timage_filter_base, Tfilter_base)

 public:
  Timage_filter_base();
  ~Timage_filter_base() override;

  // The input the last set-up saw (a view, valid while that picture lives).
  TQelPictureBase img_in() const;
  // Frees the output picture.
  void UnInit() override;
  // A deep copy of the output picture; the copy's result.
  bool clone_out(TQelPictureBase& out) const;

  // In place: on prOk the record becomes a view of the filter's output
  // picture (the buffer stays the filter's); otherwise it is unchanged.
  // extradata is the picture's decoded AVFrame, or null.
  Efilter_result process(TQelPictureBase& picture, void* extradata);
  // The same with the input left alone: on prOk `out` becomes the view.
  Efilter_result process(const TQelPictureBase& in, TQelPictureBase& out, void* extradata);

 protected:
  // Base: notes in FChanged whether width, height or format differ from the
  // last input, records the input; prOk.
  virtual Efilter_result setup(TQelPictureBase& picture, void* extradata);
  // Base: a deep copy of the input into the output picture.
  virtual Efilter_result apply(TQelPictureBase& picture, void* extradata);

  // Records the picture as the last input (a view).
  void record_input(const TQelPictureBase& picture);
  // Frees the output picture and allocates it anew; false on failure.
  bool realloc_out(int32_t w, int32_t h, AVPixelFormat fmt);

  template <class T>
  void store_setting(T& field, const T& value) {
    std::lock_guard lock(monitor());
    if (field == value) return;
    field = value;
    FDirty = true;
  }
  template <class T>
  T read_setting(const T& field) const {
    std::lock_guard lock(monitor());
    return field;
  }

  TQelPictureBase Fimg_in;
  TQelPictureBase Fimg_out;
};

// ---------------------------------------------------------------------------

// Margins in pixels, one per side.
struct TImgMargins {
  int32_t left = 0, top = 0, right = 0, bottom = 0;
};

// Crops, scales, fits (padding method and margins), pads and converts each
// picture to width x height in the output format and colour description.
// width or height 0: every picture passes unchanged.
class Tscale_filter : public Timage_filter_base {
  QEL_CLASS(Tscale_filter, Timage_filter_base)

 public:
  // A pad colour of this value pads with black.
  static constexpr uint32_t kNoPadColor = 2147483647;

  Tscale_filter();
  ~Tscale_filter() override;

  void Reset() override;
  void UnInit() override;

  int32_t width() const { return read_setting(Fwidth); }
  void set_width(int32_t v) { store_setting(Fwidth, v); }
  int32_t height() const { return read_setting(Fheight); }
  void set_height(int32_t v) { store_setting(Fheight, v); }
  std::string upscaling_scaler() const { return read_setting(Fupscaling_scaler); }
  void set_upscaling_scaler(std::string v) { store_setting(Fupscaling_scaler, v); }
  std::string downscaling_scaler() const { return read_setting(Fdownscaling_scaler); }
  void set_downscaling_scaler(std::string v) { store_setting(Fdownscaling_scaler, v); }
  std::string padding_method() const { return read_setting(Fpadding_method); }
  void set_padding_method(std::string v) { store_setting(Fpadding_method, v); }
  int32_t crop_left() const { return read_setting(Fcrop.left); }
  void set_crop_left(int32_t v) { store_setting(Fcrop.left, v); }
  int32_t crop_top() const { return read_setting(Fcrop.top); }
  void set_crop_top(int32_t v) { store_setting(Fcrop.top, v); }
  int32_t crop_right() const { return read_setting(Fcrop.right); }
  void set_crop_right(int32_t v) { store_setting(Fcrop.right, v); }
  int32_t crop_bottom() const { return read_setting(Fcrop.bottom); }
  void set_crop_bottom(int32_t v) { store_setting(Fcrop.bottom, v); }
  int32_t pad_left() const { return read_setting(Fpad.left); }
  void set_pad_left(int32_t v) { store_setting(Fpad.left, v); }
  int32_t pad_top() const { return read_setting(Fpad.top); }
  void set_pad_top(int32_t v) { store_setting(Fpad.top, v); }
  int32_t pad_right() const { return read_setting(Fpad.right); }
  void set_pad_right(int32_t v) { store_setting(Fpad.right, v); }
  int32_t pad_bottom() const { return read_setting(Fpad.bottom); }
  void set_pad_bottom(int32_t v) { store_setting(Fpad.bottom, v); }
  // A platform colour: red in the lowest byte, then green, then blue.
  uint32_t pad_color() const { return read_setting(Fpad_color); }
  void set_pad_color(uint32_t v) { store_setting(Fpad_color, v); }
  AVColorRange out_color_range() const { return read_setting(Fout_color_range); }
  void set_out_color_range(AVColorRange v) { store_setting(Fout_color_range, v); }
  AVChromaLocation out_chroma_location() const { return read_setting(Fout_chroma_location); }
  void set_out_chroma_location(AVChromaLocation v) { store_setting(Fout_chroma_location, v); }
  AVColorSpace out_colorspace() const { return read_setting(Fout_colorspace); }
  void set_out_colorspace(AVColorSpace v) { store_setting(Fout_colorspace, v); }
  AVColorPrimaries out_color_primaries() const { return read_setting(Fout_color_primaries); }
  void set_out_color_primaries(AVColorPrimaries v) { store_setting(Fout_color_primaries, v); }
  AVColorTransferCharacteristic out_color_trc() const { return read_setting(Fout_color_trc); }
  void set_out_color_trc(AVColorTransferCharacteristic v) { store_setting(Fout_color_trc, v); }
  // -1 keeps the input's format.
  AVPixelFormat out_pixel_format() const { return read_setting(Fout_pixel_format); }
  void set_out_pixel_format(AVPixelFormat v) { store_setting(Fout_pixel_format, v); }

  // The display aspect ratio of the output frame (0: not set). Written
  // under the monitor without marking the filter dirty: the fit is
  // recomputed at every set-up.
  double final_display_aspect_ratio() const { return read_setting(Ffinal_display_aspect_ratio); }
  void set_final_display_aspect_ratio(double v);
  // height x display aspect / width; 1 without a display aspect or size.
  double final_sample_aspect_ratio() const;

  // The scaler of the last rebuild (null before).
  std::shared_ptr<IScaler> scaler() const;
  TRect32 in_rect() const { return read_setting(Fin_rect); }
  TRect32 out_rect() const { return read_setting(Fout_rect); }

  // Fits the input into the output by the method: the rectangles shrink in
  // place. Sample aspects of 0 or less count as 1; align_h and align_v are
  // powers of two the automatic margins are rounded up to. False, nothing
  // changed, when either rectangle is empty; false when the fit leaves one
  // empty.
  static bool compute_scaling(TRect32& in_rect, double in_sar, const TImgMargins& crop, TRect32& out_rect,
                              double out_sar, const TImgMargins& pad, std::string_view method, int32_t align_h,
                              int32_t align_v);
  // The downscaling algorithm when the output area is smaller than the
  // input's, else the upscaling one; unknown names give area and bicubic.
  SwsScaleAlgorithm InterpolationEnum(const TRect32& in_rect, const TRect32& out_rect) const;

 protected:
  std::vector<std::string> get_description() const override;
  Efilter_result setup(TQelPictureBase& picture, void* extradata) override;
  Efilter_result apply(TQelPictureBase& picture, void* extradata) override;

 private:
  void set_out_colors(TQelPictureBase& p) const;
  // Builds the pad rows: 1 << chroma rows of the output's width in the pad
  // colour, converted to the output format.
  void build_pad_rows();
  // Fills the output picture outside r with the pad rows.
  void fill_outside(const TRect32& r);

  int32_t Fwidth = 0, Fheight = 0;
  TRect32 Fin_rect, Fout_rect;
  std::shared_ptr<IScaler> FScaler;
  SwsScaleAlgorithm Falgorithm = SWSA_BICUBIC;
  std::string Fupscaling_scaler, Fdownscaling_scaler, Fpadding_method;
  TImgMargins Fcrop, Fpad;
  uint32_t Fpad_color = kNoPadColor;
  double Ffinal_display_aspect_ratio = 0;
  AVColorTransferCharacteristic Fout_color_trc = AVCOL_TRC_BT709;
  AVColorSpace Fout_colorspace = AVCOL_SPC_BT709;
  AVColorRange Fout_color_range = AVCOL_RANGE_MPEG;
  AVColorPrimaries Fout_color_primaries = AVCOL_PRI_BT709;
  AVPixelFormat Fout_pixel_format = AV_PIX_FMT_YUV420P;
  AVChromaLocation Fout_chroma_location = AVCHROMA_LOC_LEFT;
  TQelPictureBase Fpad_rows;  // rows of the pad colour in the output format
};

// Converts pictures to pixel_format (AV_PIX_FMT_YUV420P after construction)
// at their own size, with BT.709 limited-range colours.
class Tpixelformat_filter : public Timage_filter_base {
  QEL_CLASS(Tpixelformat_filter, Timage_filter_base)

 public:
  AVPixelFormat pixel_format() const { return read_setting(Fpixel_format); }
  void set_pixel_format(AVPixelFormat v) { store_setting(Fpixel_format, v); }
  void UnInit() override;

 protected:
  std::vector<std::string> get_description() const override;
  Efilter_result setup(TQelPictureBase& picture, void* extradata) override;
  Efilter_result apply(TQelPictureBase& picture, void* extradata) override;

 private:
  void set_out_colors();

  AVPixelFormat Fpixel_format = AV_PIX_FMT_YUV420P;
  std::shared_ptr<IScaler> FScaler;
};

// Deinterlaces pictures flagged interlaced by the mode's method
// (DEINTERLACE_FFMEG after construction).
class Tdeinterlace_filter : public Timage_filter_base {
  QEL_CLASS(Tdeinterlace_filter, Timage_filter_base)

 public:
  E_Deinterlace mode() const { return read_setting(Fmode); }
  void set_mode(E_Deinterlace v) { store_setting(Fmode, v); }
  // The last set-up found an interlaced picture.
  bool interlaced() const { return read_setting(Finterlaced); }

 protected:
  std::vector<std::string> get_description() const override;
  Efilter_result setup(TQelPictureBase& picture, void* extradata) override;
  Efilter_result apply(TQelPictureBase& picture, void* extradata) override;

 private:
  E_Deinterlace Fmode = DEINTERLACE_FFMEG;
  bool Finterlaced = false;
};

// Turns pictures by quarter turns (ROTATE_NONE after construction).
class Trotate_filter : public Timage_filter_base {
  QEL_CLASS(Trotate_filter, Timage_filter_base)

 public:
  EImageRotation rotation() const { return read_setting(Frotation); }
  void set_rotation(EImageRotation v);
  // The last input's size, turned.
  int32_t out_width() const;
  int32_t out_height() const;

 protected:
  std::vector<std::string> get_description() const override;
  Efilter_result setup(TQelPictureBase& picture, void* extradata) override;
  Efilter_result apply(TQelPictureBase& picture, void* extradata) override;

 private:
  EImageRotation Frotation = ROTATE_NONE;
};

// One plane's table of the equaliser.
struct Tequalizer_plane {
  uint8_t table[256] = {};
  bool identity = false;     // the plane is copied unchanged
  bool table_valid = false;  // table matches the parameters
  double contrast = 1, brightness = 0, gamma = 1, gamma_weight = 1;

  // FFmpeg eq's equations; gamma outside 0.001 .. 1000 counts as 1.
  void build_table();
};

// Contrast, brightness, saturation and gamma of YUV 4:2:0 pictures through
// one 256-entry table per plane.
class Tequalizer_filter : public Timage_filter_base {
  QEL_CLASS(Tequalizer_filter, Timage_filter_base)

 public:
  Tequalizer_filter();

  double contrast() const { return read_setting(Fcontrast); }
  void set_contrast(double v);
  double brightness() const { return read_setting(Fbrightness); }
  void set_brightness(double v);
  double saturation() const { return read_setting(Fsaturation); }
  void set_saturation(double v);
  double gamma() const { return read_setting(Fgamma); }
  void set_gamma(double v);
  double gamma_weight() const { return read_setting(Fgamma_weight); }
  void set_gamma_weight(double v);
  double red_gamma() const { return read_setting(Fred_gamma); }
  void set_red_gamma(double v);
  double green_gamma() const { return read_setting(Fgreen_gamma); }
  void set_green_gamma(double v);
  double blue_gamma() const { return read_setting(Fblue_gamma); }
  void set_blue_gamma(double v);

  // A copy of a plane's record (tables are built lazily, at the next picture).
  Tequalizer_plane plane(int32_t n) const;

 protected:
  std::vector<std::string> get_description() const override;
  Efilter_result setup(TQelPictureBase& picture, void* extradata) override;
  Efilter_result apply(TQelPictureBase& picture, void* extradata) override;

 private:
  // Stores the value under the monitor; false when it did not change.
  bool store_changed(double& field, double value);
  void recheck(int32_t n);

  Tequalizer_plane Fparam[3];
  double Fgreen_gamma = 1, Fcontrast = 1, Fsaturation = 1, Fbrightness = 0, Fgamma = 1, Fred_gamma = 1,
         Fgamma_weight = 1, Fblue_gamma = 1;
};

// A named sharpening or softening preset of the convolution engine with an
// intensity; demo mode filters the upper half only and draws a dark line.
class Tconvolution_filter : public Timage_filter_base {
  QEL_CLASS(Tconvolution_filter, Timage_filter_base)

 public:
  Tconvolution_filter();

  std::string matrix_preset() const { return read_setting(Fmatrix_preset); }
  void set_matrix_preset(std::string v);
  float intensity() const { return read_setting(Fintensity); }
  void set_intensity(float v) { store_setting(Fintensity, v); }
  bool demo_mode() const { return read_setting(Fdemo_mode); }
  void set_demo_mode(bool v) { store_setting(Fdemo_mode, v); }
  const TMatrixRecPreset& preset() const;
  // Stripes to start from (0: the task pool's worker count).
  void set_workers(int32_t v) { store_setting(Fworkers, v); }

 protected:
  std::vector<std::string> get_description() const override;
  Efilter_result setup(TQelPictureBase& picture, void* extradata) override;
  Efilter_result apply(TQelPictureBase& picture, void* extradata) override;

 private:
  bool Fdemo_mode = false;
  std::string Fmatrix_preset;
  float Fintensity = 1.0f;
  const TMatrixRecPreset* FPreset = nullptr;
  TMatrixRec FMatrix;
  int32_t Fworkers = 0;
};

// ---------------------------------------------------------------------------

// The process-wide pool of picture filter classes.
Tfilter_pool& image_filter_pool();
// Registers the picture filter classes in their order (pixel format, scale,
// rotate, deinterlace, equalizer, convolution, video watermark); run once at
// start-up.
void image_filters_startup();

// A chain of picture filters run in order over one picture.
class Timage_filter_Chain : public Tfilter_chain {
  QEL_CLASS(Timage_filter_Chain, Tfilter_chain)

 public:
  // The input record run through every filter in place, stopping after
  // prError: a view of the last filter that produced output, or the input.
  virtual TQelPictureBase process(const TQelPictureBase& in, void* extradata);
};

// The chain's middle: deinterlace, rotate, equaliser, convolution.
class TLesserGpImageFilter : public Timage_filter_Chain {
  QEL_CLASS(TLesserGpImageFilter, Timage_filter_Chain)

 public:
  TLesserGpImageFilter();

  Tdeinterlace_filter* deinterlace() const { return Fdeinterlace; }
  Trotate_filter* rotate() const { return Frotate; }
  Tequalizer_filter* equalize() const { return Fequalize; }
  Tconvolution_filter* ConvolutionFilter() const { return FConvolutionFilter; }

 private:
  Tdeinterlace_filter* Fdeinterlace = nullptr;
  Trotate_filter* Frotate = nullptr;
  Tequalizer_filter* Fequalize = nullptr;
  Tconvolution_filter* FConvolutionFilter = nullptr;
};

// The picture chain of one video stream: scale first, the watermark (from
// the pool, when its class is registered) last; the final size, display
// aspect and fit are kept in the scale filter and head the configuration text.
class TGpImageFilter : public TLesserGpImageFilter {
  QEL_CLASS(TGpImageFilter, TLesserGpImageFilter)

 public:
  TGpImageFilter();

  Tscale_filter* Scale() const { return FScale; }
  // Null when the chain was made before image_filters_startup registered
  // the watermark class.
  Timage_filter_base* WaterMark() const { return FWatermark; }
  int32_t input_width() const;
  int32_t input_height() const;

  std::string padding_method() const;
  void set_padding_method(std::string v);
  int32_t final_width() const;
  void set_final_width(int32_t v);
  int32_t final_height() const;
  void set_final_height(int32_t v);
  double final_display_aspect_ratio() const;
  void set_final_display_aspect_ratio(double v);
  double final_sample_aspect_ratio() const;
  // Stored as the display aspect value x final_width / final_height; with no
  // final height there is no display aspect to derive, and nothing changes.
  void set_final_sample_aspect_ratio(double v);
  EImgPaddingMethod padding_method_set() const;

  // Passes the five values to the scale filter; false without one.
  bool set_output_colorspace(AVColorRange range, AVColorPrimaries primaries, AVColorTransferCharacteristic trc,
                             AVColorSpace space, AVChromaLocation location);
  // The frame's mastering display to the scale filter's scaler; false
  // without a scaler.
  bool update_mastering_display(const AVFrame* frame);

  // Takes a new input geometry and pending final settings into account.
  void compute_filter(int32_t width, int32_t height, double sample_aspect);
  // The result's sample aspect is that of the display aspect at its size
  // (0 without a display aspect).
  TQelPictureBase process(const TQelPictureBase& in, void* extradata = nullptr) override;
  // out: a view of the result when a filter produced output, otherwise a
  // deep copy of the input. True.
  bool AVProcess(const TQelPictureBase& in, TQelPictureBase& out);

 private:
  // Runs every filter over result under the list lock; true when one produced output.
  bool run_filters(TQelPictureBase& result);

  Tscale_filter* FScale = nullptr;
  Timage_filter_base* FWatermark = nullptr;
  int32_t Finput_width = 0, Finput_height = 0;
  double Finput_sample_aspect_ratio = 0;
  std::atomic<bool> Fchanged{false};  // written by the final-geometry setters from any thread
};

}  // namespace qel
