// Scaler selection: the kind table and its fallbacks, names for the options
// dialog, TQelScaler's plain moves, rescales, conversions and their stripes,
// the library kinds against FFmpeg's crop and scale filters, and the bitmap
// helpers.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "os/U_QelMP.h"
#include "picture/U_AllResamplers.h"
#include "picture_test_support.h"
#include "support/cached_fixture.h"

namespace qel {
namespace {

const std::string& ops_fixture_folder() {
  static const std::string folder =
      test::cached_fixture("ops_fixture", std::string(QEL_PICTURE_TEST_DIR) + "/make_ops_fixture.sh");
  return folder;
}

struct Pict {
  TQelPictureBase p;
  Pict(int w, int h, AVPixelFormat fmt) {
    p.init();
    EXPECT_TRUE(p.alloc(w, h, fmt));
  }
  ~Pict() { p.free_data(true); }
};

// Marks swscale absent for one test.
struct NoLibrary {
  NoLibrary() { unload_sws_library(); }
  ~NoLibrary() { load_sws_library(); }
};

TEST(ScalerTable, NamesForTheOptionsDialog) {
  TStringList list;
  {
    NoLibrary absent;
    EXPECT_EQ(fill_scaler_names(list, SCALER_QEL_LINEAR), 2);
    ASSERT_EQ(list.Count(), 15);
    for (int i = 0; i < 15; ++i) {
      EXPECT_EQ(list.Strings(i), scaler_info(static_cast<EScaler>(i)).name);
      EXPECT_EQ(scaler_of_item(list, i), static_cast<EScaler>(i));
    }
    EXPECT_EQ(fill_scaler_names(list, SCALER_SWS_AREA), -1);
    EXPECT_FALSE(scaler_available(SCALER_SWS_BICUBIC));
  }
  EXPECT_EQ(fill_scaler_names(list, SCALER_SWS_AREA), 20);
  EXPECT_EQ(list.Count(), 26);
  EXPECT_EQ(list.Strings(15), "Fast bilinear (SWS)");
  EXPECT_EQ(scaler_of_item(list, 25), SCALER_SWS_SPLINE);
  EXPECT_FALSE(scaler_available(SCALER_IPP_LANCZOS));
  EXPECT_EQ(load_scaler_libraries(), 4);

  EScaler found = SCALER_QEL_BOX;
  ASSERT_TRUE(scaler_from_name("Cubic (IPP)", found));
  EXPECT_EQ(found, SCALER_IPP_CUBIC);  // the first of the two rows of that name
  EXPECT_EQ(scaler_info(SCALER_QEL_LANCZOS).display_name, "Windowed sinc Lanczos (QEL)");
}

TEST(ScalerSelection, FallbacksScaleWithOwnKernels) {
  Pict src(64, 48, AV_PIX_FMT_BGRA), dst(32, 24, AV_PIX_FMT_BGRA);
  {
    NoLibrary absent;
    TQelScaler lanczos(src.p, dst.p, SCALER_SWS_LANCZOS, nullptr);
    ASSERT_TRUE(lanczos.Initialized());
    EXPECT_EQ(lanczos.Scaler(), SCALER_QEL_LANCZOS);
    EXPECT_NE(dynamic_cast<const TQelLanczosKernel*>(lanczos.kernel()), nullptr);
  }
  TQelScaler super(src.p, dst.p, SCALER_IPP_SUPER, nullptr);
  EXPECT_NE(dynamic_cast<const TQelLanczosKernel*>(super.kernel()), nullptr);
  TQelScaler library(src.p, dst.p, SCALER_SWS_LANCZOS, nullptr);
  EXPECT_TRUE(library.uses_library());

  TQelScaler move(src.p, TRect32{0, 0, 10, 10}, dst.p, TRect32{5, 5, 15, 15}, SCALER_QEL_CUBIC, nullptr);
  ASSERT_TRUE(move.Initialized());
  EXPECT_EQ(move.kernel(), nullptr);
  EXPECT_EQ(move.converter(), nullptr);
}

TEST(ScalerSelection, ConversionStripes) {
  const std::vector<TLineStripe> expected = {{0, 136},   {136, 136}, {272, 136}, {408, 136},
                                             {544, 136}, {680, 136}, {816, 136}, {952, 128}};
  EXPECT_EQ(conversion_stripes(1080, 8), expected);
  EXPECT_EQ(conversion_stripes(200, 8), (std::vector<TLineStripe>{{0, 200}}));
  EXPECT_EQ(conversion_stripes(1080, 1), (std::vector<TLineStripe>{{0, 1080}}));
  EXPECT_EQ(conversion_stripes(256, 8).size(), 2u);

  // Through a scaler on the process pool (8 workers when this test sets it up).
  get_task_pool()->set_nb_thread(8);
  Pict src(64, 1080, AV_PIX_FMT_YUV420P), dst(64, 1080, AV_PIX_FMT_BGRA), one(64, 1080, AV_PIX_FMT_BGRA);
  test::fill_planes(src.p, 3);
  TQelScaler striped(src.p, dst.p, SCALER_QEL_LINEAR, nullptr);
  ASSERT_TRUE(striped.Initialized());
  striped.scale();
  const int32_t workers = get_task_pool()->nb_thread();
  EXPECT_EQ(striped.last_stripes(), conversion_stripes(1080, workers));
  if (workers == 8) {
    EXPECT_EQ(striped.last_stripes(), expected);
  }
  // The stripes give what one whole conversion gives.
  auto conv = TColorConverters::Converter(AV_PIX_FMT_YUV420P, AV_PIX_FMT_BGRA);
  ASSERT_TRUE(conv && conv->Convert(src.p, one.p, 0, 1080));
  std::string diff;
  EXPECT_TRUE(test::same_pixels(dst.p, one.p, diff)) << diff;

  Pict small_src(64, 200, AV_PIX_FMT_YUV420P), small_dst(64, 200, AV_PIX_FMT_BGRA);
  TQelScaler whole(small_src.p, small_dst.p, SCALER_QEL_LINEAR, nullptr);
  whole.scale();
  EXPECT_EQ(whole.last_stripes(), (std::vector<TLineStripe>{{0, 200}}));
}

TEST(ScalerSelection, RescaleWithConversionFillsOnlyTheClippedRectangle) {
  Pict src(80, 60, AV_PIX_FMT_YUV420P), dst(100, 80, AV_PIX_FMT_BGRA);
  src.p.FillRGB(0, 0, 255, 255);
  dst.p.FillRGB(0, 255, 0, 255);
  // The destination rectangle starts 10 lines above the picture.
  TQelScaler scaler(src.p, src.p.Rect(), dst.p, TRect32{10, -10, 50, 30}, SCALER_QEL_LINEAR, nullptr);
  ASSERT_TRUE(scaler.Initialized());
  ASSERT_NE(scaler.converter(), nullptr);
  scaler.scale();
  for (int y = 0; y < 80; ++y)
    for (int x = 0; x < 100; ++x) {
      const TBGRA c = dst.p.BGRA(x, y);
      if (x >= 10 && x < 50 && y < 30) {
        ASSERT_GT(c.B, 240) << x << "," << y;
        ASSERT_LT(c.G, 16) << x << "," << y;
      } else {
        ASSERT_EQ(c.G, 255) << x << "," << y;
      }
    }
}

TEST(ScalerSelection, LibraryKindMatchesFFmpegCropAndScaleInsideItsRectangle) {
  const std::string dir = ops_fixture_folder();
  const auto src_bytes = test::read_file(dir + "/src.bgra");
  ASSERT_EQ(src_bytes.size(), 320u * 240 * 4);
  Pict src(320, 240, AV_PIX_FMT_BGRA);
  for (int y = 0; y < 240; ++y) std::memcpy(src.p.data[0] + y * src.p.linesize[0], &src_bytes[y * 1280], 1280);
  for (const auto& [kind, name] : {std::pair{SCALER_SWS_BILINEAR, "bilinear"}, std::pair{SCALER_SWS_LANCZOS, "lanczos"}}) {
    SCOPED_TRACE(name);
    const auto expected = test::read_file(dir + "/crop_" + name + ".bgra");
    ASSERT_EQ(expected.size(), 100u * 80 * 4);
    Pict dst(160, 120, AV_PIX_FMT_BGRA);
    dst.p.FillRGB(7, 7, 7, 7);
    TQelScaler scaler(src.p, TRect32{40, 30, 240, 190}, dst.p, TRect32{20, 10, 120, 90}, kind, nullptr);
    ASSERT_TRUE(scaler.Initialized());
    ASSERT_TRUE(scaler.uses_library());
    scaler.scale();
    for (int y = 0; y < 120; ++y)
      for (int x = 0; x < 160; ++x) {
        const uint8_t* px = dst.p.data[0] + y * dst.p.linesize[0] + x * 4;
        if (x >= 20 && x < 120 && y >= 10 && y < 90)
          ASSERT_EQ(std::memcmp(px, &expected[((y - 10) * 100 + (x - 20)) * 4], 4), 0) << x << "," << y;
        else
          ASSERT_EQ(px[0], 7) << x << "," << y;
      }
  }
}

TEST(ScalerSelection, UpdateScalerKeepsOrReplaces) {
  Pict src(64, 48, AV_PIX_FMT_BGRA), dst(32, 24, AV_PIX_FMT_BGRA), other(32, 24, AV_PIX_FMT_BGRA);
  std::unique_ptr<TQelScaler> scaler;
  ASSERT_TRUE(update_scaler(scaler, src.p, src.p.Rect(), dst.p, dst.p.Rect(), SCALER_QEL_CUBIC, nullptr));
  TQelScaler* const first = scaler.get();
  ASSERT_TRUE(update_scaler(scaler, src.p, src.p.Rect(), other.p, other.p.Rect(), SCALER_QEL_CUBIC, nullptr));
  EXPECT_EQ(scaler.get(), first);
  EXPECT_EQ(scaler->Dst().data[0], other.p.data[0]);  // the next scale uses the new pictures
  ASSERT_TRUE(update_scaler(scaler, src.p, src.p.Rect(), dst.p, dst.p.Rect(), SCALER_QEL_HERMITE, nullptr));
  EXPECT_EQ(scaler->Scaler(), SCALER_QEL_HERMITE);

  Pict wide(32, 24, AV_PIX_FMT_BGRA);
  wide.p.linesize[0] += 64;  // other line sizes (the block is large enough for the check only)
  EXPECT_TRUE(scaler->SrcOrDstChanged(src.p, wide.p));
  EXPECT_FALSE(scaler->SrcOrDstChanged(src.p, dst.p));
  TQelPictureBase empty;
  empty.init();
  EXPECT_TRUE(scaler->SrcOrDstChanged(empty, dst.p));
  wide.p.linesize[0] -= 64;

  TQelScaler a(src.p, dst.p, SCALER_QEL_CUBIC, nullptr), b(src.p, dst.p, SCALER_QEL_CUBIC, nullptr);
  EXPECT_TRUE(a.Equal(b));
  a.SetDstRect(TRect32{0, 0, 16, 12});
  EXPECT_FALSE(a.Equal(b));
  EXPECT_TRUE(a.Initialized());
}

TEST(ScalerSelection, UnconvertiblePairDoesNothing) {
  Pict src(16, 16, AV_PIX_FMT_BGRA), dst(16, 16, AV_PIX_FMT_XYZ12LE);
  ASSERT_FALSE(TColorConverters::CanConvert(AV_PIX_FMT_BGRA, AV_PIX_FMT_XYZ12LE));
  TQelScaler scaler(src.p, dst.p, SCALER_QEL_LINEAR, nullptr);
  EXPECT_FALSE(scaler.Initialized());
  scaler.scale();  // nothing happens
}

TEST(BitmapScaling, OwnLibraryAndIntelKinds) {
  TBitmap32 src, dst;
  src.set_size(400, 300);
  std::fill(src.bits.begin(), src.bits.end(), 0xFF204080u);
  dst.set_size(100, 75);
  EXPECT_TRUE(scale_bitmap32(src, dst, SCALER_QEL_FASTLINEAR, nullptr));
  EXPECT_EQ(dst.bits[37 * 100 + 50], 0xFF204080u);

  std::fill(dst.bits.begin(), dst.bits.end(), 0x11223344u);
  {
    NoLibrary absent;
    EXPECT_FALSE(scale_bitmap32(src, dst, SCALER_SWS_BICUBIC, nullptr));
    EXPECT_EQ(dst.bits[0], 0x11223344u);
  }
  EXPECT_TRUE(scale_bitmap32(src, dst, SCALER_SWS_BICUBIC, nullptr));
  EXPECT_EQ(dst.bits[37 * 100 + 50], 0xFF204080u);
  for (int k = SCALER_IPP_NN; k <= SCALER_IPP_LANCZOS; ++k)
    EXPECT_FALSE(scale_bitmap32(src, dst, static_cast<EScaler>(k), nullptr));
  TStringList params;
  params.Add("0.5");
  params.Add("not a number");
  EXPECT_TRUE(sws_scale_bitmap32(src, dst, TRect32{0, 0, 400, 300}, TRect32{0, 0, 100, 75}, 0x4, &params));
  EXPECT_FALSE(sws_scale_bitmap32(src, dst, TRect32{0, 0, 401, 300}, TRect32{0, 0, 100, 75}, 0x4, nullptr));
  TBitmap32 empty;
  EXPECT_FALSE(scale_bitmap32(empty, dst, SCALER_QEL_FASTLINEAR, nullptr));
}

}  // namespace
}  // namespace qel
