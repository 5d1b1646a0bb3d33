#include "ffmpeg/ffmpeg_subtitles.h"

#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <vector>

extern "C" {
#include <libavutil/mem.h>
}

namespace qel {
namespace {

constexpr double kInf = std::numeric_limits<double>::infinity();

// A subtitle owned by the test, freed with FFmpeg's own avsubtitle_free, so
// that everything the helpers built must be FFmpeg memory.
struct TSub {
  AVSubtitle s{};
  ~TSub() { avsubtitle_free(&s); }
};

// A bitmap rect whose pixel at (x, y) is base + y * w + x, with a palette of
// exactly 4 x colours bytes (ASan sees any read past it).
AVSubtitleRect* add_bitmap(AVSubtitle& s, int x, int y, int w, int h, int colours, uint8_t base = 0) {
  AVSubtitleRect* r = subtitle_add_rect(&s);
  r->type = SUBTITLE_BITMAP;
  r->x = x;
  r->y = y;
  r->w = w;
  r->h = h;
  r->linesize[0] = w;
  r->data[0] = static_cast<uint8_t*>(av_malloc(static_cast<size_t>(w) * h));
  for (int i = 0; i < w * h; ++i) r->data[0][i] = static_cast<uint8_t>(base + i);
  if (colours > 0) {
    r->nb_colors = colours;
    r->linesize[1] = 4;
    r->data[1] = static_cast<uint8_t*>(av_malloc(4 * static_cast<size_t>(colours)));
    for (int i = 0; i < 4 * colours; ++i) r->data[1][i] = static_cast<uint8_t>(0x80 + i);
  }
  return r;
}

AVSubtitleRect* add_text(AVSubtitle& s, AVSubtitleType type, const char* text) {
  AVSubtitleRect* r = subtitle_add_rect(&s);
  r->type = type;
  (type == SUBTITLE_ASS ? r->ass : r->text) = av_strdup(text);
  return r;
}

std::vector<uint8_t> pixels(const AVSubtitleRect* r) {
  std::vector<uint8_t> out;
  for (int y = 0; y < r->h; ++y)
    for (int x = 0; x < r->w; ++x) out.push_back(r->data[0][y * r->linesize[0] + x]);
  return out;
}

// ---------------------------------------------------------------------------
// Copies

TEST(SubtitleCopy, TwoBitmapRectsCountTheirBytes) {
  TSub src;
  src.s.pts = 1000000;
  src.s.start_display_time = 10;
  src.s.end_display_time = 2000;
  src.s.format = 0;
  add_bitmap(src.s, 0, 0, 100, 10, 16, 1);
  add_bitmap(src.s, 0, 20, 100, 10, 16, 2)->flags = AV_SUBTITLE_FLAG_FORCED;

  TSub copy;
  ASSERT_EQ(subtitle_copy(&src.s, &copy.s), 2336);  // 2 x 104 + 2 x (1000 + 64)
  EXPECT_EQ(copy.s.pts, 1000000);
  EXPECT_EQ(copy.s.start_display_time, 10u);
  EXPECT_EQ(copy.s.end_display_time, 2000u);
  ASSERT_EQ(copy.s.num_rects, 2u);
  for (unsigned i = 0; i < 2; ++i) {
    const AVSubtitleRect* a = src.s.rects[i];
    const AVSubtitleRect* b = copy.s.rects[i];
    EXPECT_NE(a->data[0], b->data[0]);
    EXPECT_EQ(pixels(a), pixels(b));
    EXPECT_EQ(std::memcmp(a->data[1], b->data[1], 64), 0);
    EXPECT_EQ(b->nb_colors, 16);
    EXPECT_EQ(b->linesize[1], 4);
  }
  // The forced mark travels with the copy.
  EXPECT_TRUE(subtitle_has_forced_rect(&copy.s));
  EXPECT_FALSE(subtitle_rect_is_forced(copy.s.rects[0]));
  EXPECT_TRUE(subtitle_rect_is_forced(copy.s.rects[1]));

  int32_t bytes = 0;
  AVSubtitle* clone = subtitle_clone_sized(&src.s, bytes);
  ASSERT_TRUE(clone);
  EXPECT_EQ(bytes, 2368);
  EXPECT_EQ(pixels(clone->rects[1]), pixels(src.s.rects[1]));
  subtitle_free(&clone);
  EXPECT_EQ(clone, nullptr);
  subtitle_free(&clone);  // null: nothing happens
}

TEST(SubtitleCopy, WithoutRectsNothingIsAllocated) {
  TSub src;
  src.s.pts = 5;
  TSub copy;
  copy.s.rects = reinterpret_cast<AVSubtitleRect**>(&copy);  // overwritten, never read
  EXPECT_EQ(subtitle_copy(&src.s, &copy.s), 0);
  EXPECT_EQ(copy.s.rects, nullptr);
  EXPECT_EQ(copy.s.num_rects, 0u);
  EXPECT_EQ(copy.s.pts, 5);
  EXPECT_EQ(src.s.rects, nullptr);
}

TEST(SubtitleCopy, TextRectsCopyTheirTextsOnly) {
  TSub src;
  add_text(src.s, SUBTITLE_TEXT, "hello");
  AVSubtitleRect* ass = add_text(src.s, SUBTITLE_ASS, "0,0,Default,,0,0,0,,hi");
  ass->data[0] = static_cast<uint8_t*>(av_mallocz(4));  // planes of a text rect are not copied
  ass->linesize[0] = 4;
  add_text(src.s, SUBTITLE_TEXT, "");
  TSub copy;
  EXPECT_EQ(subtitle_copy(&src.s, &copy.s), 3 * 104 + 5 + 22);
  EXPECT_STREQ(copy.s.rects[0]->text, "hello");
  EXPECT_STREQ(copy.s.rects[1]->ass, "0,0,Default,,0,0,0,,hi");
  EXPECT_EQ(copy.s.rects[1]->data[0], nullptr);
  EXPECT_EQ(copy.s.rects[2]->text, nullptr);
  EXPECT_TRUE(subtitle_all_text(&copy.s));
}

TEST(SubtitleCopy, APaletteIsReadOnlyAsFarAsItsColoursGo) {
  TSub src;
  add_bitmap(src.s, 0, 0, 2, 2, 3);  // 12 palette bytes, far less than 1024
  AVSubtitleRect* big = add_bitmap(src.s, 0, 0, 2, 2, 0);
  big->nb_colors = 1000;  // claims more colours than a palette plane holds
  big->data[1] = static_cast<uint8_t*>(av_mallocz(1024));
  TSub copy;
  EXPECT_EQ(subtitle_copy(&src.s, &copy.s), 2 * 104 + (4 + 12) + (4 + 1024));
  EXPECT_EQ(std::memcmp(copy.s.rects[0]->data[1], src.s.rects[0]->data[1], 12), 0);
  EXPECT_EQ(copy.s.rects[0]->data[1][12], 0) << "the rest of the plane is zero";
}

TEST(SubtitleBuild, RectsAreAppendedCopiedOrTaken) {
  TSub s;
  EXPECT_EQ(subtitle_append_rect(&s.s, nullptr, true), AVERROR(EINVAL));
  TSub other;
  AVSubtitleRect* model = add_bitmap(other.s, 3, 4, 2, 2, 2);
  EXPECT_EQ(subtitle_append_rect(&s.s, model, true), 0);
  EXPECT_NE(s.s.rects[0], model);
  EXPECT_EQ(pixels(s.s.rects[0]), pixels(model));
  auto* own = static_cast<AVSubtitleRect*>(av_mallocz(sizeof(AVSubtitleRect)));
  own->type = SUBTITLE_TEXT;
  EXPECT_EQ(subtitle_append_rect(&s.s, own, false), 1);
  EXPECT_EQ(s.s.rects[1], own);
  EXPECT_EQ(s.s.num_rects, 2u);

  EXPECT_TRUE(subtitle_has_bitmap(&s.s));
  EXPECT_TRUE(subtitle_has_text(&s.s));
  EXPECT_FALSE(subtitle_all_bitmap(&s.s));
  EXPECT_FALSE(subtitle_all_text(&s.s));
  EXPECT_FALSE(subtitle_is_empty(&s.s));
  TAvSubtitleRectEnumerator rects = subtitle_rects(&s.s);
  int seen = 0;
  while (rects.MoveNext()) EXPECT_EQ(rects.GetCurrent(), s.s.rects[seen++]);
  EXPECT_EQ(seen, 2);

  subtitle_clear(&s.s);
  EXPECT_TRUE(subtitle_is_empty(&s.s));
  EXPECT_EQ(s.s.rects, nullptr);
  EXPECT_FALSE(subtitle_all_bitmap(&s.s));
}

// ---------------------------------------------------------------------------
// Bounds and moves

TEST(SubtitleBounds, UnionOfTheNonEmptyBitmaps) {
  TSub two;
  add_bitmap(two.s, 10, 20, 100, 10, 0);
  add_bitmap(two.s, 50, 5, 20, 50, 0);
  add_text(two.s, SUBTITLE_TEXT, "ignored");
  EXPECT_EQ(subtitle_bitmap_bounds(&two.s), (TSubtitleBounds{10, 5, 110, 55}));

  TSub empty_bitmaps;
  AVSubtitleRect* r = subtitle_add_rect(&empty_bitmaps.s);
  r->type = SUBTITLE_BITMAP;
  r->w = 5;
  r->h = 5;  // no plane
  EXPECT_TRUE(subtitle_rect_is_empty(r));
  EXPECT_EQ(subtitle_bitmap_bounds(&empty_bitmaps.s), (TSubtitleBounds{INT_MAX, INT_MAX, 0, 0}));

  TSub texts;
  add_text(texts.s, SUBTITLE_ASS, "a");
  EXPECT_EQ(subtitle_bitmap_bounds(&texts.s), TSubtitleBounds{});
  TSub none;
  EXPECT_EQ(subtitle_bitmap_bounds(&none.s), TSubtitleBounds{});
}

TEST(SubtitleMoves, RectsMoveByRoundedOffsets) {
  TSub none;
  subtitle_move_rects(&none.s, 3.0f);
  EXPECT_EQ(none.s.rects, nullptr);

  TSub s;
  AVSubtitleRect* r = add_bitmap(s.s, 10, 10, 2, 2, 0);
  subtitle_move_rects(&s.s, 2.5f);  // ties to even
  EXPECT_EQ(r->y, 12);
  EXPECT_EQ(r->x, 10);
  subtitle_rect_move(r, -3.5f, 1.4f);
  EXPECT_EQ(r->x, 6);
  EXPECT_EQ(r->y, 13);
  subtitle_rect_move(r, std::nanf(""), 0);
  EXPECT_EQ(r->x, 6);
}

// ---------------------------------------------------------------------------
// Times

TEST(SubtitleTimes, ReadAndSetInSeconds) {
  AVSubtitle s{};
  s.pts = 10000000;
  s.start_display_time = 500;
  s.end_display_time = 2500;
  EXPECT_DOUBLE_EQ(subtitle_start_seconds(&s), 10.5);
  EXPECT_DOUBLE_EQ(subtitle_end_seconds(&s), 12.5);
  EXPECT_DOUBLE_EQ(subtitle_duration_seconds(&s), 2.0);
  // The end counts from pts, like end_display_time.
  EXPECT_EQ(subtitle_end_pts(&s), 12500000);

  subtitle_set_end_seconds(&s, 10.5 + 2);
  EXPECT_EQ(s.end_display_time, 2500u);
  EXPECT_DOUBLE_EQ(subtitle_end_seconds(&s), 12.5);
  subtitle_set_end_seconds(&s, 10.5);
  EXPECT_EQ(s.end_display_time, 500u) << "an end not after the start is the start";
  subtitle_set_end_seconds(&s, kInf);
  EXPECT_TRUE(subtitle_has_no_end(&s));
  EXPECT_EQ(subtitle_end_seconds(&s), kInf);
  EXPECT_EQ(subtitle_duration_seconds(&s), kInf);
  EXPECT_EQ(subtitle_end_pts(&s), AV_NOPTS_VALUE);

  s.end_display_time = 2500;
  subtitle_set_start_seconds(&s, 3.0);
  EXPECT_EQ(s.pts, 3000000);
  EXPECT_EQ(s.start_display_time, 0u);
  EXPECT_EQ(s.end_display_time, 2000u);

  subtitle_set_duration_seconds(&s, 1.2345);
  EXPECT_EQ(s.end_display_time, 1234u);  // 1234.5 to even
  subtitle_set_duration_seconds(&s, kInf);
  EXPECT_TRUE(subtitle_has_no_end(&s));
}

TEST(SubtitleTimes, SettersClampInsteadOfWrapping) {
  const struct {
    const char* what;
    void (*set)(AVSubtitle*);
    int64_t pts;
    uint32_t end;
  } cases[] = {
      {"negative duration", [](AVSubtitle* s) { subtitle_set_duration_seconds(s, -3); }, 0, 0},
      {"NaN duration", [](AVSubtitle* s) { subtitle_set_duration_seconds(s, std::nan("")); }, 0, 0},
      {"duration beyond 49 days", [](AVSubtitle* s) { subtitle_set_duration_seconds(s, 5e6); }, 0, 0xFFFFFFFF},
      {"end far beyond", [](AVSubtitle* s) { subtitle_set_end_seconds(s, 1e12); }, 0, 0xFFFFFFFF},
      {"times, negative duration", [](AVSubtitle* s) { subtitle_set_times(s, 1.9999999, -1); }, 1999999, 0},
      {"times, NaN start", [](AVSubtitle* s) { subtitle_set_times(s, std::nan(""), 0.0019); }, AV_NOPTS_VALUE, 1},
      {"times, infinite duration", [](AVSubtitle* s) { subtitle_set_times(s, 2, kInf); }, 2000000, 0xFFFFFFFF},
      {"start NaN", [](AVSubtitle* s) { subtitle_set_start_seconds(s, std::nan("")); }, AV_NOPTS_VALUE, 0},
  };
  for (const auto& c : cases) {
    AVSubtitle s{};
    c.set(&s);
    EXPECT_EQ(s.pts, c.pts) << c.what;
    EXPECT_EQ(s.end_display_time, c.end) << c.what;
    EXPECT_EQ(s.start_display_time, 0u) << c.what;
  }
  AVSubtitle none{};
  none.pts = AV_NOPTS_VALUE;
  EXPECT_TRUE(std::isnan(subtitle_start_seconds(&none)));
  EXPECT_EQ(subtitle_end_pts(&none), AV_NOPTS_VALUE);
}

// ---------------------------------------------------------------------------
// Resizing and scaled copies

TEST(SubtitleResize, NearestNeighbourRepeatsPixels) {
  TSub src;
  AVSubtitleRect* small = add_bitmap(src.s, 0, 0, 2, 2, 4, 1);  // pixels 1 2 / 3 4
  small->flags = AV_SUBTITLE_FLAG_FORCED;
  small->text = av_strdup("label");
  AVSubtitleRect big{};
  big.w = 4;
  big.h = 4;
  ASSERT_EQ(AVSubtitleRectHelper(small).resize(&big), 0);
  EXPECT_EQ(pixels(&big), (std::vector<uint8_t>{1, 1, 2, 2, 1, 1, 2, 2, 3, 3, 4, 4, 3, 3, 4, 4}));
  EXPECT_EQ(big.type, SUBTITLE_BITMAP);
  EXPECT_EQ(big.linesize[0], 4);
  EXPECT_EQ(big.nb_colors, 4);
  EXPECT_EQ(std::memcmp(big.data[1], small->data[1], 16), 0);
  EXPECT_TRUE(subtitle_rect_is_forced(&big));
  EXPECT_STREQ(big.text, "label");

  // Down again: every other pixel.
  AVSubtitleRect back{};
  back.w = 2;
  back.h = 2;
  ASSERT_EQ(AVSubtitleRectHelper(&big).resize(&back), 0);
  EXPECT_EQ(pixels(&back), pixels(small));
  subtitle_rect_release(&big);
  subtitle_rect_release(&back);
}

TEST(SubtitleResize, RefusesWhatItCannotRead) {
  TSub src;
  AVSubtitleRect* ok = add_bitmap(src.s, 0, 0, 2, 2, 0);
  AVSubtitleRect* short_lines = add_bitmap(src.s, 0, 0, 4, 1, 0);
  short_lines->w = 8;  // wider than its lines
  const struct {
    const AVSubtitleRect* source;
    int w, h;
  } cases[] = {{ok, 4, 0}, {ok, 0, 4}, {ok, -4, 4}, {short_lines, 4, 4}};
  for (const auto& c : cases) {
    AVSubtitleRect d{};
    d.w = c.w;
    d.h = c.h;
    EXPECT_EQ(AVSubtitleRectHelper(c.source).resize(&d), AVERROR(EINVAL)) << c.w << "x" << c.h;
    EXPECT_EQ(d.data[0], nullptr);
  }
  AVSubtitleRect no_plane{};
  no_plane.type = SUBTITLE_BITMAP;
  no_plane.w = 2;
  no_plane.h = 2;
  AVSubtitleRect d{};
  d.w = 2;
  d.h = 2;
  EXPECT_EQ(AVSubtitleRectHelper(&no_plane).resize(&d), AVERROR(EINVAL));
}

TEST(SubtitleResize, ScaledRectsRoundUpToEvenSizes) {
  TSub src;
  AVSubtitleRect* r = add_bitmap(src.s, 3, 5, 3, 3, 0);
  AVSubtitleRect d{};
  ASSERT_EQ(subtitle_rect_scale(r, &d, 2.0, 1.5), 0);
  EXPECT_EQ(d.x, 6);
  EXPECT_EQ(d.w, 6);
  EXPECT_EQ(d.y, 8);  // 7.5 rounds to 8
  EXPECT_EQ(d.h, 4);  // 4.5 rounds to 4 (ties to even), already even
  EXPECT_EQ(d.linesize[0], 6);
  subtitle_rect_release(&d);
  AVSubtitleRect same{};
  EXPECT_EQ(subtitle_rect_scale(r, &same, 1, 1), 9);
  EXPECT_EQ(same.x, 3);
  subtitle_rect_release(&same);
}

TEST(SubtitleCopyScaled, MovesAndScalesBitmaps) {
  TSub src;
  src.s.pts = 7;
  add_bitmap(src.s, 10, 20, 2, 2, 2, 1);
  add_text(src.s, SUBTITLE_TEXT, "stays");

  AVSubtitle* doubled = nullptr;
  ASSERT_EQ(subtitle_copy_scaled(&src.s, doubled, 2.0f, 5, -3), 5) << "resized rects count 0, the text its length";
  ASSERT_TRUE(doubled);
  EXPECT_EQ(doubled->pts, 7);
  const AVSubtitleRect* b = doubled->rects[0];
  EXPECT_EQ(b->x, 7);
  EXPECT_EQ(b->y, 25);
  EXPECT_EQ(b->w, 4);
  EXPECT_EQ(b->h, 4);
  EXPECT_EQ(pixels(b), (std::vector<uint8_t>{1, 1, 2, 2, 1, 1, 2, 2, 3, 3, 4, 4, 3, 3, 4, 4}));
  EXPECT_STREQ(doubled->rects[1]->text, "stays");
  subtitle_free(&doubled);

  // Nothing changes: plain copies into the given subtitle.
  TSub plain;
  AVSubtitle* into = &plain.s;
  EXPECT_EQ(subtitle_copy_scaled(&src.s, into, 1.0f, 0, 0), 4 + 8 + 5);
  EXPECT_EQ(pixels(plain.s.rects[0]), pixels(src.s.rects[0]));

  // A scale that leaves no pixel fails the whole copy and frees it.
  AVSubtitle* tiny = nullptr;
  EXPECT_EQ(subtitle_copy_scaled(&src.s, tiny, 0.1f, 0, 0), AVERROR(EINVAL));
  EXPECT_EQ(tiny, nullptr);

  TSub none;
  AVSubtitle* empty = nullptr;
  EXPECT_EQ(subtitle_copy_scaled(&none.s, empty, 2.0f, 1, 1), 0);
  ASSERT_TRUE(empty);
  EXPECT_EQ(empty->rects, nullptr);
  subtitle_free(&empty);
}

}  // namespace
}  // namespace qel
