// What stands between the system and libass: the process-wide library object
// (its lock, fonts added from memory, style overrides), renderers with their
// settings handed over lazily, and subtitle tracks (styles from the system's
// text styles and back, a code page per style, events with their original
// text, override stripping, duplicate events).
//
// libass 0.17.1 as Debian ships it chooses fonts through its fontconfig
// provider: a renderer's provider is set over the font catalogue's folders,
// and the catalogue's other fonts (from memory, files elsewhere) are handed
// to the library with ass_add_font. Three style values libass has no field
// for are carried here: the shadow direction becomes a leading
// {\xshad\yshad} of the events where it is not down-right, and the line
// spacing of the style shown goes to ass_set_line_spacing when a frame is
// rendered; the blur goes into the style's own Blur.
#pragma once

#include <cstdint>
#include <mutex>
#include <set>
#include <string>
#include <string_view>
#include <vector>

extern "C" {
#include <ass/ass.h>
}

#include "core/rtl_geometry.h"
#include "text/Freetype_render.h"
#include "text/text_typesettings.h"

struct AVSubtitleRect;

namespace qel {

struct TQelPictureBase;

// Bounds of the style values handed to libass, inside the limits of its
// outline arithmetic (which it checks by stopping the program): scales up to
// 100 (10000 %), outlines and shadows of 1000 units, fonts of 10000 units;
// nothing below 0 (a negative scale or outline is a negative outline radius).
inline constexpr double kAssMaxScale = 100;
inline constexpr double kAssMaxBorder = 1000;
inline constexpr double kAssMaxFontSize = 10000;
// v within 0 .. hi; NaN gives 0.
inline double ass_bounded(double v, double hi) { return v >= 0 ? (v < hi ? v : hi) : 0; }

// The family libass draws with when a style names none it knows, in place of
// the Windows "Tahoma".
inline constexpr const char* kAssDefaultFamily = "DejaVu Sans";

// The library object: one per process (ass_lib), or one per catalogue.
class Tass_lib {
 public:
  // Over a catalogue (null: the process-wide font_cache()), which must
  // outlive the object. The library is set up by init.
  explicit Tass_lib(TFont_Cache* catalogue = nullptr);
  ~Tass_lib();
  Tass_lib(const Tass_lib&) = delete;
  Tass_lib& operator=(const Tass_lib&) = delete;

  // Sets the library up once: message callback, fonts folder, embedded-font
  // extraction. False when libass cannot start.
  bool init();
  ASS_Library* Lib() const { return Flib; }
  TFont_Cache& catalogue();
  bool extract_embedded_fonts() const { return Fextract_embedded_fonts; }
  void set_extract_embedded_fonts(bool value) { Fextract_embedded_fonts = value; }

  void Lock() { FLock.lock(); }
  void Unlock() { FLock.unlock(); }
  bool TryLock() { return FLock.try_lock(); }

  // Hands a font in memory to the library unless one of that name (ASCII case
  // ignored) and size is there, and to the catalogue; the name is counted
  // once more in the font list. False without library.
  bool add_font(const std::string& aName, const uint8_t* aData, int64_t aSize);
  // Releases one use of each name (last to first); names still used by
  // another caller stay in aFonts and make the result true.
  bool remove_fonts(std::vector<std::string>& aFonts);
  // Empties the font list and the library's fonts.
  void clear_fonts();
  // The library's style overrides ("Field=Value" lines); none for null or empty.
  void Setstyles_override(const std::vector<std::string>* styles);
  // The names in the font list, in order of addition.
  std::vector<std::string> fonts_list();

  // The catalogue side of a renderer's font set-up: the default font file
  // joins the catalogue, which takes the default family; the catalogue's
  // fonts that lie outside its folders go to the library. The result is the
  // fontconfig configuration file for the renderer's provider (empty: the
  // system's, for the process-wide catalogue).
  std::string update_font_config(const std::string& default_font_path, const std::string& default_family);

 private:
  std::string fontconfig_file_locked();

  TFont_Cache* Fcatalogue = nullptr;  // null: font_cache()
  ASS_Library* Flib = nullptr;
  bool Fextract_embedded_fonts = false;
  std::recursive_mutex FLock;
  std::vector<std::string> FFonts_list;
  // Fonts the library holds from ass_add_font: name and size.
  std::vector<std::pair<std::string, int64_t>> Flib_fonts;
  std::string Ffontconfig_file;
  std::vector<std::string> Ffontconfig_folders;  // the folders the file was written for
};

// The process-wide library object over font_cache(), set up on first call.
Tass_lib& ass_lib();

// libass's message callback: formats by level ("ass fatal: ", "ass error: ",
// "ass message: "; levels 6 and 7 dropped) and discards the text.
std::string ass_message_text(int level, const char* fmt, va_list args);

class Tass_track;

// Every carriage-return line-feed pair replaced by a backslash and "n".
std::string ass_escape_newlines(std::string_view text);
// Whether the event shows at t seconds: Start/1000 <= t < (Start + Duration)/1000.
bool IsRenderedAt(const ASS_Event& event, double t);

// The settings of one libass renderer, handed over when the next frame is
// rendered. A renderer serves one thread at a time.
class Tass_renderer {
 public:
  explicit Tass_renderer(Tass_lib* alib = nullptr);
  ~Tass_renderer();
  Tass_renderer(const Tass_renderer&) = delete;
  Tass_renderer& operator=(const Tass_renderer&) = delete;

  // Creates the library renderer when missing and sets its fonts.
  bool init();
  // Hands every setting to the library.
  void configure();
  void update_font_config();
  ASS_Renderer* renderer() const { return Frenderer; }
  bool configured() const { return Fconfigured; }

  int32_t width() const { return Fwidth; }
  void set_width(int32_t v) { set(Fwidth, v); }
  int32_t height() const { return Fheight; }
  void set_height(int32_t v) { set(Fheight, v); }
  int32_t top_margin() const { return Ftop_margin; }
  void set_top_margin(int32_t v) { set(Ftop_margin, v); }
  int32_t bottom_margin() const { return Fbottom_margin; }
  void set_bottom_margin(int32_t v) { set(Fbottom_margin, v); }
  int32_t left_margin() const { return Fleft_margin; }
  void set_left_margin(int32_t v) { set(Fleft_margin, v); }
  int32_t right_margin() const { return Fright_margin; }
  void set_right_margin(int32_t v) { set(Fright_margin, v); }
  bool use_margin() const { return Fuse_margin; }
  void set_use_margin(bool v) { set(Fuse_margin, v); }
  ASS_Hinting hinting() const { return Fhinting; }
  void set_hinting(ASS_Hinting v) { set(Fhinting, v); }
  double font_scale() const { return Ffont_scale; }
  void set_font_scale(double v) { set(Ffont_scale, v); }
  double line_spacing() const { return Fline_spacing; }
  void set_line_spacing(double v) { set(Fline_spacing, v); }
  // Stored clamped to 0.05 ... 20 (NaN: 1); a value equal to the stored one
  // (before clamping) keeps the renderer configured.
  double storage_aspect_ratio() const { return Fstorage_aspect_ratio; }
  void set_storage_aspect_ratio(double v) { set_ratio(Fstorage_aspect_ratio, v); }
  double display_aspect_ratio() const { return Fdisplay_aspect_ratio; }
  void set_display_aspect_ratio(double v) { set_ratio(Fdisplay_aspect_ratio, v); }
  // Font settings go to the library at once.
  const std::string& default_font_path() const { return Fdefault_font_path; }
  void set_default_font_path(const std::string& v);
  const std::string& default_family() const { return Fdefault_family; }
  void set_default_family(const std::string& v);
  const std::string& fontconfig_private() const { return Ffontconfig_private; }
  void set_fontconfig_private(const std::string& v);
  bool use_fontconfig() const { return Fuse_fontconfig; }
  void set_use_fontconfig(bool v);

  // Renders the track at now_ms under its lock (configuring first); the line
  // spacing is that of the style of the first event shown.
  ASS_Image* render_frame(Tass_track& track, int64_t now_ms, int* detect_change = nullptr);

 private:
  template <typename T>
  void set(T& field, T value) {
    if (field != value) Fconfigured = false;
    field = value;
  }
  void set_ratio(double& field, double value);

  Tass_lib* Flib;
  ASS_Renderer* Frenderer = nullptr;
  std::string Fdefault_font_path;
  std::string Ffontconfig_private;
  bool Fuse_fontconfig = true;
  std::string Fdefault_family = kAssDefaultFamily;
  double Fline_spacing = 0;
  double Ffont_scale = 1.0;
  int32_t Ftop_margin = 0, Fleft_margin = 0;
  int32_t Fwidth = 352;
  double Fstorage_aspect_ratio = 352.0 / 288.0;
  int32_t Fright_margin = 0;
  bool Fuse_margin = false;
  ASS_Hinting Fhinting = ASS_HINTING_LIGHT;
  double Fdisplay_aspect_ratio = 352.0 / 288.0;
  int32_t Fbottom_margin = 0;
  int32_t Fheight = 288;
  bool Fconfigured = false;
};

// One libass track. Style operations run before the track is shared or under
// its lock; event operations and rendering take the (re-entrant) lock.
class Tass_track {
 public:
  // Over the library object (null: ass_lib()); takes atrack over when given.
  explicit Tass_track(Tass_lib* alib = nullptr, ASS_Track* atrack = nullptr);
  ~Tass_track();
  Tass_track(const Tass_track&) = delete;
  Tass_track& operator=(const Tass_track&) = delete;

  Tass_lib& lib() { return *Flib; }
  ASS_Track* track() const { return ftrack; }
  std::recursive_mutex& protect() { return FProtect; }
  int32_t subtitle_autoscale() const { return Fsubtitle_autoscale; }
  void set_subtitle_autoscale(int32_t v) { Fsubtitle_autoscale = v; }
  int32_t alignment() const { return Falignment; }
  void set_alignment(int32_t v) { Falignment = v; }
  bool IgnoreColorsOverrides() const { return FIgnoreColorsOverrides; }
  void SetIgnoreColorsOverrides(bool v) { FIgnoreColorsOverrides = v; }
  int32_t nb_styles() const { return ftrack ? ftrack->n_styles : 0; }

  // --- styles
  ASS_Style* new_style();
  void clear_styles();
  // "Default" (first) or "StyleNumber<n>" in DejaVu Sans, sized from PlayResX
  // and subtitle_autoscale; the library's style overrides applied.
  ASS_Style* add_default_style();
  // Index of the first style named exactly so; -1 when none.
  int find_style(std::string_view name) const;
  // The default style becomes the first of that name (ASCII case ignored).
  void SetDefaultByStyle(std::string_view name);
  // The default style (a default one added to an empty track).
  ASS_Style* GetDefaultStyle();
  ASS_Style* DefaultStyle() { return GetDefaultStyle(); }
  // The style's code page; empty for none, "UnspecifiedCodepage" and styles
  // of other tracks.
  std::string GetCodePage(const ASS_Style* style);
  void SetCodePage(const ASS_Style* style, const std::string& code_page);
  // The shadow direction (library alignment code, 3 down-right) and line
  // spacing of a style, which libass has no field for.
  int32_t shadow_alignment(int style_index) const;
  double style_line_spacing(int style_index) const;

  // A style from a text style (the default style, the style of its ASS name,
  // or a new one): true when a style was created. Changes discard the cached
  // render data of its events; a new code page converts them again.
  bool get_from_typesetting(const TTypeSettingEntry* entry);
  int32_t get_from_typesettings(TTypeSettingList* list);
  // The track's styles into the list (cleared first; names already listed
  // skipped); the track's style count.
  int32_t put_to_typesettings(TTypeSettingList* list);
  // A text style from a style of this track.
  void put_to_typesetting(int style_index, TTypeSettingEntry& entry);

  // --- events
  void prepare_menu();
  void prepare_srt(const std::string& cp_name);
  void process_extradata(const char* data, int size);
  // One demuxed packet; true when it added events.
  bool process_chunk(const char* data, int64_t start_ms, int64_t duration_ms);
  // A plain text event (line breaks become \N, an \an prefix when alignment
  // is set); a duplicate of an earlier event is dropped.
  void process_text(std::string_view text, int64_t timestamp_ms, int64_t duration_ms, int used_style);
  // Script text (one or more lines), with override stripping and the
  // duplicate rule.
  void internal_process_data(std::string aData);
  // The number of events freed.
  int32_t clear_events();
  // The first event showing at time_msec (both ends included).
  bool have_event(int64_t time_msec, ASS_Event*& evt);
  void SetPlayResolution(int32_t width, int32_t height, bool aForce);
  // Text := OriginalText in UTF-8 (through the style's code page), preceded
  // by the style's shadow direction when it is not down-right.
  void convert_event_text(int event_index);
  // The event's text as received.
  std::string original_text(int event_index) const;

  // ASS override stripping on one text (exposed for checks).
  static std::string strip_overrides(std::string data, bool ignore_colors);

  // --- rendering into pixels (ass_render_track.cpp). Timestamps of the
  // rendering methods are in seconds; libass is asked at the timestamp x 1000
  // truncated to whole milliseconds. changed receives libass's change value
  // (0 when the image list equals the previous one).

  // The image list at timestamp, or null. With a list the track stays locked
  // until release_bitmap.
  ASS_Image* lock_render(double timestamp, Tass_renderer* renderer, int& changed);
  // Releases the lock lock_render or lock_bitmap left held.
  void release_bitmap();
  // The last image list; true (and the track left locked) when there is one.
  bool lock_bitmap(ASS_Image*& images);
  // Renders for the preview's surface: rect becomes the renderer's frame;
  // true when there are images. The list is kept for build_surface.
  bool Pre_renderD3D(double timestamp, int& changed, Tass_renderer* renderer);
  // Blends the last image list into a 32-bit buffer of width x height pixels,
  // rows stride bytes apart: B, G, R, alpha, or with yuva V, U, Y, alpha.
  // Every image is clipped to the buffer. False without list or buffer.
  bool build_surface(uint8_t* data, int32_t stride, int32_t width, int32_t height, bool yuva);
  // The rectangle text takes with a style, rendered on a square frame twice
  // the style's larger render resolution; false (and an empty rectangle)
  // when nothing is drawn.
  bool compute_rect(const std::string& text, const TTypeSettingEntry& Tse, TRect32& dest_rect);
  // Whether text drawn with a style fits a box of aWidth x aHeight: its
  // width below aWidth, the height libass lays it out with at most aHeight,
  // and nothing of it cut off by the box's edges. The caller's style is
  // never changed. False with both outputs true when nothing is drawn.
  bool fit(const std::string& text, const TTypeSettingEntry& Tse, int32_t aWidth, int32_t aHeight, bool& IsWidthFit,
           bool& IsHeightFit);
  bool fit(const std::string& text, const TTypeSettingEntry& Tse, int32_t aWidth, int32_t aHeight);
  // Draws text with a style (null: the track's first style) into target_rect
  // of a picture, which must be BGRA or YUV 4:2:0; any other or an empty
  // picture becomes a BGRA picture of the rectangle's size with the text at
  // its top left. target_rect is first clipped to a non-empty picture (or
  // becomes its whole rectangle when outside it). Takes no lock of its own.
  bool blend_text(TQelPictureBase& target, TRect32& target_rect, const std::string& text, const TTypeSettingEntry* Ts,
                  bool map_alpha, int64_t aTimeStamp_ms);
  // Renders text (one event from 0 to one hour) on a frame of rect's size,
  // or of the style's render resolution when rect is empty; true when there
  // are images (kept as ass_img).
  bool render_text_in_rect(const std::string& text, const TRect32& rect, Tass_renderer* renderer,
                           const TTypeSettingEntry* entry, int64_t timestamp_ms);
  // A palettised rectangle with one palette entry per image colour and hard
  // edges (coverage 128 and more). False, the rectangle untouched, without
  // list or change; false when a block cannot be allocated.
  bool render_dvd_avrect(double timestamp, int& changed, Tass_renderer* renderer, AVSubtitleRect* dest_r);
  // A four-colour rectangle of even width and height for DVD subpictures.
  // False, the rectangle untouched, without list or change; false when a
  // block cannot be allocated or the colours cannot be reduced.
  bool render_dvd_octree(double timestamp, int& changed, Tass_renderer* renderer, AVSubtitleRect* dest_r);
  // A rectangle of even size and at most aNbColors colours through the
  // default quantiser, whose verdict is the result; changed is only reported.
  bool render_avrect_rnc(double timestamp, int& changed, Tass_renderer* renderer, AVSubtitleRect* dest_r,
                         int32_t aNbColors);
  // Bounding rectangle and image list of the last rendering, and the event
  // render_avrect_rnc found showing.
  const TRect32& rect() const { return Frect; }
  ASS_Image* ass_img() const { return Fass_img; }
  ASS_Event* last_rendered_event() const { return Flast_rendered_event; }

  // Before libass reads the track (caller holds the lock): a track without
  // styles gets its default style, and events whose style is gone (styles
  // cleared) take the default one; libass indexes styles unchecked.
  void prepare_render();

 private:
  struct StyleExtra {
    std::string code_page;
    int32_t shadow_alignment = 3;  // library code
    double line_spacing = 0;
  };
  void ensure_style();
  void fill_style(ASS_Style& style, int index, const TTypeSettingEntry& entry, bool is_new, bool& changed);
  void events_added(int first_new);
  bool last_event_is_duplicate() const;
  void drop_last_event();
  StyleExtra& extra(int index);
  int style_index(const ASS_Style* style) const;

  Tass_lib* Flib;
  ASS_Track* ftrack = nullptr;
  int32_t Fsubtitle_autoscale = 1;
  int32_t Falignment = 0;
  mutable std::recursive_mutex FProtect;
  std::vector<StyleExtra> FStyleExtra;     // per style index, beside libass's styles
  std::vector<std::string> FOriginalText;  // per event index, beside libass's events
  bool FIgnoreColorsOverrides = false;
  TRect32 Frect;                            // of the last rendering
  ASS_Image* Fass_img = nullptr;            // libass's, valid until the next rendering
  ASS_Event* Flast_rendered_event = nullptr;

  // The shared start of the rendering methods: takes the lock (kept) and
  // renders into Fass_img; false (lock released) without renderer.
  bool render_locked(double timestamp, Tass_renderer* renderer, int& changed);
  // The style alone in the track (its code page UTF-8) and one event of
  // text from 0 to end_time; centred_shadow_off drops the shadow of a style
  // whose shadow direction is the centre.
  void load_styled_text(const std::string& text, const TTypeSettingEntry& Tse, const char* end_time,
                        bool centred_shadow_off);
};

}  // namespace qel
