#include "filters/vfilter_video_watermark.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "core/log_link.h"
#include "core/string_primitives.h"
#include "platform/ascii_case.h"
#include "platform/file_system.h"
#include "text/ass_base.h"
#include "text/ass_render.h"
#include "text/text_typesettings.h"

namespace qel {

QEL_CLASS_PROPS(TVideo_Watermark) {
  return {QEL_PGS(image, image, set_image),
          QEL_PGS(X, X, set_X),
          QEL_PGS(Y, Y, set_Y),
          QEL_PGS(S, S, set_S),
          QEL_PGS(A, A, set_A),
          QEL_PGS(func_X, func_X, set_func_X),
          QEL_PGS(func_Y, func_Y, set_func_Y),
          QEL_PGS(func_A, func_A, set_func_A),
          QEL_PGS(func_Sx, func_Sx, set_func_Sx),
          QEL_PGS(func_Sy, func_Sy, set_func_Sy),
          QEL_PGS(start_time, start_time, set_start_time),
          QEL_PGS(show_duration, show_duration, set_show_duration),
          QEL_PGS(hide_duration, hide_duration, set_hide_duration),
          QEL_PGS(font_config, font_config, set_font_config)};
}

namespace {

constexpr std::string_view kPlaceholderStart = "<fx=";


// Every occurrence of what (ASCII case ignored) in text replaced by with.
std::string replace_all_ci(std::string_view text, std::string_view what, std::string_view with) {
  std::string out;
  ptrdiff_t from = 1;
  while (true) {
    const ptrdiff_t at = ansi_pos_ex_ci(what, text, from);
    if (at == 0) break;
    out.append(text.substr(static_cast<size_t>(from - 1), static_cast<size_t>(at - from)));
    out.append(with);
    from = at + static_cast<ptrdiff_t>(what.size());
  }
  if (static_cast<size_t>(from - 1) <= text.size()) out.append(text.substr(static_cast<size_t>(from - 1)));
  return out;
}


// Rounds to the nearest integer, halves to the even neighbour; NaN gives 0.
int64_t round_even(double v, double lo, double hi) {
  if (std::isnan(v)) return 0;
  return static_cast<int64_t>(std::nearbyint(std::clamp(v, lo, hi)));
}

}  // namespace

double TIdentTimestamp::res(TEvaluator&) { return FParent->watermark_time(FParent->Fpicture_time); }

// ---------------------------------------------------------------------------

TVideo_Watermark::TVideo_Watermark() : Ffont_config(std::make_unique<TTypeSettingEntry>()) {
  Fimg_Watermark.init();
  Ffont_config->Font()->Setsize(18);
  Ffont_config->SetCharSpacing(0);
  Ffont_config->SetAlign(EAlignment::MIDDLE_CENTER);
  // A configuration text writes into the style directly, past the setter:
  // its change reports mark the filter, so the next picture takes the style.
  Ffont_config->SetOnChanged([this](TTypeSettingEntry*, const std::string&) {
    std::lock_guard lock(monitor());
    FDirty = true;
  });
  FEnabled = false;
}

TVideo_Watermark::~TVideo_Watermark() {
  UnInit();
  FRenderer.reset();  // its image list goes before the track it was made from
  FAssTrack.reset();
  Fimg_Watermark.free_data(false);
  Fvideo_stamp.reset();
}

void TVideo_Watermark::UnInit() {
  Timage_filter_base::UnInit();
  std::lock_guard lock(monitor());
  // The parsed expressions and placeholders stay: they are settings, parsed
  // once when set, and the next picture needs them again.
  if (FAssTrack) FAssTrack->clear_events();
  FAss_params.clear();
  Fevent_text.clear();
  Fimg_Watermark.free_data(true);
}

void TVideo_Watermark::Reset() {
  Timage_filter_base::Reset();
  std::lock_guard lock(monitor());
  FEnabled = false;
  Fimage.clear();  // the track, renderer and loop provider stay until the image changes
  set_func_X("");
  set_func_Y("");
  set_func_A("");
  set_func_Sx("");
  set_func_Sy("");
  set_X(0.5);
  set_Y(0.5);
  set_S(0.5);
  set_A(1);
  set_hide_duration(0);
  set_show_duration(0);
  set_start_time(0);
}

// ---------------------------------------------------------------------------
// Settings

std::unique_ptr<Texpression_evaluator> TVideo_Watermark::parse_expression(const std::string& text,
                                                                          std::string_view what) const {
  auto e = std::make_unique<Texpression_evaluator>();
  e->AddIdent("T", std::make_unique<TIdentTimestamp>(this));
  if (e->parse(text)) return e;
  log_link_warning("Video watermark: the expression \"" + text + "\" of " + std::string(what) +
                   " does not parse (" + e->error_text() + "); it counts as 0");
  return nullptr;
}

void TVideo_Watermark::set_expression(TExpression& e, std::string value) {
  std::lock_guard lock(monitor());
  if (ascii_equal_ci(e.text, value)) return;
  FDirty = true;
  e.text = std::move(value);
  e.eval.reset();
  if (e.text.empty()) return;
  const char* what = &e == &Ffunc_X   ? "func_X"
                     : &e == &Ffunc_Y ? "func_Y"
                     : &e == &Ffunc_A ? "func_A"
                     : &e == &Ffunc_Sx ? "func_Sx"
                                       : "func_Sy";
  e.eval = parse_expression(e.text, what);
}

double TVideo_Watermark::value_of(const std::unique_ptr<Texpression_evaluator>& e) const {
  return e ? e->eval() : 0;
}

void TVideo_Watermark::set_font_config(TTypeSettingEntry* value) {
  std::lock_guard lock(monitor());
  if (value != nullptr && value != Ffont_config.get()) value->AssignTo(*Ffont_config);
  // Only a text watermark has a track to rebuild: a file watermark stays one.
  if (FAssTrack) build_text_track();
  FDirty = true;
}

void TVideo_Watermark::drop_placeholders() {
  Fevals_Ass.clear();
  FAss_params.clear();
  FImage_ass.clear();
  Fevent_text.clear();
  if (FAssTrack) FAssTrack->clear_events();
}

void TVideo_Watermark::release_watermark() {
  FRenderer.reset();
  FAssTrack.reset();
  drop_placeholders();
  Fimg_Watermark.free_data(true);
  Fvideo_stamp.reset();
}

void TVideo_Watermark::set_image(std::string value) {
  std::lock_guard lock(monitor());
  if (ascii_equal_ci(value, Fimage)) return;
  FDirty = true;
  Fimage = std::move(value);
  release_watermark();
  const bool none = Fimage.empty() || Fimage == kNoImage;
  if (!none) {
    FsStatus status;
    if (fs_stat(Fimage, true, status) && !status.is_directory) {
      // A FIFO or a device would block the conversion thread in its first
      // read: only regular files are opened.
      if (!status.is_regular) {
        log_link_warning("Video watermark: \"" + Fimage + "\" is not a regular file; nothing is drawn");
      } else {
        IVideoLoopProviderPtr provider = new_video_loop_provider();
        if (provider->init_loop(Fimage, std::nan("")))
          Fvideo_stamp = std::move(provider);
        else
          log_link_warning("Video watermark: \"" + Fimage + "\" does not open as a picture or video; nothing is drawn");
      }
    } else {
      build_text_track();
    }
  }
  FEnabled = !none;
}

void TVideo_Watermark::build_text_track() {
  if (!FAssTrack) {
    FAssTrack = std::make_unique<Tass_track>();
    FAssTrack->SetPlayResolution(1920, 1080, true);
    FAssTrack->prepare_menu();
    FAssTrack->SetPlayResolution(1920, 1080, true);
    FAssTrack->add_default_style();
    FRenderer = std::make_unique<Tass_renderer>(&ass_lib());
    FRenderer->set_storage_aspect_ratio(1);
    FRenderer->set_display_aspect_ratio(1);
    FRenderer->set_use_margin(false);
  }
  drop_placeholders();
  FImage_ass = Fimage;
  for (int32_t n = 1;; ++n) {
    const size_t start = FImage_ass.find(kPlaceholderStart);
    if (start == std::string::npos) break;
    const size_t close = FImage_ass.find('>', start + kPlaceholderStart.size());
    if (close == std::string::npos) break;
    const std::string whole = FImage_ass.substr(start, close - start + 1);
    std::string expression = whole.substr(kPlaceholderStart.size(), whole.size() - kPlaceholderStart.size() - 1);
    FImage_ass = replace_all_ci(FImage_ass, whole, "<param" + std::to_string(n) + ">");
    // An empty or broken placeholder still takes its number, so the values
    // after it land in their own places.
    TPlaceholder placeholder;
    placeholder.hex = ansi_pos_ex_ci("hex(", expression) != 0;
    if (placeholder.hex) expression = replace_all_ci(expression, "hex(", "(");
    if (!expression.empty()) placeholder.eval = parse_expression(expression, "a text placeholder");
    Fevals_Ass.push_back(std::move(placeholder));
  }
  fill_track_style();
}

void TVideo_Watermark::fill_track_style() {
  if (!FAssTrack || FAssTrack->nb_styles() == 0) return;
  // The track's first style is its default one: the text style fills it.
  FAssTrack->track()->default_style = 0;
  Ffont_config->SetDefault_style(true);
  FAssTrack->get_from_typesetting(Ffont_config.get());
}

// ---------------------------------------------------------------------------
// Geometry and time

double TVideo_Watermark::watermark_time(double timestamp) const {
  std::lock_guard lock(monitor());
  const double d = timestamp - Fstart_time;
  if (Fhide_duration * Fshow_duration > 0) {
    const double p = Fhide_duration + Fshow_duration;
    return d - std::trunc(d / p) * p;
  }
  return d;
}

bool TVideo_Watermark::visible(double timestamp) const {
  std::lock_guard lock(monitor());
  if (Fstart_time > timestamp) return false;
  if (Fhide_duration * Fshow_duration > 0) return watermark_time(timestamp) < Fshow_duration;
  return true;
}

TRect32 TVideo_Watermark::input_rect() const {
  std::lock_guard lock(monitor());
  if (Fimg_out.is_empty()) return TRect32{};
  TRect32 r = Fimg_out.Rect();
  const double sar = Fimg_out.pixel_aspect_ratio;
  if (sar != 0 && std::isfinite(sar)) r.bottom = static_cast<int32_t>(std::trunc(r.bottom / sar));
  return r;
}

TRect32 TVideo_Watermark::output_rect() const {
  std::lock_guard lock(monitor());
  return rect_intersect(FFinal_rect, Fimg_out.Rect());
}

std::string TVideo_Watermark::event_text() const { return read_setting(Fevent_text); }

// ---------------------------------------------------------------------------
// Drawing

bool TVideo_Watermark::render_text(uint8_t opacity) {
  FRenderer->set_width(Fimg_out.width);
  FRenderer->set_height(Fimg_out.height);
  if (opacity == 0) return false;
  std::lock_guard track_lock(FAssTrack->protect());
  ASS_Track* track = FAssTrack->track();
  if (track == nullptr) return false;
  std::string text = Fimage;
  if (!Fevals_Ass.empty()) {
    FAss_params.clear();
    text = FImage_ass;
    for (size_t i = 0; i < Fevals_Ass.size(); ++i) {
      const double v = value_of(Fevals_Ass[i].eval);
      char buf[32];
      if (Fevals_Ass[i].hex)
        std::snprintf(buf, sizeof buf, "%02X", static_cast<unsigned>(round_even(v, 0, 255)));
      else
        std::snprintf(buf, sizeof buf, "%lld", static_cast<long long>(round_even(v, -1024, 1024)));
      FAss_params.emplace_back(buf);
      const std::string key = "<param" + std::to_string(i + 1) + ">";
      for (size_t at = text.find(key); at != std::string::npos; at = text.find(key, at + FAss_params.back().size()))
        text.replace(at, key.size(), FAss_params.back());
    }
    FAssTrack->clear_events();
  }
  if (track->n_events == 0) {
    FAssTrack->internal_process_data("Dialogue: 0,0:00:00.00,9:00:00.00,ASS_Default," + text);
    Fevent_text = text;
  }
  if (track->n_styles > 0) {
    double sx = 20 * (FS + value_of(Ffunc_Sx.eval)), sy = 20 * (FS + value_of(Ffunc_Sy.eval));
    // libass stops the program on a negative outline radius, which a
    // negative scale gives: such a text has no size and is not drawn.
    if (!(sx > 0) || !(sy > 0)) return false;
    sx = std::min(sx, kAssMaxScale);
    sy = std::min(sy, kAssMaxScale);
    ASS_Style& style = track->styles[0];
    // The same for an outline or shadow beyond libass's outline limit.
    style.Outline = ass_bounded(style.Outline, kAssMaxBorder);
    style.Shadow = ass_bounded(style.Shadow, kAssMaxBorder);
    style.FontSize = ass_bounded(style.FontSize, kAssMaxFontSize);
    if (style.ScaleX != sx || style.ScaleY != sy) {
      style.ScaleX = sx;
      style.ScaleY = sy;
      for (int i = 0; i < track->n_events; ++i) {
        // Positions libass kept for the event's old size (freed with free()).
        std::free(track->events[i].render_priv);
        track->events[i].render_priv = nullptr;
      }
    }
  }
  const double seconds = Fimg_out.timestamp - Fstart_time;
  int changed = 0;
  ASS_Image* images = FAssTrack->lock_render(std::isfinite(seconds) ? seconds : 0, FRenderer.get(), changed);
  if (images == nullptr) return false;
  // The list stays the track's, locked, until released.
  struct TRelease {
    Tass_track& track;
    ~TRelease() { track.release_bitmap(); }
  } release{*FAssTrack};
  const TRect32 box = ass_images_bound_rect(images);
  if (rect_is_empty(box)) return false;
  const int32_t w = rect_width(box), h = rect_height(box);
  if (w != Fimg_Watermark.width || h != Fimg_Watermark.height || Fimg_Watermark.is_empty()) {
    Fimg_Watermark.free_data(true);
    const AVPixelFormat fmt = Fimg_out.pixel_format == AV_PIX_FMT_YUV420P ? AV_PIX_FMT_YUVA420P : AV_PIX_FMT_BGRA;
    if (!Fimg_Watermark.alloc(w, h, fmt)) return false;
  }
  Fimg_Watermark.blend_mode = BM_ALPHAOVER;
  Fimg_Watermark.main_alpha = opacity;
  Fimg_Watermark.FillRGB(0, 0, 0, 0);
  blend_ass_images_in_rect(images, Fimg_Watermark, TRect32{-box.left, -box.top, 0, 0}, true);
  return true;
}

bool TVideo_Watermark::place(bool text) {
  if (Fimg_Watermark.is_empty() || Fimg_Watermark.main_alpha == 0) return false;
  const int32_t ow = Fimg_out.width, oh = Fimg_out.height;
  double w = Fimg_Watermark.width, h = Fimg_Watermark.height;
  if (!text) {
    // Pictures without a sample aspect count as square-pixelled.
    double sar = Fimg_out.pixel_aspect_ratio;
    if (!(sar > 0) || !std::isfinite(sar)) sar = 1;
    w = std::trunc(ow * (FS + value_of(Ffunc_Sx.eval)));
    h = std::trunc(ow / Fimg_Watermark.display_aspect_ratio() * sar * (FS + value_of(Ffunc_Sy.eval)));
  }
  // Larger than any scaler draws (or not a number): nothing is drawn.
  constexpr double kMaxSide = 65536;
  if (!(w >= 1 && h >= 1 && w <= kMaxSide && h <= kMaxSide)) return false;
  const double cx = ow * (FX + value_of(Ffunc_X.eval)), cy = oh * (FY + value_of(Ffunc_Y.eval));
  if (!(std::fabs(cx) <= 4 * kMaxSide && std::fabs(cy) <= 4 * kMaxSide)) return false;
  const int32_t left = static_cast<int32_t>(std::nearbyint(cx - w / 2));
  const int32_t top = static_cast<int32_t>(std::nearbyint(cy - h / 2));
  const AVPixFmtDescriptor* desc = Fimg_Watermark.pix_fmt_desc();
  const int32_t align_w = 1 << desc->log2_chroma_w, align_h = 1 << desc->log2_chroma_h;
  int32_t iw = static_cast<int32_t>(w), ih = static_cast<int32_t>(h);
  iw = (iw + align_w - 1) / align_w * align_w;
  ih = (ih + align_h - 1) / align_h * align_h;
  FFinal_rect = TRect32{left, top, left + iw, top + ih};
  return !rect_is_empty(FFinal_rect) && !rect_is_empty(rect_intersect(FFinal_rect, Fimg_out.Rect()));
}

bool TVideo_Watermark::compute_rect() {
  const double ts = Fimg_out.timestamp;
  Fpicture_time = ts;
  if (!visible(ts)) return false;
  const double a = std::trunc((FA + value_of(Ffunc_A.eval)) * 255);
  const uint8_t opacity = std::isnan(a) ? 0 : static_cast<uint8_t>(std::clamp(a, 0.0, 255.0));
  if (FAssTrack) return render_text(opacity) && place(true);
  if (Fvideo_stamp) {
    if (Fvideo_stamp->get_picture(ts, Fimg_Watermark) == 0) {
      Fimg_Watermark.main_alpha = opacity;
      Fimg_Watermark.blend_mode =
          (Fimg_Watermark.pix_fmt_desc()->flags & AV_PIX_FMT_FLAG_ALPHA) != 0 ? BM_ALPHAOVER : BM_ALPHAMASTER;
    }
  } else {
    Fimg_Watermark.main_alpha = Fimg_Watermark.is_empty() ? 0 : opacity;
  }
  return place(false);
}

Efilter_result TVideo_Watermark::setup(TQelPictureBase& picture, void*) {
  if (Fimage.empty() || Fimage == kNoImage) {
    FDirty = false;
    return prSkip;
  }
  FChanged = Fimg_in.is_different(picture) || Fimg_out.is_different(picture) || Fimg_out.is_empty();
  record_input(picture);
  if (FChanged) {
    Fimg_Watermark.free_data(true);
    if (!realloc_out(picture.width, picture.height, picture.pixel_format)) return prError;
    Fimg_out.copy_props(picture);
    FDirty = true;
  }
  // The style may have been written through the configuration text.
  if (FDirty) fill_track_style();
  return prOk;
}

Efilter_result TVideo_Watermark::apply(TQelPictureBase& picture, void*) {
  if (!Fimg_out.AssignFromQELPict(picture)) return prError;
  if (!compute_rect()) return prSkip;
  Fimg_Watermark.timestamp = Fimg_out.timestamp;
  Fimg_Watermark.duration = Fimg_out.duration;
  Fimg_out.blend_mode = Fimg_Watermark.blend_mode;
  Fimg_out.alpha_blend_mode = ABM_PRESERVE;
  const std::shared_ptr<IScaler> scaler = scale_picture(Fimg_Watermark, Fimg_out, SWSA_BILINEAR);
  if (scaler != nullptr &&
      scaler->init(Fimg_Watermark, Fimg_Watermark.Rect(), Fimg_out, FFinal_rect, SWSA_FAST_BILINEAR))
    scaler->scale();
  return prOk;
}

}  // namespace qel
