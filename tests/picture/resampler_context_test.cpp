// The resampler context: slices on the task pool, rectangles, preparation,
// the slice procedures' copies and blends, and FFmpeg's Lanczos as the judge
// of the scaled pictures.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <fstream>
#include <memory>
#include <regex>
#include <string>
#include <vector>

#include "os/U_QelMP.h"
#include "picture/U_QelResamplers.h"
#include "picture/picture_startup.h"
#include "picture_test_support.h"
#include "support/cached_fixture.h"
#include "support/ffmpeg_tool_runner.h"

namespace qel {
namespace {

// A picture that frees its pixels.
struct Pict {
  TQelPictureBase p;
  Pict(int w, int h, AVPixelFormat fmt, uint32_t seed = 0, int align = 0) {
    p.init();
    EXPECT_TRUE(p.alloc(w, h, fmt, align));
    if (seed != 0) test::fill_planes(p, seed);
  }
  ~Pict() { p.free_data(false); }
  Pict(const Pict&) = delete;
  Pict& operator=(const Pict&) = delete;
};

// Sets the pool's thread count for one scope, then restores the default.
struct PoolThreads {
  explicit PoolThreads(int n) {
    close_task_pool();
    get_task_pool()->set_nb_thread(n);
  }
  ~PoolThreads() {
    close_task_pool();
    get_task_pool()->set_nb_thread(0);
  }
};

bool same(const TQelPictureBase& a, const TQelPictureBase& b) {
  std::string diff;
  const bool eq = test::same_pixels(a, b, diff);
  if (!eq) ADD_FAILURE() << diff;
  return eq;
}

class ResamplerContext : public ::testing::Test {
 protected:
  void SetUp() override { picture_startup(); }
};

TEST_F(ResamplerContext, SlicesFollowThePoolThreadCount) {
  struct Row {
    int threads;
    int rows;
    std::vector<int> lines;  // line_count of each slice
  };
  const Row rows[] = {
      {16, 1080, {136, 136, 136, 136, 136, 136, 136, 128}},
      {4, 1080, {270, 270, 270, 270}},
      {16, 200, {200}},
      {1, 1080, {1080}},
  };
  for (const Row& r : rows) {
    PoolThreads pool(r.threads);
    Pict src(32, r.rows / 2, AV_PIX_FMT_YUV420P, 3), dst(48, r.rows, AV_PIX_FMT_YUV420P, 4);
    TResampler_Context ctx(src.p.Rect(), dst.p.Rect());
    ASSERT_TRUE(ctx.Scale(src.p, dst.p));
    ASSERT_EQ(ctx.nb_slice(), static_cast<int>(r.lines.size())) << r.threads << " threads, " << r.rows << " rows";
    int start = 0;
    for (size_t i = 0; i < r.lines.size(); ++i) {
      const TBufferContext& b = ctx.buffers()[i];
      EXPECT_EQ(b.start_line, start);
      EXPECT_EQ(b.line_count, r.lines[i]);
      EXPECT_EQ(b.ss_start_line, start / 2);
      EXPECT_EQ(b.ss_line_count, r.lines[i] / 2);
      EXPECT_EQ(reinterpret_cast<uintptr_t>(b.VLine_Buffer) % 32, 0u);
      start += r.lines[i];
    }
  }
}

TEST_F(ResamplerContext, ClipScaledRects) {
  TRect32 sc{50, 0, 100, 100}, dc{0, 0, 200, 200};
  float sx = 0, sy = 0;
  EXPECT_TRUE(clip_scaled_rects({0, 0, 100, 100}, {0, 0, 200, 200}, sc, dc, sx, sy));
  EXPECT_EQ(sc, (TRect32{50, 0, 100, 100}));
  EXPECT_EQ(dc, (TRect32{100, 0, 200, 200}));
  EXPECT_EQ(sx, 2);
  EXPECT_EQ(sy, 2);
  // A destination clip moves the source back.
  sc = {0, 0, 100, 100};
  dc = {0, 0, 100, 200};
  EXPECT_TRUE(clip_scaled_rects({0, 0, 100, 100}, {0, 0, 200, 200}, sc, dc, sx, sy));
  EXPECT_EQ(sc, (TRect32{0, 0, 50, 100}));
  EXPECT_EQ(dc, (TRect32{0, 0, 100, 200}));
  // An empty source gives empty clips.
  sc = {1, 2, 30, 40};
  dc = {5, 6, 70, 80};
  EXPECT_FALSE(clip_scaled_rects({0, 0, 0, 100}, {0, 0, 200, 200}, sc, dc, sx, sy));
  EXPECT_EQ(sc, (TRect32{1, 2, 1, 2}));
  EXPECT_EQ(dc, (TRect32{5, 6, 5, 6}));

  TRect32 a{0, 0, 100, 100}, b{0, 0, 200, 200};
  EXPECT_TRUE(clip_rect_pair(a, b, {50, 0, 100, 100}, {0, 0, 200, 200}));
  EXPECT_EQ(a, (TRect32{50, 0, 100, 100}));
  EXPECT_EQ(b, (TRect32{100, 0, 200, 200}));
  EXPECT_TRUE(rect_sizes_differ({0, 0, 10, 10}, {5, 5, 15, 16}));
  EXPECT_FALSE(rect_sizes_differ({0, 0, 10, 10}, {5, 5, 15, 15}));

  TResampler_Context clipped({0, 0, 100, 100}, {50, 0, 100, 100}, {0, 0, 200, 200}, {0, 0, 200, 200});
  EXPECT_FALSE(clipped.empty());
  EXPECT_EQ(clipped.source_rect(), (TRect32{50, 0, 100, 100}));
  EXPECT_EQ(clipped.dest_rect(), (TRect32{100, 0, 200, 200}));
  EXPECT_EQ(clipped.scale_x(), 2);
  TResampler_Context outside({0, 0, 100, 100}, {200, 0, 300, 100}, {0, 0, 200, 200}, {0, 0, 200, 200});
  EXPECT_TRUE(outside.empty());
}

TEST_F(ResamplerContext, SameSizeCopiesWithoutKernel) {
  Pict src(64, 48, AV_PIX_FMT_YUV420P, 5), dst(64, 48, AV_PIX_FMT_YUV420P, 6);
  TResampler_Context ctx(src.p.Rect(), dst.p.Rect());
  EXPECT_TRUE(ctx.no_scaling());
  EXPECT_EQ(ctx.YAKernel(), nullptr);
  ASSERT_TRUE(ctx.Scale(src.p, dst.p));
  EXPECT_EQ(ctx.Bank_Hy().filters, nullptr);
  same(src.p, dst.p);
  TResampler_Context scaling(src.p.Rect(), {0, 0, 32, 24});
  ASSERT_NE(scaling.YAKernel(), nullptr);
  EXPECT_EQ(scaling.YAKernel()->ClassName(), "TQelFastLinearKernel");
}

TEST_F(ResamplerContext, ClampBoundsFollowTheRange) {
  TQelLanczosKernel lanczos;
  for (auto [fmt, ylo, yhi, uvhi] : {std::tuple{AV_PIX_FMT_YUV420P, 16, 235, 239}, {AV_PIX_FMT_YUVJ420P, 0, 255, 255},
                                     {AV_PIX_FMT_YUV420P10LE, 0, 1023, 1023}}) {
    Pict src(64, 48, fmt, 7), dst(40, 30, fmt, 8);
    TResampler_Context ctx(src.p.Rect(), dst.p.Rect(), &lanczos);
    ASSERT_TRUE(ctx.Scale(src.p, dst.p));
    EXPECT_EQ(ctx.y_clip_lo(), ylo);
    EXPECT_EQ(ctx.y_clip_hi(), yhi);
    EXPECT_EQ(ctx.uv_clip_lo(), ylo);
    EXPECT_EQ(ctx.uv_clip_hi(), uvhi);
    if (fmt == AV_PIX_FMT_YUV420P) {
      for (int y = 0; y < 30; ++y)
        for (int x = 0; x < 40; ++x) {
          const uint8_t v = dst.p.data[0][y * dst.p.linesize[0] + x];
          ASSERT_TRUE(v >= 16 && v <= 235);
        }
    }
  }
}

// The width unchanged: no width bank, the second pass only clamps and packs.
TEST_F(ResamplerContext, WidthUnchangedOnlyPacks) {
  Pict src(64, 32, AV_PIX_FMT_YUV420P), dst(64, 64, AV_PIX_FMT_YUV420P, 9);
  for (int n = 0; n < 3; ++n)
    for (int y = 0; y < src.p.plane_height(n); ++y)
      for (int x = 0; x < src.p.plane_row_size(n); ++x) src.p.data[n][y * src.p.linesize[n] + x] = 20 + x;
  TResampler_Context ctx(src.p.Rect(), dst.p.Rect());
  ASSERT_TRUE(ctx.Scale(src.p, dst.p));
  EXPECT_EQ(ctx.Bank_Wy().filters, nullptr);
  EXPECT_NE(ctx.Bank_Hy().filters, nullptr);
  for (int y = 0; y < 64; ++y)
    ASSERT_EQ(std::memcmp(dst.p.data[0] + y * dst.p.linesize[0], src.p.data[0], 64), 0) << "row " << y;
}

TEST_F(ResamplerContext, RefusesWhatItCannotScale) {
  Pict src(64, 48, AV_PIX_FMT_NV12, 10), dst(32, 24, AV_PIX_FMT_NV12, 11), before(32, 24, AV_PIX_FMT_NV12);
  before.p.AssignFromQELPict(dst.p);
  TResampler_Context ctx(src.p.Rect(), dst.p.Rect());
  EXPECT_FALSE(ctx.Scale(src.p, dst.p)) << "NV12 is not a format the context scales";
  EXPECT_FALSE(ctx.Scale(src.p, dst.p)) << "tried again, refused again";
  same(before.p, dst.p);
  Pict yuv(64, 48, AV_PIX_FMT_YUV420P, 12), bgra(32, 24, AV_PIX_FMT_BGRA, 13);
  TResampler_Context mixed(yuv.p.Rect(), bgra.p.Rect());
  EXPECT_FALSE(mixed.Scale(yuv.p, bgra.p)) << "formats differ";
  Pict small(32, 24, AV_PIX_FMT_YUV420P, 14);
  TResampler_Context too_big({0, 0, 128, 96}, small.p.Rect());
  EXPECT_FALSE(too_big.Scale(yuv.p, small.p)) << "the source area lies outside the picture";
  TResampler_Context empty({0, 0, 0, 10}, small.p.Rect());
  EXPECT_TRUE(empty.empty());
  EXPECT_FALSE(empty.Scale(yuv.p, small.p));
}

// YUYV and UYVY scale as 4-byte units of two pixels: odd sizes stay inside
// their rows (ASan), and a flat colour stays flat.
TEST_F(ResamplerContext, PackedYuv422StaysInsideItsRows) {
  for (AVPixelFormat fmt : {AV_PIX_FMT_YUYV422, AV_PIX_FMT_UYVY422}) {
    Pict src(101, 61, fmt), dst(203, 77, fmt, 15);
    const uint8_t unit[4] = {100, 50, 110, 200};
    for (int y = 0; y < 61; ++y)
      for (int x = 0; x < src.p.linesize[0] / 4; ++x) std::memcpy(src.p.data[0] + y * src.p.linesize[0] + 4 * x, unit, 4);
    TQelLanczosKernel lanczos;
    TResampler_Context ctx(src.p.Rect(), dst.p.Rect(), &lanczos);
    ASSERT_TRUE(ctx.Scale(src.p, dst.p));
    for (int y = 0; y < 77; ++y)
      for (int x = 0; x < 101; ++x)
        ASSERT_EQ(std::memcmp(dst.p.data[0] + y * dst.p.linesize[0] + 4 * x, unit, 4), 0) << x << "," << y;
    Pict shrunk(33, 20, fmt, 16);
    TResampler_Context down(src.p.Rect(), shrunk.p.Rect(), &lanczos);
    ASSERT_TRUE(down.Scale(src.p, shrunk.p));
  }
}

// A later source with other line sizes prepares again: the banks embed them.
TEST_F(ResamplerContext, SecondCallWithOtherLineSizesPreparesAgain) {
  for (AVPixelFormat fmt : {AV_PIX_FMT_YUV420P, AV_PIX_FMT_BGRA, AV_PIX_FMT_YUV420P10LE}) {
    Pict narrow(64, 48, fmt, 17), wide(256, 200, fmt, 18);
    TQelPictureBase view;
    view.init();
    ASSERT_TRUE(view.MapIntersect({64, 64, 128, 112}, wide.p));
    ASSERT_NE(view.linesize[0], narrow.p.linesize[0]);
    Pict first(100, 70, fmt, 19), second(100, 70, fmt, 19), fresh(100, 70, fmt, 19);
    TQelCubicKernel cubic;
    TResampler_Context ctx(narrow.p.Rect(), first.p.Rect(), &cubic);
    ASSERT_TRUE(ctx.Scale(narrow.p, first.p));
    ASSERT_TRUE(ctx.Scale(view, second.p));
    TResampler_Context other(view.Rect(), fresh.p.Rect(), &cubic);
    ASSERT_TRUE(other.Scale(view, fresh.p));
    same(fresh.p, second.p);
    view.free_data(false);
  }
}

// ---------------------------------------------------------------------------
// Threads: the same bytes with one slice and with many; every slice reports.

class ResamplerThreads : public ResamplerContext {};

TEST_F(ResamplerThreads, OneSliceAndManyGiveTheSameBytes) {
  const AVPixelFormat formats[] = {AV_PIX_FMT_YUV420P, AV_PIX_FMT_YUVJ422P, AV_PIX_FMT_YUV420P10LE,
                                   AV_PIX_FMT_BGRA,    AV_PIX_FMT_RGB24,     AV_PIX_FMT_RGB555LE,
                                   AV_PIX_FMT_YUYV422};
  TQelLanczosKernel lanczos;
  TQelMitchellKernel mitchell;
  for (AVPixelFormat fmt : formats) {
    SCOPED_TRACE(av_get_pix_fmt_name(fmt));
    Pict src(320, 240, fmt, 20);
    src.p.blend_mode = BM_ALPHAMASTER;
    src.p.main_alpha = 170;
    Pict one(200, 500, fmt, 21), many(200, 500, fmt, 21);
    {
      PoolThreads pool(1);
      TResampler_Context ctx(src.p.Rect(), one.p.Rect(), &lanczos, &mitchell);
      ASSERT_TRUE(ctx.Scale(src.p, one.p));
      ASSERT_EQ(ctx.nb_slice(), 1);
    }
    {
      PoolThreads pool(8);
      TResampler_Context ctx(src.p.Rect(), many.p.Rect(), &lanczos, &mitchell);
      std::atomic<int> slices{0}, rows{0};
      ASSERT_TRUE(ctx.Scale(src.p, many.p, [&](int32_t, int32_t count, int32_t, int32_t line_count) {
        EXPECT_EQ(count, 4);
        slices += 1;
        rows += line_count;
      }));
      EXPECT_EQ(slices.load(), 4);
      EXPECT_EQ(rows.load(), 500);
      // A second call reuses the sliced task.
      ASSERT_TRUE(ctx.Scale(src.p, many.p));
    }
    // The second call blended once more: redo it on the single-slice side.
    {
      PoolThreads pool(1);
      TResampler_Context ctx(src.p.Rect(), one.p.Rect(), &lanczos, &mitchell);
      ASSERT_TRUE(ctx.Scale(src.p, one.p));
    }
    same(one.p, many.p);
  }
}

// ---------------------------------------------------------------------------
// Blends of the slice procedures.

struct Case {
  AVPixelFormat fmt;
  bool scale;  // else one to one
};

const Case kCases[] = {
    {AV_PIX_FMT_YUV420P, true},  {AV_PIX_FMT_YUV420P10LE, true}, {AV_PIX_FMT_BGRA, true},
    {AV_PIX_FMT_ARGB, true},     {AV_PIX_FMT_RGB24, true},       {AV_PIX_FMT_RGB555LE, true},
    {AV_PIX_FMT_YUYV422, true},  {AV_PIX_FMT_YUV420P, false},    {AV_PIX_FMT_YUV420P10LE, false},
    {AV_PIX_FMT_BGRA, false},    {AV_PIX_FMT_RGB24, false},      {AV_PIX_FMT_RGB555LE, false},
};

// Scales src (with the given mode and opacity) onto a fresh copy of `base`.
void run_case(EBlendingMode mode, int opacity, const TQelPictureBase& src, TQelPictureBase& out) {
  TQelPictureBase s = src;  // a shallow view with other blend settings
  s.blend_mode = mode;
  s.main_alpha = opacity;
  TQelCubicKernel cubic;
  TResampler_Context ctx(src.Rect(), out.Rect(), &cubic);
  ASSERT_TRUE(ctx.Scale(s, out));
}

class ResamplerBlend : public ResamplerContext {};

TEST_F(ResamplerBlend, MasterAtFullOpacityEqualsIgnore) {
  for (const Case& c : kCases) {
    SCOPED_TRACE(std::string(av_get_pix_fmt_name(c.fmt)) + (c.scale ? " scaled" : " copied"));
    Pict src(48, 40, c.fmt, 30);
    const int w = c.scale ? 70 : 48, h = c.scale ? 30 : 40;
    Pict a(w, h, c.fmt, 31), b(w, h, c.fmt, 31);
    run_case(BM_ALPHAIGNORE, 0, src.p, a.p);
    run_case(BM_ALPHAMASTER, 255, src.p, b.p);
    same(a.p, b.p);
    // Half opacity lands between (and differs from both).
    Pict half(w, h, c.fmt, 31), base(w, h, c.fmt, 31);
    run_case(BM_ALPHAMASTER, 128, src.p, half.p);
    std::string diff;
    EXPECT_FALSE(test::same_pixels(half.p, a.p, diff));
    EXPECT_FALSE(test::same_pixels(half.p, base.p, diff));
  }
}

TEST_F(ResamplerBlend, OverAtZeroOpacityLeavesTheDestination) {
  for (const Case& c : kCases) {
    SCOPED_TRACE(std::string(av_get_pix_fmt_name(c.fmt)) + (c.scale ? " scaled" : " copied"));
    Pict src(48, 40, c.fmt, 32);
    const int w = c.scale ? 70 : 48, h = c.scale ? 30 : 40;
    Pict out(w, h, c.fmt, 33), base(w, h, c.fmt, 33);
    run_case(BM_ALPHAOVER, 0, src.p, out.p);
    same(base.p, out.p);
  }
}

// Without a fourth plane, over at 128 is the constant blend at 128.
TEST_F(ResamplerBlend, PlanarOverWithoutAlphaPlaneIsConstant) {
  for (const Case& c : kCases) {
    if (c.fmt != AV_PIX_FMT_YUV420P && c.fmt != AV_PIX_FMT_RGB24) continue;
    Pict src(48, 40, c.fmt, 34);
    const int w = c.scale ? 70 : 48, h = c.scale ? 30 : 40;
    Pict over(w, h, c.fmt, 35), master(w, h, c.fmt, 35);
    run_case(BM_ALPHAOVER, 128, src.p, over.p);
    run_case(BM_ALPHAMASTER, 128, src.p, master.p);
    same(over.p, master.p);
  }
}

// Modes beyond over draw nothing when scaling; a planar one-to-one copy copies.
TEST_F(ResamplerBlend, OtherModesDrawNothingWhenScaling) {
  for (const Case& c : kCases) {
    SCOPED_TRACE(std::string(av_get_pix_fmt_name(c.fmt)) + (c.scale ? " scaled" : " copied"));
    Pict src(48, 40, c.fmt, 36);
    const int w = c.scale ? 70 : 48, h = c.scale ? 30 : 40;
    Pict out(w, h, c.fmt, 37), base(w, h, c.fmt, 37);
    run_case(BM_ALPHAIN, 255, src.p, out.p);
    const bool planar = (av_pix_fmt_desc_get(c.fmt)->flags & AV_PIX_FMT_FLAG_PLANAR) != 0;
    if (c.scale || !planar) {
      same(base.p, out.p);
    } else {
      same(src.p, out.p);
    }
  }
}

// 15-bit pixels blend field by field and deep samples as 16-bit values, both
// inside their rows: the bytes after each row are untouched.
TEST_F(ResamplerBlend, FieldsAndDeepSamplesBlendInsideTheirRows) {
  {
    Pict src(40, 20, AV_PIX_FMT_RGB555LE), out(60, 30, AV_PIX_FMT_RGB555LE, 0, 256);
    for (int y = 0; y < 20; ++y)
      for (int x = 0; x < 40; ++x) std::memcpy(src.p.data[0] + y * src.p.linesize[0] + 2 * x, "\xff\xff", 2);
    for (int y = 0; y < 30; ++y) {
      for (int x = 0; x < 60; ++x) std::memcpy(out.p.data[0] + y * out.p.linesize[0] + 2 * x, "\x00\x80", 2);
      std::memset(out.p.data[0] + y * out.p.linesize[0] + 120, 0x5A, static_cast<size_t>(out.p.linesize[0] - 120));
    }
    run_case(BM_ALPHAMASTER, 128, src.p, out.p);
    for (int y = 0; y < 30; ++y) {
      const uint8_t* row = out.p.data[0] + y * out.p.linesize[0];
      for (int x = 0; x < 60; ++x) {
        const int word = row[2 * x] | (row[2 * x + 1] << 8);
        ASSERT_EQ(word, 0x8000 | (15 << 10) | (15 << 5) | 15) << x << "," << y;
      }
      for (int i = 120; i < out.p.linesize[0]; ++i) ASSERT_EQ(row[i], 0x5A);
    }
  }
  {
    Pict src(40, 20, AV_PIX_FMT_YUV420P10LE), out(60, 30, AV_PIX_FMT_YUV420P10LE, 0, 256);
    for (int n = 0; n < 3; ++n) {
      for (int y = 0; y < src.p.plane_height(n); ++y)
        for (int x = 0; x < src.p.plane_row_size(n); ++x) {
          uint8_t* p = src.p.data[n] + y * src.p.linesize[n] + 2 * x;
          p[0] = 1000 & 255;
          p[1] = 1000 >> 8;
        }
      for (int y = 0; y < out.p.plane_height(n); ++y) std::memset(out.p.data[n] + y * out.p.linesize[n], 0, static_cast<size_t>(out.p.linesize[n]));
    }
    run_case(BM_ALPHAMASTER, 128, src.p, out.p);
    for (int n = 0; n < 3; ++n)
      for (int y = 0; y < out.p.plane_height(n); ++y) {
        const uint8_t* row = out.p.data[n] + y * out.p.linesize[n];
        const int samples = n == 0 ? 60 : 30;
        for (int x = 0; x < samples; ++x) ASSERT_EQ(row[2 * x] | (row[2 * x + 1] << 8), 503) << n << ":" << x;
        for (int i = 2 * samples; i < out.p.linesize[n]; ++i) ASSERT_EQ(row[i], 0);
      }
  }
}

// A one-to-one copy of a 10-bit 4:2:0 picture moves whole rows.
TEST_F(ResamplerBlend, DeepCopyMovesWholeRows) {
  Pict src(50, 30, AV_PIX_FMT_YUV420P10LE, 38), out(50, 30, AV_PIX_FMT_YUV420P10LE, 39);
  run_case(BM_ALPHAIGNORE, 0, src.p, out.p);
  same(src.p, out.p);
}

// An 8-bit planar picture with a fourth plane: over by its own alpha.
TEST_F(ResamplerBlend, PlanarOverByTheSourcesAlphaPlane) {
  for (bool scale : {true, false}) {
    for (int alpha : {0, 255}) {
      Pict src(48, 40, AV_PIX_FMT_YUV420P, 40);
      std::vector<uint8_t> plane(64 * 40, static_cast<uint8_t>(alpha));
      src.p.data[3] = plane.data();
      src.p.linesize[3] = 64;
      const int w = scale ? 70 : 48, h = scale ? 30 : 40;
      Pict over(w, h, AV_PIX_FMT_YUV420P, 41), ignore(w, h, AV_PIX_FMT_YUV420P, 41), base(w, h, AV_PIX_FMT_YUV420P, 41);
      run_case(BM_ALPHAOVER, 255, src.p, over.p);
      run_case(BM_ALPHAIGNORE, 255, src.p, ignore.p);
      same(over.p, alpha == 255 ? ignore.p : base.p);
      src.p.data[3] = nullptr;
      src.p.linesize[3] = 0;
    }
  }
}

// ---------------------------------------------------------------------------
// FFmpeg's Lanczos as the judge.

const std::string& resampler_fixture() {
  static const std::string dir =
      test::cached_fixture("resampler_fixture", std::string(QEL_PICTURE_TEST_DIR) + "/make_resampler_fixture.sh");
  return dir;
}

// Reads a raw picture of tightly packed rows into p; false when the file is short.
bool load_raw(const std::string& path, TQelPictureBase& p) {
  const std::vector<uint8_t> bytes = test::read_file(path);
  const auto shapes = test::plane_shapes(p.pixel_format, p.width, p.height);
  size_t at = 0;
  for (size_t n = 0; n < shapes.size(); ++n)
    for (int y = 0; y < shapes[n].rows; ++y) {
      if (at + static_cast<size_t>(shapes[n].row_bytes) > bytes.size()) return false;
      std::memcpy(p.data[n] + y * p.linesize[n], bytes.data() + at, static_cast<size_t>(shapes[n].row_bytes));
      at += static_cast<size_t>(shapes[n].row_bytes);
    }
  return true;
}

void save_raw(const std::string& path, const TQelPictureBase& p) {
  std::ofstream f(path, std::ios::binary);
  for (const auto& [n, shape] : [&] {
         std::vector<std::pair<size_t, test::PlaneShape>> v;
         const auto shapes = test::plane_shapes(p.pixel_format, p.width, p.height);
         for (size_t i = 0; i < shapes.size(); ++i) v.emplace_back(i, shapes[i]);
         return v;
       }())
    for (int y = 0; y < shape.rows; ++y)
      f.write(reinterpret_cast<const char*>(p.data[n] + y * p.linesize[n]), shape.row_bytes);
}

// The average PSNR ffmpeg's psnr filter reports for two raw pictures.
double ffmpeg_psnr(const std::string& a, const std::string& b, const char* fmt, int w, int h) {
  const std::string in = " -f rawvideo -pix_fmt " + std::string(fmt) + " -s " + std::to_string(w) + "x" +
                         std::to_string(h) + " -i ";
  const std::string out = test::run_shell("ffmpeg -hide_banner -nostdin" + in + test::quoted(a) + in +
                                          test::quoted(b) + " -lavfi psnr -f null - 2>&1");
  std::smatch m;
  if (!std::regex_search(out, m, std::regex("average:([0-9.]+|inf)"))) {
    ADD_FAILURE() << out;
    return 0;
  }
  return m[1] == "inf" ? 1000.0 : std::stod(m[1]);
}

TEST(ResamplerLanczos, MatchesFFmpegLanczos) {
  picture_startup();
  const std::string dir = resampler_fixture();
  ASSERT_FALSE(dir.empty());
  struct Row {
    AVPixelFormat fmt;
    const char* name;
    const char* ext;
    int w, h;
  };
  const Row rows[] = {{AV_PIX_FMT_YUV420P, "yuv420p", "yuv", 1280, 720},
                      {AV_PIX_FMT_YUV420P, "yuv420p", "yuv", 2880, 1620},
                      {AV_PIX_FMT_BGRA, "bgra", "bgra", 1280, 720},
                      {AV_PIX_FMT_BGRA, "bgra", "bgra", 2880, 1620}};
  TQelLanczosKernel lanczos;
  for (const Row& r : rows) {
    SCOPED_TRACE(std::string(r.name) + " to " + std::to_string(r.w));
    Pict src(1920, 1080, r.fmt), dst(r.w, r.h, r.fmt);
    ASSERT_TRUE(load_raw(dir + "/src." + r.ext, src.p));
    TResampler_Context ctx(src.p.Rect(), dst.p.Rect(), &lanczos);
    ASSERT_TRUE(ctx.Scale(src.p, dst.p));
    const std::string ours = test::fixture_dir() + "/ours_" + std::to_string(r.w) + "." + r.ext;
    save_raw(ours, dst.p);
    const std::string size = std::to_string(r.w) + "x" + std::to_string(r.h);
    const std::string ref = dir + "/" + (r.fmt == AV_PIX_FMT_BGRA ? "bgra_" : "yuv_") + size + "." + r.ext;
    const double psnr = ffmpeg_psnr(ours, ref, r.name, r.w, r.h);
    EXPECT_GE(psnr, 35.0);
    std::printf("%s %s: PSNR %.2f dB against ffmpeg lanczos\n", r.name, size.c_str(), psnr);
  }
}

}  // namespace
}  // namespace qel
