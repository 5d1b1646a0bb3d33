// Pixel operations of the picture record: fills by colour model, padding
// bands, conversion in place, merges, bitmap subtitles, aspect fitting, alpha
// maps and the two measures.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "ffmpeg/ffmpeg_subtitles.h"
#include "picture/U_AllResamplers.h"
#include "picture/qelpicture_base.h"
#include "picture_test_support.h"

extern "C" {
#include <libavutil/mem.h>
}

namespace qel {
namespace {

struct Pict {
  TQelPictureBase p;
  Pict(int w, int h, AVPixelFormat fmt, int align = 0) {
    p.init();
    EXPECT_TRUE(p.alloc(w, h, fmt, align));
  }
  ~Pict() { p.free_data(true); }
  uint8_t* at(int plane, int x, int y, int bytes_per_sample = 1) const {
    return p.data[plane] + static_cast<ptrdiff_t>(y) * p.linesize[plane] + x * bytes_per_sample;
  }
};

std::vector<uint8_t> bytes_of(const uint8_t* p, int n) { return std::vector<uint8_t>(p, p + n); }

struct FillCase {
  AVPixelFormat fmt;
  uint8_t R, G, B, A;
  std::vector<uint8_t> pixel;  // the bytes of one filled pixel
};

TEST(PictureFill, FillRGBWritesThePixelOfEachPackedAndGreyFormat) {
  const FillCase cases[] = {
      {AV_PIX_FMT_BGRA, 255, 0, 0, 128, {0, 0, 255, 128}},
      {AV_PIX_FMT_RGBA, 1, 2, 3, 4, {1, 2, 3, 4}},
      {AV_PIX_FMT_ARGB, 1, 2, 3, 4, {4, 1, 2, 3}},
      {AV_PIX_FMT_ABGR, 1, 2, 3, 4, {4, 3, 2, 1}},
      {AV_PIX_FMT_RGB24, 10, 20, 30, 0, {10, 20, 30}},
      {AV_PIX_FMT_BGR24, 10, 20, 30, 0, {30, 20, 10}},
      {AV_PIX_FMT_RGB565LE, 255, 0, 0, 0, {0x00, 0xF8}},  // 0xF800
      {AV_PIX_FMT_RGB565BE, 255, 0, 0, 0, {0xF8, 0x00}},
      {AV_PIX_FMT_BGR565LE, 255, 0, 0, 0, {0x1F, 0x00}},  // red in the low field
      {AV_PIX_FMT_RGB555LE, 0, 255, 0, 0, {0xE0, 0x03}},  // 5 bits of green: 0x03E0
      {AV_PIX_FMT_GRAY8, 255, 255, 255, 0, {255}},
      {AV_PIX_FMT_GRAY16LE, 255, 255, 255, 0, {255, 255}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(av_get_pix_fmt_name(c.fmt));
    Pict pic(6, 4, c.fmt);
    pic.p.FillRGB(c.R, c.G, c.B, c.A);
    const int n = static_cast<int>(c.pixel.size());
    for (int y = 0; y < 4; ++y)
      for (int x = 0; x < 6; ++x) ASSERT_EQ(bytes_of(pic.at(0, x, y, n), n), c.pixel) << x << "," << y;
  }
}

TEST(PictureFill, RectanglesAreClippedAndOutsideOnesChangeNothing) {
  Pict pic(8, 8, AV_PIX_FMT_BGRA);
  pic.p.FillRGB(TRect32{6, 6, 20, 20}, 9, 9, 9, 9);
  pic.p.FillRGB(TRect32{20, 20, 30, 30}, 1, 1, 1, 1);
  for (int y = 0; y < 8; ++y)
    for (int x = 0; x < 8; ++x) EXPECT_EQ(*pic.at(0, x, y, 4), (x >= 6 && y >= 6) ? 9 : 0) << x << "," << y;
}

TEST(PictureFill, Yuv420pRectangleFillsItsChromaSamples) {
  Pict pic(8, 8, AV_PIX_FMT_YUV420P);
  pic.p.FillRGB(TRect32{1, 1, 4, 4}, 255, 255, 255, 255);
  uint8_t Y, U, V;
  RGBToYUVPixel(255, 255, 255, Y, U, V, false);
  for (int y = 0; y < 8; ++y)
    for (int x = 0; x < 8; ++x) EXPECT_EQ(*pic.at(0, x, y), (x >= 1 && x < 4 && y >= 1 && y < 4) ? Y : 0);
  for (int y = 0; y < 4; ++y)
    for (int x = 0; x < 4; ++x) {
      const bool in = x < 2 && y < 2;  // 2 x 2 samples from chroma (0, 0)
      EXPECT_EQ(*pic.at(1, x, y), in ? U : 0) << x << "," << y;
      EXPECT_EQ(*pic.at(2, x, y), in ? V : 0) << x << "," << y;
    }
}

TEST(PictureFill, OpenFormatsStayUnchanged) {
  for (AVPixelFormat fmt : {AV_PIX_FMT_NV12, AV_PIX_FMT_PAL8, AV_PIX_FMT_RGB8, AV_PIX_FMT_YUV420P10LE}) {
    SCOPED_TRACE(av_get_pix_fmt_name(fmt));
    Pict pic(8, 8, fmt);
    pic.p.FillRGB(200, 100, 50, 255);
    for (int i = 0; i < 4; ++i) {
      if (!pic.p.data[i] || (i == 1 && fmt == AV_PIX_FMT_PAL8)) continue;
      for (int y = 0; y < pic.p.plane_height(i); ++y)
        for (int x = 0; x < pic.p.plane_row_size(i); ++x) ASSERT_EQ(*pic.at(i, x, y), 0);
    }
  }
}

TEST(PictureFill, FillAlphaSetsTheAlphaOfBgraAndOfAnAlphaPlane) {
  Pict bgra(4, 2, AV_PIX_FMT_BGRA);
  bgra.p.FillRGB(10, 20, 30, 40);
  bgra.p.FillAlpha(TRect32{1, 0, 3, 2}, 200);
  for (int x = 0; x < 4; ++x) {
    EXPECT_EQ(bytes_of(bgra.at(0, x, 1, 4), 4), (std::vector<uint8_t>{30, 20, 10, uint8_t(x >= 1 && x < 3 ? 200 : 40)}));
  }
  Pict bgr0(4, 2, AV_PIX_FMT_BGR0);  // byte 3 is padding, not alpha
  bgr0.p.FillAlpha(200);
  EXPECT_EQ(bytes_of(bgr0.at(0, 0, 0), 8), std::vector<uint8_t>(8, 0));
  Pict yuva(4, 2, AV_PIX_FMT_YUVA420P);
  yuva.p.FillAlpha(77);
  EXPECT_EQ(*yuva.at(3, 3, 1), 77);
  EXPECT_EQ(*yuva.at(0, 3, 1), 0);
}

TEST(PictureFill, FillNoiseDrawsGreysWithinTheBounds) {
  Pict pic(16, 8, AV_PIX_FMT_BGRA);
  pic.p.FillNoise(50, 60, 99);
  TBGRA low, high;
  low.SetYUV(50, 128, 128, false);
  high.SetYUV(59, 128, 128, false);
  for (int y = 0; y < 8; ++y)
    for (int x = 0; x < 16; ++x) {
      const uint8_t* px = pic.at(0, x, y, 4);
      EXPECT_EQ(px[0], px[1]);
      EXPECT_EQ(px[1], px[2]);
      EXPECT_GE(px[0], low.B);
      EXPECT_LE(px[0], high.B);
      EXPECT_EQ(px[3], 99);
    }
}

TEST(PictureFill, PaddingFramesTheKeptRectangle) {
  Pict pic(40, 30, AV_PIX_FMT_BGRA);
  pic.p.FillPaddingRGB(pic.p.Rect(), 1, 1, 1, 1);  // nothing outside
  EXPECT_EQ(*pic.at(0, 0, 0, 4), 0);
  pic.p.FillPaddingRGB(TRect32{10, 10, 30, 20}, 255, 255, 255, 255);
  for (int y = 0; y < 30; ++y)
    for (int x = 0; x < 40; ++x) {
      const bool kept = x >= 10 && x < 30 && y >= 10 && y < 20;
      ASSERT_EQ(*pic.at(0, x, y, 4), kept ? 0 : 255) << x << "," << y;
    }
}

TEST(PictureFill, Nv12PaddingWritesUVPairs) {
  Pict pic(16, 8, AV_PIX_FMT_NV12);
  pic.p.FillPaddingRGB(TRect32{4, 2, 12, 6}, 255, 0, 0, 255);
  uint8_t Y, U, V;
  RGBToYUVPixel(255, 0, 0, Y, U, V, false);
  ASSERT_NE(U, V);
  EXPECT_EQ(bytes_of(pic.at(1, 0, 0), 4), (std::vector<uint8_t>{U, V, U, V}));  // top band
  EXPECT_EQ(bytes_of(pic.at(1, 0, 2), 4), (std::vector<uint8_t>{U, V, U, V}));  // left band
  EXPECT_EQ(bytes_of(pic.at(1, 4, 2), 2), (std::vector<uint8_t>{0, 0}));        // kept
  EXPECT_EQ(bytes_of(pic.at(1, 12, 2), 4), (std::vector<uint8_t>{U, V, U, V}));  // right band
  EXPECT_EQ(*pic.at(0, 0, 0), Y);
  EXPECT_EQ(*pic.at(0, 5, 3), 0);
}

TEST(PictureConvert, SameGeometryKeepsOwnedPicturesAndCopiesViews) {
  Pict pic(32, 16, AV_PIX_FMT_YUV420P);
  test::fill_planes(pic.p, 7);
  uint8_t* const before = pic.p.data[0];
  EXPECT_TRUE(pic.p.convert(AV_PIX_FMT_YUV420P, 0, 0, true, 2 /* bilinear */));
  EXPECT_EQ(pic.p.data[0], before);

  TQelPictureBase view;
  view.init();
  ASSERT_TRUE(view.MapFromQELPict(pic.p));
  ASSERT_TRUE(view.convert(AV_PIX_FMT_YUV420P, 0, 0, true, 2 /* bilinear */));
  EXPECT_TRUE(view.own_buffer);
  EXPECT_NE(view.data[0], pic.p.data[0]);
  std::string diff;
  EXPECT_TRUE(test::same_pixels(view, pic.p, diff)) << diff;
  view.free_data(true);
}

TEST(PictureConvert, RgbTargetClearsTheColourDescription) {
  Pict pic(32, 16, AV_PIX_FMT_YUV420P);
  pic.p.FillRGB(0, 255, 0, 255);
  pic.p.color_range = AVCOL_RANGE_MPEG;
  pic.p.color_primaries = AVCOL_PRI_BT709;
  pic.p.color_trc = AVCOL_TRC_BT709;
  pic.p.colorspace = AVCOL_SPC_BT709;
  ASSERT_TRUE(pic.p.convert(AV_PIX_FMT_BGRA, 64, 32, false, 2 /* bilinear */));
  EXPECT_EQ(pic.p.width, 64);
  EXPECT_EQ(pic.p.linesize[0], 256);  // align64 false: packed rows
  EXPECT_EQ(pic.p.color_range, 0);
  EXPECT_EQ(pic.p.color_primaries, 2);
  EXPECT_EQ(pic.p.color_trc, 2);
  EXPECT_EQ(pic.p.colorspace, -1);
  const TBGRA c = pic.p.BGRA(10, 10);  // decoded with BT.709, as described
  EXPECT_GT(c.G, 200);
  EXPECT_LT(c.R, 60);
}

TEST(PictureMerge, RectangleMergeWritesOnlyTheDestinationRectangle) {
  Pict dst(64, 48, AV_PIX_FMT_BGRA);
  Pict src(20, 20, AV_PIX_FMT_BGRA);
  src.p.FillRGB(255, 0, 0, 255);
  ASSERT_TRUE(dst.p.merge(src.p, src.p.Rect(), TRect32{10, 10, 40, 30}));
  for (int y = 0; y < 48; ++y)
    for (int x = 0; x < 64; ++x) {
      const bool in = x >= 10 && x < 40 && y >= 10 && y < 30;
      ASSERT_EQ(dst.p.BGRA(x, y).R, in ? 255 : 0) << x << "," << y;
    }
}

TEST(PictureMerge, WholeMergesTakeTheSourceGeometryAndBlend) {
  Pict dst(16, 8, AV_PIX_FMT_YUV420P);
  Pict red(32, 16, AV_PIX_FMT_BGRA);
  red.p.FillRGB(255, 0, 0, 255);
  red.p.timestamp = 4.5;
  ASSERT_TRUE(dst.p.merge(red.p));
  EXPECT_EQ(dst.p.pixel_format, AV_PIX_FMT_BGRA);
  EXPECT_EQ(dst.p.width, 32);
  EXPECT_EQ(dst.p.BGRA(20, 10).R, 255);
  EXPECT_EQ(dst.p.timestamp, 4.5);

  Pict black(32, 16, AV_PIX_FMT_BGRA);
  black.p.FillRGB(0, 0, 0, 255);
  Pict white(32, 16, AV_PIX_FMT_BGRA);
  white.p.FillRGB(255, 255, 255, 255);
  ASSERT_TRUE(black.p.merge(white.p, 128));
  EXPECT_NEAR(black.p.BGRA(10, 10).G, 128, 2);
}

// A one-rectangle bitmap subtitle: indices 1 (opaque red) inside a frame of
// index 0 (transparent).
struct Subtitle {
  AVSubtitle s{};
  AVSubtitleRect* add(int x, int y, int w, int h, bool with_palette = true) {
    AVSubtitleRect* r = subtitle_add_rect(&s);
    r->type = SUBTITLE_BITMAP;
    r->x = x, r->y = y, r->w = w, r->h = h;
    r->nb_colors = 4;
    r->linesize[0] = w;
    r->data[0] = static_cast<uint8_t*>(av_malloc(static_cast<size_t>(w) * h));
    std::memset(r->data[0], 1, static_cast<size_t>(w) * h);
    if (with_palette) {
      r->data[1] = static_cast<uint8_t*>(av_mallocz(1024));
      const uint32_t red = 0xFFFF0000u;
      std::memcpy(r->data[1] + 4, &red, 4);
    }
    return r;
  }
  ~Subtitle() { avsubtitle_free(&s); }
};

TEST(PictureSubtitle, BoundingBoxIsScaledAndMadeEven) {
  Subtitle sub;
  sub.add(101, 51, 99, 9);
  TQelPictureBase pic;
  pic.init();
  TRect32 rect;
  ASSERT_TRUE(pic.AssignFromAVSubtitle(&sub.s, AV_PIX_FMT_BGRA, 1, 1, rect));
  EXPECT_EQ(rect, (TRect32{102, 52, 202, 62}));
  EXPECT_EQ(pic.width, 100);
  EXPECT_EQ(pic.height, 10);
  EXPECT_EQ(pic.blend_mode, BM_ALPHAOVER);
  const TBGRA inside = pic.BGRA(50, 5);
  EXPECT_EQ(inside.R, 255);
  EXPECT_EQ(inside.A, 255);
  EXPECT_EQ(pic.BGRA(99, 9).A, 0);  // beyond the rectangle's own pixels
  pic.free_data(true);
}

TEST(PictureSubtitle, ARectangleThatCannotBeDrawnMakesItFalse) {
  Subtitle sub;
  sub.add(10, 10, 20, 10);
  sub.add(40, 10, 20, 10, false);  // no palette
  TQelPictureBase pic;
  pic.init();
  TRect32 rect;
  EXPECT_FALSE(pic.AssignFromAVSubtitle(&sub.s, AV_PIX_FMT_BGRA, 1, 1, rect));
  EXPECT_EQ(pic.BGRA(5, 5).R, 255);  // the drawable one is there
  Subtitle empty;
  EXPECT_FALSE(pic.AssignFromAVSubtitle(&empty.s, AV_PIX_FMT_BGRA, 1, 1, rect));
  pic.free_data(true);
}

TEST(PictureGeometry, FitPictureInRect) {
  struct Case {
    int w, h;
    double par;
    TRect32 in, out;
  };
  const Case cases[] = {
      {720, 576, 16.0 / 15.0, {0, 0, 1920, 1080}, {240, 0, 1680, 1080}},
      {1920, 1080, 0, {0, 0, 720, 576}, {0, 85, 720, 491}},  // c = 576 - 405 = 171
      {1920, 1080, 1, {0, 0, 1920, 1080}, {0, 0, 1920, 1080}},
  };
  for (const auto& c : cases) {
    TQelPictureBase pic;
    pic.init();
    pic.width = c.w;
    pic.height = c.h;
    pic.pixel_aspect_ratio = c.par;
    TRect32 r = c.in;
    pic.FitPictureInRect(r, 0, 0);
    EXPECT_EQ(r, c.out) << c.w << "x" << c.h;
  }
}

TEST(PictureGeometry, ShrinkToRectKeepsTheCorner) {
  Pict pic(64, 48, AV_PIX_FMT_BGRA);
  uint8_t* const corner = pic.p.data[0];
  pic.p.ShrinkToRect(TRect32{30, 40, 100, 100});
  EXPECT_EQ(pic.p.width, 34);
  EXPECT_EQ(pic.p.height, 8);
  EXPECT_EQ(pic.p.data[0], corner);
  pic.p.width = 64, pic.p.height = 48;  // free_data needs nothing else
}

TEST(PictureAlphaMap, PlanarPicturesGetAnAlphaPlaneReleasedWithThem) {
  std::vector<uint8_t> map(16 * 8);
  for (size_t i = 0; i < map.size(); ++i) map[i] = static_cast<uint8_t>(i);
  {
    Pict pic(16, 8, AV_PIX_FMT_YUV420P);
    ASSERT_TRUE(pic.p.copy_alphamap(map.data(), 0, 1));
    ASSERT_TRUE(pic.p.has_alpha_plane());
    EXPECT_EQ(*pic.at(3, 5, 2), 37);
    TQelPictureBase view;  // a view leaves the plane with its owner
    view.init();
    ASSERT_TRUE(view.MapFromQELPict(pic.p));
    view.free_data(true);
    EXPECT_EQ(*pic.at(3, 5, 2), 37);
  }  // ASan reports the plane if it is not released here
  Pict bgra(8, 2, AV_PIX_FMT_BGRA);
  ASSERT_TRUE(bgra.p.copy_alphamap(map.data(), 0, 2));  // every other byte
  EXPECT_EQ(bgra.at(0, 3, 1, 4)[3], map[2 * (8 + 3)]);
  Pict rgb(8, 2, AV_PIX_FMT_RGB24);
  EXPECT_FALSE(rgb.p.copy_alphamap(map.data(), 0, 1));
  EXPECT_FALSE(bgra.p.copy_alphamap(nullptr, 0, 1));
}

TEST(PictureMeasures, EntropyAndComplexity) {
  Pict one(32, 32, AV_PIX_FMT_BGRA);
  one.p.FillRGB(90, 90, 90, 255);
  EXPECT_EQ(one.p.compute_entropy(4), 0.0);
  EXPECT_EQ(one.p.compute_complexity(8), 0.0);  // no pair differs
  EXPECT_EQ(one.p.compute_complexity(0), 0.0);

  Pict halves(32, 32, AV_PIX_FMT_BGRA);
  halves.p.FillRGB(TRect32{16, 0, 32, 32}, 255, 255, 255, 255);
  EXPECT_DOUBLE_EQ(halves.p.compute_entropy(4), 1.0);
  EXPECT_GT(halves.p.compute_complexity(8), 0.0);

  Pict planar(32, 32, AV_PIX_FMT_YUV420P);
  planar.p.FillRGB(TRect32{0, 0, 16, 32}, 255, 255, 255, 255);
  EXPECT_DOUBLE_EQ(planar.p.compute_entropy(4), 1.0);
  TQelPictureBase empty;
  empty.init();
  EXPECT_EQ(empty.compute_entropy(4), 0.0);
}

TEST(PicturePixel, BgraReadsEachFamily) {
  Pict yuv(8, 8, AV_PIX_FMT_YUV420P);
  yuv.p.FillRGB(0, 0, 255, 255);
  const TBGRA c = yuv.p.BGRA(3, 3);
  EXPECT_GT(c.B, 240);
  EXPECT_LT(c.R, 10);
  EXPECT_EQ(c.A, 0);  // no alpha plane
  Pict rgb(8, 8, AV_PIX_FMT_RGB24);
  rgb.p.FillRGB(1, 2, 3, 0);
  EXPECT_EQ(rgb.p.BGRA(100, 100), (TBGRA{3, 2, 1, 255}));  // clamped
  Pict gray(8, 8, AV_PIX_FMT_GRAY8);
  EXPECT_EQ(gray.p.BGRA(0, 0), TBGRA{});
}

}  // namespace
}  // namespace qel
