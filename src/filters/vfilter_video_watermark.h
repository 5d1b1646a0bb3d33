// The watermark stage, last of the per-stream picture chain: draws a user
// watermark over every picture, either a picture or video file played in a
// loop (vfilter_loop.h) or a line of styled text rendered through libass.
// Position, size and opacity are fixed values plus expressions of the
// watermark time T evaluated for every picture; placeholders "<fx=expr>"
// inside a text are replaced by evaluated numbers ("<fx=hex(expr)>" by two
// hexadecimal digits), so ASS override values can be animated too. The
// watermark can start at a time and blink with show and hide durations.
//
// Every expression is parsed once, when it is set; one that does not parse
// is logged once and counts as 0, so a typing error never stops a
// conversion.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "core/rtl_geometry.h"
#include "core/utils_float_evaluator.h"
#include "filters/U_ImgFilterBase.h"
#include "filters/vfilter_loop.h"

namespace qel {

class Tass_renderer;
class Tass_track;
class TTypeSettingEntry;
class TVideo_Watermark;

// The identifier "T" of the watermark's expressions: the watermark time of
// the picture being drawn (its time stamp less start_time, taken modulo
// show_duration + hide_duration while both are positive).
class TIdentTimestamp final : public TIdent_Func {
 public:
  explicit TIdentTimestamp(const TVideo_Watermark* parent) : TIdent_Func(0), FParent(parent) {}
  double res(TEvaluator& node) override;

 private:
  const TVideo_Watermark* FParent;
};

class TVideo_Watermark : public Timage_filter_base {
  QEL_CLASS(TVideo_Watermark, Timage_filter_base)

 public:
  // The text naming no watermark, like an empty one.
  static constexpr std::string_view kNoImage = "###";

  TVideo_Watermark();
  ~TVideo_Watermark() override;

  void UnInit() override;
  void Reset() override;

  // A file name, or the watermark text (ASS event text with placeholders).
  std::string image() const { return read_setting(Fimage); }
  void set_image(std::string value);
  // Centre of the watermark as fractions of the output width and height.
  double X() const { return read_setting(FX); }
  void set_X(double v) { store_setting(FX, v); }
  double Y() const { return read_setting(FY); }
  void set_Y(double v) { store_setting(FY, v); }
  // Size factor: of the output width for a file, of 20 x the style's scales
  // for a text.
  double S() const { return read_setting(FS); }
  void set_S(double v) { store_setting(FS, v); }
  // Opacity 0 .. 1.
  double A() const { return read_setting(FA); }
  void set_A(double v) { store_setting(FA, v); }
  // Expressions of T added to X, Y, A and to S horizontally and vertically.
  std::string func_X() const { return read_setting(Ffunc_X.text); }
  void set_func_X(std::string v) { set_expression(Ffunc_X, std::move(v)); }
  std::string func_Y() const { return read_setting(Ffunc_Y.text); }
  void set_func_Y(std::string v) { set_expression(Ffunc_Y, std::move(v)); }
  std::string func_A() const { return read_setting(Ffunc_A.text); }
  void set_func_A(std::string v) { set_expression(Ffunc_A, std::move(v)); }
  std::string func_Sx() const { return read_setting(Ffunc_Sx.text); }
  void set_func_Sx(std::string v) { set_expression(Ffunc_Sx, std::move(v)); }
  std::string func_Sy() const { return read_setting(Ffunc_Sy.text); }
  void set_func_Sy(std::string v) { set_expression(Ffunc_Sy, std::move(v)); }
  // Seconds.
  double start_time() const { return read_setting(Fstart_time); }
  void set_start_time(double v) { store_setting(Fstart_time, v); }
  double show_duration() const { return read_setting(Fshow_duration); }
  void set_show_duration(double v) { store_setting(Fshow_duration, v); }
  double hide_duration() const { return read_setting(Fhide_duration); }
  void set_hide_duration(double v) { store_setting(Fhide_duration, v); }
  // The text style, owned by the filter; writing copies the given style.
  // A configuration text writes its properties into it directly.
  TTypeSettingEntry* font_config() const { return Ffont_config.get(); }
  void set_font_config(TTypeSettingEntry* value);

  // The output picture's rectangle, its height divided by its sample aspect
  // (when not 0); empty without output picture.
  TRect32 input_rect() const;
  // Where the last watermark was drawn, within the output picture.
  TRect32 output_rect() const;
  // The watermark time T of a picture time stamp.
  double watermark_time(double timestamp) const;
  // The watermark shows on a picture of that time stamp.
  bool visible(double timestamp) const;
  // The text of the track's event as built for the last picture; empty for a
  // file watermark.
  std::string event_text() const;
  // The opacity (main alpha) the last watermark picture was drawn with.
  int32_t watermark_alpha() const { return read_setting(Fimg_Watermark.main_alpha); }
  // The loop provider of a file watermark; null otherwise.
  IVideoLoopProviderPtr video_stamp() const { return read_setting(Fvideo_stamp); }

 protected:
  Efilter_result setup(TQelPictureBase& picture, void* extradata) override;
  Efilter_result apply(TQelPictureBase& picture, void* extradata) override;

 private:
  friend class TIdentTimestamp;

  // One expression as set, and its parsed form (null when empty or not parsed).
  struct TExpression {
    std::string text;
    std::unique_ptr<Texpression_evaluator> eval;
  };
  // One "<fx=...>" placeholder of the text.
  struct TPlaceholder {
    std::unique_ptr<Texpression_evaluator> eval;  // null: counts as 0
    bool hex = false;
  };

  void set_expression(TExpression& e, std::string value);
  // A parsed evaluator knowing T; null (logged) when the text does not parse.
  std::unique_ptr<Texpression_evaluator> parse_expression(const std::string& text, std::string_view what) const;
  // The value for the current picture; 0 without an evaluator.
  double value_of(const std::unique_ptr<Texpression_evaluator>& e) const;
  // Builds the track and renderer when missing and the placeholders from
  // the image text.
  void build_text_track();
  void drop_placeholders();
  // The track's first style from the text style.
  void fill_track_style();
  void release_watermark();
  // Where the watermark goes on Fimg_out; false when nothing is drawn.
  bool compute_rect();
  bool render_text(uint8_t opacity);
  bool place(bool text);

  TQelPictureBase Fimg_Watermark;
  TRect32 FFinal_rect;
  std::string Fimage;
  std::string FImage_ass;
  double FX = 0.5, FY = 0.5, FS = 0.5, FA = 1;
  TExpression Ffunc_X, Ffunc_Y, Ffunc_A, Ffunc_Sx, Ffunc_Sy;
  std::vector<TPlaceholder> Fevals_Ass;
  std::unique_ptr<Tass_track> FAssTrack;
  std::vector<std::string> FAss_params;
  std::unique_ptr<Tass_renderer> FRenderer;
  double Fhide_duration = 0, Fshow_duration = 0, Fstart_time = 0;
  std::unique_ptr<TTypeSettingEntry> Ffont_config;
  IVideoLoopProviderPtr Fvideo_stamp;
  double Fpicture_time = 0;  // time stamp of the picture being drawn (T's source)
  std::string Fevent_text;
};

}  // namespace qel
