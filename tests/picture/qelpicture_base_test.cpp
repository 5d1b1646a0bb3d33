#include "picture/qelpicture_base.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <mutex>
#include <nlohmann/json.hpp>
#include <random>
#include <string>
#include <vector>

#include "ffmpeg/ffmpeg_compat.h"
#include "support/ffmpeg_tool_runner.h"
#include "picture_test_support.h"

extern "C" {
#include <libavutil/imgutils.h>
#include <libavutil/log.h>
#include <libavutil/mastering_display_metadata.h>
}

namespace qel {
namespace {

using test::FramePtr;
using test::new_frame;

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

TQelPictureBase fresh() {
  TQelPictureBase p;
  p.init();
  return p;
}

// --- marker and life cycle ----------------------------------------------------

TEST(PictureRecord, StrayBytesAreNotInitialisedAndReleaseFreesNothing) {
  std::mt19937 gen(7);
  for (int round = 0; round < 100; ++round) {
    unsigned char bytes[sizeof(TQelPictureBase)];
    for (auto& b : bytes) b = static_cast<unsigned char>(gen());
    TQelPictureBase p;
    std::memcpy(static_cast<void*>(&p), bytes, sizeof p);
    p.own_buffer = true;  // a stray "owned" block must not be freed either
    ASSERT_FALSE(p.is_initialized());
    EXPECT_TRUE(p.is_empty());
    EXPECT_EQ(p.desc(), "");
    p.free_data(true);  // would crash under ASan when it freed the stray pointer
    EXPECT_TRUE(p.is_initialized());
    EXPECT_TRUE(p.is_empty());
  }
  TQelPictureBase zeroed;  // all zero, as a value-initialised record is
  EXPECT_FALSE(zeroed.is_initialized());
}

TEST(PictureRecord, InitGivesTheDefaults) {
  TQelPictureBase p = fresh();
  EXPECT_TRUE(p.is_initialized());
  EXPECT_TRUE(p.is_empty());
  EXPECT_EQ(p.flags, 0);
  EXPECT_EQ(p.color_range, 0);
  EXPECT_EQ(p.color_primaries, 2);
  EXPECT_EQ(p.color_trc, 2);
  EXPECT_EQ(p.colorspace, -1);
  EXPECT_EQ(p.chroma_location, 0);
  EXPECT_EQ(p.pixel_aspect_ratio, 1.0);
  EXPECT_EQ(p.main_alpha, 255);
  EXPECT_EQ(p.blend_mode, BM_ALPHAIGNORE);
  EXPECT_EQ(p.alpha_blend_mode, ABM_PRESERVE);
  EXPECT_TRUE(std::isnan(p.timestamp));
  EXPECT_EQ(p.duration, 0);
}

TEST(PictureRecord, EnumerationTexts) {
  const std::vector<std::pair<int, std::string>> blend = {
      {0, "ALPHAIGNORE"}, {1, "ALPHAMASTER"}, {2, "ALPHAOVER"}, {3, "ALPHAIN"}, {4, "ALPHAOUT"},
      {5, "ALPHATOP"},    {6, "ALPHAXOR"},    {7, "ALPHAPLUS"}, {8, ""},        {-1, ""}};
  for (const auto& [v, text] : blend) EXPECT_EQ(blend_mode_name(static_cast<EBlendingMode>(v)), text) << v;
  const std::vector<std::pair<int, std::string>> alpha = {{0, "PRESERVE"}, {1, "BLEND"}, {2, "OVERWRITE"}, {3, ""}};
  for (const auto& [v, text] : alpha) EXPECT_EQ(alpha_blend_mode_name(static_cast<EAlphaBlendingMode>(v)), text);
}

// --- allocation -------------------------------------------------------------------

struct AllocCase {
  const char* format;
  int w, h, align;
  int expected;  // size or AVERROR
  int linesize0;
  int computed = 0;  // compute_needed_size when it differs from expected
};

TEST(PictureRecord, AllocSizesAndRefusals) {
  const AllocCase cases[] = {
      // width rounded to 8 pixels, each row to the alignment, plus one alignment of slack
      {"bgra", 2, 2, 0, 192, 64},
      {"bgra", 2, 2, 64, 192, 64},
      {"bgra", 33, 17, 64, 64 + 17 * 192, 192},
      {"bgra", 2, 2, 4, 4 + 16, 8},  // alignment below 8: the width is not rounded
      {"bgra", 2, 2, 1, 1 + 16, 8},
      {"yuv420p", 720, 576, 64, 64 + 576 * 768 + 2 * 288 * 384, 768},
      {"pal8", 2, 2, 64, 64 + 128 + 1024, 64},
      {"pal8", 2, 2, 4, 4 + 8 + 1024, 4},
      {"pal8", 2, 2, 2, AVERROR(EINVAL), 0, 2 + 4 + 1024},  // palettes need 4-byte alignment to be made
      {"bgra", 8192, 8192, 64, AVERROR(EINVAL), 0},  // 256 MiB of rows: over the ceiling
      {"bgra", 0x10000, 0x10000, 64, AVERROR(EINVAL), 0},     // av_image_check_size refuses
      {"vaapi", 16, 16, 64, AVERROR(EINVAL), 0},              // hardware formats have no planes to lay out
  };
  for (const AllocCase& c : cases) {
    SCOPED_TRACE(std::string(c.format) + " " + std::to_string(c.w) + "x" + std::to_string(c.h) + "/" +
                 std::to_string(c.align));
    const AVPixelFormat fmt = av_get_pix_fmt(c.format);
    ASSERT_NE(fmt, AV_PIX_FMT_NONE);
    TQelPictureBase p = fresh();
    EXPECT_EQ(p.compute_needed_size(c.w, c.h, fmt, c.align), c.computed ? c.computed : c.expected);
    const bool ok = p.alloc(c.w, c.h, fmt, c.align);
    EXPECT_EQ(p.av_error, c.expected);
    EXPECT_EQ(ok, c.expected >= 0);
    EXPECT_TRUE(p.is_initialized());
    if (ok) {
      EXPECT_EQ(p.buffer_size, c.expected);
      EXPECT_EQ(p.linesize[0], c.linesize0);
      EXPECT_TRUE(p.own_buffer);
      EXPECT_EQ(p.data[0], p.buffer_base);
      EXPECT_FALSE(p.is_empty());
    } else {
      EXPECT_TRUE(p.is_empty());
      EXPECT_EQ(p.buffer_base, nullptr);
    }
    p.free_data(true);
  }
}

TEST(PictureRecord, CeilingIsTwoToTheTwentyEightMinusOne) {
  TQelPictureBase p = fresh();
  EXPECT_EQ(p.compute_needed_size(8192, 8191, AV_PIX_FMT_BGRA, 64), 64 + 8191 * 32768);
  EXPECT_EQ(p.compute_needed_size(8192, 8192, AV_PIX_FMT_BGRA, 64), AVERROR(EINVAL));
  EXPECT_EQ(p.compute_needed_size(8, 8, AV_PIX_FMT_BGRA, 268435456), AVERROR(EINVAL));  // the slack alone
}

TEST(PictureRecord, AllocWithoutFormatDoesNothing) {
  TQelPictureBase p = fresh();
  p.pixel_format = AV_PIX_FMT_NONE;
  EXPECT_TRUE(p.alloc(16, 16, AV_PIX_FMT_NONE, 0));
  EXPECT_EQ(p.av_error, 0);
  EXPECT_EQ(p.buffer_base, nullptr);
  EXPECT_EQ(p.compute_needed_size(16, 16, AV_PIX_FMT_NONE, 0), 0);
}

std::mutex log_mutex;
std::vector<std::string> log_lines;
void capture_log(void*, int level, const char* fmt, va_list args) {
  if (level > AV_LOG_ERROR) return;
  char line[1024];
  std::vsnprintf(line, sizeof line, fmt, args);
  std::lock_guard<std::mutex> lock(log_mutex);
  log_lines.emplace_back(line);
}

TEST(PictureRecord, PaletteNeedsAlignmentFourAndSaysSoInFFmpegsLog) {
  log_lines.clear();
  av_log_set_callback(capture_log);
  TQelPictureBase p = fresh();
  EXPECT_FALSE(p.alloc(2, 2, AV_PIX_FMT_PAL8, 2));
  av_log_set_callback(av_log_default_callback);
  EXPECT_EQ(p.av_error, -22);
  ASSERT_EQ(log_lines.size(), 1u);
  EXPECT_EQ(log_lines[0], "Formats with a palette require a minimum alignment of 4\n");
}

TEST(PictureRecord, NewPal8PictureHasTheSystematicPaletteAndZeroedGaps) {
  TQelPictureBase p = fresh();
  ASSERT_TRUE(p.alloc(5, 3, AV_PIX_FMT_PAL8, 0));
  ASSERT_NE(p.data[1], nullptr);
  EXPECT_EQ(p.linesize[1], 0);
  // 3-3-2: red in the top bits of the index, green next, blue in the low two.
  const std::vector<std::pair<int, uint32_t>> entries = {
      {0, 0xFF000000}, {0xE0, 0xFFFC0000}, {0x1C, 0xFF00FC00}, {0x03, 0xFF0000FF}, {0xFF, 0xFFFCFCFF}, {0x49, 0xFF484855}};
  for (const auto& [index, argb] : entries) {
    uint32_t entry = 0;
    std::memcpy(&entry, p.data[1] + 4 * index, 4);
    EXPECT_EQ(entry, argb) << index;
  }
  // Every byte the palette and the rows do not use is zero.
  for (int y = 0; y < 3; ++y)
    for (int x = 5; x < p.linesize[0]; ++x) EXPECT_EQ(p.data[0][y * p.linesize[0] + x], 0);
  const uint8_t* end = p.buffer_base + p.buffer_size;
  for (const uint8_t* b = p.data[1] + 1024; b < end; ++b) ASSERT_EQ(*b, 0);
  p.free_data(true);
}

TEST(PictureRecord, AllocAgainKeepsTheBlockOnlyForTheSameGeometry) {
  TQelPictureBase p = fresh();
  ASSERT_TRUE(p.alloc(64, 32, AV_PIX_FMT_YUV420P, 0));
  p.timestamp = 3.5;
  p.main_alpha = 17;
  p.flags = kPictFlagKeyFrame;
  uint8_t* const block = p.buffer_base;
  p.data[0][0] = 99;

  EXPECT_TRUE(p.alloc(64, 32, AV_PIX_FMT_YUV420P, 16));  // same size and format, another alignment
  EXPECT_EQ(p.av_error, 0);
  EXPECT_EQ(p.buffer_base, block);
  EXPECT_EQ(p.data[0][0], 99);
  EXPECT_EQ(p.timestamp, 3.5);
  EXPECT_EQ(p.main_alpha, 17);
  EXPECT_TRUE(p.alloc(-1, 0, AV_PIX_FMT_NONE, 0));  // everything from the record
  EXPECT_EQ(p.buffer_base, block);

  EXPECT_TRUE(p.alloc(64, 33, AV_PIX_FMT_YUV420P, 0));
  EXPECT_GT(p.av_error, 0);
  EXPECT_EQ(p.height, 33);
  EXPECT_TRUE(std::isnan(p.timestamp));
  EXPECT_EQ(p.main_alpha, 255);
  EXPECT_EQ(p.flags, 0);
  EXPECT_EQ(p.data_size(), p.buffer_size);
  p.free_data(true);
  EXPECT_TRUE(p.is_empty());
  EXPECT_EQ(p.data_size(), AVERROR(EINVAL));  // no size to compute from
}

TEST(PictureRecord, ReleasingAViewKeepsThePixels) {
  TQelPictureBase owner = fresh();
  ASSERT_TRUE(owner.alloc(16, 16, AV_PIX_FMT_GRAY8, 0));
  TQelPictureBase view = fresh();
  ASSERT_TRUE(view.MapFromQELPict(owner));
  EXPECT_FALSE(view.own_buffer);
  view.free_data(false);
  EXPECT_EQ(view.buffer_base, owner.buffer_base);  // a view keeps its fields
  view.free_data(true);
  EXPECT_TRUE(view.is_empty());
  owner.data[0][0] = 1;  // still owned and alive
  owner.free_data(true);
}

// --- geometry -------------------------------------------------------------------------

TEST(PictureRecord, PixelAddressClampsIntoThePicture) {
  TQelPictureBase p = fresh();
  ASSERT_TRUE(p.alloc(10, 8, AV_PIX_FMT_YUV420P, 0));
  const int l0 = p.linesize[0], l1 = p.linesize[1];
  struct Case {
    int plane, x, y;
    uint8_t* expected;
  } cases[] = {
      {0, 0, 0, p.data[0]},
      {0, 3, 2, p.data[0] + 2 * l0 + 3},
      {0, -5, -5, p.data[0]},
      {0, 100, 100, p.data[0] + 7 * l0 + 9},
      {1, 5, 5, p.data[1] + 2 * l1 + 2},  // chroma sample (2, 2)
      {2, 9, 7, p.data[2] + 3 * l1 + 4},
      {4, 1, 1, p.data[0] + l0 + 1},  // plane index modulo 4
      {3, 1, 1, nullptr},             // absent plane
  };
  for (const Case& c : cases) EXPECT_EQ(p.pixel_address(c.plane, c.x, c.y), c.expected) << c.plane << " " << c.x;
  p.free_data(true);

  ASSERT_TRUE(p.alloc(10, 8, AV_PIX_FMT_BGRA, 0));
  EXPECT_EQ(p.pixel_address(0, 3, 1), p.data[0] + p.linesize[0] + 12);
  EXPECT_EQ(p.pixel_address(0, 50, 1), p.data[0] + p.linesize[0] + 36);
  p.free_data(true);
  ASSERT_TRUE(p.alloc(10, 8, AV_PIX_FMT_NV12, 0));
  EXPECT_EQ(p.pixel_address(1, 5, 5), p.data[1] + 2 * p.linesize[1] + 4);  // interleaved U and V
  p.free_data(true);
  ASSERT_TRUE(p.alloc(33, 2, AV_PIX_FMT_MONOWHITE, 0));
  EXPECT_EQ(p.pixel_address(0, 17, 1), p.data[0] + p.linesize[0] + 2);  // 8 pixels to a byte
  uint8_t* planes[4];
  p.pixel_planes(17, 1, planes);
  EXPECT_EQ(planes[0], p.data[0] + p.linesize[0] + 2);
  EXPECT_EQ(planes[1], nullptr);
  p.free_data(true);
}

TEST(PictureRecord, PlaneGeometryAndSlices) {
  TQelPictureBase p = fresh();
  ASSERT_TRUE(p.alloc(33, 17, AV_PIX_FMT_YUV420P, 0));
  EXPECT_EQ(p.plane_height(0), 17);
  EXPECT_EQ(p.plane_height(1), 8);
  EXPECT_EQ(p.plane_height(3), 0);
  EXPECT_EQ(p.plane_row_size(0), 33);
  EXPECT_EQ(p.plane_row_size(2), 16);
  EXPECT_EQ(p.UVRect(), (TRect32{0, 0, 16, 8}));
  EXPECT_EQ(p.Rect(), (TRect32{0, 0, 33, 17}));
  uint8_t* slices[4];
  int32_t strides[4];
  EXPECT_FALSE(p.get_slices(TRect32{4, 2, 10, 10}, nullptr, strides));
  ASSERT_TRUE(p.get_slices(TRect32{4, 2, 10, 10}, slices, strides));
  EXPECT_EQ(slices[0], p.data[0] + 4);
  EXPECT_EQ(slices[1], p.data[1] + 2);
  EXPECT_EQ(strides[1], p.linesize[1]);
  EXPECT_EQ(slices[3], nullptr);

  TQelPictureBase q = fresh();
  ASSERT_TRUE(q.alloc(33, 17, AV_PIX_FMT_YUVA420P, 0));
  EXPECT_TRUE(q.has_alpha_plane());
  EXPECT_FALSE(p.has_alpha_plane());
  EXPECT_FALSE(p.same_linesize(q));  // 3 against 4 components
  EXPECT_TRUE(p.is_different(q));
  TQelPictureBase r = fresh();
  ASSERT_TRUE(r.alloc(33, 17, AV_PIX_FMT_YUV420P, 0));
  EXPECT_TRUE(p.same_linesize(r));
  EXPECT_FALSE(p.is_different(r));
  p.free_data(true);
  q.free_data(true);
  r.free_data(true);
}

TEST(PictureRecord, AspectRatios) {
  TQelPictureBase p = fresh();
  p.width = 720;
  p.height = 576;
  p.pixel_aspect_ratio = 0;
  EXPECT_DOUBLE_EQ(p.display_aspect_ratio(), 1.25);
  EXPECT_FALSE(p.has_pixel_aspect());
  p.pixel_aspect_ratio = 16.0 / 15.0;
  EXPECT_DOUBLE_EQ(p.display_aspect_ratio(), 16.0 / 15.0 * 1.25);
  p.set_display_aspect_ratio(16.0 / 9.0);
  EXPECT_DOUBLE_EQ(p.pixel_aspect_ratio, 16.0 / 9.0 * 576 / 720);
  EXPECT_TRUE(p.has_pixel_aspect());
  p.pixel_aspect_ratio = kNaN;
  EXPECT_TRUE(std::isnan(p.display_aspect_ratio()));
  EXPECT_FALSE(p.has_pixel_aspect());
  p.pixel_aspect_ratio = INFINITY;
  EXPECT_FALSE(p.has_pixel_aspect());
  p.height = 0;
  EXPECT_EQ(p.display_aspect_ratio(), 1.0);
  p.width = 0;
  p.set_display_aspect_ratio(2.0);
  EXPECT_EQ(p.pixel_aspect_ratio, 0);
}

TEST(PictureRecord, Description) {
  TQelPictureBase p = fresh();
  p.width = 720;
  p.height = 576;
  p.pixel_format = AV_PIX_FMT_YUV420P;
  p.timestamp = 1.5;
  p.pixel_aspect_ratio = 1.0;
  p.flags = kPictFlagKeyFrame | kPictFlagInterlaced;
  EXPECT_EQ(p.desc(), "1.50 sec.: yuv420p, 720x576, DAR 1.25, key frame, interlaced");
  p.flags = kPictFlagCorrupt | kPictFlagDiscarded | kPictFlagTopFieldFirst;
  p.pixel_aspect_ratio = 0;
  EXPECT_EQ(p.desc(), "1.50 sec.: yuv420p, 720x576, corrupt, discarded, top field first");
  p.pixel_format = static_cast<AVPixelFormat>(AV_PIX_FMT_NB + 10);
  p.flags = 0;
  p.timestamp = 0.126;
  EXPECT_EQ(p.desc(), "0.13 sec.: , 720x576");
  p.timestamp = kNaN;
  EXPECT_EQ(p.desc().substr(0, 9), "NAN sec.:");
}

// --- views ----------------------------------------------------------------------------

TEST(PictureRecord, IntersectAndOffsetViews) {
  TQelPictureBase p = fresh();
  ASSERT_TRUE(p.alloc(40, 30, AV_PIX_FMT_YUV420P, 0));
  p.timestamp = 2.0;
  TQelPictureBase v = fresh();
  ASSERT_TRUE(v.MapIntersect(TRect32{10, 4, 100, 20}, p));
  EXPECT_EQ(v.width, 30);
  EXPECT_EQ(v.height, 16);
  EXPECT_EQ(v.data[0], p.data[0] + 4 * p.linesize[0] + 10);
  EXPECT_EQ(v.data[1], p.data[1] + 2 * p.linesize[1] + 5);
  EXPECT_EQ(v.buffer_base, p.buffer_base);
  EXPECT_EQ(v.buffer_size, p.buffer_size);
  EXPECT_FALSE(v.own_buffer);
  EXPECT_EQ(v.timestamp, 2.0);
  EXPECT_FALSE(v.MapIntersect(TRect32{50, 50, 60, 60}, p));
  EXPECT_TRUE(v.is_empty());

  TQelPictureBase o = fresh();
  o.width = 40;
  o.height = 30;
  ASSERT_TRUE(o.MapOffset(8, 6, p));
  EXPECT_EQ(o.width, 32);
  EXPECT_EQ(o.height, 24);
  EXPECT_EQ(o.data[0], p.data[0] + 6 * p.linesize[0] + 8);
  // A view may narrow itself.
  ASSERT_TRUE(o.MapIntersect(TRect32{1, 1, 3, 3}, o));
  EXPECT_EQ(o.data[0], p.data[0] + 7 * p.linesize[0] + 9);
  p.free_data(true);
}

TEST(PictureRecord, PictureAndSubtitleViews) {
  uint8_t pixels[64] = {};
  uint8_t palette[1024] = {};
  uint8_t* planes[4] = {pixels, palette, nullptr, nullptr};
  const int32_t lines[4] = {8, 0, 0, 0};
  TQelPictureBase p = fresh();
  EXPECT_FALSE(p.MapFromAvPicture(planes, lines, 0, 8, AV_PIX_FMT_PAL8, true));
  EXPECT_FALSE(p.MapFromAvPicture(planes, lines, 8, 8, AV_PIX_FMT_NONE, true));
  ASSERT_TRUE(p.MapFromAvPicture(planes, lines, 8, 8, AV_PIX_FMT_PAL8, true));
  EXPECT_EQ(p.buffer_base, pixels);
  EXPECT_FALSE(p.own_buffer);
  EXPECT_FALSE(p.is_empty());

  AVSubtitleRect rect{};
  rect.type = SUBTITLE_BITMAP;
  rect.w = 8;
  rect.h = 6;
  rect.nb_colors = 4;  // a DVD subtitle
  rect.data[0] = pixels;
  rect.data[1] = palette;
  rect.linesize[0] = 8;
  TQelPictureBase s = fresh();
  ASSERT_TRUE(s.MapFromAvSubtitleRect(&rect, 12.5));
  EXPECT_EQ(s.pixel_format, AV_PIX_FMT_PAL8);
  EXPECT_EQ(s.buffer_size, 48);
  EXPECT_EQ(s.blend_mode, BM_ALPHAOVER);
  EXPECT_EQ(s.timestamp, 12.5);
  EXPECT_EQ(s.pixel_aspect_ratio, 0);
  EXPECT_EQ(s.colorspace, 0);
  EXPECT_EQ(s.data[1], palette);
  EXPECT_FALSE(s.is_empty());
  for (int colors : {0, 257}) {
    rect.nb_colors = colors;
    EXPECT_FALSE(s.MapFromAvSubtitleRect(&rect, 0)) << colors;
  }
  rect.nb_colors = 256;
  rect.type = SUBTITLE_TEXT;
  EXPECT_FALSE(s.MapFromAvSubtitleRect(&rect, 0));
}

// --- frames ---------------------------------------------------------------------------

TEST(PictureFrames, MapFromFrameTakesTimeFlagsAndColour) {
  FramePtr f = new_frame();
  f->format = AV_PIX_FMT_YUV420P;
  f->width = 32;
  f->height = 16;
  ASSERT_EQ(av_frame_get_buffer(f.get(), 0), 0);
  f->time_base = AVRational{1, 90000};
  f->pts = 180000;
  f->sample_aspect_ratio = AVRational{64, 45};
  f->color_range = AVCOL_RANGE_JPEG;
  f->color_primaries = AVCOL_PRI_BT709;
  f->color_trc = AVCOL_TRC_SMPTE2084;
  f->colorspace = AVCOL_SPC_BT2020_NCL;
  f->chroma_location = AVCHROMA_LOC_TOPLEFT;
  ffcompat::frame_set_flags(f.get(), kPictFlagKeyFrame | kPictFlagInterlaced | kPictFlagTopFieldFirst | kPictFlagCorrupt);
  ffcompat::frame_set_duration(f.get(), 3600);

  TQelPictureBase p = fresh();
  ASSERT_TRUE(p.MapFromAVFrame(f.get()));
  EXPECT_DOUBLE_EQ(p.timestamp, 2.0);
  EXPECT_DOUBLE_EQ(p.duration, 0.04);
  EXPECT_EQ(p.flags, kPictFlagKeyFrame | kPictFlagInterlaced | kPictFlagTopFieldFirst | kPictFlagCorrupt);
  EXPECT_DOUBLE_EQ(p.pixel_aspect_ratio, 64.0 / 45.0);
  EXPECT_EQ(p.color_range, AVCOL_RANGE_JPEG);
  EXPECT_EQ(p.color_trc, AVCOL_TRC_SMPTE2084);
  EXPECT_EQ(p.colorspace, AVCOL_SPC_BT2020_NCL);
  EXPECT_EQ(p.chroma_location, AVCHROMA_LOC_TOPLEFT);
  EXPECT_EQ(p.data[2], f->data[2]);
  EXPECT_FALSE(p.own_buffer);

  f->pts = AV_NOPTS_VALUE;
  ASSERT_TRUE(p.MapFromAVFrame(f.get()));
  EXPECT_TRUE(std::isnan(p.timestamp));
  f->time_base = AVRational{0, 1};
  f->pts = 5;
  ASSERT_TRUE(p.MapFromAVFrame(f.get()));
  EXPECT_TRUE(std::isnan(p.timestamp));
  EXPECT_EQ(p.duration, 0);

  FramePtr empty = new_frame();
  EXPECT_FALSE(p.MapFromAVFrame(empty.get()));
  EXPECT_TRUE(p.is_empty());
  EXPECT_FALSE(p.MapFromAVFrame(nullptr));
}

TEST(PictureFrames, MapToFrameReferencesThePixelsAndSetsTime) {
  TQelPictureBase p = fresh();
  ASSERT_TRUE(p.alloc(32, 16, AV_PIX_FMT_YUV420P, 0));
  p.flags = kPictFlagKeyFrame | kPictFlagTopFieldFirst | kPictFlagMasteringPrimaries;
  p.primary_red_x = 0.68;
  p.color_trc = 300;  // a number this build does not name
  struct Case {
    double seconds;
    int64_t map_pts;     // truncated
    int64_t assign_pts;  // rounded
  } cases[] = {{2.0, 180000, 180000},
               {1.00001, 90000, 90001},
               {-0.00001, 0, -1},
               {kNaN, AV_NOPTS_VALUE, AV_NOPTS_VALUE},
               {INFINITY, AV_NOPTS_VALUE, AV_NOPTS_VALUE},
               {1e300, AV_NOPTS_VALUE, AV_NOPTS_VALUE}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.seconds);
    p.timestamp = c.seconds;
    FramePtr f = new_frame();
    f->time_base = AVRational{1, 90000};
    ASSERT_EQ(p.MapToAVFrame(f.get()), 0);
    EXPECT_EQ(f->pts, c.map_pts);
    EXPECT_EQ(f->time_base.den, 90000);
    EXPECT_EQ(f->data[0], p.data[0]);
    EXPECT_EQ(f->buf[0], nullptr);
    EXPECT_EQ(f->color_trc, AVCOL_TRC_UNSPECIFIED);
    EXPECT_EQ(ffcompat::frame_flags(f.get()), kPictFlagKeyFrame | kPictFlagTopFieldFirst);
    EXPECT_EQ(f->flags & 0xFFFF0000, 0) << "record bits stay in the record";
    const AVFrameSideData* sd = av_frame_get_side_data(f.get(), AV_FRAME_DATA_MASTERING_DISPLAY_METADATA);
    ASSERT_NE(sd, nullptr);
    EXPECT_DOUBLE_EQ(av_q2d(reinterpret_cast<AVMasteringDisplayMetadata*>(sd->data)->display_primaries[0][0]), 0.68);

    FramePtr g = new_frame();
    g->time_base = AVRational{1, 90000};
    p.duration = 0.04;
    ASSERT_EQ(p.AssignToAVFrame(g.get()), 0);
    EXPECT_EQ(g->pts, c.assign_pts);
    EXPECT_EQ(ffcompat::frame_duration(g.get()), 3600);
    EXPECT_NE(g->buf[0], nullptr);
  }
  FramePtr f = new_frame();
  EXPECT_EQ(p.MapToAVFrame(nullptr), -22);
  TQelPictureBase stray;
  EXPECT_EQ(stray.MapToAVFrame(f.get()), -22);
  EXPECT_EQ(stray.AssignToAVFrame(f.get()), -22);
  TQelPictureBase no_pixels = fresh();
  no_pixels.width = no_pixels.height = 8;
  EXPECT_EQ(no_pixels.AssignToAVFrame(f.get()), -22);
  p.free_data(true);
}

// Every software format FFmpeg lists comes back byte for byte through a frame
// of its own buffers.
TEST(PictureFrames, EveryPixelFormatRoundTripsThroughAFrame) {
  const std::string listing = test::run_tool("ffmpeg -hide_banner -pix_fmts");
  int tried = 0;
  bool in_table = false;
  for (const std::string& line : test::split_lines(listing)) {
    if (line.rfind("-----", 0) == 0) {
      in_table = true;
      continue;
    }
    if (!in_table || line.size() < 7) continue;
    const std::string flags = line.substr(0, 5);
    const std::string name = line.substr(6, line.find(' ', 6) - 6);
    if (flags[2] == 'H') continue;
    SCOPED_TRACE(name);
    const AVPixelFormat fmt = av_get_pix_fmt(name.c_str());
    ASSERT_NE(fmt, AV_PIX_FMT_NONE);
    TQelPictureBase p = fresh();
    ASSERT_TRUE(p.alloc(33, 17, fmt, 0)) << p.av_error;
    test::fill_planes(p, static_cast<uint32_t>(fmt));
    FramePtr f = new_frame();
    ASSERT_EQ(p.AssignToAVFrame(f.get()), 0);
    TQelPictureBase q = fresh();
    ASSERT_TRUE(q.AssignFromAvFrame(f.get()));
    std::string difference;
    EXPECT_TRUE(test::same_pixels(p, q, difference)) << difference;
    TQelPictureBase view = fresh();
    ASSERT_TRUE(view.MapFromAVFrame(f.get()));
    EXPECT_TRUE(test::same_pixels(p, view, difference)) << difference;
    p.free_data(true);
    q.free_data(true);
    ++tried;
  }
  EXPECT_GT(tried, 150);
}

TEST(PictureFrames, LightLevelWithoutMasteringAndLuminanceWithoutLightLevel) {
  // Light level only: its own bit, no mastering bits.
  FramePtr f = new_frame();
  AVContentLightMetadata* cll = av_content_light_metadata_create_side_data(f.get());
  cll->MaxCLL = 1000;
  cll->MaxFALL = 400;
  TQelPictureBase p = fresh();
  EXPECT_TRUE(p.CopyMasteringData(f.get()));
  EXPECT_TRUE(p.has_content_light_level());
  EXPECT_FALSE(p.has_mastering_primaries());
  EXPECT_FALSE(p.has_mastering_luminance());
  EXPECT_EQ(p.max_cll, 1000u);

  // Mastering luminance without light level keeps its luminance.
  FramePtr g = new_frame();
  AVMasteringDisplayMetadata* m = av_mastering_display_metadata_create_side_data(g.get());
  m->has_luminance = 1;
  m->max_luminance = AVRational{1000, 1};
  m->min_luminance = AVRational{1, 200};
  EXPECT_TRUE(p.CopyMasteringData(g.get()));
  EXPECT_TRUE(p.has_mastering_luminance());
  EXPECT_FALSE(p.has_content_light_level());
  EXPECT_FALSE(p.has_mastering_primaries());
  EXPECT_EQ(p.max_luminance, 1000.0);
  EXPECT_EQ(p.min_luminance, 0.005);

  FramePtr out = new_frame();
  EXPECT_TRUE(p.MapMasteringDataToFrame(out.get()));
  EXPECT_EQ(av_frame_get_side_data(out.get(), AV_FRAME_DATA_CONTENT_LIGHT_LEVEL), nullptr);
  const AVFrameSideData* sd = av_frame_get_side_data(out.get(), AV_FRAME_DATA_MASTERING_DISPLAY_METADATA);
  ASSERT_NE(sd, nullptr);
  const auto* back = reinterpret_cast<const AVMasteringDisplayMetadata*>(sd->data);
  EXPECT_EQ(back->has_primaries, 0);
  EXPECT_EQ(back->has_luminance, 1);
  EXPECT_EQ(av_q2d(back->min_luminance), 0.005);

  // Mapping again replaces the entry instead of adding a second one.
  p.max_luminance = 500;
  EXPECT_TRUE(p.MapMasteringDataToFrame(out.get()));
  int entries = 0;
  for (int i = 0; i < out->nb_side_data; ++i) entries += out->side_data[i]->type == AV_FRAME_DATA_MASTERING_DISPLAY_METADATA;
  EXPECT_EQ(entries, 1);

  FramePtr none = new_frame();
  EXPECT_FALSE(p.CopyMasteringData(none.get()));
  EXPECT_EQ(p.flags & (kPictFlagMasteringPrimaries | kPictFlagMasteringLuminance | kPictFlagContentLightLevel), 0);
  EXPECT_FALSE(p.MapMasteringDataToFrame(none.get()));
  EXPECT_FALSE(p.CopyMasteringData(nullptr));
}

double fraction(const nlohmann::json& v) {
  const std::string text = v.get<std::string>();
  const size_t slash = text.find('/');
  return std::stod(text.substr(0, slash)) / std::stod(text.substr(slash + 1));
}

// An x265 HDR10 clip: the values the picture takes from the first decoded
// frame are those ffprobe reports, and they survive the picture stream and
// the way back onto a frame.
TEST(PictureFrames, Hdr10ClipMasteringDataAsFFprobeReportsIt) {
  const std::string clip = test::picture_fixture_folder() + "/hdr10.hevc";
  int status = 0;
  const auto probe = nlohmann::json::parse(
      test::run_tool("ffprobe -v error -show_frames -read_intervals %+#1 -of json " + test::quoted(clip), &status));
  ASSERT_EQ(status, 0);
  nlohmann::json mastering, light;
  for (const auto& sd : probe["frames"][0]["side_data_list"]) {
    if (sd["side_data_type"] == "Mastering display metadata") mastering = sd;
    if (sd["side_data_type"] == "Content light level metadata") light = sd;
  }
  ASSERT_FALSE(mastering.is_null());
  ASSERT_FALSE(light.is_null());

  FramePtr frame = test::decode_first_frame(clip);
  ASSERT_TRUE(frame);
  TQelPictureBase p = fresh();
  ASSERT_TRUE(p.AssignFromAvFrame(frame.get()));
  EXPECT_EQ(p.pixel_format, AV_PIX_FMT_YUV420P10LE);

  auto check = [&](const TQelPictureBase& q, const char* where) {
    SCOPED_TRACE(where);
    EXPECT_TRUE(q.has_mastering_primaries());
    EXPECT_TRUE(q.has_mastering_luminance());
    EXPECT_TRUE(q.has_content_light_level());
    EXPECT_DOUBLE_EQ(q.primary_red_x, fraction(mastering["red_x"]));
    EXPECT_DOUBLE_EQ(q.primary_red_y, fraction(mastering["red_y"]));
    EXPECT_DOUBLE_EQ(q.primary_green_x, fraction(mastering["green_x"]));
    EXPECT_DOUBLE_EQ(q.primary_green_y, fraction(mastering["green_y"]));
    EXPECT_DOUBLE_EQ(q.primary_blue_x, fraction(mastering["blue_x"]));
    EXPECT_DOUBLE_EQ(q.primary_blue_y, fraction(mastering["blue_y"]));
    EXPECT_DOUBLE_EQ(q.max_luminance, fraction(mastering["max_luminance"]));
    EXPECT_DOUBLE_EQ(q.min_luminance, fraction(mastering["min_luminance"]));
    EXPECT_EQ(q.max_cll, light["max_content"].get<uint32_t>());
    EXPECT_EQ(q.max_fall, light["max_average"].get<uint32_t>());
  };
  check(p, "decoded");

  TMemoryStream stream;
  ASSERT_TRUE(p.SaveToStream(&stream, VGF_BZIP));
  stream.SetPosition(0);
  TQelPictureBase loaded = fresh();
  E_QelPictureBaseFormat form = VGF_RAW;
  ASSERT_TRUE(loaded.LoadFromStream(&stream, form));
  check(loaded, "saved and loaded");
  std::string difference;
  EXPECT_TRUE(test::same_pixels(p, loaded, difference)) << difference;

  FramePtr out = new_frame();
  ASSERT_TRUE(loaded.MapMasteringDataToFrame(out.get()));
  TQelPictureBase again = fresh();
  EXPECT_TRUE(again.CopyMasteringData(out.get()));
  check(again, "through a new frame");
  p.free_data(true);
  loaded.free_data(true);
}

TEST(PictureFrames, ClearFirstRowTail) {
  FramePtr f = new_frame();
  f->format = AV_PIX_FMT_YUV420P;
  f->width = 33;
  f->height = 4;
  ASSERT_EQ(av_frame_get_buffer(f.get(), 0), 0);
  for (int i = 0; i < 3; ++i) std::memset(f->data[i], 7, static_cast<size_t>(f->linesize[i]) * 2);
  ASSERT_TRUE(clear_first_row_tail(f.get()));
  EXPECT_EQ(f->data[0][32], 7);
  EXPECT_EQ(f->data[0][33], 16);
  EXPECT_EQ(f->data[0][f->linesize[0] - 1], 16);
  EXPECT_EQ(f->data[0][f->linesize[0] + 33], 7);  // only the first row
  // 33 pixels have 17 chroma samples: the last one is picture, not tail.
  EXPECT_EQ(f->data[1][16], 7);
  EXPECT_EQ(f->data[1][17], 128);
  EXPECT_EQ(f->data[2][17], 128);

  FramePtr g = new_frame();
  g->format = AV_PIX_FMT_NV12;
  g->width = 33;
  g->height = 4;
  ASSERT_EQ(av_frame_get_buffer(g.get(), 0), 0);
  EXPECT_FALSE(clear_first_row_tail(g.get()));
  EXPECT_FALSE(clear_first_row_tail(nullptr));
}

TEST(PictureFrames, OwnedCopyOfAPictureKeepsItsProperties) {
  TQelPictureBase p = fresh();
  ASSERT_TRUE(p.alloc(17, 9, AV_PIX_FMT_RGB24, 0));
  test::fill_planes(p, 3);
  p.timestamp = 4.25;
  p.duration = 0.5;
  p.blend_mode = BM_ALPHAXOR;
  p.max_cll = 77;
  p.flags = kPictFlagContentLightLevel | kPictFlagDiscarded;
  TQelPictureBase q = fresh();
  ASSERT_TRUE(q.AssignFromQELPict(p));
  EXPECT_TRUE(q.own_buffer);
  EXPECT_NE(q.buffer_base, p.buffer_base);
  EXPECT_EQ(q.timestamp, 4.25);
  EXPECT_EQ(q.duration, 0.5);
  EXPECT_EQ(q.blend_mode, BM_ALPHAXOR);
  EXPECT_EQ(q.max_cll, 77u);
  EXPECT_EQ(q.flags, p.flags);
  std::string difference;
  EXPECT_TRUE(test::same_pixels(p, q, difference)) << difference;
  TQelPictureBase bad = fresh();
  EXPECT_FALSE(q.AssignFromQELPict(bad));
  EXPECT_TRUE(q.is_empty());
  p.free_data(true);
}

}  // namespace
}  // namespace qel
