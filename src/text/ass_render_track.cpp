// Tass_track into pixels: image lists handed out under the track lock, the
// preview's 32-bit surface, text measured and drawn with a style, and
// palettised subtitle rectangles for DVD and other bitmap subtitle encoders.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <mutex>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/mem.h>
}

#include "os/path_utils.h"
#include "picture/U_ColorSpaceConversion.h"
#include "picture/qelpicture_base.h"
#include "text/ass_base.h"
#include "text/ass_lowlevel.h"
#include "text/ass_render.h"
#include "text/color_quantizer.h"

namespace qel {
namespace {

// Seconds to the whole milliseconds libass is asked at (truncated).
int64_t to_ms(double timestamp) {
  const double ms = std::trunc(timestamp * 1000);
  if (!(ms > -9.0e18)) return std::numeric_limits<int64_t>::min();
  if (!(ms < 9.0e18)) return std::numeric_limits<int64_t>::max();
  return static_cast<int64_t>(ms);
}

// A picture allocated here and freed with the scope.
struct TOwnedPicture {
  TQelPictureBase pic;
  TOwnedPicture() { pic.init(); }
  ~TOwnedPicture() { pic.free_data(false); }
  TOwnedPicture(const TOwnedPicture&) = delete;
  TOwnedPicture& operator=(const TOwnedPicture&) = delete;
};

uint8_t transparency(const ASS_Image& img) { return static_cast<uint8_t>(img.color & 0xFF); }

// B, G, R of the image colour 0xRRGGBBAA with the given alpha byte.
TBGRA image_color(uint32_t color, uint8_t alpha) {
  return TBGRA{static_cast<uint8_t>(color >> 8), static_cast<uint8_t>(color >> 16), static_cast<uint8_t>(color >> 24),
               alpha};
}

// The palette colour of an image: its colour with the opacity, low four bits set.
TBGRA palette_color(const ASS_Image& img) {
  return image_color(img.color, static_cast<uint8_t>((255 - transparency(img)) | 0x0F));
}

// Entry 0 transparent black, then each colour of the images that are not
// nearly transparent (transparency below 240), once, in list order, while
// fewer than count entries exist. The number of entries; -1 for no list.
int32_t build_image_palette(const ASS_Image* images, TBGRA* palette, int32_t count) {
  if (!images) return -1;
  palette[0] = TBGRA{};
  int32_t n = 1;
  for (const ASS_Image* img = images; img && n < count; img = img->next) {
    if (transparency(*img) >= 240) continue;
    const TBGRA c = palette_color(*img);
    if (std::find(palette + 1, palette + n, c) == palette + n) palette[n++] = c;
  }
  return n;
}

// Width and height of a bound rectangle, never negative.
int32_t nonneg_width(const TRect32& r) { return std::max(0, rect_width(r)); }
int32_t nonneg_height(const TRect32& r) { return std::max(0, rect_height(r)); }

// Zeroes the rectangle and gives it its place, size and two zeroed blocks
// (indices, 256-entry palette). False when a block is missing; a block that
// was allocated stays for the rectangle's owner to free.
bool start_rect(AVSubtitleRect& r, const TRect32& place, int32_t w, int32_t h) {
  std::memset(&r, 0, sizeof r);
  r.x = place.left;
  r.y = place.top;
  r.w = w;
  r.h = h;
  r.type = SUBTITLE_BITMAP;
  r.data[0] = static_cast<uint8_t*>(av_mallocz(static_cast<size_t>(int64_t{w} * h)));
  r.data[1] = static_cast<uint8_t*>(av_mallocz(1024));
  if (!r.data[0] || !r.data[1]) return false;
  r.linesize[0] = w;
  return true;
}

int32_t even(int32_t v) { return v + (v & 1); }

// The images drawn with their top-left corner at (0, 0) into a transparent
// black BGRA picture of even size; false when it cannot be allocated.
bool blend_into_even_picture(const ASS_Image* images, const TRect32& bound, int32_t align, TOwnedPicture& out) {
  const int32_t w = even(nonneg_width(bound)), h = even(nonneg_height(bound));
  if (w == 0 || h == 0 || !out.pic.alloc(w, h, AV_PIX_FMT_BGRA, align)) return false;
  out.pic.FillColor(0, 0);
  blend_ass_images_in_rect(images, out.pic, TRect32{-bound.left, -bound.top, -bound.right, -bound.bottom}, true);
  return true;
}

// The union of the pixels the images cover at all (libass pads its images
// with empty rows and columns); empty for none.
TRect32 ink_rect(const ASS_Image* images) {
  TRect32 ink{std::numeric_limits<int32_t>::max(), std::numeric_limits<int32_t>::max(),
              std::numeric_limits<int32_t>::min(), std::numeric_limits<int32_t>::min()};
  for (const ASS_Image* img = images; img; img = img->next) {
    if (!img->bitmap || transparency(*img) == 255) continue;
    for (int32_t y = 0; y < img->h; ++y) {
      const uint8_t* row = img->bitmap + static_cast<int64_t>(y) * img->stride;
      int32_t first = 0, last = img->w - 1;
      while (first <= last && row[first] == 0) ++first;
      if (first > last) continue;
      while (row[last] == 0) --last;
      ink.left = std::min(ink.left, img->dst_x + first);
      ink.right = std::max(ink.right, img->dst_x + last + 1);
      ink.top = std::min(ink.top, img->dst_y + y);
      ink.bottom = std::max(ink.bottom, img->dst_y + y + 1);
    }
  }
  return rect_is_empty(ink) ? TRect32{} : ink;
}

bool parse_style_font(Tass_lib& lib, const TTypeSettingEntry& Tse) {
  const std::string& file = Tse.Font()->file_name();
  return !file.empty() && file_exists(file) && lib.catalogue().parse_font_file(file);
}

}  // namespace

bool find_event_at(ASS_Track* track, double t, ASS_Event*& event) {
  event = nullptr;
  for (int i = 0; track && i < track->n_events; ++i)
    if (IsRenderedAt(track->events[i], t)) {
      event = &track->events[i];
      return true;
    }
  return false;
}

// ---------------------------------------------------------------------------
// The library's image list under the track lock

bool Tass_track::render_locked(double timestamp, Tass_renderer* renderer, int& changed) {
  FProtect.lock();
  changed = 0;
  if (!renderer || !renderer->renderer() || !ftrack) {
    FProtect.unlock();
    return false;
  }
  Fass_img = renderer->render_frame(*this, to_ms(timestamp), &changed);
  return true;
}

ASS_Image* Tass_track::lock_render(double timestamp, Tass_renderer* renderer, int& changed) {
  if (!render_locked(timestamp, renderer, changed)) return nullptr;
  if (!Fass_img) FProtect.unlock();
  return Fass_img;
}

void Tass_track::release_bitmap() { FProtect.unlock(); }

bool Tass_track::lock_bitmap(ASS_Image*& images) {
  FProtect.lock();
  images = Fass_img;
  if (!images) FProtect.unlock();
  return images != nullptr;
}

// ---------------------------------------------------------------------------
// The preview's surface

bool Tass_track::Pre_renderD3D(double timestamp, int& changed, Tass_renderer* renderer) {
  if (!render_locked(timestamp, renderer, changed)) return false;
  std::lock_guard held(FProtect, std::adopt_lock);
  Frect = TRect32{0, 0, renderer->width(), renderer->height()};
  return Fass_img != nullptr;
}

bool Tass_track::build_surface(uint8_t* data, int32_t stride, int32_t width, int32_t height, bool yuva) {
  std::lock_guard guard(FProtect);
  if (!Fass_img || !data) return false;
  for (const ASS_Image* img = Fass_img; img; img = img->next) {
    const int32_t a = 255 - transparency(*img);
    if (a <= 0 || !img->bitmap) continue;
    // The part of the image inside the buffer.
    const int64_t x0 = std::max<int64_t>(0, -int64_t{img->dst_x}), y0 = std::max<int64_t>(0, -int64_t{img->dst_y});
    const int64_t x1 = std::min<int64_t>(img->w, int64_t{width} - img->dst_x);
    const int64_t y1 = std::min<int64_t>(img->h, int64_t{height} - img->dst_y);
    if (x1 <= x0 || y1 <= y0) continue;
    uint8_t* dst = data + (img->dst_y + y0) * stride + (img->dst_x + x0) * 4;
    const uint8_t* bitmap = img->bitmap + y0 * img->stride + x0;
    const int32_t cols = static_cast<int32_t>(x1 - x0), rows = static_cast<int32_t>(y1 - y0);
    TBGRA color = image_color(img->color, 0);
    if (yuva) {
      color.Convert_to_YCrCb(false, false);
      blend_glyph_vuya(bitmap, img->stride, dst, stride, cols, rows, TBGRA{color.Cr(), color.Cb(), color.Y(), 0}, a);
    } else {
      blend_glyph_bgra(bitmap, img->stride, dst, stride, cols, rows, color, a);
    }
  }
  return true;
}

// ---------------------------------------------------------------------------
// Text measured and drawn with a style

void Tass_track::load_styled_text(const std::string& text, const TTypeSettingEntry& Tse, const char* end_time,
                                  bool centred_shadow_off) {
  clear_styles();
  get_from_typesetting(&Tse);
  if (ftrack->n_styles == 0) return;
  ASS_Style& style = ftrack->styles[0];
  // The text comes as UTF-8, whatever code page the style names.
  SetCodePage(&style, "UTF-8");
  ftrack->default_style = 0;
  if (centred_shadow_off && Tse.ShadowAlign() == EAlignment::MIDDLE_CENTER) style.Shadow = 0;
  ftrack->WrapStyle = static_cast<int>(Tse.WrapStyle());
  clear_events();
  // A comma in the style name would end the style field early; the track's
  // only style is its default, which libass takes for a name it does not find.
  internal_process_data(std::string("Dialogue: 0,0:00:00.00,") + end_time + "," + ass_safe_name(Tse.AssStyleName()) +
                        "," + text);
}

bool Tass_track::compute_rect(const std::string& text, const TTypeSettingEntry& Tse, TRect32& dest_rect) {
  std::lock_guard guard(FProtect);
  dest_rect = TRect32{};
  if (!ftrack) return false;
  parse_style_font(*Flib, Tse);
  Tass_renderer r(Flib);
  const int32_t s = 2 * std::max<int32_t>(Tse.RenderResX(), Tse.RenderResY());
  r.set_width(s);
  r.set_height(s);
  r.set_storage_aspect_ratio(1);
  r.set_display_aspect_ratio(1);
  prepare_menu();
  ftrack->PlayResX = ftrack->PlayResY = s;
  load_styled_text(text, Tse, "0:01:00.00", false);
  const ASS_Image* images = r.render_frame(*this, 0);
  if (!images) return false;
  dest_rect = ass_images_bound_rect(images);
  return true;
}

// libass 0.17.1 keeps neither the laid-out height of an event nor its glyphs
// where a caller can read them (and merges glyph images), so fit measures
// with renderings of its own:
//  - the box: the text on a frame of aWidth + 2 by aHeight + 2 (script
//    pixels are frame pixels);
//  - unconfined: the same layout with the frame and the style's margins
//    grown by P on every side, which moves every image by exactly (P, P):
//    the ink of the box, none of it cut;
//  - the height: the unconfined text anchored by its top and then by its
//    bottom at one point ({\an7\pos} and {\an1\pos}, which leave wrapping
//    alone); its ink moves by the height libass lays it out with.
// Text fits when its images are narrower than the box, that height is at
// most the box's, and the box's ink is the whole unconfined ink.
bool Tass_track::fit(const std::string& text, const TTypeSettingEntry& Tse, int32_t aWidth, int32_t aHeight,
                     bool& IsWidthFit, bool& IsHeightFit) {
  std::lock_guard guard(FProtect);
  IsWidthFit = IsHeightFit = true;
  if (!ftrack) return false;
  constexpr int32_t kLargest = 1 << 20;  // frame sides stay well inside 32 bits
  const int32_t W = std::clamp(aWidth, -2, kLargest) + 2, H = std::clamp(aHeight, -2, kLargest) + 2;
  parse_style_font(*Flib, Tse);
  Tass_renderer r(Flib);
  r.set_width(W);
  r.set_height(H);
  r.set_storage_aspect_ratio(1);
  r.set_display_aspect_ratio(1);
  r.set_use_margin(false);
  prepare_menu();
  SetPlayResolution(W, H, true);
  const std::string escaped = ass_escape_newlines(text);
  load_styled_text(escaped, Tse, "0:01:00.00", true);
  const ASS_Image* boxed = r.render_frame(*this, 0);
  if (!boxed || ftrack->n_styles == 0) return false;  // nothing drawn
  const TRect32 box = ass_images_bound_rect(boxed);
  const TRect32 box_ink = ink_rect(boxed);

  const int32_t P = std::max(W, H) + 64;
  const int32_t Wu = W + 2 * P, Hu = H + 2 * P;
  r.set_width(Wu);
  r.set_height(Hu);
  SetPlayResolution(Wu, Hu, true);
  ASS_Style& style = ftrack->styles[0];
  style.MarginL += P;
  style.MarginR += P;
  style.MarginV += P;
  const TRect32 unconfined = ink_rect(r.render_frame(*this, 0));

  auto anchored_top = [&](const char* an) {
    clear_events();
    internal_process_data("Dialogue: 0,0:00:00.00,0:01:00.00," + ass_safe_name(Tse.AssStyleName()) + ",{\\" + an +
                          "\\pos(" + std::to_string(style.MarginL) + "," + std::to_string(Hu / 2) + ")}" + escaped);
    return ink_rect(r.render_frame(*this, 0)).top;
  };
  const int64_t text_height = int64_t{anchored_top("an7")} - anchored_top("an1");

  if (rect_width(box) >= aWidth) IsWidthFit = false;
  if (text_height > aHeight) IsHeightFit = false;
  if (!IsWidthFit || !IsHeightFit) return false;
  // Cut by the box: its ink is smaller than the unconfined ink, or that
  // touches the grown frame.
  const bool whole = rect_width(box_ink) == rect_width(unconfined) && rect_height(box_ink) == rect_height(unconfined) &&
                     unconfined.left > 0 && unconfined.top > 0 && unconfined.right < Wu && unconfined.bottom < Hu;
  IsWidthFit = IsHeightFit = whole;
  return whole;
}

bool Tass_track::fit(const std::string& text, const TTypeSettingEntry& Tse, int32_t aWidth, int32_t aHeight) {
  bool width_fits = true, height_fits = true;
  return fit(text, Tse, aWidth, aHeight, width_fits, height_fits);
}

bool Tass_track::render_text_in_rect(const std::string& text, const TRect32& rect, Tass_renderer* renderer,
                                     const TTypeSettingEntry* entry, int64_t timestamp_ms) {
  if (!renderer || !renderer->renderer() || !ftrack) return false;
  std::lock_guard guard(FProtect);
  const std::string escaped = ass_escape_newlines(text);
  int32_t w = rect_width(rect), h = rect_height(rect);
  if (rect_is_empty(rect)) {
    if (!entry) return false;
    w = entry->RenderResX();
    h = entry->RenderResY();
  }
  renderer->set_width(w);
  renderer->set_height(h);
  renderer->set_storage_aspect_ratio(static_cast<double>(w) / h);
  renderer->set_display_aspect_ratio(static_cast<double>(w) / h);
  renderer->configure();
  ftrack->PlayResX = w;
  ftrack->PlayResY = h;
  prepare_menu();
  if (entry) {
    if (parse_style_font(*Flib, *entry)) renderer->update_font_config();
    load_styled_text(escaped, *entry, "1:00:00.00", false);
  } else {
    if (ftrack->n_styles == 0) add_default_style();
    SetCodePage(&ftrack->styles[0], "UTF-8");
    internal_process_data("Dialogue: 0,0:00:00.00,1:00:00.00,default," + escaped);
  }
  Fass_img = renderer->render_frame(*this, timestamp_ms);
  return Fass_img != nullptr;
}

bool Tass_track::blend_text(TQelPictureBase& target, TRect32& target_rect, const std::string& text,
                            const TTypeSettingEntry* Ts, bool map_alpha, int64_t aTimeStamp_ms) {
  std::lock_guard guard(FProtect);
  Tass_renderer r(Flib);
  if (!target.is_empty()) {
    const TRect32 inside = rect_intersect(target_rect, target.Rect());
    target_rect = rect_is_empty(inside) ? target.Rect() : inside;
  }
  if (rect_is_empty(target_rect)) return false;
  bool done = false;
  if (render_text_in_rect(text, target_rect, &r, Ts, aTimeStamp_ms)) {
    TRect32 at = target_rect;
    bool ready = true;
    if (target.is_empty() || (target.pixel_format != AV_PIX_FMT_YUV420P && target.pixel_format != AV_PIX_FMT_BGRA)) {
      // A picture made for the text is the rectangle: the text goes to its top left.
      ready = target.alloc(rect_width(target_rect), rect_height(target_rect), AV_PIX_FMT_BGRA, 0);
      at = target.Rect();
    }
    done = ready && blend_ass_images_in_rect(Fass_img, target, at, map_alpha);
  }
  Fass_img = nullptr;  // the list belonged to the renderer freed here
  return done;
}

// ---------------------------------------------------------------------------
// Palettised rectangles

bool Tass_track::render_dvd_avrect(double timestamp, int& changed, Tass_renderer* renderer, AVSubtitleRect* dest_r) {
  if (!dest_r || !render_locked(timestamp, renderer, changed)) return false;
  std::lock_guard held(FProtect, std::adopt_lock);
  if (!Fass_img || changed == 0) return false;
  Frect = ass_images_bound_rect(Fass_img);
  const int32_t w = nonneg_width(Frect), h = nonneg_height(Frect);
  if (!start_rect(*dest_r, Frect, w, h)) return false;
  TBGRA* palette = reinterpret_cast<TBGRA*>(dest_r->data[1]);
  const int32_t n = build_image_palette(Fass_img, palette, 256);
  dest_r->nb_colors = n;
  for (const ASS_Image* img = Fass_img; img; img = img->next) {
    if (transparency(*img) >= 240 || !img->bitmap || img->w <= 0 || img->h <= 0) continue;
    const TBGRA c = palette_color(*img);
    const TBGRA* found = std::find(palette, palette + std::max(0, n - 1), c);
    const uint8_t index = static_cast<uint8_t>(found - palette);
    // Every image lies inside the bound rectangle.
    for (int32_t row = 0; row < img->h; ++row) {
      const uint8_t* src = img->bitmap + static_cast<int64_t>(row) * img->stride;
      uint8_t* dst = dest_r->data[0] + static_cast<int64_t>(img->dst_y - Frect.top + row) * w + (img->dst_x - Frect.left);
      for (int32_t col = 0; col < img->w; ++col)
        if (src[col] >= 128) dst[col] = index;
    }
  }
  return true;
}

bool Tass_track::render_dvd_octree(double timestamp, int& changed, Tass_renderer* renderer, AVSubtitleRect* dest_r) {
  if (!dest_r || !render_locked(timestamp, renderer, changed)) return false;
  std::lock_guard held(FProtect, std::adopt_lock);
  if (!Fass_img || changed == 0) return false;
  std::memset(dest_r, 0, sizeof *dest_r);
  Frect = ass_images_bound_rect(Fass_img);
  TOwnedPicture picture;
  if (!blend_into_even_picture(Fass_img, Frect, 0, picture)) return false;
  if (!start_rect(*dest_r, Frect, picture.pic.width, picture.pic.height)) return false;
  TOctreeColorQuantizer quantizer;
  const bool quantized = quantizer.quantize(picture.pic, dest_r->data[1], dest_r->data[0], dest_r->linesize[0], 4);
  dest_r->nb_colors = quantizer.color_redux();
  // A failed reduction leaves the index bitmap unwritten.
  return quantized;
}

bool Tass_track::render_avrect_rnc(double timestamp, int& changed, Tass_renderer* renderer, AVSubtitleRect* dest_r,
                                   int32_t aNbColors) {
  if (!dest_r || !render_locked(timestamp, renderer, changed)) return false;
  std::lock_guard held(FProtect, std::adopt_lock);
  ASS_Event* shown = nullptr;
  if (find_event_at(ftrack, timestamp, shown)) Flast_rendered_event = shown;
  if (!Fass_img) return false;
  // The palette block holds 256 entries and an index is one byte.
  aNbColors = std::min(aNbColors, 256);
  Frect = ass_images_bound_rect(Fass_img);
  const int32_t w2 = even(nonneg_width(Frect)), h2 = even(nonneg_height(Frect));
  if (!start_rect(*dest_r, Frect, w2, h2)) return false;
  dest_r->nb_colors = aNbColors;
  dest_r->linesize[1] = 1024;
  TOwnedPicture picture;
  IColorQuantizerPtr quantizer;
  if (!find_color_quantizer(quantizer, "") || !blend_into_even_picture(Fass_img, Frect, 1, picture)) return false;
  const bool quantized = quantizer->quantize(picture.pic, dest_r->data[1], dest_r->data[0], w2, aNbColors);
  dest_r->nb_colors = quantizer->color_redux() + 1;
  return quantized;
}

}  // namespace qel
