// The convolution engine and filter: presets against scipy's
// ndimage.correlate on random planes, on one stripe and on eight; the stripe
// table, the configuration text, the result rules of the edge cases.
#include <gtest/gtest.h>

#include <random>
#include <set>

#include "core/rtl_exceptions.h"
#include "filters/U_ImgFilterBase.h"
#include "image_test_support.h"
#include "support/ffmpeg_tool_runner.h"

namespace qel {
namespace {

using test::make_picture;
using test::raw_of;

TQelPictureBase random_picture(int32_t w, int32_t h, uint32_t seed) {
  TQelPictureBase p = make_picture(w, h);
  std::mt19937 gen(seed);
  for (int32_t n = 0; n < 3; ++n)
    for (int32_t r = 0; r < picture_plane_rows(p, n); ++r)
      for (int32_t x = 0; x < picture_plane_bytes(p, n); ++x) picture_row(p, n, r)[x] = static_cast<uint8_t>(gen());
  return p;
}

std::vector<uint8_t> plane_bytes(const TQelPictureBase& p, int32_t n) {
  std::vector<uint8_t> out;
  for (int32_t r = 0; r < picture_plane_rows(p, n); ++r)
    out.insert(out.end(), picture_row(p, n, r), picture_row(p, n, r) + picture_plane_bytes(p, n));
  return out;
}

TEST(ConvolutionEngine, PresetsMatchScipyOnOneAndEightStripes) {
  const int32_t w = 64, h = 1080;  // 1080 rows: eight stripes of 135
  TQelPictureBase src = random_picture(w, h, 7);
  TQelPictureBase dst = make_picture(w, h);
  const std::string dir = test::fixture_dir();
  const std::vector<uint8_t> luma = plane_bytes(src, 0);
  test::write_bytes(dir + "/conv_src.y", luma);
  struct Case {
    const char* preset;
    const char* result;
  };
  for (const Case& c : {Case{"Edge detection Sobel", "gradient_linear"}, Case{"Edge detection Laplace", "gradient_linear"},
                        Case{"Edge detection Kirsch", "maxvalue"}, Case{"Blur medium", "average"},
                        Case{"Blur gaussian", "average"}, Case{"Sharpen light", "average"}}) {
    SCOPED_TRACE(c.preset);
    const TMatrixRecPreset& preset = find_matrix_preset(c.preset);
    ASSERT_EQ(c.preset, preset.preset_name);
    TMatrixRec rec;
    ASSERT_TRUE(rec.init(preset));
    std::string coefficients;
    for (int16_t v : rec.matrices[0]) coefficients += (coefficients.empty() ? "" : ",") + std::to_string(v);
    int status = -1;
    const std::string out = test::run_shell(std::string(QEL_PYTHON3) + " '" + QEL_FILTERS_TEST_DIR +
                                                "/convolution_judge.py' '" + dir + "/conv_src.y' 64 1080 " +
                                                coefficients + " " + c.result + " '" + dir + "/conv_ref.y' 2>&1",
                                            &status);
    ASSERT_EQ(0, status) << out;
    const std::vector<uint8_t> ref = test::read_bytes(dir + "/conv_ref.y");
    ASSERT_EQ(luma.size(), ref.size());
    const int32_t m = rec.matrices[0].size() % 25 == 0 ? 2 : 1;
    for (int32_t workers : {1, 8}) {
      SCOPED_TRACE(workers);
      ASSERT_TRUE(rec.apply_filter(&src, &dst, nullptr, 1.0f, 0, workers));
      const std::vector<uint8_t> ours = plane_bytes(dst, 0);
      for (int32_t y = 0; y < h; ++y)
        for (int32_t x = 0; x < w; ++x) {
          const size_t i = static_cast<size_t>(y) * w + x;
          const bool border = y < m || y >= h - m || x < m || x >= w - m;
          ASSERT_EQ(border ? luma[i] : ref[i], ours[i]) << "at " << x << "," << y;
        }
      EXPECT_EQ(plane_bytes(src, 1), plane_bytes(dst, 1));
      EXPECT_EQ(plane_bytes(src, 2), plane_bytes(dst, 2));
    }
  }
  src.free_data(true);
  dst.free_data(true);
}

TEST(ConvolutionEngine, StripeTable) {
  struct Case {
    int32_t range, workers, stripes;
  };
  for (const Case& c : {Case{1080, 7, 7}, Case{1080, 16, 8}, Case{1080, 32, 8}, Case{200, 7, 1}, Case{200, 2, 1},
                        Case{240, 2, 2}, Case{576, 8, 4}, Case{100, 1, 1}, Case{0, 4, 1}})
    EXPECT_EQ(c.stripes, convolution_stripe_count(c.range, c.workers)) << c.range << " rows, " << c.workers;
}

TEST(ConvolutionEngine, ResultRules) {
  TQelPictureBase src = random_picture(32, 200, 3), dst = make_picture(32, 200);
  TMatrixRec rec;
  ASSERT_TRUE(rec.init(find_matrix_preset("single copy")));
  ASSERT_TRUE(rec.apply_filter(&src, &dst, nullptr, 1.0f, 0, 4));
  EXPECT_EQ(raw_of(src), raw_of(dst));

  ASSERT_TRUE(rec.init(find_matrix_preset("Color reducer")));
  ASSERT_TRUE(rec.apply_filter(&src, &dst, nullptr, 1.0f, 0));
  std::set<int> values;
  for (int32_t y = 1; y < 199; ++y)
    for (int32_t x = 1; x < 31; ++x) values.insert(picture_row(dst, 0, y)[x]);
  EXPECT_EQ((std::set<int>{0, 128}), values);
  // Intensity 0.25: granularity 32 on a quarter of the byte, then a quarter
  // of that plus three quarters of the source.
  ASSERT_TRUE(rec.apply_filter(&src, &dst, nullptr, 0.25f, 0));
  for (int32_t y = 1; y < 199; y += 17)
    for (int32_t x = 1; x < 31; x += 5) {
      const int s = picture_row(src, 0, y)[x];
      const double q = std::nearbyint(s * 0.25);
      const int g = static_cast<int>(q) / 32 * 32;
      ASSERT_EQ(static_cast<int>(std::nearbyint(g * 0.25 + s * 0.75)), picture_row(dst, 0, y)[x]) << s;
    }

  // "None": nothing written, true; other formats: false.
  std::vector<uint8_t> before = raw_of(dst);
  ASSERT_FALSE(rec.init(find_matrix_preset("no such preset")));
  EXPECT_TRUE(rec.apply_filter(&src, &dst, nullptr, 1.0f, 0));
  EXPECT_EQ(before, raw_of(dst));
  ASSERT_TRUE(rec.init(find_matrix_preset("Blur strong")));
  TQelPictureBase nv12 = make_picture(32, 200, AV_PIX_FMT_NV12), yuv422 = make_picture(32, 200, AV_PIX_FMT_YUV422P);
  EXPECT_FALSE(rec.apply_filter(&nv12, &nv12, nullptr, 1.0f, 0));
  EXPECT_FALSE(rec.apply_filter(&src, &yuv422, nullptr, 1.0f, 0));
  EXPECT_EQ(before, raw_of(dst));
  for (TQelPictureBase* p : {&src, &dst, &nv12, &yuv422}) p->free_data(true);
}

TEST(ConvolutionEngine, MultiPassAndMapPresetsRun) {
  TQelPictureBase src = random_picture(48, 40, 11), dst = make_picture(48, 40), map = make_picture(48, 40, AV_PIX_FMT_BGRA);
  TMatrixRec rec;
  for (const char* name : {"Image enhancer for VHS tapes", "Cartoon effect", "Embossed paper"}) {
    ASSERT_TRUE(rec.init(find_matrix_preset(name)));
    ASSERT_EQ(2, rec.pass_count);
    ASSERT_TRUE(rec.apply_filter(&src, &dst, nullptr, 1.0f, 0, 3)) << name;
  }
  // Embossed paper's second pass has the granularity 4.
  for (int32_t x = 1; x < 47; ++x) EXPECT_EQ(0, picture_row(dst, 0, 20)[x] % 4);
  // The map moves each byte 10 to the right of it in; a = 0 keeps the source.
  for (int32_t r = 0; r < 40; ++r)
    for (int32_t x = 0; x < 48; ++x) {
      uint8_t* px = picture_row(map, 0, r) + 4 * x;
      px[0] = 255, px[1] = 128, px[2] = 138, px[3] = 255;
    }
  ASSERT_TRUE(rec.init(find_matrix_preset("Displace and merge")));
  ASSERT_TRUE(rec.apply_filter(&src, &dst, &map, 0.2f, 0));
  EXPECT_EQ(picture_row(src, 0, 5)[12], picture_row(dst, 0, 5)[10]);  // dx = round(0.2 x 10) = 2
  EXPECT_EQ(picture_row(src, 0, 5)[47], picture_row(dst, 0, 5)[47]);   // 47 + 2 is outside: not moved
  for (TQelPictureBase* p : {&src, &dst, &map}) p->free_data(true);
}

TEST(ConvolutionEngine, ConfigurationText) {
  EXPECT_EQ(
      "matrices=[0,0,0,0,1,0,0,0,0]\r\nmtx_main_procs=[default]\r\nmtx_result_procs=[average]\r\n"
      "mtx_result_steps=[1]\r\nmtx_border_procs=[source_copy]\r\nmtx_planes_target=[1]\r\npass_count=1\r\n",
      find_matrix_preset("Single copy").matrix_config());
  EXPECT_EQ("", find_matrix_preset("None").matrix_config());
  ASSERT_EQ(27u, matrix_presets().size());
  for (const TMatrixRecPreset& p : matrix_presets()) {
    SCOPED_TRACE(std::string(p.preset_name));
    TMatrixRec rec;
    rec.set_matrix_config(p.matrix_config());
    EXPECT_EQ(p.matrix_config(), rec.matrix_config());
  }
  // Names: lookups ignore case, unknown names give the defaults, the shared
  // procedure is named "average".
  EXPECT_EQ("average", result_proc_name(find_result_proc("DIFF")));
  EXPECT_EQ("default", main_proc_name(find_main_proc("nothing")));
  EXPECT_EQ("fill", border_proc_name(find_border_proc("Fill")));
  // More passes than groups is never applied; no pass count is an error.
  TMatrixRec rec;
  rec.set_matrix_config(
      "matrices=[1,1,1,1,1,1,1,1,1]\r\nmtx_main_procs=[default]\r\nmtx_result_procs=[average]\r\n"
      "mtx_result_steps=[1]\r\nmtx_border_procs=[source_copy]\r\nmtx_planes_target=[1]\r\npass_count=3\r\n");
  EXPECT_EQ(3, rec.pass_count);
  EXPECT_FALSE(rec.valid());
  TQelPictureBase src = random_picture(16, 16, 1), dst = make_picture(16, 16);
  const std::vector<uint8_t> before = raw_of(dst);
  EXPECT_TRUE(rec.apply_filter(&src, &dst, nullptr, 1.0f, 0));
  EXPECT_EQ(before, raw_of(dst));
  EXPECT_THROW(rec.set_matrix_config("matrices=[1]\r\npass_count=x\r\n"), EConvertError);
  EXPECT_THROW(rec.set_matrix_config("matrices=[1]\r\n"), EConvertError);
  src.free_data(true);
  dst.free_data(true);
}

TEST(ConvolutionFilter, WhenItAppliesAndTheDemoSplit) {
  Tconvolution_filter f;
  EXPECT_EQ("filter.convolution(matrix_preset='', intensity=1)", f.config());
  TQelPictureBase p = random_picture(720, 576, 5);
  TQelPictureBase out = p;
  EXPECT_EQ(prSkip, f.process(out, nullptr));  // no preset
  f.set_matrix_preset("Blur strong");
  f.set_intensity(0);
  EXPECT_EQ(prSkip, f.process(out, nullptr));
  f.set_intensity(1);
  f.set_demo_mode(true);
  ASSERT_EQ(prOk, f.process(out, nullptr));
  EXPECT_EQ((std::vector<std::string>{"- Post-processing: Blur strong"}), f.description());
  TMatrixRec rec;
  rec.init(find_matrix_preset("Blur strong"));
  TQelPictureBase whole = make_picture(720, 576);
  ASSERT_TRUE(rec.apply_filter(&p, &whole, nullptr, 1.0f, 288));
  for (int32_t r : {0, 100, 286}) EXPECT_EQ(0, std::memcmp(picture_row(whole, 0, r), picture_row(out, 0, r), 720));
  for (int32_t x = 0; x < out.linesize[0]; ++x) ASSERT_EQ(0, picture_row(out, 0, 288)[x]);
  for (int32_t r : {289, 400, 575}) EXPECT_EQ(0, std::memcmp(picture_row(p, 0, r), picture_row(out, 0, r), 720));
  for (int32_t r : {144, 287})
    for (int32_t n : {1, 2}) EXPECT_EQ(0, std::memcmp(picture_row(p, n, r), picture_row(out, n, r), 360));
  p.free_data(true);
  whole.free_data(true);
}

}  // namespace
}  // namespace qel
