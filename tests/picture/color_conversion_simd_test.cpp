// The vector rows of the YUV-to-32-bit and 32-bit-to-4:2:0 converters against
// their table rows: the same bytes for every row form this processor runs,
// over widths 1..70 at odd addresses, the four 32-bit byte orders, both
// ranges, both matrices and brightness, contrast and saturation settings; and
// every (Y, U, V) triple through 4:4:4.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "picture/U_ColorSpaceConversion.h"
#include "picture/U_ColorSpaceConversion_simd.h"
#include "picture_test_support.h"

namespace qel {
namespace {

using color_simd::TColorRowProcs;

// A picture owning its pixels and a view of it whose planes start `shift`
// bytes in (odd shifts put the rows at odd addresses).
struct ShiftedPict {
  TQelPictureBase owner;
  TQelPictureBase view;
  ShiftedPict(int w, int h, AVPixelFormat fmt, int shift) {
    owner.init();
    EXPECT_TRUE(owner.alloc(w + 32, h, fmt));
    view = owner;
    view.width = w;
    for (int i = 0; i < 4; ++i)
      if (view.data[i]) view.data[i] += shift;
  }
  ~ShiftedPict() { owner.free_data(false); }
  ShiftedPict(const ShiftedPict&) = delete;
};

// Restores the rows chosen at start-up when a test ends.
struct ProcsGuard {
  TColorRowProcs saved = color_simd::color_row_procs();
  ~ProcsGuard() { color_simd::set_color_row_procs(saved); }
};

struct Settings {
  float brightness, contrast, saturation;
  bool bt709;
};

std::unique_ptr<TColorConverterBase> make(AVPixelFormat src, AVPixelFormat dst, const Settings& s) {
  return TYUVToRGBTable_class().Create(src, dst, s.brightness, s.contrast, s.saturation, s.bt709);
}

// Converts src with the given rows into dst, whose rows are first set to a
// marker, and returns the destination's bytes.
std::vector<uint8_t> convert_with(const TColorRowProcs& procs, const TColorConverterBase& c,
                                  const TQelPictureBase& src, const TQelPictureBase& dst) {
  color_simd::set_color_row_procs(procs);
  for (int y = 0; y < dst.height; ++y) std::memset(dst.data[0] + y * dst.linesize[0], 0x5A, 4 * dst.width + 4);
  EXPECT_TRUE(c.Convert(src, dst, 0, src.height));
  std::vector<uint8_t> bytes;
  // The row and the four bytes after it: nothing is written beyond the row.
  for (int y = 0; y < dst.height; ++y)
    bytes.insert(bytes.end(), dst.data[0] + y * dst.linesize[0], dst.data[0] + y * dst.linesize[0] + 4 * dst.width + 4);
  return bytes;
}

TEST(ColorVectorRows, FitFindsExactIntegerForms) {
  color_simd::TFixedLinear f;
  auto round_third = [](int32_t x) { return static_cast<int32_t>(std::floor(x / 3.0 + 0.5)); };
  ASSERT_TRUE(color_simd::fit_fixed_linear(round_third, -300, 700, 1 / 3.0, false, f));
  for (int32_t x = -300; x <= 700; ++x)
    ASSERT_EQ((f.k * x + f.c) >> f.shift, round_third(x)) << x;
  // Clamped values only bind inside 0..255.
  auto clamped = [](int32_t x) { return std::clamp(static_cast<int32_t>(std::trunc(1.164 * (x - 16) + 0.5)), 0, 255); };
  ASSERT_TRUE(color_simd::fit_fixed_linear(clamped, -400, 800, 1.164, true, f));
  for (int32_t x = -400; x <= 800; ++x)
    ASSERT_EQ(std::clamp((f.k * x + f.c) >> f.shift, 0, 255), clamped(x)) << x;
  // A step no line follows has no fit.
  auto jumpy = [](int32_t x) { return x < 10 ? x : x + 40; };
  EXPECT_FALSE(color_simd::fit_fixed_linear(jumpy, 0, 255, 1.0, false, f));
}

TEST(ColorVectorRows, SameBytesAsTableRows) {
  const ProcsGuard guard;
  const auto sets = color_simd::color_row_proc_sets();
  if (sets.size() < 2) GTEST_SKIP() << "no vector rows on this processor";
  const Settings settings[] = {
      {0, 1, 1, false}, {0, 1, 1, true}, {12, 1.15f, 0.8f, false}, {-20, 0.9f, 1.4f, true}, {5, 1.6f, 1.9f, false}};
  const AVPixelFormat sources[] = {AV_PIX_FMT_YUV420P, AV_PIX_FMT_YUVJ420P, AV_PIX_FMT_YUV422P, AV_PIX_FMT_YUV444P,
                                   AV_PIX_FMT_YUVJ444P, AV_PIX_FMT_YUV440P};
  const AVPixelFormat dests[] = {AV_PIX_FMT_BGRA, AV_PIX_FMT_RGBA, AV_PIX_FMT_ARGB, AV_PIX_FMT_ABGR};
  uint32_t seed = 1;
  for (const Settings& s : settings) {
    for (AVPixelFormat from : sources) {
      for (AVPixelFormat to : dests) {
        const auto c = make(from, to, s);
        ASSERT_TRUE(c && c->Ready()) << av_get_pix_fmt_name(from);
        const std::string what = std::string(av_get_pix_fmt_name(from)) + " -> " + av_get_pix_fmt_name(to) +
                                 " b" + std::to_string(s.brightness) + " c" + std::to_string(s.contrast) + " s" +
                                 std::to_string(s.saturation) + (s.bt709 ? " 709" : " 601");
        // The usual settings must take the vector rows, or this test proves nothing.
        if (s.brightness == 0 && s.contrast == 1 && s.saturation == 1) {
          EXPECT_TRUE(yuv_to_rgb_table_geometry(*c).vector_form) << what;
        }
        for (int w = 1; w <= 70; ++w) {
          const int shift = 1 + 2 * (w % 3);
          // Sources at odd addresses; 32-bit rows stay on whole pixels, as
          // the table rows store whole pixels.
          ShiftedPict src(w, 3, from, shift), dst(w, 3, to, 4 * shift);
          test::fill_planes(src.view, seed++);
          const std::vector<uint8_t> want = convert_with(sets.front().procs, *c, src.view, dst.view);
          for (size_t k = 1; k < sets.size(); ++k) {
            const std::vector<uint8_t> got = convert_with(sets[k].procs, *c, src.view, dst.view);
            ASSERT_EQ(got, want) << what << " width " << w << " " << sets[k].name;
          }
        }
      }
    }
  }
}

// Every luma and chroma combination: one row of 65536 columns (luma the low
// byte of the column, U the high byte) per V value.
TEST(ColorVectorRows, EveryColourThrough444) {
  const ProcsGuard guard;
  const auto sets = color_simd::color_row_proc_sets();
  if (sets.size() < 2) GTEST_SKIP() << "no vector rows on this processor";
  constexpr int W = 65536;
  // Limited range with BT.601, full range with BT.709.
  for (auto [from, bt709] : {std::pair{AV_PIX_FMT_YUV444P, false}, std::pair{AV_PIX_FMT_YUVJ444P, true}}) {
    const auto c = make(from, AV_PIX_FMT_BGRA, {0, 1, 1, bt709});
    ASSERT_TRUE(c && yuv_to_rgb_table_geometry(*c).vector_form);
    ShiftedPict src(W, 1, from, 0), dst(W, 1, AV_PIX_FMT_BGRA, 0);
    for (int x = 0; x < W; ++x) {
      src.view.data[0][x] = static_cast<uint8_t>(x);
      src.view.data[1][x] = static_cast<uint8_t>(x >> 8);
    }
    for (int v = 0; v < 256; ++v) {
      std::memset(src.view.data[2], v, W);
      const std::vector<uint8_t> want = convert_with(sets.front().procs, *c, src.view, dst.view);
      for (size_t k = 1; k < sets.size(); ++k)
        ASSERT_EQ(convert_with(sets[k].procs, *c, src.view, dst.view), want)
            << av_get_pix_fmt_name(from) << (bt709 ? " 709" : " 601") << " V " << v << " " << sets[k].name;
    }
  }
}

// Counts the calls of the 4:2:0 row form it wraps.
color_simd::TRGB32ToYUV420Rows g_wrapped = nullptr;
int g_vector_calls = 0;
int32_t counting_rows(const uint8_t* s0, const uint8_t* s1, uint8_t* y0, uint8_t* y1, uint8_t* pu, uint8_t* pv,
                      int32_t w, const color_simd::TRGB32ToYUVCoeffs& k) {
  ++g_vector_calls;
  return g_wrapped(s0, s1, y0, y1, pu, pv, w, k);
}

TEST(ColorVectorRows, Rgb32To420SameBytesAsTableRows) {
  const ProcsGuard guard;
  const auto sets = color_simd::color_row_proc_sets();
  if (sets.size() < 2) GTEST_SKIP() << "no vector rows on this processor";
  const AVPixelFormat sources[] = {AV_PIX_FMT_BGRA, AV_PIX_FMT_RGBA, AV_PIX_FMT_ARGB, AV_PIX_FMT_ABGR};
  uint32_t seed = 7;
  for (AVPixelFormat from : sources) {
    for (AVPixelFormat to : {AV_PIX_FMT_YUV420P, AV_PIX_FMT_YUVJ420P}) {
      for (bool bt709 : {false, true}) {
        const auto c = TRGBToYUVTable_class().Create(from, to, 0, 1, 1, bt709);
        ASSERT_TRUE(c && c->Ready());
        const std::string what = std::string(av_get_pix_fmt_name(from)) + " -> " + av_get_pix_fmt_name(to) +
                                 (bt709 ? " 709" : " 601");
        for (int w = 1; w <= 70; ++w) {
          const int shift = 1 + 2 * (w % 3);
          // Five rows: two pairs and a last row alone.
          ShiftedPict src(w, 5, from, shift), want(w, 5, to, shift), got(w, 5, to, shift);
          test::fill_planes(src.view, seed);
          test::fill_planes(want.owner, seed + 1);
          color_simd::set_color_row_procs(sets.front().procs);
          ASSERT_TRUE(c->Convert(src.view, want.view, 0, 5));
          for (size_t k = 1; k < sets.size(); ++k) {
            test::fill_planes(got.owner, seed + 1);
            TColorRowProcs procs = sets[k].procs;
            g_wrapped = procs.rgb32_to_yuv420;
            procs.rgb32_to_yuv420 = counting_rows;
            color_simd::set_color_row_procs(procs);
            g_vector_calls = 0;
            ASSERT_TRUE(c->Convert(src.view, got.view, 0, 5));
            EXPECT_EQ(g_vector_calls, 2) << what;
            std::string diff;
            ASSERT_TRUE(test::same_pixels(want.owner, got.owner, diff))
                << what << " width " << w << " " << sets[k].name << ": " << diff;
          }
          ++seed;
        }
      }
    }
  }
}

}  // namespace
}  // namespace qel
