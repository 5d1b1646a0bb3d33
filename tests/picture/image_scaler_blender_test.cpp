// TBlender: the edge values of the blend formulas, the alpha modes, 4:2:0
// chroma rows, the refused pairs, and FFmpeg's overlay filter as the judge of
// an alpha-over blend.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <random>
#include <vector>

#include "picture/image_scaler.h"
#include "picture_test_support.h"
#include "support/cached_fixture.h"

namespace qel {
namespace {

using Bytes = std::vector<uint8_t>;

const std::string& scaler_fixture_folder() {
  static const std::string folder =
      test::cached_fixture("scaler_fixture", std::string(QEL_PICTURE_TEST_DIR) + "/make_scaler_fixture.sh");
  return folder;
}

// One row of packed pixels through TBlender; false when init refuses the pair.
bool blend_row(AVPixelFormat sf, const Bytes& src, AVPixelFormat df, Bytes& dst, int width, int ma,
               EBlendingMode mode, EAlphaBlendingMode am) {
  const uint8_t* sp[4] = {src.data(), nullptr, nullptr, nullptr};
  uint8_t* dp[4] = {dst.data(), nullptr, nullptr, nullptr};
  const int32_t sl[4] = {static_cast<int32_t>(src.size()), 0, 0, 0};
  const int32_t dl[4] = {static_cast<int32_t>(dst.size()), 0, 0, 0};
  TBlender b;
  if (!b.init(width, 1, sf, sp, sl, df, dp, dl, ma, mode, am)) return false;
  return b.blend(0, 1);
}

TEST(Blender, FourBytePixelEdgeValues) {
  struct Case {
    const char* what;
    EBlendingMode mode;
    int ma;
    Bytes src, dst, expected;  // one BGRA pixel each
  };
  const Case cases[] = {
      {"master 255 reproduces the source", BM_ALPHAMASTER, 255, {10, 200, 255, 9}, {90, 0, 3, 77}, {10, 200, 255, 77}},
      {"master 0: (255·d + s) / 256", BM_ALPHAMASTER, 0, {255, 0, 255, 9}, {0, 255, 255, 77}, {0, 254, 255, 77}},
      {"over, opaque source", BM_ALPHAOVER, 255, {10, 200, 255, 255}, {90, 0, 3, 77}, {10, 200, 255, 77}},
      {"over, clear source", BM_ALPHAOVER, 255, {10, 200, 255, 0}, {90, 0, 3, 77}, {90, 0, 3, 77}},
      {"out, clear destination: 254", BM_ALPHAOUT, 255, {255, 255, 255, 255}, {1, 2, 3, 0}, {254, 254, 254, 0}},
      {"ignore copies alpha too", BM_ALPHAIGNORE, 0, {1, 2, 3, 4}, {9, 9, 9, 9}, {1, 2, 3, 4}},
  };
  for (const Case& c : cases) {
    Bytes dst = c.dst;
    ASSERT_TRUE(blend_row(AV_PIX_FMT_BGRA, c.src, AV_PIX_FMT_BGRA, dst, 1, c.ma, c.mode, ABM_PRESERVE)) << c.what;
    EXPECT_EQ(dst, c.expected) << c.what;
  }
}

int top_byte(int s, int d, int sa, int da, int ma) {
  const int64_t w = int64_t(ma + 1) * sa;
  return int(((w * (s - d) + 65536LL * d) * da >> 24) & 0xFF);
}

TEST(Blender, AlphaModesAndTheirOrder) {
  // BM_ALPHATOP reads the destination alpha at each colour byte: with the
  // alpha byte first an overwrite comes before the colours, with it last after.
  const int s = 200, d = 40, sa = 200, da = 50, ma = 255;
  {
    Bytes dst = {da, d, d, d};
    ASSERT_TRUE(blend_row(AV_PIX_FMT_ARGB, {sa, s, s, s}, AV_PIX_FMT_ARGB, dst, 1, ma, BM_ALPHATOP, ABM_OVERWRITE));
    const uint8_t c = uint8_t(top_byte(s, d, sa, sa, ma));
    EXPECT_EQ(dst, (Bytes{sa, c, c, c}));
  }
  {
    Bytes dst = {d, d, d, da};
    ASSERT_TRUE(blend_row(AV_PIX_FMT_BGRA, {s, s, s, sa}, AV_PIX_FMT_BGRA, dst, 1, ma, BM_ALPHATOP, ABM_OVERWRITE));
    const uint8_t c = uint8_t(top_byte(s, d, sa, da, ma));
    EXPECT_EQ(dst, (Bytes{c, c, c, sa}));
  }
  {
    Bytes dst = {d, d, d, da};
    ASSERT_TRUE(blend_row(AV_PIX_FMT_BGRA, {s, s, s, sa}, AV_PIX_FMT_BGRA, dst, 1, ma, BM_ALPHATOP, ABM_PRESERVE));
    const uint8_t c = uint8_t(top_byte(s, d, sa, da, ma));
    EXPECT_EQ(dst, (Bytes{c, c, c, da}));
  }
  {
    // ABM_BLEND: the alpha byte goes through the formula like the colours;
    // with the alpha byte first, the colours then see the new alpha.
    Bytes dst = {da, d, d, d};
    ASSERT_TRUE(blend_row(AV_PIX_FMT_ARGB, {sa, s, s, s}, AV_PIX_FMT_ARGB, dst, 1, ma, BM_ALPHATOP, ABM_BLEND));
    const int new_a = top_byte(sa, da, sa, da, ma);
    const uint8_t c = uint8_t(top_byte(s, d, sa, new_a, ma));
    EXPECT_EQ(dst, (Bytes{uint8_t(new_a), c, c, c}));
  }
  // Alpha in the middle of a pixel: only BM_ALPHAOVER serves it.
  const Bytes src = {9, 255, 9, 9};
  Bytes dst = {1, 1, 1, 1};
  blend_packed_proc(BM_ALPHATOP)(src.data(), dst.data(), 1, 1, 255, 1);
  EXPECT_EQ(dst, (Bytes{1, 1, 1, 1}));
  blend_packed_proc(BM_ALPHAOVER)(src.data(), dst.data(), 1, 1, 255, 1);
  EXPECT_EQ(dst, (Bytes{9, 1, 9, 9}));
}

TEST(Blender, FourBytesOntoThreeBytes) {
  struct Case {
    const char* what;
    AVPixelFormat sf, df;
    EBlendingMode mode;
    Bytes src, dst, expected;
  };
  const Case cases[] = {
      {"over, opaque: 254 not 255", AV_PIX_FMT_BGRA, AV_PIX_FMT_BGR24, BM_ALPHAOVER, {255, 255, 0, 255}, {0, 0, 0},
       {254, 254, 0}},
      {"alpha first: colour bytes 1..3", AV_PIX_FMT_ARGB, AV_PIX_FMT_RGB24, BM_ALPHAIGNORE, {0, 1, 2, 3}, {9, 9, 9},
       {1, 2, 3}},
      {"out writes nothing", AV_PIX_FMT_BGRA, AV_PIX_FMT_BGR24, BM_ALPHAOUT, {255, 255, 255, 255}, {7, 8, 9}, {7, 8, 9}},
      {"plus adds", AV_PIX_FMT_BGRA, AV_PIX_FMT_BGR24, BM_ALPHAPLUS, {100, 200, 0, 255}, {100, 100, 5},
       {199, 43, 5}},
  };
  for (const Case& c : cases) {
    Bytes dst = c.dst;
    ASSERT_TRUE(blend_row(c.sf, c.src, c.df, dst, 1, 255, c.mode, ABM_PRESERVE)) << c.what;
    EXPECT_EQ(dst, c.expected) << c.what;
  }
}

// Blending onto an opaque destination with alpha gives what the procedures
// without destination alpha give, for the two modes whose formula is ours.
TEST(Blender, OpaqueDestinationAlphaMatchesNoAlphaForms) {
  std::mt19937 rng(7);
  for (EBlendingMode mode : {BM_ALPHAXOR, BM_ALPHAIN}) {
    for (int i = 0; i < 2000; ++i) {
      const uint8_t s = rng(), d = rng(), sa = rng();
      const int ma = rng() % 256;
      Bytes four = {s, s, s, sa}, dst4 = {d, d, d, 255}, dst3 = {d, d, d};
      blend_packed_proc(mode)(four.data(), dst4.data(), 3, 1, ma, 3);
      blend_packed43_proc(mode)(four.data(), dst3.data(), 3, 1, ma);
      ASSERT_EQ(dst4[0], dst3[0]) << blend_mode_name(mode) << " s=" << int(s) << " d=" << int(d) << " sa=" << int(sa)
                                  << " ma=" << ma;
      if (mode == BM_ALPHAXOR) {
        uint8_t p_alpha = d, p_plain = d;
        const uint8_t opaque = 255;
        blend_plane_proc(mode)(&s, &p_alpha, &sa, &opaque, 1, ma, 0);
        blend_plane_proc(mode)(&s, &p_plain, &sa, nullptr, 1, ma, 0);
        ASSERT_EQ(p_alpha, p_plain);
      }
    }
  }
}

// A planar picture with its own buffer; filled with one value per plane.
struct Planar {
  TQelPictureBase p;
  Planar(int w, int h, AVPixelFormat fmt, std::initializer_list<uint8_t> values) {
    p.init();
    EXPECT_TRUE(p.alloc(w, h, fmt));
    int n = 0;
    for (uint8_t v : values) {
      // Every row the planes hold (rounded up for an odd chroma height).
      const int rows = (n == 1 || n == 2) ? -((-h) >> p.pix_fmt_desc()->log2_chroma_h) : h;
      if (p.data[n])
        for (int y = 0; y < rows; ++y) std::memset(p.data[n] + y * p.linesize[n], v, p.linesize[n]);
      ++n;
    }
  }
  ~Planar() { p.free_data(false); }
  uint8_t at(int n, int x, int y) const { return p.data[n][y * p.linesize[n] + x]; }
};

bool blend_planar(const Planar& s, Planar& d, int w, int h, EBlendingMode mode, EAlphaBlendingMode am, int first,
                  int count) {
  const uint8_t* sp[4] = {s.p.data[0], s.p.data[1], s.p.data[2], s.p.data[3]};
  TBlender b;
  if (!b.init(w, h, s.p.pixel_format, sp, s.p.linesize, d.p.pixel_format, d.p.data, d.p.linesize, 255, mode, am))
    return false;
  return b.blend(first, count);
}

TEST(Blender, Planar420RowsAndAlpha) {
  // Source alpha 255 in row 0 and 0 in row 1: the chroma alpha is their average.
  Planar src(4, 3, AV_PIX_FMT_YUVA420P, {255, 200, 100, 255});
  std::memset(src.p.data[3] + src.p.linesize[3], 0, 4);
  Planar dst(4, 3, AV_PIX_FMT_YUV420P, {0, 10, 10});
  ASSERT_TRUE(blend_planar(src, dst, 4, 3, BM_ALPHAOVER, ABM_PRESERVE, 0, 3));
  EXPECT_EQ(dst.at(0, 0, 0), 254);  // 65536·0 + 257·255·255 >> 16
  EXPECT_EQ(dst.at(0, 0, 1), 0);    // clear source alpha
  EXPECT_EQ(dst.at(0, 3, 2), 254);
  // Chroma row 0 with alpha (255 + 255 + 0 + 0) >> 2 = 127; an odd line
  // count has no chroma row for its last line, so chroma row 1 stays.
  EXPECT_EQ(dst.at(1, 0, 0), (65536 * 10 + 257 * 127 * (200 - 10)) >> 16);
  EXPECT_EQ(dst.at(2, 1, 0), (65536 * 10 + 257 * 127 * (100 - 10)) >> 16);
  EXPECT_EQ(dst.at(1, 0, 1), 10);

  // Starting at an odd line: rows 1..2, one chroma row (row 0).
  Planar dst2(4, 3, AV_PIX_FMT_YUVA420P, {0, 10, 10, 255});
  ASSERT_TRUE(blend_planar(src, dst2, 4, 3, BM_ALPHAOVER, ABM_OVERWRITE, 1, 2));
  EXPECT_EQ(dst2.at(0, 0, 0), 0);
  EXPECT_NE(dst2.at(1, 0, 0), 10);
  EXPECT_EQ(dst2.at(1, 0, 1), 10);
  EXPECT_EQ(dst2.at(3, 0, 0), 255);  // row 0 not in the range
  EXPECT_EQ(dst2.at(3, 0, 1), 0);    // overwritten by the source alpha
  EXPECT_EQ(dst2.at(3, 0, 2), 255);

  // ABM_BLEND: the alpha plane blended onto itself.
  Planar dst3(4, 3, AV_PIX_FMT_YUVA420P, {0, 10, 10, 100});
  ASSERT_TRUE(blend_planar(src, dst3, 4, 3, BM_ALPHAOVER, ABM_BLEND, 0, 3));
  EXPECT_EQ(dst3.at(3, 0, 0), (256 * 101 * 100 + 256 * 255 * (255 - 100)) >> 16);
  EXPECT_EQ(dst3.at(3, 0, 1), (256 * 101 * 100) >> 16);  // a clear source weighs the destination by its alpha
}

TEST(Blender, RefusedPairs) {
  Planar yuva(4, 2, AV_PIX_FMT_YUVA420P, {1, 2, 3, 4});
  Planar yuv(4, 2, AV_PIX_FMT_YUV420P, {1, 2, 3});
  Planar yuv444(4, 2, AV_PIX_FMT_YUVA444P, {1, 2, 3, 4});
  Planar deep(4, 2, AV_PIX_FMT_YUVA420P10LE, {1, 2, 3, 4});
  Planar bgra(4, 2, AV_PIX_FMT_BGRA, {1});
  // Planar onto packed, onto another subsampling, deeper than 8 bits.
  EXPECT_FALSE(blend_planar(yuva, bgra, 4, 2, BM_ALPHAOVER, ABM_PRESERVE, 0, 2));
  EXPECT_FALSE(blend_planar(yuva, yuv444, 4, 2, BM_ALPHAOVER, ABM_PRESERVE, 0, 2));
  EXPECT_FALSE(blend_planar(deep, deep, 4, 2, BM_ALPHAOVER, ABM_PRESERVE, 0, 2));
  // A source without alpha: only the modes that do not read it.
  EXPECT_FALSE(blend_planar(yuv, yuv, 4, 2, BM_ALPHAOVER, ABM_PRESERVE, 0, 2));
  EXPECT_TRUE(blend_planar(yuv, yuv, 4, 2, BM_ALPHAMASTER, ABM_PRESERVE, 0, 2));
  // Packed: a 32-bit format without alpha, onto a 32-bit format without alpha.
  Bytes dst(8);
  EXPECT_FALSE(blend_row(AV_PIX_FMT_BGR0, Bytes(8), AV_PIX_FMT_BGR0, dst, 2, 255, BM_ALPHAOVER, ABM_PRESERVE));
  EXPECT_FALSE(blend_row(AV_PIX_FMT_BGRA, Bytes(8), AV_PIX_FMT_BGR0, dst, 2, 255, BM_ALPHAOVER, ABM_PRESERVE));
  TBlender b;
  EXPECT_FALSE(b.blend(0, 1));  // never initialised
}

TEST(Blender, AlphaOverMatchesFFmpegOverlay) {
  const std::string dir = scaler_fixture_folder();
  ASSERT_FALSE(dir.empty());
  const Bytes top = test::read_file(dir + "/over_top.bgra");
  Bytes bottom = test::read_file(dir + "/over_bottom.bgra");
  const Bytes judge = test::read_file(dir + "/over_ffmpeg.bgra");
  ASSERT_EQ(top.size(), 64u * 48 * 4);
  ASSERT_EQ(judge.size(), bottom.size());
  const uint8_t* sp[4] = {top.data(), nullptr, nullptr, nullptr};
  uint8_t* dp[4] = {bottom.data(), nullptr, nullptr, nullptr};
  const int32_t ls[4] = {64 * 4, 0, 0, 0};
  TBlender b;
  ASSERT_TRUE(b.init(64, 48, AV_PIX_FMT_BGRA, sp, ls, AV_PIX_FMT_BGRA, dp, ls, 255, BM_ALPHAOVER, ABM_PRESERVE));
  ASSERT_TRUE(b.blend(0, 48));
  int worst = 0;
  for (size_t i = 0; i < judge.size(); ++i) worst = std::max(worst, std::abs(int(bottom[i]) - int(judge[i])));
  EXPECT_LE(worst, 1);
}

}  // namespace
}  // namespace qel
