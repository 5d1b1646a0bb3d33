// The picture filters one by one: scale (the fit table, ffmpeg's scale and
// pad as the judge of a letterbox), rotation (ffmpeg's transpose as judge),
// the deinterlacing methods row by row, and the equaliser (ffmpeg's eq as
// judge).
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "ffmpeg/ffmpeg_compat.h"
#include "filters/U_ImgFilterBase.h"
#include "filters/vfilter_video_watermark.h"
#include "image_test_support.h"

namespace qel {
namespace {

using test::make_picture;
using test::raw_of;

// A grey picture with every byte of plane 0 row r set to row_value(r).
template <class F>
TQelPictureBase rows_picture(int32_t w, int32_t h, AVPixelFormat fmt, F row_value) {
  TQelPictureBase p = make_picture(w, h, fmt);
  for (int32_t n = 0; n < picture_plane_count(p); ++n)
    for (int32_t r = 0; r < picture_plane_rows(p, n); ++r)
      std::memset(picture_row(p, n, r), n == 0 ? row_value(r) : 128, static_cast<size_t>(picture_plane_bytes(p, n)));
  return p;
}

// ---------------------------------------------------------------------------
// Scale

struct FitCase {
  const char* name;
  TRect32 in;
  double in_sar;
  TRect32 out;
  double out_sar;
  const char* method;
  TImgMargins crop, pad;
  bool ok;
  TRect32 in_expected, out_expected;
};

TEST(ScaleFilter, FitTable) {
  const TRect32 hd{0, 0, 1920, 1080}, sd{0, 0, 720, 576};
  const TRect32 half{0, 0, 360, 288}, wide{0, 0, 720, 288};
  const double pal43 = 16.0 / 15;
  const FitCase cases[] = {
      {"letterbox", hd, 1, sd, pal43, "letterbox", {}, {}, true, hd, {0, 72, 720, 504}},
      {"panscan", hd, 1, sd, pal43, "panscan", {}, {}, true, {240, 0, 1680, 1080}, sd},
      {"automatic", hd, 1, sd, pal43, "automatic", {}, {}, true, {120, 0, 1800, 1080}, {0, 36, 720, 540}},
      {"unknown key is automatic", hd, 1, sd, pal43, "Letterbox", {}, {}, true, {120, 0, 1800, 1080},
       {0, 36, 720, 540}},
      {"stretch", hd, 1, sd, pal43, "stretch", {}, {}, true, hd, sd},
      {"aspect 0 counts as 1", hd, 0, sd, 0, "letterbox", {}, {}, true, hd, {0, 86, 720, 490}},
      {"aspect 1 the same", hd, 1, sd, 1, "letterbox", {}, {}, true, hd, {0, 86, 720, 490}},
      {"user pad left", half, 1, wide, 1, "user", {}, {8, 0, 0, 0}, true, half, {8, 0, 720, 288}},
      {"user negative pad left", half, 1, wide, 1, "user", {}, {-8, 0, 0, 0}, true, {4, 0, 360, 288}, wide},
      {"user negative crop left", half, 1, wide, 1, "user", {-8, 0, 0, 0}, {}, true, half, {16, 0, 720, 288}},
      {"user crop and pad", half, 1, wide, 1, "user", {2, 4, 6, 8}, {10, 0, 0, 12}, true, {2, 4, 354, 280},
       {10, 0, 720, 276}},
      {"user_keep_AR ignores crops", half, 1, wide, 1, "user_keep_AR", {8, 8, 8, 8}, {}, true, half, wide},
      {"margins larger than the picture", half, 1, wide, 1, "user", {200, 0, 200, 0}, {}, false, {}, {}},
      {"empty input", {}, 1, sd, 1, "letterbox", {}, {}, false, {}, sd},
  };
  for (const FitCase& c : cases) {
    SCOPED_TRACE(c.name);
    TRect32 in = c.in, out = c.out;
    EXPECT_EQ(c.ok, Tscale_filter::compute_scaling(in, c.in_sar, c.crop, out, c.out_sar, c.pad, c.method, 2, 2));
    if (!c.ok && rect_is_empty(c.in)) {
      EXPECT_EQ(c.out, out);  // nothing changed
      continue;
    }
    if (!c.ok) continue;
    EXPECT_EQ(c.in_expected, in);
    EXPECT_EQ(c.out_expected, out);
  }
}

TEST(ScaleFilter, WidthRoundedDownToTheChromaGrid) {
  Tscale_filter f;
  f.set_width(721);
  f.set_height(576);
  TQelPictureBase p = rows_picture(720, 576, AV_PIX_FMT_YUV420P, [](int32_t r) { return r & 255; });
  p.pixel_aspect_ratio = 1;
  TQelPictureBase out = p;
  EXPECT_EQ(prOk, f.process(out, nullptr));
  EXPECT_EQ(720, f.width());
  EXPECT_EQ(720, out.width);
  p.free_data(true);
}

TEST(ScaleFilter, LetterboxMatchesFfmpegScaleAndPad) {
  ASSERT_FALSE(test::image_fixture().empty());
  TQelPictureBase hd = test::picture_from_file(test::image_fixture() + "/hd.yuv", 1920, 1080);
  Tscale_filter f;
  f.set_width(720);
  f.set_height(576);
  f.set_padding_method("letterbox");
  f.set_downscaling_scaler("area");
  f.set_final_display_aspect_ratio(4.0 / 3);
  TQelPictureBase out;
  ASSERT_EQ(prOk, f.process(hd, out, nullptr));
  EXPECT_EQ((TRect32{0, 72, 720, 504}), f.out_rect());
  EXPECT_NEAR(16.0 / 15, out.pixel_aspect_ratio, 1e-12);
  const std::vector<uint8_t> ours = raw_of(out), ref = test::read_bytes(test::image_fixture() + "/letterbox_ref.yuv");
  ASSERT_EQ(ref.size(), ours.size());
  const size_t luma = 720 * 576, chroma = luma / 4;
  const std::vector<uint8_t> y1(ours.begin(), ours.begin() + luma), y2(ref.begin(), ref.begin() + luma);
  const std::vector<uint8_t> c1(ours.begin() + luma, ours.end()), c2(ref.begin() + luma, ref.end());
  EXPECT_GT(test::psnr(y1, y2), 40.0);
  EXPECT_GT(test::psnr(c1, c2), 40.0);
  // The bars are black in limited range.
  EXPECT_EQ(16, ours[0]);
  EXPECT_EQ(16, ours[luma - 1]);
  EXPECT_EQ(128, ours[luma]);
  EXPECT_EQ(128, ours[luma + chroma - 1]);
  hd.free_data(true);
}

TEST(ScaleFilter, SameSizeAndFormatPassFromTheSecondPictureOn) {
  Tscale_filter f;
  f.set_width(64);
  f.set_height(48);
  TQelPictureBase p = rows_picture(64, 48, AV_PIX_FMT_YUV420P, [](int32_t r) { return 16 + r; });
  TQelPictureBase first = p;
  EXPECT_EQ(prOk, f.process(first, nullptr));  // the first builds the rectangles
  EXPECT_GT(test::psnr(raw_of(p), raw_of(first)), 45.0);
  TQelPictureBase second = p;
  EXPECT_EQ(prSkip, f.process(second, nullptr));
  EXPECT_EQ(p.data[0], second.data[0]);
  p.free_data(true);
}

TEST(ScaleFilter, PadColourAndOutputRangeReachTheOutput) {
  struct Case {
    uint32_t pad_color;
    AVColorRange range;
    int luma;  // of the bars
  };
  for (const Case& c : {Case{Tscale_filter::kNoPadColor, AVCOL_RANGE_MPEG, 16}, Case{0, AVCOL_RANGE_JPEG, 0},
                        Case{0xFFFFFF, AVCOL_RANGE_MPEG, 235}}) {
    Tscale_filter f;
    f.set_width(64);
    f.set_height(64);
    f.set_padding_method("letterbox");
    f.set_pad_color(c.pad_color);
    f.set_out_color_range(c.range);
    TQelPictureBase p = rows_picture(128, 64, AV_PIX_FMT_YUV420P, [](int32_t) { return 128; });
    TQelPictureBase out = p;
    ASSERT_EQ(prOk, f.process(out, nullptr));
    EXPECT_EQ(c.range, out.color_range);
    EXPECT_EQ((TRect32{0, 16, 64, 48}), f.out_rect());
    EXPECT_NEAR(c.luma, picture_row(out, 0, 0)[10], 1);
    EXPECT_NEAR(c.luma, picture_row(out, 0, 63)[63], 1);
    EXPECT_NE(c.luma, picture_row(out, 0, 32)[10]);
    p.free_data(true);
  }
}

TEST(ScaleFilter, ResetConfigurationAndDescription) {
  Tscale_filter f;
  EXPECT_EQ(
      "filter.scale(width=0, height=0, upscaling_scaler='', downscaling_scaler='', padding_method='', crop_left=0, "
      "crop_top=0, crop_right=0, crop_bottom=0, pad_left=0, pad_top=0, pad_right=0, pad_bottom=0, "
      "pad_color=2147483647, out_color_range=AVCOL_RANGE_MPEG, out_chroma_location=AVCHROMA_LOC_LEFT)",
      f.config());
  f.set_config("filter.scale(width=720, upscaling_scaler='lanczos', pad_top=4, out_color_range=AVCOL_RANGE_JPEG)");
  EXPECT_EQ(720, f.width());
  EXPECT_EQ(AVCOL_RANGE_JPEG, f.out_color_range());
  EXPECT_EQ(SWSA_LANCZOS, f.InterpolationEnum({0, 0, 10, 10}, {0, 0, 20, 20}));
  EXPECT_EQ(SWSA_AREA, f.InterpolationEnum({0, 0, 20, 20}, {0, 0, 10, 10}));
  EXPECT_EQ((std::vector<std::string>{"- Upscale filter: lanczos", "- Downscale filter: ", "- Fit method: ",
                                      "- Padding top: 4, bottom: 0, left: 0, right: 0",
                                      "- Cropping: top: 0, bottom: 0, left: 0, right: 0"}),
            f.description());
  f.Reset();
  EXPECT_EQ(0, f.width());
  EXPECT_EQ(AVCOL_RANGE_MPEG, f.out_color_range());
  EXPECT_EQ(1.0, f.final_sample_aspect_ratio());
}

TEST(PixelFormatFilter, ConvertsToTheTargetAndSkipsIt) {
  Tpixelformat_filter f;
  TQelPictureBase p = rows_picture(32, 16, AV_PIX_FMT_YUV422P, [](int32_t r) { return 40 + r; });
  TQelPictureBase out = p;
  ASSERT_EQ(prOk, f.process(out, nullptr));
  EXPECT_EQ(AV_PIX_FMT_YUV420P, out.pixel_format);
  EXPECT_EQ(AVCOL_SPC_BT709, out.colorspace);
  EXPECT_EQ((std::vector<std::string>{"- Output pixel format: yuv420p"}), f.description());
  TQelPictureBase again = out;
  EXPECT_EQ(prSkip, f.process(again, nullptr));
  p.free_data(true);
}

// ---------------------------------------------------------------------------
// Rotate

TEST(RotateFilter, RightTurnIsFfmpegTranspose) {
  ASSERT_FALSE(test::image_fixture().empty());
  TQelPictureBase sd = test::picture_from_file(test::image_fixture() + "/sd.yuv", 720, 576);
  Trotate_filter f;
  f.set_rotation(ROTATE_RIGHT);
  TQelPictureBase out = sd;
  ASSERT_EQ(prOk, f.process(out, nullptr));
  EXPECT_EQ(576, out.width);
  EXPECT_EQ(720, out.height);
  EXPECT_EQ(576, f.out_width());
  EXPECT_EQ(test::read_bytes(test::image_fixture() + "/transpose_ref.yuv"), raw_of(out));
  EXPECT_EQ((std::vector<std::string>{"- Image rotation:  90\u00b0 (on right)"}), f.description());
  sd.free_data(true);
}

TEST(RotateFilter, NoneHalfAndUnturnableFormats) {
  TQelPictureBase p = rows_picture(8, 4, AV_PIX_FMT_GRAY8, [](int32_t r) { return r; });
  for (int32_t x = 0; x < 8; ++x) picture_row(p, 0, 0)[x] = static_cast<uint8_t>(100 + x);
  Trotate_filter f;
  TQelPictureBase out = p;
  EXPECT_EQ(prSkip, f.process(out, nullptr));
  EXPECT_EQ(p.data[0], out.data[0]);
  EXPECT_EQ("filter.rotate(rotation=ROTATE_NONE)", f.config());
  f.set_rotation(ROTATE_HALF);
  ASSERT_EQ(prOk, f.process(out, nullptr));
  EXPECT_EQ(100, picture_row(out, 0, 3)[7]);  // row 0, column 0 to row 3, column 7
  EXPECT_EQ(107, picture_row(out, 0, 3)[0]);
  f.set_rotation(ROTATE_LEFT);
  out = p;
  ASSERT_EQ(prOk, f.process(out, nullptr));
  EXPECT_EQ(4, out.width);
  EXPECT_EQ(100, picture_row(out, 0, 7)[0]);  // row 0, column 0 to row 7, column 0
  // 4:2:2 chroma cannot be turned a quarter: the picture passes.
  TQelPictureBase p422 = rows_picture(16, 8, AV_PIX_FMT_YUV422P, [](int32_t r) { return r; });
  out = p422;
  EXPECT_EQ(prSkip, f.process(out, nullptr));
  f.set_rotation(ROTATE_HALF);
  EXPECT_EQ(prOk, f.process(out, nullptr));
  p.free_data(true);
  p422.free_data(true);
}

// ---------------------------------------------------------------------------
// Deinterlace

// Row r of plane 0 holds r in its first two bytes (high, low).
TQelPictureBase numbered_rows(int32_t h, bool interlaced, bool tff) {
  TQelPictureBase p = make_picture(2, h, AV_PIX_FMT_GRAY8);
  for (int32_t r = 0; r < h; ++r) {
    picture_row(p, 0, r)[0] = static_cast<uint8_t>(r >> 8);
    picture_row(p, 0, r)[1] = static_cast<uint8_t>(r & 255);
  }
  p.set_interlaced(interlaced);
  if (tff) p.flags |= kPictFlagTopFieldFirst;
  return p;
}

std::vector<int32_t> row_sources(const TQelPictureBase& p) {
  std::vector<int32_t> rows;
  for (int32_t r = 0; r < p.height; ++r) rows.push_back(picture_row(p, 0, r)[0] << 8 | picture_row(p, 0, r)[1]);
  return rows;
}

TEST(Deinterlace, BobSimpleRowsForBothFieldOrders) {
  TQelPictureBase bff = numbered_rows(576, true, false), out = make_picture(2, 576, AV_PIX_FMT_GRAY8);
  ASSERT_TRUE(deinterlace_picture(bff, out, DEINTERLACE_BOB_SIMPLE));
  std::vector<int32_t> expected;
  for (int32_t r = 0; r <= 572; r += 2) expected.insert(expected.end(), {r, r});
  expected.insert(expected.end(), {574, 575});
  EXPECT_EQ(expected, row_sources(out));

  TQelPictureBase tff = numbered_rows(576, true, true);
  ASSERT_TRUE(deinterlace_picture(tff, out, DEINTERLACE_BOB_SIMPLE));
  expected = {0};
  for (int32_t r = 1; r <= 573; r += 2) expected.insert(expected.end(), {r, r});
  expected.push_back(575);
  EXPECT_EQ(expected, row_sources(out));
  for (TQelPictureBase* p : {&bff, &tff, &out}) p->free_data(true);
}

TEST(Deinterlace, EveryMethodStaysInsideOddPlanes) {
  // Exact-size planes (no alignment slack) so that a row read or written
  // outside the plane is caught by the address sanitizer.
  for (int32_t h : {1, 2, 3, 7, 9, 17}) {
    for (bool tff : {false, true}) {
      std::vector<uint8_t> src(static_cast<size_t>(13 * h)), dst(src.size());
      for (size_t i = 0; i < src.size(); ++i) src[i] = static_cast<uint8_t>(i * 7 % 200);
      TQelPictureBase s, d;
      s.init();
      d.init();
      uint8_t* sp[4] = {src.data()};
      uint8_t* dp[4] = {dst.data()};
      const int32_t ls[4] = {13};
      ASSERT_TRUE(s.MapFromAvPicture(sp, ls, 13, h, AV_PIX_FMT_GRAY8, true));
      ASSERT_TRUE(d.MapFromAvPicture(dp, ls, 13, h, AV_PIX_FMT_GRAY8, true));
      s.set_interlaced(true);
      if (tff) s.flags |= kPictFlagTopFieldFirst;
      for (E_Deinterlace m : {DEINTERLACE_FFMEG, DEINTERLACE_MERGE_FIELDS, DEINTERLACE_BOB_SIMPLE,
                              DEINTERLACE_BOB_LINEAR, DEINTERLACE_X}) {
        SCOPED_TRACE(testing::Message() << "rows " << h << " mode " << int(m) << " tff " << tff);
        std::fill(dst.begin(), dst.end(), uint8_t{0xEE});
        EXPECT_TRUE(deinterlace_picture(s, d, m));
        EXPECT_EQ(dst.end(), std::find(dst.begin(), dst.end(), uint8_t{0xEE}));  // every row written
      }
    }
  }
}

TEST(Deinterlace, MergeFieldsAndBobLinearBlendHalfAndHalf) {
  TQelPictureBase p = rows_picture(16, 2, AV_PIX_FMT_GRAY8, [](int32_t r) { return r == 0 ? 0 : 200; });
  TQelPictureBase out = make_picture(16, 2, AV_PIX_FMT_GRAY8);
  ASSERT_TRUE(deinterlace_picture(p, out, DEINTERLACE_MERGE_FIELDS));
  EXPECT_EQ(100, picture_row(out, 0, 0)[5]);  // (128 x 200 + 127 x 0 + 255) div 256
  EXPECT_EQ(200, picture_row(out, 0, 1)[5]);
  TQelPictureBase q = rows_picture(16, 6, AV_PIX_FMT_GRAY8, [](int32_t r) { return r == 0 ? 200 : r == 2 ? 0 : 77; });
  TQelPictureBase out6 = make_picture(16, 6, AV_PIX_FMT_GRAY8);
  ASSERT_TRUE(deinterlace_picture(q, out6, DEINTERLACE_BOB_LINEAR));
  EXPECT_EQ(100, picture_row(out6, 0, 1)[0]);  // kept row 0 (200) into kept row 2 (0)
  for (TQelPictureBase* x : {&p, &out, &q, &out6}) x->free_data(true);
}

TEST(Deinterlace, AdaptiveKeepsFlatPicturesAndRebuildsCombedBlocks) {
  TQelPictureBase flat = rows_picture(40, 32, AV_PIX_FMT_GRAY8, [](int32_t) { return 90; });
  TQelPictureBase out = make_picture(40, 32, AV_PIX_FMT_GRAY8);
  ASSERT_TRUE(deinterlace_picture(flat, out, DEINTERLACE_X));
  EXPECT_EQ(raw_of(flat), raw_of(out));
  // 8 x 8 blocks of black and white rows in a grey picture: an inner one
  // (edge-directed) and the first of its block row (plain average).
  TQelPictureBase combed = rows_picture(40, 32, AV_PIX_FMT_GRAY8, [](int32_t) { return 128; });
  for (int32_t r = 8; r < 16; ++r) {
    std::memset(picture_row(combed, 0, r) + 16, r % 2 ? 255 : 0, 8);
    std::memset(picture_row(combed, 0, r), r % 2 ? 255 : 0, 8);
  }
  ASSERT_TRUE(deinterlace_picture(combed, out, DEINTERLACE_X));
  for (int32_t r = 8; r < 15; ++r)
    for (int32_t x : {0, 3, 7, 16, 19, 23}) ASSERT_EQ(0, picture_row(out, 0, r)[x]) << r << "," << x;
  for (int32_t x = 0; x < 8; ++x) EXPECT_EQ(64, picture_row(out, 0, 15)[x]);  // (0 + 128) div 2
  for (int32_t x = 16; x < 24; ++x) EXPECT_NE(255, picture_row(out, 0, 15)[x]);
  for (TQelPictureBase* x : {&flat, &out, &combed}) x->free_data(true);
}

TEST(DeinterlaceFilter, WhichPicturesItDeinterlaces) {
  Tdeinterlace_filter f;
  EXPECT_EQ("filter.deinterlace(mode=DEINTERLACE_FFMEG)", f.config());
  TQelPictureBase p = rows_picture(32, 16, AV_PIX_FMT_YUV420P, [](int32_t r) { return r % 2 ? 200 : 40; });
  p.color_range = AVCOL_RANGE_JPEG;
  // Progressive: passes.
  TQelPictureBase out = p;
  EXPECT_EQ(prSkip, f.process(out, nullptr));
  EXPECT_FALSE(f.interlaced());
  // Bottom field first, flagged on the picture or only on the frame.
  p.set_interlaced(true);
  out = p;
  ASSERT_EQ(prOk, f.process(out, nullptr));
  EXPECT_FALSE(out.is_interlaced());
  EXPECT_NE(200, picture_row(out, 0, 5)[3]);
  p.set_interlaced(false);
  AVFrame* frame = av_frame_alloc();
  ffcompat::frame_set_flags(frame, ffcompat::kFrameFlagInterlaced);
  out = p;
  EXPECT_EQ(prOk, f.process(out, frame));
  EXPECT_TRUE(f.interlaced());
  // Top field first alone is no interlacing.
  ffcompat::frame_set_flags(frame, ffcompat::kFrameFlagTopFieldFirst);
  out = p;
  EXPECT_EQ(prSkip, f.process(out, frame));
  av_frame_free(&frame);
  // Mode none, and an unsupported format, pass.
  p.set_interlaced(true);
  f.set_mode(DEINTERLACE_NONE);
  out = p;
  EXPECT_EQ(prSkip, f.process(out, nullptr));
  f.set_mode(DEINTERLACE_X);
  EXPECT_EQ((std::vector<std::string>{"- DeInterlace filter: X"}), f.description());
  TQelPictureBase nv12 = make_picture(32, 16, AV_PIX_FMT_NV12);
  nv12.set_interlaced(true);
  out = nv12;
  EXPECT_EQ(prSkip, f.process(out, nullptr));
  EXPECT_EQ(nv12.data[0], out.data[0]);
  p.free_data(true);
  nv12.free_data(true);
}

// ---------------------------------------------------------------------------
// Equaliser

TEST(EqualizerFilter, RampMatchesFfmpegEq) {
  ASSERT_FALSE(test::image_fixture().empty());
  TQelPictureBase ramp = test::picture_from_file(test::image_fixture() + "/ramp.yuv", 256, 16);
  Tequalizer_filter f;
  f.set_contrast(1.2);
  f.set_brightness(0.1);
  f.set_gamma(1.5);
  f.set_saturation(0.5);
  TQelPictureBase out = ramp;
  ASSERT_EQ(prOk, f.process(out, nullptr));
  const std::vector<uint8_t> ours = raw_of(out), ref = test::read_bytes(test::image_fixture() + "/ramp_eq_ref.yuv");
  ASSERT_EQ(ref.size(), ours.size());
  for (size_t i = 0; i < 256 * 16; ++i) ASSERT_NEAR(ref[i], ours[i], 1) << "luma byte " << i;
  for (size_t i = 256 * 16; i < ref.size(); ++i) ASSERT_NEAR(ref[i], ours[i], 1) << "chroma byte " << i;
  EXPECT_EQ((std::vector<std::string>{"- Image equalizer:", "* contrast: 1.2", "* brightness: 0.1",
                                      "* saturation: 0.5", "* gamma: 1.5"}),
            f.description());
  ramp.free_data(true);
}

TEST(EqualizerFilter, TablesAndWhenItApplies) {
  Tequalizer_filter f;
  EXPECT_EQ(
      "filter.equalizer(contrast=1, brightness=0, saturation=1, gamma=1, gamma_weight=1, red_gamma=1, "
      "green_gamma=1, blue_gamma=1)",
      f.config());
  TQelPictureBase p = make_picture(256, 2, AV_PIX_FMT_YUV420P);
  for (int32_t x = 0; x < 256; ++x) picture_row(p, 0, 0)[x] = picture_row(p, 0, 1)[x] = static_cast<uint8_t>(x);
  for (int32_t x = 0; x < 128; ++x) picture_row(p, 1, 0)[x] = picture_row(p, 2, 0)[x] = static_cast<uint8_t>(2 * x);
  TQelPictureBase out = p;
  EXPECT_EQ(prSkip, f.process(out, nullptr));  // neutral
  f.set_gamma_weight(0.5);
  EXPECT_EQ(prSkip, f.process(out, nullptr));  // only the weight changed
  f.set_gamma_weight(1);
  f.set_brightness(0.1);
  ASSERT_EQ(prOk, f.process(out, nullptr));
  EXPECT_EQ(25, picture_row(out, 0, 0)[0]);  // v = 0.1: 25.6 truncated
  EXPECT_EQ(255, picture_row(out, 0, 0)[255]);
  EXPECT_EQ(200, picture_row(out, 1, 0)[100]);  // chroma copied
  f.set_brightness(0);
  f.set_saturation(0);
  out = p;
  ASSERT_EQ(prOk, f.process(out, nullptr));
  for (int32_t x = 0; x < 128; ++x) ASSERT_EQ(128, picture_row(out, 2, 0)[x]);
  EXPECT_TRUE(f.plane(0).identity);
  EXPECT_FALSE(f.plane(1).identity);
  TQelPictureBase p422 = make_picture(16, 2, AV_PIX_FMT_YUV422P);
  out = p422;
  EXPECT_EQ(prSkip, f.process(out, nullptr));
  f.set_green_gamma(4);
  EXPECT_DOUBLE_EQ(0.5, f.plane(1).gamma);  // sqrt(blue 1 / green 4)
  EXPECT_DOUBLE_EQ(4, f.plane(0).gamma);
  p.free_data(true);
  p422.free_data(true);
}

TEST(ImageFilterPool, StartUpRegistersTheSevenClassesInOrder) {
  image_filters_startup();
  image_filters_startup();  // a second call adds nothing
  Tfilter_pool& pool = image_filter_pool();
  ASSERT_EQ(7, pool.count());
  EXPECT_EQ(Tpixelformat_filter::StaticClassInfo(), pool.find_filter("pixelformat_filter"));
  EXPECT_EQ(Tconvolution_filter::StaticClassInfo(), pool.find_filter("TConvolution_Filter"));
  std::unique_ptr<Tfilter_base> made = pool.create_filter("scale_filter");
  EXPECT_NE(nullptr, dynamic_cast<Tscale_filter*>(made.get()));
  EXPECT_EQ(TVideo_Watermark::StaticClassInfo(), pool.find_filter("video_watermark"));
}

}  // namespace
}  // namespace qel
