// Track rendering: image lists under the track lock, the preview surface,
// text measured and drawn with a style, palettised rectangles. libass renders
// real text and drawings over the test fonts; FFmpeg's "ass" filter (numpy
// reading its frame) judges where a line lands.
#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <set>
#include <thread>

extern "C" {
#include <libavcodec/avcodec.h>
}

#include "ass_world.h"
#include "support/ffmpeg_tool_runner.h"
#include "text/ass_render.h"
#include "text/text_startup.h"

namespace qel {
namespace {

using test::quoted;
using test::run_shell;
using test::world;

const char* const kScriptHead =
    "[Script Info]\nScriptType: v4.00+\nPlayResX: 720\nPlayResY: 576\nScaledBorderAndShadow: yes\n\n"
    "[V4+ Styles]\nFormat: Name, Fontname, Fontsize, PrimaryColour, SecondaryColour, OutlineColour, BackColour, "
    "Bold, Italic, Underline, StrikeOut, ScaleX, ScaleY, Spacing, Angle, BorderStyle, Outline, Shadow, Alignment, "
    "MarginL, MarginR, MarginV, Encoding\n"
    "Style: Default,DejaVu Sans,40,&H00FFFFFF,&H000000FF,&H00000000,&H80000000,0,0,0,0,100,100,0,0,1,2,1,2,10,10,20,"
    "1\n\n[Events]\nFormat: Layer, Start, End, Style, Name, MarginL, MarginR, MarginV, Effect, Text\n";

// "Dialogue:" line of the script above, from start to end seconds (below 60).
std::string dialogue(int start_s, int end_s, const std::string& text) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "Dialogue: 0,0:00:%02d.00,0:00:%02d.00,Default,,0,0,0,,", start_s, end_s);
  return buf + text;
}

// A track over the test fonts holding the script head and the given lines.
std::unique_ptr<Tass_track> script_track(std::initializer_list<std::string> lines) {
  auto t = std::make_unique<Tass_track>(&world().lib);
  std::string script = kScriptHead;
  for (const std::string& line : lines) script += line + "\n";
  t->internal_process_data(script);
  return t;
}

std::unique_ptr<Tass_renderer> renderer(int32_t w, int32_t h) {
  auto r = std::make_unique<Tass_renderer>(&world().lib);
  r->set_width(w);
  r->set_height(h);
  r->set_storage_aspect_ratio(1);
  r->set_display_aspect_ratio(1);
  return r;
}

// A filled drawing of w x h pixels with its top left at (x, y), no border or shadow.
std::string box(int x, int y, int w, int h, const char* extra = "") {
  return "{\\an7\\pos(" + std::to_string(x) + "," + std::to_string(y) + ")\\bord0\\shad0" + extra + "\\p1}m 0 0 l " +
         std::to_string(w) + " 0 " + std::to_string(w) + " " + std::to_string(h) + " 0 " + std::to_string(h) + "{\\p0}";
}

// A style as the menu code makes them.
std::unique_ptr<TTypeSettingEntry> style(double size = 40, EAlignment align = EAlignment::BOTTOM_CENTER) {
  auto e = std::make_unique<TTypeSettingEntry>();
  e->SetAssStyleName("Menu");
  e->Font()->Setname("DejaVu Sans");
  e->Font()->Setsize(size);
  e->SetScaleX(100);
  e->SetScaleY(100);
  e->SetOutlineSize(0);
  e->SetShadowOffset(0);
  e->SetLeftMargin(0);
  e->SetRightMargin(0);
  e->SetVertMargin(0);
  e->SetAlign(align);
  e->SetRenderResX(360);
  e->SetRenderResY(288);
  return e;
}

// Frees what a rendering put into a rectangle.
struct TRect {
  AVSubtitleRect r{};
  ~TRect() {
    av_freep(&r.data[0]);
    av_freep(&r.data[1]);
  }
  void reset() {
    av_freep(&r.data[0]);
    av_freep(&r.data[1]);
    r = AVSubtitleRect{};
  }
  std::set<int> indices() const {
    std::set<int> out;
    for (int y = 0; y < r.h; ++y)
      for (int x = 0; x < r.w; ++x) out.insert(r.data[0][y * r.linesize[0] + x]);
    return out;
  }
};

// Is the lock held by someone (tried from another thread)?
bool locked_elsewhere(Tass_track& t) {
  bool got = false;
  std::thread([&] {
    got = t.protect().try_lock();
    if (got) t.protect().unlock();
  }).join();
  return !got;
}

TEST(AssTrackRender, EscapedNewlinesAndEventsShown) {
  const struct {
    const char* in;
    const char* out;
  } escapes[] = {{"a\r\nb", "a\\nb"}, {"a\nb\rc", "a\nb\rc"}, {"\r\n\r\n", "\\n\\n"}, {"end\r", "end\r"}};
  for (const auto& c : escapes) EXPECT_EQ(ass_escape_newlines(c.in), c.out) << c.in;

  auto t = script_track({dialogue(1, 3, "first"), dialogue(2, 4, "second")});
  const struct {
    double t;
    int event;  // -1: none
  } shown[] = {{0.999, -1}, {1.0, 0}, {2.5, 0}, {2.999, 0}, {3.0, 1}, {3.999, 1}, {4.0, -1}};
  for (const auto& c : shown) {
    ASS_Event* ev = reinterpret_cast<ASS_Event*>(1);
    EXPECT_EQ(find_event_at(t->track(), c.t, ev), c.event >= 0) << c.t;
    EXPECT_EQ(ev, c.event >= 0 ? &t->track()->events[c.event] : nullptr) << c.t;
  }
  ASS_Event* ev = nullptr;
  EXPECT_FALSE(find_event_at(nullptr, 1.0, ev));
}

// Styles come from user files: values libass cannot draw (it stops the
// program on a negative outline radius) are bounded before they reach it.
TEST(AssTrackRender, HostileStyleValuesAreBounded) {
  struct Row {
    double scale_x, outline, shadow, font_size;
  };
  const Row rows[] = {{-100, 2, 2, 40}, {100, -5, -5, 40}, {1e9, 1e9, 1e9, 1e9}, {100, 2, 2, -40}};
  for (const Row& row : rows) {
    auto e = style(40);
    e->SetScaleX(row.scale_x);
    e->SetOutlineSize(row.outline);
    e->SetShadowOffset(row.shadow);
    e->Font()->Setsize(row.font_size);
    Tass_track t(&world().lib);
    ASSERT_TRUE(t.get_from_typesetting(e.get()));
    const ASS_Style& s = t.track()->styles[t.track()->n_styles - 1];
    EXPECT_GE(s.ScaleX, 0);
    EXPECT_LE(s.ScaleX, kAssMaxScale);
    EXPECT_GE(s.Outline, 0);
    EXPECT_LE(s.Outline, kAssMaxBorder);
    EXPECT_GE(s.Shadow, 0);
    EXPECT_LE(s.FontSize, kAssMaxFontSize);
    EXPECT_GE(s.FontSize, 0);
    t.process_text("Bounded", 0, 1000, t.track()->n_styles - 1);
    auto r = renderer(360, 288);
    int changed = 0;
    if (t.lock_render(0.5, r.get(), changed)) t.release_bitmap();
  }
}

TEST(AssTrackRender, LockRenderKeepsTheLockWhileImagesAreOut) {
  auto t = script_track({dialogue(1, 3, "Locked")});
  auto r = renderer(720, 576);
  int changed = -1;
  ASS_Image* images = t->lock_render(2.0, r.get(), changed);
  ASSERT_NE(images, nullptr);
  EXPECT_NE(changed, 0);
  EXPECT_TRUE(locked_elsewhere(*t));
  t->release_bitmap();
  EXPECT_FALSE(locked_elsewhere(*t));

  // The same images again: unchanged.
  images = t->lock_render(2.5, r.get(), changed);
  ASSERT_NE(images, nullptr);
  EXPECT_EQ(changed, 0);
  t->release_bitmap();
  ASS_Image* last = nullptr;
  ASSERT_TRUE(t->lock_bitmap(last));
  EXPECT_EQ(last, images);
  EXPECT_TRUE(locked_elsewhere(*t));
  t->release_bitmap();

  // Nothing shown (the timestamp is truncated to 999 ms), or no renderer: no lock kept.
  EXPECT_EQ(t->lock_render(0.9999, r.get(), changed), nullptr);
  EXPECT_FALSE(locked_elsewhere(*t));
  EXPECT_FALSE(t->lock_bitmap(last));
  EXPECT_EQ(last, nullptr);
  EXPECT_FALSE(locked_elsewhere(*t));
  EXPECT_EQ(t->lock_render(2.0, nullptr, changed), nullptr);
  EXPECT_FALSE(locked_elsewhere(*t));
}

// A buffer of exactly its size, so that a write outside shows under ASan.
std::vector<uint8_t> surface(int32_t w, int32_t h) { return std::vector<uint8_t>(4u * w * h, 0); }

TEST(AssTrackRender, SurfaceForThePreview) {
  auto t = script_track({dialogue(1, 3, "{\\an5}Preview")});
  auto r = renderer(320, 240);
  int changed = 0;
  std::vector<uint8_t> none = surface(320, 240);
  EXPECT_FALSE(t->build_surface(none.data(), 320 * 4, 320, 240, false));  // nothing rendered yet
  ASSERT_TRUE(t->Pre_renderD3D(2.0, changed, r.get()));
  EXPECT_EQ(t->rect(), (TRect32{0, 0, 320, 240}));
  EXPECT_FALSE(locked_elsewhere(*t));
  EXPECT_FALSE(t->build_surface(nullptr, 320 * 4, 320, 240, false));

  // BGRA: the same pixels as the image list blended with its coverage as alpha.
  std::vector<uint8_t> bgra = surface(320, 240);
  ASSERT_TRUE(t->build_surface(bgra.data(), 320 * 4, 320, 240, false));
  TQelPictureBase pic;
  pic.init();
  ASSERT_TRUE(pic.alloc(320, 240, AV_PIX_FMT_BGRA, 1));
  ASSERT_TRUE(blend_ass_images(t->ass_img(), pic, true));
  int inked = 0;
  for (int y = 0; y < 240; ++y) {
    ASSERT_EQ(std::memcmp(bgra.data() + y * 320 * 4, pic.pixel_address(0, 0, y), 320 * 4), 0) << y;
    for (int x = 0; x < 320; ++x) inked += bgra[(y * 320 + x) * 4 + 3] > 200;
  }
  pic.free_data(true);
  EXPECT_GT(inked, 100);

  // VUYA: white ink is limited-range white (V, U 128, Y 235).
  std::vector<uint8_t> vuya = surface(320, 240);
  ASSERT_TRUE(t->build_surface(vuya.data(), 320 * 4, 320, 240, true));
  for (size_t i = 0; i < vuya.size(); i += 4)
    if (bgra[i + 3] >= 254) {
      EXPECT_NEAR(vuya[i + 0], 128, 1);
      EXPECT_NEAR(vuya[i + 1], 128, 1);
      EXPECT_NEAR(vuya[i + 2], 235, 1);
      EXPECT_EQ(vuya[i + 3], bgra[i + 3]);
    }

  // A buffer smaller than the frame (the text lies over its right and bottom
  // edges): clipped, the part inside as in the whole buffer.
  for (const auto& [w, h] : {std::pair{160, 120}, std::pair{200, 100}, std::pair{1, 1}}) {
    SCOPED_TRACE(w);
    std::vector<uint8_t> part = surface(w, h);
    ASSERT_TRUE(t->build_surface(part.data(), w * 4, w, h, false));
    for (int y = 0; y < h; ++y) EXPECT_EQ(std::memcmp(part.data() + y * w * 4, bgra.data() + y * 320 * 4, w * 4), 0);
  }
}

TEST(AssTrackRender, ComputeRectWithAStyle) {
  Tass_track t(&world().lib);
  auto s = style(40, EAlignment::MIDDLE_CENTER);
  TRect32 short_rect, long_rect, none{1, 2, 3, 4};
  ASSERT_TRUE(t.compute_rect("Menu", *s, short_rect));
  ASSERT_TRUE(t.compute_rect("Menu entry", *s, long_rect));
  // A square frame of 720 (twice the larger render resolution), the text in
  // its middle; libass pads its images to 16 pixels at the right and bottom.
  EXPECT_LT(short_rect.left, 360);
  EXPECT_GT(short_rect.right, 360);
  EXPECT_LT(short_rect.top, 360);
  EXPECT_GT(short_rect.bottom, 360);
  EXPECT_LE(short_rect.right - 360 - (360 - short_rect.left), 16);
  EXPECT_GT(rect_width(long_rect), rect_width(short_rect) + 50);
  EXPECT_GE(rect_height(short_rect), 29);  // the cap height at size 40
  EXPECT_LE(rect_height(short_rect), 48);
  EXPECT_FALSE(t.compute_rect("", *s, none));
  EXPECT_EQ(none, TRect32{});
  // No render resolution: nothing drawn.
  s->SetRenderResX(0);
  s->SetRenderResY(0);
  EXPECT_FALSE(t.compute_rect("Menu", *s, none));
}

TEST(AssTrackRender, FitCases) {
  struct TCase {
    const char* name;
    const char* text;
    int32_t w, h;
    EAlignment align;
    int16_t margin_l, margin_v;
    bool result, width_fits, height_fits;
  };
  const TCase cases[] = {
      {"fits", "Hello", 300, 60, EAlignment::BOTTOM_CENTER, 0, 0, true, true, true},
      {"wider than the box", "Hello", 60, 60, EAlignment::BOTTOM_CENTER, 0, 0, false, false, true},
      {"nothing drawn", "", 300, 60, EAlignment::BOTTOM_CENTER, 0, 0, false, true, true},
      {"blanks only", "   ", 300, 60, EAlignment::BOTTOM_CENTER, 0, 0, false, true, true},
      {"lower than the line", "Hello", 300, 30, EAlignment::BOTTOM_CENTER, 0, 0, false, true, false},
      {"two lines fit", "Hello\\Nworld", 300, 85, EAlignment::MIDDLE_CENTER, 0, 0, true, true, true},
      {"two lines, one line high", "Hello\\Nworld", 300, 60, EAlignment::MIDDLE_CENTER, 0, 0, false, true, false},
      {"wrapped into the box", "Hello world again", 150, 130, EAlignment::TOP_CENTER, 0, 0, true, true, true},
      {"cut at the right", "Wwwwwwwwww", 300, 60, EAlignment::BOTTOM_LEFT, 100, 0, false, false, false},
      {"pushed over the top", "Hello", 300, 60, EAlignment::BOTTOM_CENTER, 0, 40, false, false, false},
      {"empty box", "Hello", 0, 0, EAlignment::BOTTOM_CENTER, 0, 0, false, false, false},
      {"negative box", "Hello", -5, -5, EAlignment::BOTTOM_CENTER, 0, 0, false, true, true},
  };
  Tass_track t(&world().lib);
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.name);
    auto s = style(40, c.align);
    s->SetLeftMargin(c.margin_l);
    s->SetVertMargin(c.margin_v);
    bool width_fits = false, height_fits = false;
    EXPECT_EQ(t.fit(c.text, *s, c.w, c.h, width_fits, height_fits), c.result);
    EXPECT_EQ(width_fits, c.width_fits);
    EXPECT_EQ(height_fits, c.height_fits);
    EXPECT_EQ(t.fit(c.text, *s, c.w, c.h), c.result);
  }
}

// The height compared is the one libass lays lines out with: at size 40 a
// DejaVu Sans line is 40 pixels high, two lines 80.
TEST(AssTrackRender, FitComparesTheLaidOutHeight) {
  Tass_track t(&world().lib);
  auto s = style(40, EAlignment::MIDDLE_CENTER);
  bool w = false, h = false;
  for (const auto& [height, fits] : {std::pair{38, false}, std::pair{42, true}}) {
    t.fit("Hello", *s, 300, height, w, h);
    EXPECT_EQ(h, fits) << height;
  }
  for (const auto& [height, fits] : {std::pair{78, false}, std::pair{82, true}}) {
    t.fit("Hello\\Nworld", *s, 300, height, w, h);
    EXPECT_EQ(h, fits) << height;
  }
}

TEST(AssTrackRender, FitLeavesTheCallersStyleAlone) {
  Tass_track t(&world().lib);
  auto s = style();
  s->SetShadowOffset(3);
  s->SetShadowAlign(EAlignment::MIDDLE_CENTER);
  EXPECT_TRUE(t.fit("\xCE\xA9 \xE4\xB8\xAD", *s, 300, 60));  // Ω and a CJK character
  EXPECT_EQ(s->Font()->name(), "DejaVu Sans");
  EXPECT_EQ(s->ShadowOffset(), 3);
}

// The text comes as UTF-8 whatever code page the style names, and a comma in
// the style's name does not spill into the text.
TEST(AssTrackRender, StyleNameAndCodePageLeaveTheTextAlone) {
  Tass_track t(&world().lib);
  const std::string text = "\xD0\x9F\xD1\x80\xD0\xB8\xD0\xB2\xD0\xB5\xD1\x82";  // Привет
  auto plain = style();
  TRect32 expected, got;
  ASSERT_TRUE(t.compute_rect(text, *plain, expected));
  auto cyrillic = style();
  cyrillic->SetCharsetName("CP1251");
  ASSERT_TRUE(t.compute_rect(text, *cyrillic, got));
  EXPECT_EQ(got, expected);
  auto comma = style();
  comma->SetAssStyleName("Menu, big");
  ASSERT_TRUE(t.compute_rect(text, *comma, got));
  EXPECT_EQ(got, expected);
  TQelPictureBase a, b;
  a.init();
  b.init();
  TRect32 ra{0, 0, 200, 60}, rb = ra;
  ASSERT_TRUE(t.blend_text(a, ra, text, plain.get(), true, 0));
  ASSERT_TRUE(t.blend_text(b, rb, text, cyrillic.get(), true, 0));
  for (int y = 0; y < 60; ++y) EXPECT_EQ(std::memcmp(a.pixel_address(0, 0, y), b.pixel_address(0, 0, y), 800), 0) << y;
  a.free_data(true);
  b.free_data(true);
}

TEST(AssTrackRender, BlendText) {
  Tass_track t(&world().lib);
  auto s = style(30, EAlignment::MIDDLE_CENTER);
  s->SetTextColor(TBGRA::from_color32(0xFFFFFFFF));

  // An empty picture becomes a BGRA picture of the rectangle's size, the text at its top left.
  TQelPictureBase made;
  made.init();
  TRect32 rect{100, 50, 300, 110};
  ASSERT_TRUE(t.blend_text(made, rect, "Title", s.get(), true, 0));
  EXPECT_EQ(rect, (TRect32{100, 50, 300, 110}));
  ASSERT_EQ(made.pixel_format, AV_PIX_FMT_BGRA);
  ASSERT_EQ(made.width, 200);
  ASSERT_EQ(made.height, 60);
  EXPECT_EQ(t.ass_img(), nullptr);

  // The same text into that rectangle of a bigger BGRA picture: the same pixels there.
  TQelPictureBase big;
  big.init();
  ASSERT_TRUE(big.alloc(400, 300, AV_PIX_FMT_BGRA, 0));
  TRect32 inside = rect;
  ASSERT_TRUE(t.blend_text(big, inside, "Title", s.get(), true, 0));
  int inked = 0;
  for (int y = 0; y < 60; ++y) {
    ASSERT_EQ(std::memcmp(made.pixel_address(0, 0, y), big.pixel_address(0, 100, 50 + y), 200 * 4), 0) << y;
    for (int x = 0; x < 200; ++x) inked += made.pixel_address(0, x, y)[3] > 0;
  }
  EXPECT_GT(inked, 200);
  // The rectangle is cut to the picture; a rectangle outside it takes the whole picture.
  TRect32 over{300, 250, 500, 400};
  EXPECT_TRUE(t.blend_text(big, over, "x", s.get(), true, 0));
  EXPECT_EQ(over, (TRect32{300, 250, 400, 300}));
  TRect32 outside{500, 500, 600, 600};
  EXPECT_TRUE(t.blend_text(big, outside, "x", s.get(), true, 0));
  EXPECT_EQ(outside, big.Rect());
  // A picture in another format is replaced by a BGRA picture of the rectangle's size.
  TQelPictureBase nv12;
  nv12.init();
  ASSERT_TRUE(nv12.alloc(64, 64, AV_PIX_FMT_NV12, 0));
  TRect32 part{0, 0, 32, 16};
  EXPECT_TRUE(t.blend_text(nv12, part, "x", s.get(), true, 0));
  EXPECT_EQ(nv12.pixel_format, AV_PIX_FMT_BGRA);
  EXPECT_EQ(nv12.width, 32);
  // Empty rectangle, nothing to draw.
  TQelPictureBase empty;
  empty.init();
  TRect32 zero{};
  EXPECT_FALSE(t.blend_text(empty, zero, "x", s.get(), true, 0));
  TRect32 some{0, 0, 50, 50};
  EXPECT_FALSE(t.blend_text(empty, some, "", s.get(), true, 0));
  // YUV 4:2:0: drawn in place.
  TQelPictureBase yuv;
  yuv.init();
  ASSERT_TRUE(yuv.alloc(200, 100, AV_PIX_FMT_YUV420P, 0));
  yuv.FillYUV(16, 128, 128, 255, false);
  TRect32 whole = yuv.Rect();
  ASSERT_TRUE(t.blend_text(yuv, whole, "Title", s.get(), true, 0));
  int bright = 0;
  for (int y = 0; y < 100; ++y)
    for (int x = 0; x < 200; ++x) bright += yuv.pixel_address(0, x, y)[0] > 200;
  EXPECT_GT(bright, 100);
  // Without a style the track's default style draws.
  TQelPictureBase plain;
  plain.init();
  TRect32 plain_rect{0, 0, 320, 240};
  EXPECT_TRUE(t.blend_text(plain, plain_rect, "plain", nullptr, true, 0));
  for (TQelPictureBase* p : {&made, &big, &nv12, &yuv, &plain}) p->free_data(true);
}

TEST(AssTrackRender, DvdRectangleOfImageColours) {
  // Two boxes of one colour, a blurred third of another (coverage of every
  // value at its edges), and one nearly transparent (transparency 240).
  auto t = script_track({dialogue(1, 3, box(10, 20, 30, 10)), dialogue(1, 3, box(60, 40, 10, 10)),
                         dialogue(1, 3, box(20, 50, 20, 20, "\\1c&H0000FF&\\blur3")),
                         dialogue(1, 3, box(0, 0, 5, 5, "\\1a&HF0&"))});
  auto r = renderer(720, 576);
  TRect rect;
  int changed = 0;
  ASSERT_TRUE(t->render_dvd_avrect(2.0, changed, r.get(), &rect.r));
  const TRect32 bound = ass_images_bound_rect(t->ass_img());
  EXPECT_EQ(bound, t->rect());
  EXPECT_EQ(rect.r.x, bound.left);
  EXPECT_EQ(rect.r.y, bound.top);
  EXPECT_EQ(rect.r.w, rect_width(bound));
  EXPECT_EQ(rect.r.h, rect_height(bound));
  EXPECT_EQ(rect.r.type, SUBTITLE_BITMAP);
  EXPECT_EQ(rect.r.linesize[0], rect.r.w);
  EXPECT_EQ(rect.r.linesize[1], 0);
  ASSERT_EQ(rect.r.nb_colors, 3);  // transparent, white, red
  const uint32_t* pal = reinterpret_cast<const uint32_t*>(rect.r.data[1]);
  EXPECT_EQ(pal[0], 0u);
  EXPECT_EQ(pal[1], 0xFFFFFFFFu);
  EXPECT_EQ(pal[2], 0xFFFF0000u);
  // Every pixel: the index of the last image covering it by 128 or more, else 0.
  std::vector<uint8_t> expect(static_cast<size_t>(rect.r.w) * rect.r.h, 0);
  for (const ASS_Image* img = t->ass_img(); img; img = img->next) {
    if ((img->color & 0xFF) >= 240) continue;
    const uint8_t index = (img->color >> 8) == 0xFFFFFF ? 1 : 2;
    for (int y = 0; y < img->h; ++y)
      for (int x = 0; x < img->w; ++x)
        if (img->bitmap[y * img->stride + x] >= 128)
          expect[(img->dst_y - bound.top + y) * rect.r.w + img->dst_x - bound.left + x] = index;
  }
  EXPECT_EQ(std::vector<uint8_t>(rect.r.data[0], rect.r.data[0] + expect.size()), expect);
  EXPECT_EQ(rect.indices(), (std::set<int>{0, 1, 2}));

  // Unchanged frame, or nothing shown: false and the rectangle untouched.
  AVSubtitleRect before = rect.r;
  EXPECT_FALSE(t->render_dvd_avrect(2.5, changed, r.get(), &rect.r));
  EXPECT_EQ(changed, 0);
  EXPECT_EQ(std::memcmp(&before, &rect.r, sizeof before), 0);
  EXPECT_FALSE(t->render_dvd_avrect(5.0, changed, r.get(), &rect.r));
  EXPECT_EQ(std::memcmp(&before, &rect.r, sizeof before), 0);
  EXPECT_FALSE(t->render_dvd_avrect(2.0, changed, nullptr, &rect.r));
  EXPECT_FALSE(locked_elsewhere(*t));

  // Only the nearly transparent image: one palette entry, nothing drawn.
  auto faint = script_track({dialogue(1, 3, box(0, 0, 5, 5, "\\1a&HF0&"))});
  TRect alone;
  ASSERT_TRUE(faint->render_dvd_avrect(2.0, changed, r.get(), &alone.r));
  EXPECT_EQ(alone.r.nb_colors, 1);
  EXPECT_EQ(alone.indices(), std::set<int>{0});
}

TEST(AssTrackRender, DvdOctreeRectangle) {
  // libass gives a 10 x 10 box drawn at (10, 20) as a 16 x 16 image at (9,
  // 19); with a second one at (95, 55) the images span 101 x 51.
  auto t = script_track({dialogue(1, 3, box(10, 20, 10, 10)), dialogue(1, 3, box(95, 55, 10, 10))});
  auto r = renderer(720, 576);
  int changed = 0;
  TRect rect;
  ASSERT_TRUE(t->render_dvd_octree(2.0, changed, r.get(), &rect.r));
  ASSERT_EQ(t->rect(), (TRect32{9, 19, 110, 70}));
  EXPECT_EQ(rect.r.x, 9);
  EXPECT_EQ(rect.r.y, 19);
  EXPECT_EQ(rect.r.w, 102);
  EXPECT_EQ(rect.r.h, 52);
  EXPECT_EQ(rect.r.linesize[0], 102);
  EXPECT_EQ(rect.r.type, SUBTITLE_BITMAP);
  EXPECT_LE(rect.r.nb_colors, 4);
  for (int index : rect.indices()) EXPECT_LT(index, rect.r.nb_colors);
  EXPECT_NE(rect.r.data[0][6 * 102 + 6], 0);   // inside the first box
  EXPECT_EQ(rect.r.data[0][30 * 102 + 50], 0);  // between the boxes
  for (int y = 0; y < 52; ++y) EXPECT_EQ(rect.r.data[0][y * 102 + 101], 0) << y;  // the added column
  for (int x = 0; x < 102; ++x) EXPECT_EQ(rect.r.data[0][51 * 102 + x], 0) << x;  // the added row

  // Text in several colours with outline and shadow: at most four colours.
  auto text = script_track({dialogue(1, 3, "{\\1c&H00FFFF&}Four {\\1c&HFF0000&}colours {\\1c&H00FF00&}or less")});
  rect.reset();
  ASSERT_TRUE(text->render_dvd_octree(2.0, changed, r.get(), &rect.r));
  EXPECT_LE(rect.r.nb_colors, 4);
  EXPECT_EQ(rect.r.w % 2, 0);
  EXPECT_EQ(rect.r.h % 2, 0);
  for (int index : rect.indices()) EXPECT_LT(index, rect.r.nb_colors);

  // Ink too faint to leave any alpha: the reduction fails, and so does the rendering.
  auto faint = script_track({dialogue(1, 3, box(0, 0, 8, 8, "\\1a&HFE&"))});
  rect.reset();
  EXPECT_FALSE(faint->render_dvd_octree(2.0, changed, r.get(), &rect.r));
  EXPECT_FALSE(locked_elsewhere(*faint));
}

TEST(AssTrackRender, RectangleOfAGivenColourCount) {
  text_startup();  // the default quantiser
  auto t = script_track({dialogue(1, 3, "{\\1c&H00FFFF&}Many {\\1c&HFF0000&}colours {\\blur2}blurred")});
  auto r = renderer(720, 576);
  for (int32_t colours : {4, 16, 256, 1000}) {
    SCOPED_TRACE(colours);
    TRect rect;
    int changed = 0;
    ASSERT_TRUE(t->render_avrect_rnc(2.0, changed, r.get(), &rect.r, colours));
    EXPECT_EQ(rect.r.w % 2, 0);
    EXPECT_EQ(rect.r.h % 2, 0);
    EXPECT_EQ(rect.r.linesize[0], rect.r.w);
    EXPECT_LE(rect.r.nb_colors, std::min(colours, 256) + 1);
    for (int index : rect.indices()) EXPECT_LT(index, rect.r.nb_colors);
    EXPECT_EQ(t->last_rendered_event(), &t->track()->events[0]);
  }
  TRect none;
  int changed = 0;
  EXPECT_FALSE(t->render_avrect_rnc(5.0, changed, r.get(), &none.r, 4));
  EXPECT_EQ(none.r.data[0], nullptr);
  EXPECT_FALSE(locked_elsewhere(*t));
}

// One thread renders rectangles while another adds events (checked under TSan).
TEST(AssTrackThreads, RectanglesWhileEventsArrive) {
  auto t = script_track({});
  std::thread producer([&] {
    for (int i = 0; i < 40; ++i) t->process_text("line " + std::to_string(i), i * 100, 1000, 0);
  });
  auto r = renderer(720, 576);
  int drawn = 0;
  for (int i = 0; i < 40; ++i) {
    int changed = 0;
    if (ASS_Image* images = t->lock_render(i * 0.1 + 0.05, r.get(), changed)) {
      drawn += ass_images_bound_rect(images).right > 0;
      t->release_bitmap();
    }
    TRect rect;
    t->render_dvd_avrect(i * 0.1 + 0.07, changed, r.get(), &rect.r);
  }
  producer.join();
  EXPECT_EQ(t->track()->n_events, 40);
  int changed = 0;
  if (t->lock_render(3.95, r.get(), changed)) ++drawn, t->release_bitmap();
  EXPECT_GT(drawn, 0);
}

// A DejaVu Sans line lands where FFmpeg's "ass" filter (libass too) puts it.
TEST(AssTrackRender, LineLandsWhereFfmpegsAssFilterPutsIt) {
  if (!test::have_tool("ffmpeg")) GTEST_SKIP() << "ffmpeg not installed";
  const std::string line = dialogue(0, 5, "Subtitle line, DejaVu Sans");
  const std::string dir = test::fixture_dir();
  std::ofstream(dir + "/t.ass", std::ios::binary) << kScriptHead << line << "\n";
  int status = -1;
  const std::string ffmpeg_box = run_shell(
      "cd " + quoted(dir) +
          " && ffmpeg -nostdin -v error -f lavfi -i color=black:s=720x576:d=1 -vf "
          "\"ass=t.ass:fontsdir=/usr/share/fonts/truetype/dejavu\" -frames:v 1 -pix_fmt bgra -f rawvideo - | " +
          QEL_PYTHON3 +
          " -c 'import sys, numpy as np\n"
          "a = np.frombuffer(sys.stdin.buffer.read(), np.uint8).reshape(576, 720, 4)[:, :, :3].max(axis=2)\n"
          "ys, xs = np.nonzero(a > 0)\n"
          "print(xs.min(), ys.min(), xs.max() + 1, ys.max() + 1)'",
      &status);
  ASSERT_EQ(status, 0) << ffmpeg_box;
  TRect32 theirs{};
  ASSERT_EQ(std::sscanf(ffmpeg_box.c_str(), "%d %d %d %d", &theirs.left, &theirs.top, &theirs.right, &theirs.bottom),
            4);

  auto t = script_track({line});
  auto r = renderer(720, 576);
  int changed = 0;
  ASS_Image* images = t->lock_render(0.5, r.get(), changed);
  ASSERT_NE(images, nullptr);
  TQelPictureBase pic;
  pic.init();
  ASSERT_TRUE(pic.alloc(720, 576, AV_PIX_FMT_BGRA, 0));
  pic.FillRGB(0, 0, 0, 255);
  ASSERT_TRUE(blend_ass_images(images, pic, false));
  t->release_bitmap();
  TRect32 ours{720, 576, 0, 0};
  for (int y = 0; y < 576; ++y)
    for (int x = 0; x < 720; ++x) {
      const uint8_t* p = pic.pixel_address(0, x, y);
      if (p[0] | p[1] | p[2]) ours = {std::min(ours.left, x), std::min(ours.top, y), std::max(ours.right, x + 1),
                                      std::max(ours.bottom, y + 1)};
    }
  pic.free_data(true);
  SCOPED_TRACE(ffmpeg_box);
  EXPECT_NEAR(ours.left, theirs.left, 2);
  EXPECT_NEAR(ours.top, theirs.top, 2);
  EXPECT_NEAR(ours.right, theirs.right, 2);
  EXPECT_NEAR(ours.bottom, theirs.bottom, 2);
}

}  // namespace
}  // namespace qel
